// kavor-fit on real data files, through the tool: columns by name or
// position, delimiters detected or given, RFC 4180 quoting, missing values
// refused or skipped, and long-format files fitted one series per key with
// --by (on several threads, a failing series reported beside the others).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// A smooth curve with a deterministic wobble, on n points.
struct points {
  std::vector<double> x, y;
};
points curve(int n, double phase) {
  points p;
  for (int i = 0; i < n; ++i) {
    const double x = 0.3 * i;
    p.x.push_back(x);
    p.y.push_back(std::sin(x + phase) +
                  0.05 * ((i * 7 + int(phase * 10)) % 5 - 2));
  }
  return p;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The summary's value for a key (the first line that starts with it).
std::string summary_line(const std::string& summary, const std::string& key) {
  for (const std::string& l : lines(summary))
    if (l.starts_with(key)) return l;
  return {};
}

class KavorFitData : public KavorFit {
 protected:
  // The fitted values of --output - for the arguments (the summary goes to
  // standard error); expects success.
  std::vector<std::string> fitted(std::vector<std::string> args) {
    args.insert(args.end(), {"--output", "-", "-q"});
    const result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> col;
    const auto rows = lines(r.out);
    for (std::size_t k = 1; k < rows.size(); ++k) {
      const auto f = split(rows[k]);
      col.push_back(f.size() > 3 ? f[3] : "?");
    }
    return col;
  }
};

// One data set written in many layouts gives the same fit bit for bit: the
// reference is the plain x,y file.
TEST_F(KavorFitData, LayoutsGiveTheSameFit) {
  const points p = curve(30, 0.0);
  std::string plain = "x,y\n";
  for (std::size_t i = 0; i < p.x.size(); ++i)
    plain += num(p.x[i]) + "," + num(p.y[i]) + "\n";
  const std::vector<std::string> reference =
      fitted({write("plain.csv", plain).string()});
  ASSERT_EQ(reference.size(), 30u);

  struct layout_case {
    const char* name;
    std::string header;
    std::string (*row)(const std::string& x, const std::string& y, int i);
    std::vector<std::string> options;
  };
  const std::vector<layout_case> cases = {
      {"named_columns_among_others",
       "date,temp_c,station\n",
       [](const std::string& x, const std::string& y, int i) {
         return x + "," + y + ",st" + std::to_string(i % 3) + "\n";
       },
       {"--x", "date", "--y", "temp_c"}},
      {"positions_without_header",
       "",
       [](const std::string& x, const std::string& y, int) {
         return "0," + y + ",9," + x + "\n";
       },
       {"--x", "4", "--y", "2"}},
      {"semicolons_detected",
       "station;x;y\n",
       [](const std::string& x, const std::string& y, int) {
         return "\"Le Mans; Nord\";" + x + ";" + y + "\n";
       },
       {}},
      {"tabs_detected",
       "x\ty\tnote\n",
       [](const std::string& x, const std::string& y, int) {
         return x + "\t" + y + "\ta b, c\n";
       },
       {}},
      {"blanks_given",
       "",
       [](const std::string& x, const std::string& y, int) {
         return "  " + x + "   " + y + "\n";
       },
       {"--delimiter", "blanks"}},
      {"pipe_given",
       "x|y\n",
       [](const std::string& x, const std::string& y, int) {
         return x + "|" + y + "\n";
       },
       {"--delimiter", "|"}},
      {"quoted_rfc4180",
       "\"note\",\"x\",\"y\"\n",
       [](const std::string& x, const std::string& y, int) {
         return "\"he said \"\"hi\"\", then\nleft\",\"" + x + "\",\"" + y +
                "\"\r\n";
       },
       {}},
      {"missing_values_skipped",
       "x,y\n",
       [](const std::string& x, const std::string& y, int i) {
         std::string extra;
         if (i % 7 == 0) extra = "NA," + y + "\n";
         if (i % 7 == 1) extra = x + ",\n";
         if (i % 7 == 2) extra = x + ",nan\n";
         return extra + x + "," + y + "\n";
       },
       {"--na", "skip", "--drop-skipped"}},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.header;
    for (std::size_t i = 0; i < p.x.size(); ++i)
      text += c.row(num(p.x[i]), num(p.y[i]), int(i));
    std::vector<std::string> args = {
        write(std::string(c.name) + ".csv", text).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(fitted(args), reference);
  }
}

// --na skip with --output: one output row per data row, so that the output
// joins the input by row; rows dropped for a missing value are empty, the
// others are those of the fit of the kept rows. --drop-skipped leaves the
// empty ones out. The summary and the JSON count NA and blank fields apart.
TEST_F(KavorFitData, SkippedRowsKeepTheirPlaceInTheOutput) {
  const points p = curve(12, 0.1);
  std::string kept = "x,y,w\n", gappy = "x,y,w\n";
  const std::vector<std::string> missing = {"NA,1,1", ",,1", "3,nan,",
                                            "NaN,NA,NA"};
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const std::string row = num(p.x[i]) + "," + num(p.y[i]) + ",1\n";
    kept += row;
    if (i % 3 == 0) gappy += missing[i / 3] + "\n";
    gappy += row;
  }
  const fs::path json = dir / "s.json";
  const result r = run({write("gappy.csv", gappy).string(), "--na", "skip",
                        "--output", "-", "--json", json.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary_line(r.err, "rows dropped"),
            "rows dropped        4 of 16 (missing values: 5 NA fields, 3 "
            "blank fields; --na skip)");
  const std::string j = slurp(json);
  EXPECT_NE(j.find("\"rows_dropped\": 4, \"na_fields\": 5, "
                   "\"blank_fields\": 3"),
            std::string::npos)
      << j;

  const result ref =
      run({write("kept.csv", kept).string(), "--output", "-", "-q"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const std::vector<std::string> want = lines(ref.out), got = lines(r.out);
  ASSERT_EQ(got.size(), 1 + 16u);
  EXPECT_EQ(got[0], want[0]);
  std::size_t k = 1;
  for (std::size_t row = 1; row < got.size(); ++row)
    if ((row - 1) % 4 == 0)
      EXPECT_EQ(got[row], ",,,,,") << row;
    else
      EXPECT_EQ(got[row], want[k++]) << row;

  const result dropped = run({write("gappy2.csv", gappy).string(), "--na",
                              "skip", "--output", "-", "-q", "--drop-skipped"});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(dropped.out, ref.out);
  const result alone = run(
      {write("gappy3.csv", gappy).string(), "--na", "skip", "--drop-skipped"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--drop-skipped applies to the rows of --output"),
            std::string::npos)
      << alone.err;
}

// ISO 8601 x: dates fit as days since 1970-01-01 and times as seconds since
// 1970-01-01T00:00:00Z, exactly as those numbers fit; the saved model keeps
// the unit, so that --eval takes dates again; the plot labels its x axis with
// dates. Days and seconds below are from Python's datetime.
TEST_F(KavorFitData, DatesAndTimesFitAsTheirNumbers) {
  const points p = curve(20, 0.3);
  struct date_case {
    const char* name;
    std::vector<std::string> x;   // as written
    std::vector<double> numbers;  // what they stand for
    const char* units_line;
    std::vector<std::string> options;
  };
  // 2023-12-25 (day 19716) plus 3 i days, across the new year; and from
  // 2024-02-28T00:30+01:00 (1709076600 s) every 40 minutes, across the day.
  std::vector<std::string> times;
  std::vector<double> days, seconds;
  for (int i = 0; i < 20; ++i) days.push_back(19716.0 + 3 * i);
  const std::vector<std::string> dates = {
      "2023-12-25", "2023-12-28", "2023-12-31", "2024-01-03", "2024-01-06",
      "2024-01-09", "2024-01-12", "2024-01-15", "2024-01-18", "2024-01-21",
      "2024-01-24", "2024-01-27", "2024-01-30", "2024-02-02", "2024-02-05",
      "2024-02-08", "2024-02-11", "2024-02-14", "2024-02-17", "2024-02-20"};
  for (int i = 0; i < 20; ++i) {
    const int minutes = 30 + 40 * i;
    times.push_back(fmt::format("2024-02-28T{:02}:{:02}:00+01:00", minutes / 60,
                                minutes % 60));
    seconds.push_back(1709076600.0 + 2400.0 * i);
  }
  const std::vector<date_case> cases = {
      {"dates",
       dates,
       days,
       "x units             days since 1970-01-01 (ISO 8601 dates)",
       {}},
      {"times",
       times,
       seconds,
       "x units             seconds since 1970-01-01T00:00:00Z (ISO 8601 "
       "times)",
       {"--x-format", "iso"}},
  };
  for (const date_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string iso = "x,y\n", plain = "x,y\n";
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      iso += c.x[i] + "," + num(p.y[i]) + "\n";
      plain += num(c.numbers[i]) + "," + num(p.y[i]) + "\n";
    }
    const fs::path model = dir / (std::string(c.name) + ".model.json");
    const fs::path plot = dir / (std::string(c.name) + ".svg");
    std::vector<std::string> args = {
        write(std::string(c.name) + ".csv", iso).string(),
        "--output",
        "-",
        "--save-model",
        model.string(),
        "--plot",
        plot.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summary_line(r.err, "x units"), c.units_line);
    const result ref =
        run({write(std::string(c.name) + "_plain.csv", plain).string(),
             "--output", "-", "-q"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(r.out, ref.out);  // x written as the numbers, the same fit
    EXPECT_NE(
        slurp(model).find(std::string("\"x_units\": \"") +
                          (c.numbers == days ? "days" : "seconds") + "\""),
        std::string::npos);
    // The x axis is labelled with dates.
    EXPECT_NE(slurp(plot).find(c.numbers == days ? ">2024-01-" : ">2024-02-28"),
              std::string::npos);
    // The model evaluates at a date as at its number.
    const fs::path at =
        write("at.csv", "x\n" + c.x[7] + "\n" + num(c.numbers[7]) + "\n");
    const result e =
        run({"--load-model", model.string(), "--eval", at.string(), "-q"});
    ASSERT_EQ(e.status, 0) << e.err;
    const auto rows = lines(e.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], rows[2]);
  }

  // A date where numbers are asked for, a number where dates are, and a
  // date that does not exist.
  const fs::path mixed = write("mixed.csv", "x,y\n2024-01-01,1\n5,2\n");
  const fs::path given =
      write("given.csv", "x,y\n2024-01-01,1\n2024-01-02,2\n");
  const fs::path none = write("none.csv", "x,y\n2023-02-29,1\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{mixed.string()}, "3: field 1 (x): '5' is not an ISO 8601 date"},
      {{given.string(), "--x-format", "number"},
       "2: field 1 (x): '2024-01-01' is not a number"},
      {{none.string(), "--x-format", "iso"},
       "2: field 1 (x): '2023-02-29' is not an ISO 8601 date"},
  };
  for (const auto& [args, message] : bad) {
    const result r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({given.string(), "--x-format", "dates"}).status, 2);
}

// What the summary says about columns and dropped rows, and what an error
// names: the file, the line, the field, and the delimiter where that is what
// went wrong.
TEST_F(KavorFitData, SummaryAndMessagesNameColumnsAndDelimiter) {
  const fs::path data = write("d.csv",
                              "t,temp,w8\n1,2,1\n2,NA,1\n3,1,2\n4,5,1\n"
                              "5,3,1\n6,,1\n");
  result r = run({data.string(), "--x", "t", "--y", "temp", "--w", "w8", "--na",
                  "skip", "--lambda", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary_line(r.out, "columns"),
            "columns             x: t, y: temp, w: w8");
  EXPECT_EQ(summary_line(r.out, "rows dropped"),
            "rows dropped        2 of 6 (missing values: 1 NA field, 1 "
            "blank field; --na skip)");
  EXPECT_EQ(summary_line(r.out, "observations"), "observations        4");

  struct message_case {
    const char* name;
    std::string data;
    std::vector<std::string> options;
    std::string message;  // after "FILE:"
  };
  const std::vector<message_case> cases = {
      {"missing_value_names_the_option",
       "x,y\n1,2\n2,NA\n3,4\n5,6\n",
       {},
       "3: field 2 (y): 'NA' is not a number (a missing value? --na skip "
       "drops such rows)"},
      {"column_name_suggested",
       "date,temp_c\n1,2\n",
       {"--x", "date", "--y", "temp"},
       "1: --y 'temp': no column of the header 'date,temp_c' has that name "
       "(did you mean 'temp_c'?); fields are separated by commas, detected "
       "from line 1"},
      {"field_count_names_the_delimiter",
       "x;y\n1;2\n3;4;5\n",
       {},
       "3: expected 2 fields, found 3 (separated by semicolons, detected "
       "from line 1)"},
      {"given_delimiter_named",
       "x,y\n1,2\n",
       {"--delimiter", "tab"},
       "1: the first line 'x,y' is a single field and not a number (fields "
       "separated by tabs, as --delimiter says) (',' does not separate "
       "fields; --delimiter chooses it)"},
      {"unclosed_quote",
       "x,y\n\"1,2\n3,4\n",
       {},
       "2: field 1: the quoted field that begins here is not closed"},
      {"decimal_comma",
       "x;y\n1,5;2\n",
       {},
       "2: field 1 (x): '1,5' is not a number (a decimal comma? numbers "
       "take a decimal point)"},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = write(std::string(c.name) + ".csv", c.data);
    std::vector<std::string> args = {in.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = run(args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(in.string() + ":" + c.message), std::string::npos)
        << r.err;
  }
  // Option values no file could make valid.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--delimiter", "x"},
                                             {"--delimiter", "\""},
                                             {"--na", "drop"},
                                             {"--x", ""}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::vector<std::string> a = args;
    a.push_back(data.string());
    r = run(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

// A name missing from the header is compared with its fields for a "did you
// mean" only up to a length: a 1 MB header field against a 10 000 character
// name is refused at once (within a CPU limit far above what that takes),
// without a suggestion; near names are still suggested.
TEST_F(KavorFitData, SuggestionsForLongNamesStayCheap) {
  const std::string field(std::size_t(1) << 20, 'a');
  const fs::path in = write("wide.csv", field + ",y\n1,2\n2,3\n");
  const std::pair<std::string, std::string> cases[] = {
      {std::string(10000, 'a'), "has that name; fields"},
      {std::string(100000, 'a'), "has that name; fields"},
      {"yy", "(did you mean 'y'?)"},
  };
  for (const auto& [name, message] : cases) {
    launch l;
    l.args = {in.string(), "--x", name, "--y", "y"};
    l.cpu_seconds = 10;
    const result r = run(std::move(l));
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err.substr(0, 300);
  }
}

// A long-format file: one fit per key, each the fit of that series alone
// (bit for bit, whatever the number of threads and however the rows are
// interleaved); --output and the evaluation gain the key column; a series
// that cannot be fitted is reported in its summary line and the run exits
// with 3 after writing the others.
class KavorFitBy : public KavorFit {
 protected:
  std::map<std::string, points> series = {{"north", curve(25, 0.0)},
                                          {"south \"2\"", curve(31, 1.0)},
                                          {"east,1", curve(18, 2.0)}};
  fs::path long_file;

  void SetUp() override {
    KavorFit::SetUp();
    // Rows interleaved: the k-th row of every series in turn, and a series
    // with too few abscissae at the end.
    std::string text = "sensor,t,reading\n";
    for (std::size_t k = 0; k < 31; ++k)
      for (const auto& [key, p] : series)
        if (k < p.x.size())
          text += csv_key(key) + "," + num(p.x[k]) + "," + num(p.y[k]) + "\n";
    text += "tiny,1,1\ntiny,2,2\n";
    long_file = write("long.csv", text);
  }
  static std::string csv_key(const std::string& key) {
    if (key.find_first_of(",\"") == std::string::npos) return key;
    std::string q = "\"";
    for (char c : key) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  }
  // The evaluation of one series fitted alone at the points of pts.
  std::vector<std::string> alone(const std::string& key, const fs::path& pts) {
    const points& p = series.at(key);
    std::string text = "x,y\n";
    for (std::size_t i = 0; i < p.x.size(); ++i)
      text += num(p.x[i]) + "," + num(p.y[i]) + "\n";
    const result r =
        run({write("alone.csv", text).string(), "-q", "--eval", pts.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    auto l = lines(r.out);
    l.erase(l.begin());
    return l;
  }
};

TEST_F(KavorFitBy, OneFitPerSeries) {
  const fs::path pts = write("pts.csv", "x\n-1\n0.45\n2.5\n7\n");
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir / "obs.csv";
    const result r = run({long_file.string(), "--by", "sensor", "--x", "t",
                          "--y", "reading", "--threads", threads, "--eval",
                          pts.string(), "--output", out.string()});
    EXPECT_EQ(r.status, 3) << r.err;
    // The summary (on standard error: the evaluation has standard output):
    // one line per series, the failure among them, and a closing line.
    EXPECT_NE(r.err.find("series              4 by sensor (1 failed)"),
              std::string::npos)
        << r.err;
    const std::string tiny = summary_line(r.err, "tiny ");
    EXPECT_NE(tiny.find(" 2  error: fewer than 4 distinct abscissae"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kavor-fit: " + long_file.string() +
                         ": 1 of 4 series could not be fitted"),
              std::string::npos)
        << r.err;
    // The evaluation: the key column first (quoted where it must be), the
    // series in order of their first row, each as fitted alone.
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 1u + 3 * 4) << r.out;
    EXPECT_EQ(rows[0], "sensor,x,value");
    for (const auto& key : {std::string("east,1"), std::string("north"),
                            std::string("south \"2\"")}) {
      std::vector<std::string> got;
      for (std::size_t k = 1; k < rows.size(); ++k)
        if (rows[k].starts_with(csv_key(key) + ","))
          got.push_back(rows[k].substr(csv_key(key).size() + 1));
      EXPECT_EQ(got, alone(key, pts)) << key;
    }
    EXPECT_TRUE(rows[1].starts_with("\"east,1\","));  // the first row's
    // --output: the key column, every row in input order, the failed
    // series' two without fitted values.
    const auto obs = lines(slurp(out));
    EXPECT_EQ(obs[0], "sensor,x,y,w,fitted,residual,leverage");
    EXPECT_EQ(obs.size(), 1u + 25 + 31 + 18 + 2);
    std::size_t unfitted = 0;
    for (const std::string& row : obs)
      if (row.starts_with("tiny,")) {
        EXPECT_TRUE(row.ends_with(",1,,,")) << row;
        ++unfitted;
      }
    EXPECT_EQ(unfitted, 2u);
    EXPECT_TRUE(obs[1].starts_with("\"east,1\",0,"));
    EXPECT_TRUE(obs[2].starts_with("north,0,"));
    EXPECT_TRUE(obs[3].starts_with("\"south \"\"2\"\"\",0,"));
  }
}

// When every series fails nothing is written and the run fails; with
// --plot each fitted series gets KEY.svg in the folder (names made safe and
// distinct), and anything but an existing folder is refused.
TEST_F(KavorFitBy, FailuresAndPlots) {
  const fs::path bad = write("bad.csv", "k,x,y\na,1,1\nb,1,2\na,2,2\n");
  const fs::path out = dir / "o.csv";
  result r = run({bad.string(), "--by", "k", "--output", out.string()});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("none of the 2 series by k could be fitted (series "
                       "'a': fewer than 4 distinct abscissae"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));

  fs::create_directory(dir / "plots");
  r = run({long_file.string(), "--by", "1", "--x", "2", "--y", "3", "-q",
           "--band", "0.9", "--plot", (dir / "plots").string()});
  EXPECT_EQ(r.status, 3) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "plots"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"east_1.svg", "north.svg",
                                             "south__2_.svg"}));
  const std::string svg = slurp(dir / "plots" / "north.svg");
  std::string why;
  EXPECT_TRUE(well_formed(svg, why)) << why;
  EXPECT_NE(svg.find("sensor 'north'"), std::string::npos);
  EXPECT_NE(svg.find("<polygon"), std::string::npos);

  for (const std::string& target :
       {(dir / "p.svg").string(), std::string("-")}) {
    r = run({long_file.string(), "--by", "sensor", "--x", "t", "--y", "reading",
             "--plot", target});
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_NE(r.err.find("with --by, --plot names a folder"), std::string::npos)
        << r.err;
  }
  r = run({long_file.string(), "--by", "sensor", "--x", "t", "--y", "reading",
           "--plot", (dir / "none").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// Keys that collide once made safe get the series' number.
TEST_F(KavorFitBy, PlotNamesStayDistinct) {
  std::string text = "k,x,y\n";
  for (const char* key : {"a/b", "a_b", ".hidden"})
    for (int i = 0; i < 6; ++i)
      text += std::string(key) + "," + std::to_string(i) + "," +
              std::to_string(i * i % 5) + "\n";
  fs::create_directory(dir / "p");
  const result r = run({write("k.csv", text).string(), "--by", "k", "-q",
                        "--plot", (dir / "p").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "p"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"_.hidden.svg", "a_b.svg", "a_b~2.svg"}));
}

}  // namespace
