// kavor-fit's command line as a user meets it: the help (no parser clutter,
// an example at the end), the manual page made from the same table and
// installed from the build, the version, and misspelt options answered with
// the nearest one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// Options and their descriptions as the help lists them: "  --x COL   text"
// with continuation lines indented to the description column.
std::map<std::string, std::string> help_options(const std::string& help) {
  std::map<std::string, std::string> out;
  std::string current;
  for (const std::string& l : lines(help)) {
    if (l == "Input files:") break;  // the notes after the options
    if (l.starts_with("  -") || l.starts_with("  FILE")) {
      const std::size_t gap = l.find("  ", 2);
      current =
          l.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
      out[current] = gap == std::string::npos
                         ? ""
                         : l.substr(l.find_first_not_of(' ', gap));
    } else if (!current.empty() && l.starts_with("                        ")) {
      std::string& text = out[current];
      if (!text.empty()) text += ' ';
      text.append(l, 24);
    } else {
      current.clear();
    }
  }
  return out;
}

// The same from the manual page's .TP entries, roff escapes undone.
std::string unroff(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char e = i + 1 < s.size() ? s[i + 1] : '\0';
    if (e == '-') out += '-';
    if (e == 'e') out += '\\';
    i += e == 'f' ? 2 : 1;  // \fB, \fI, \fR
  }
  return out;
}
std::map<std::string, std::string> man_options(const std::string& man) {
  std::map<std::string, std::string> out;
  const auto l = lines(man);
  for (std::size_t k = 0; k + 2 < l.size(); ++k)
    if (l[k] == ".TP") out[unroff(l[k + 1])] = unroff(l[k + 2]);
  return out;
}

TEST_F(KavorFit, HelpWithoutClutterEndingInAnExample) {
  const result r = run({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* clutter : {"FILE FILE", "Excludes", "Needs", "TEXT", "INT",
                              "FLOAT", ":{", "REQUIRED"})
    EXPECT_EQ(r.out.find(clutter), std::string::npos) << clutter;
  const auto l = lines(r.out);
  ASSERT_FALSE(l.empty());
  EXPECT_TRUE(l.back().starts_with("Example: kavor-fit ")) << l.back();
  for (const std::string& line : l) EXPECT_LE(line.size(), 80u) << line;
  // -h is the same text.
  EXPECT_EQ(run({"-h"}).out, r.out);
}

// The manual page lists every option of the help with the same text, and
// the page the build made (the one installed) is the one --man prints.
TEST_F(KavorFit, ManualPageMatchesTheHelp) {
  const result help = run({"--help"});
  const result man = run({"--man"});
  ASSERT_EQ(help.status, 0);
  ASSERT_EQ(man.status, 0);
  const auto h = help_options(help.out);
  const auto m = man_options(man.out);
  EXPECT_GE(h.size(), 33u);  // every option and FILE
  EXPECT_EQ(h, m);
  EXPECT_TRUE(man.out.starts_with(".TH KAVOR\\-FIT 1 "));
  for (const char* section : {".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                              ".SH \"EXIT STATUS\"", ".SH EXAMPLES"})
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
  EXPECT_EQ(slurp(KAVOR_FIT_MAN_PAGE), man.out);
}

TEST_F(KavorFit, Version) {
  const result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("kavor-fit ") + KAVOR_VERSION_TEXT +
                       " (libkavor " + KAVOR_VERSION_TEXT + "), MIT licence\n");
}

// An unknown option names itself and the nearest one; a second input file
// and a plot that is not an SVG are refused too (exit 2, one line).
TEST_F(KavorFit, UnknownOptionsAndArguments) {
  const fs::path input = write("in.csv", sample_data());
  struct case_ {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<case_> cases = {
      {{"--lamda", "1"}, "unknown option --lamda (did you mean --lambda?)"},
      {{"--grd=5"}, "unknown option --grd (did you mean --grid?)"},
      {{"--sigam", "2"}, "unknown option --sigam (did you mean --sigma?)"},
      {{"--smoothness"}, "unknown option --smoothness (see --help)"},
      {{"-z"}, "unknown option -z"},
      {{"other.csv"},
       "unexpected argument 'other.csv' (one input FILE is read)"},
      {{"--plot", "fit.png"},
       "--plot fit.png: the plot is an SVG file, its name ends in .svg"},
      {{"--plot", "fit"},
       "--plot fit: the plot is an SVG file, its name ends in .svg"},
      {{"--", "-x"}, "unexpected argument '-x' (one input FILE is read)"},
  };
  for (const case_& c : cases) {
    std::vector<std::string> args = {input.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = run(args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("kavor-fit: " + c.message), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "fit.png"));
  }
  // After "--" a name that begins with '-' is the input FILE (which is not
  // there: the tool runs in the test's working directory).
  const result r = run({"-q", "--grid", "2", "--", "-data.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open '-data.csv'"), std::string::npos) << r.err;
}

}  // namespace
