// kavor-fit run as a program: exit codes and one-line messages for bad input,
// the per-observation CSV, the evaluation, the SVG, and outputs that are never
// left half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// Bad input: exit status 1 and exactly one line on standard error naming the
// file, line and field.
struct failure_case {
  const char* name;
  const char* data;  // nullptr: the input file does not exist
  const char* message;
};

class KavorFitFailures : public KavorFit,
                         public ::testing::WithParamInterface<failure_case> {};

TEST_P(KavorFitFailures, OneLineOnStandardError) {
  const failure_case& c = GetParam();
  const fs::path input = c.data ? write("in.csv", c.data) : dir / "missing.csv";
  const result r = run({input.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("kavor-fit: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(input.string() + c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KavorFitFailures,
    ::testing::Values(
        failure_case{"missing_file", nullptr, "': No such file or directory"},
        failure_case{"non_numeric", "x,y\n1,2\n2,3\n3,oops\n",
                     ":4: field 2 (y): 'oops' is not a number"},
        failure_case{"missing_column", "1,2,1\n2,3,1\n3,4\n",
                     ":3: missing column: expected 3 fields, found 2"},
        failure_case{"too_few_abscissae", "1,2\n2,3\n2,4\n3,1\n",
                     ": fewer than 4 distinct abscissae with positive weight "
                     "(found 3)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Invalid options: exit status 2 and one line.
TEST_F(KavorFit, InvalidOptions) {
  const fs::path input = write("in.csv", sample_data());
  const std::vector<std::vector<std::string>> bad = {
      {"--criterion", "aic"},
      {"--lambda", "-1"},
      {"--lambda", "1", "--spar", "0.5"},
      {"--knots", "2"},
      {"--deriv", "1"},
      {"--no-such-option"},
      {"--all-knots", "--knots", "5"},
      {"--knots", "adaptiv"},
      {"--knots", "12x"},
      {"--knots", "adaptive", "--lambda", "1"},
      {"--knots", "adaptive", "--df", "5"},
      {"--knots", "adaptive", "--criterion", "reml"},
      {"--knots", "adaptive", "--robust", "huber"},
      {"--all-knots", "--knots", "adaptive"},
      {"--grid", "1"},
      {"--df", "3", "--criterion", "cv"},
      // Values no data could make valid are invalid options, not failed
      // fits.
      {"--lambda", "nan"},
      {"--lambda", "1e999"},
      {"--spar", "inf"},
      {"--tie-tolerance", "nan"},
      {"--tie-tolerance", "-1"},
      {"--df", "0.5"},
      {"--df", "1"},
      {"--df", "2"},
      {"--df", "5", "--df-offset", "1"},
      {"--df-offset", "nan"},
      {"--df-penalty", "inf"},
      // An empty path, standard input read twice, one file for two outputs.
      {"--output", ""},
      {"--plot", ""},
      {"--grid", "5", "--eval-output", ""},
      {"--eval", "", "--quiet"},
      {"--output", (dir / "o.csv").string(), "--plot",
       (dir / "o.csv").string()},
      {"--output", (dir / "o.csv").string(), "--grid", "5", "--eval-output",
       (dir / "." / "o.csv").string()},
      // Two outputs on standard output would be one unreadable stream.
      {"--output", "-", "--json", "-"}};
  for (auto args : bad) {
    args.push_back(input.string());
    const result r = run(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(lines(r.err).size(), 1u) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("kavor-fit: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.csv"));
  }
  const result twice = run({"--eval", "-", "-"}, input.string());
  EXPECT_EQ(twice.status, 2) << twice.err;
  EXPECT_NE(twice.err.find("both read standard input"), std::string::npos)
      << twice.err;
  // The value as typed, not its 300-digit bound.
  const result neg = run({"--lambda", "-1", input.string()});
  EXPECT_EQ(neg.status, 2);
  EXPECT_NE(neg.err.find("--lambda -1: lambda must be finite and non-negative"),
            std::string::npos)
      << neg.err;
  EXPECT_LT(neg.err.size(), 120u) << neg.err;
  // An option value the fit rejects is a failed fit (status 1).
  const result r = run({"--df", "50", input.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("df = 50 cannot be reached: df runs over (2, 20)"),
            std::string::npos)
      << r.err;
}

TEST_F(KavorFit, HelpDocumentsEveryOption) {
  const result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* opt :
       {"--lambda", "--spar", "--df", "--criterion", "--all-knots", "--knots",
        "--tie-tolerance", "--df-offset", "--df-penalty", "--grid", "--eval",
        "--deriv", "--eval-output", "--output", "--plot", "--fast", "--band",
        "--sigma", "Exit status"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// The observation CSV: header, one row per input row in input order, full
// precision (fitted + residual gives y back), and the summary.
TEST_F(KavorFit, OutputCsvFollowsTheInput) {
  const std::string data = sample_data();
  const fs::path input = write("in.csv", data);
  const result r =
      run({input.string(), "--output", (dir / "fit.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* key :
       {"observations        40", "distinct abscissae  20", "knots", "lambda",
        "spar", "df", "criterion           GCV", "RSS"})
    EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;

  const auto in = lines(data);
  const auto out = lines(slurp(dir / "fit.csv"));
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0], "x,y,w,fitted,residual,leverage");
  double leverage_sum = 0.0;
  for (std::size_t k = 1; k < in.size(); ++k) {
    const auto a = split(in[k]), b = split(out[k]);
    ASSERT_EQ(b.size(), 6u) << out[k];
    EXPECT_EQ(std::stod(a[0]), std::stod(b[0])) << k;
    EXPECT_EQ(std::stod(a[1]), std::stod(b[1])) << k;
    EXPECT_EQ(std::stod(a[2]), std::stod(b[2])) << k;
    EXPECT_NEAR(std::stod(b[3]) + std::stod(b[4]), std::stod(b[1]), 1e-14);
    leverage_sum += std::stod(b[5]);
  }
  const auto pos = r.out.find("\ndf");
  ASSERT_NE(pos, std::string::npos);
  EXPECT_NEAR(leverage_sum, std::stod(r.out.substr(pos + 3)), 1e-4);
}

// Standard input, a grid of first derivatives on standard output (the summary
// moves to standard error).
TEST_F(KavorFit, GridFromStandardInput) {
  const fs::path input = write("in.csv", sample_data());
  const result r = run({"-", "--grid", "5", "--deriv", "1"}, input.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], "x,deriv1");
  EXPECT_EQ(std::stod(split(out[1])[0]), 0.0);
  EXPECT_EQ(std::stod(split(out[5])[0]), 9.5);
  EXPECT_NE(r.err.find("observations        40"), std::string::npos) << r.err;
}

TEST_F(KavorFit, PlotIsWellFormedSvgWithTheCurve) {
  const fs::path input = write("a&b <data>.csv", sample_data());
  const fs::path svg = dir / "plot.svg";
  const result r = run({input.string(), "--plot", svg.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = slurp(svg);
  std::string why;
  EXPECT_TRUE(well_formed(text, why)) << why;
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 40);
  std::size_t polylines = 0;
  for (std::size_t p = text.find("<polyline"); p != std::string::npos;
       p = text.find("<polyline", p + 1))
    ++polylines;
  EXPECT_EQ(polylines, 2u);  // the fitted curve and the criterion curve
  EXPECT_NE(text.find("a&amp;b &lt;data&gt;.csv"), std::string::npos);
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    const std::string check =
        "python3 -c \"import sys, xml.etree.ElementTree as E; "
        "E.parse(sys.argv[1])\" '" +
        svg.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0)
        << "python3 xml.etree rejects the SVG";
  }
}

// A failed run leaves an existing output file as it was and no temporary
// behind, whether the input or a later output fails.
TEST_F(KavorFit, FailureKeepsExistingOutputs) {
  const fs::path good = write("in.csv", sample_data());
  const fs::path bad = write("bad.csv", "1,2\n2,x\n");
  const fs::path out = write("fit.csv", "precious\n");
  const std::vector<std::string> known = {"in.csv", "bad.csv", "fit.csv"};

  result r = run({bad.string(), "--output", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(out), "precious\n");
  EXPECT_TRUE(leftovers(known).empty());

  // The output is staged, then the plot cannot be created: neither appears.
  r = run({good.string(), "--output", out.string(), "--plot",
           (dir / "no-such-dir" / "p.svg").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write '"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(out), "precious\n");
  EXPECT_TRUE(leftovers(known).empty());

  // A good run replaces the file.
  r = run({good.string(), "--output", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(slurp(out).starts_with("x,y,w,fitted"));
  EXPECT_TRUE(leftovers(known).empty());
}

TEST_F(KavorFit, ExampleDataFits) {
  const result r = run({KAVOR_EXAMPLE_DATA, "--quiet", "--eval",
                        write("p.csv", "x\n-1\n3\n7\n").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 4u);
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// --fast searches the same criterion in O(knots) per trial: on the example
// data it finds the spar of the exact search to within the search tolerance
// (the exponent search stops within about 1e-3); with a given lambda or spar
// there is nothing to search and the combination is an invalid option.
TEST_F(KavorFit, FastSearchFindsTheSameSpar) {
  auto spar_of = [](const std::string& summary) {
    for (const std::string& l : lines(summary))
      if (l.starts_with("spar")) return std::stod(l.substr(4));
    return std::nan("");
  };
  const result exact = run({KAVOR_EXAMPLE_DATA});
  const result fast = run({KAVOR_EXAMPLE_DATA, "--fast"});
  ASSERT_EQ(exact.status, 0) << exact.err;
  ASSERT_EQ(fast.status, 0) << fast.err;
  const std::string& se = exact.out.empty() ? exact.err : exact.out;
  const std::string& sf = fast.out.empty() ? fast.err : fast.out;
  EXPECT_NEAR(spar_of(sf), spar_of(se), 2e-3) << se << sf;
  for (const char* other : {"--spar", "--lambda"}) {
    const result r = run({KAVOR_EXAMPLE_DATA, "--fast", other, "0.5"});
    EXPECT_EQ(r.status, 2) << other;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

// Problems the tool finds around the reader: each is one line that names
// it.
TEST_F(KavorFit, MessagesNameTheProblem) {
  struct message_case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_file;
    std::string message;
  };
  const fs::path nul = write("nul.csv", std::string("x,y\n1,2\n3,\0"
                                                    "4\n",
                                                    13));
  const std::vector<message_case> cases = {
      {"directory",
       {dir.string()},
       "",
       "cannot read '" + dir.string() + "': it is a directory"},
      {"standard_input_a_directory",
       {"-"},
       dir.string(),
       "standard input is a directory"},
      {"nul_byte",
       {nul.string()},
       "",
       nul.string() +
           ":3: a NUL byte at column 3 (the line begins '3,'): the input is "
           "not a text file"},
      {"eval_header_without_x",
       {KAVOR_EXAMPLE_DATA, "--eval", write("p.csv", "1O\n2\n").string()},
       "",
       ":1: field 1 (x): '1O' is not a number (a header line must name the "
       "column x)"},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = run(c.args, c.stdin_file);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Lines may end in a lone CR (old Mac files): five rows, not one.
TEST_F(KavorFit, CarriageReturnLineEnds) {
  const result r =
      run({write("cr.csv", "x,y\r0,0\r1,1\r2,4\r3,9\r4,16\r").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("observations        5"), std::string::npos) << r.out;
}

// Standard input that never ends a line: the tool runs out of memory and
// says so, with the step and line, instead of a bare std::bad_alloc.
TEST_F(KavorFit, OutOfMemoryNamesTheStep) {
  if (sanitized) GTEST_SKIP() << "an address-space limit needs no sanitizer";
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  launch l;
  l.args = {"-"};
  l.in_fd = p[0];
  l.address_space = rlim_t(256) << 20;
  const pid_t pid = start(l);
  ::close(p[0]);
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  std::thread feeder([fd = p[1]] {
    const std::string block(1 << 16, '1');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
  });
  const result r = finish(pid);
  feeder.join();
  ::close(p[1]);
  ::signal(SIGPIPE, old_pipe);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("<stdin>: out of memory while reading line 1"),
            std::string::npos)
      << r.err;
}

// The evaluation is written as it is computed: 1e8 grid points (3.6 GB of
// text) start coming out within an address space of 512 MB.
TEST_F(KavorFit, GridIsStreamed) {
  if (sanitized) GTEST_SKIP() << "an address-space limit needs no sanitizer";
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  launch l;
  l.args = {KAVOR_EXAMPLE_DATA, "-q", "--grid", "100000000"};
  l.out_fd = p[1];
  l.address_space = rlim_t(512) << 20;
  const pid_t pid = start(l);
  ::close(p[1]);
  std::string head;
  char buf[1 << 16];
  for (ssize_t k;
       head.size() < (8u << 20) && (k = ::read(p[0], buf, sizeof buf)) > 0;)
    head.append(buf, std::size_t(k));
  ::close(p[0]);  // the tool ends by SIGPIPE
  const result r = finish(pid);
  EXPECT_GE(head.size(), 8u << 20) << r.err;
  EXPECT_TRUE(head.starts_with("x,value\n"));
  EXPECT_EQ(r.signal, SIGPIPE) << r.err;
}

}  // namespace
