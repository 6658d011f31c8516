// kavor-fit's machine-readable results through the tool: the JSON summary,
// saved models evaluated again without refitting (one spline or a set per
// key), and several derivatives in one evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// The number after "\"name\": " in a JSON text, from position from on.
double json_number(const std::string& text, const std::string& name,
                   std::size_t from = 0) {
  const std::string key = "\"" + name + "\": ";
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

std::string json_text(const std::string& text, const std::string& name,
                      std::size_t from = 0) {
  const std::string key = "\"" + name + "\": \"";
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return "?";
  const std::size_t begin = at + key.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

// Python with its json module (and SciPy where asked) as an outside judge
// of the documents, when there is one.
std::string python() {
#ifdef KAVOR_PYTHON
  if (std::string(KAVOR_PYTHON).size() > 0) return KAVOR_PYTHON;
#endif
  return "python3";
}
bool python_has(const char* module) {
  const std::string cmd =
      python() + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string data_without_ties() {
  std::string s = "x,y\n";
  for (int i = 0; i < 20; ++i)
    s += std::to_string(1.0 + 0.5 * i) + "," +
         std::to_string(std::cos(0.5 * i) + 0.1 * ((i * 3) % 5 - 2)) + "\n";
  return s;
}

class KavorFitResults : public KavorFit {};

// The JSON summary carries the fit's figures in full: df is the sum of the
// leverages, lambda on the x scale is lambda times the range cubed, every
// one of the 20 distinct abscissae is a knot (fewer than 50 of them), and
// it names the criterion, the search and the version.
TEST_F(KavorFitResults, JsonSummary) {
  const fs::path input = write("in.csv", data_without_ties());
  const fs::path json = dir / "s.json";
  result r = run({input.string(), "-q", "--json", json.string(), "--output",
                  (dir / "o.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string j = slurp(json);
  double leverage_sum = 0.0;
  const auto obs = lines(slurp(dir / "o.csv"));
  for (std::size_t k = 1; k < obs.size(); ++k)
    leverage_sum += std::stod(split(obs[k])[5]);
  EXPECT_NEAR(json_number(j, "df"), leverage_sum, 1e-12);
  const double range = 9.5;
  EXPECT_NEAR(json_number(j, "lambda_original"),
              json_number(j, "lambda") * range * range * range,
              1e-12 * json_number(j, "lambda_original"));
  EXPECT_EQ(json_number(j, "knots"), 20.0);
  EXPECT_EQ(json_number(j, "groups"), 20.0);
  EXPECT_EQ(json_number(j, "observations"), 20.0);
  EXPECT_EQ(json_number(j, "rows_dropped"), 0.0);
  EXPECT_EQ(json_text(j, "name"), "gcv");
  EXPECT_EQ(json_text(j, "search"), "global");
  EXPECT_EQ(json_text(j, "kavor_version"), KAVOR_VERSION_TEXT);
  EXPECT_EQ(json_text(j, "input"), input.string());
  EXPECT_NE(j.find("\"minimised\": true"), std::string::npos);
  if (python_has("json")) {
    const std::string cmd = python() + " -c 'import json,sys; " +
                            "json.load(open(sys.argv[1]))' '" + json.string() +
                            "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "Python rejects the JSON";
  }

  // A given lambda: nothing searched; --fast names its search; '-' is
  // standard output (the summary moves to standard error).
  r = run({input.string(), "--lambda", "0.01", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_text(r.out, "search"), "none (lambda given)");
  EXPECT_NE(r.out.find("\"minimised\": false"), std::string::npos);
  EXPECT_EQ(json_number(r.out, "lambda"), 0.01);
  EXPECT_NE(r.err.find("observations        20"), std::string::npos);
  r = run({input.string(), "--fast", "--json", "-", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_text(r.out, "search"), "fast");

  // With --by: the counts, then one entry per series, a failure as its
  // error.
  const fs::path by = write(
      "by.csv", "k,x,y\na,1,1\na,2,3\na,3,2\na,4,5\na,5,4\nb,1,1\na,6,6\n");
  r = run({by.string(), "--by", "k", "-q", "--json", "-"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(json_number(r.out, "series_count"), 2.0);
  EXPECT_EQ(json_number(r.out, "failed"), 1.0);
  const std::size_t a = r.out.find("{\"key\": \"a\"");
  const std::size_t b = r.out.find("{\"key\": \"b\"");
  ASSERT_NE(a, std::string::npos) << r.out;
  ASSERT_NE(b, std::string::npos) << r.out;
  EXPECT_EQ(json_number(r.out, "observations", a), 6.0);
  EXPECT_EQ(json_number(r.out, "groups", a), 6.0);
  EXPECT_NE(r.out.find("\"error\": \"fewer than 4 distinct abscissae", b),
            std::string::npos);
}

// A near-interpolating GCV minimum (samples of a cubic without noise: the
// prediction error falls to interpolation) is a line of the summary and an
// entry of the JSON warnings, for one fit and per series; noisy data give
// an empty list.
TEST_F(KavorFitResults, NearInterpolationWarning) {
  const auto fmt = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  std::string exact = "x,y\n", keyed = "k,x,y\n";
  for (int i = 0; i < 20; ++i) {
    const double x = 0.05 * i;
    exact += fmt(x) + "," + fmt(x * x * x) + "\n";
    keyed += "a," + fmt(x) + "," + fmt(x * x * x) + "\n";
  }
  const fs::path input = write("exact.csv", exact);
  result r = run({input.string(), "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nwarning             GCV chose a near-interpolating "
                       "fit, df = "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("\"warnings\": [{\"kind\": \"near_interpolation\", "
                       "\"message\": \"GCV chose a near-interpolating fit, "),
            std::string::npos)
      << r.out;
  r = run({write("keyed.csv", keyed).string(), "--by", "k", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\n   warning: GCV chose a near-interpolating fit"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("\"kind\": \"near_interpolation\""), std::string::npos);

  r = run(
      {write("noisy.csv", data_without_ties()).string(), "-q", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << r.out;

  // REML by name, in the summary and the JSON.
  r = run({input.string(), "--criterion", "reml", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_text(r.out, "name"), "reml");
  EXPECT_NE(r.err.find("criterion           REML "), std::string::npos)
      << r.err;
  r = run({input.string(), "--criterion", "remle"});
  EXPECT_NE(r.err.find("expected gcv, cv or reml"), std::string::npos) << r.err;
}

// A long seasonal record (60 periods of a sine on a trend, 2000 irregular
// times) needs more knots than the default gives: the summary and the JSON
// warn of the knot limit, and --knots adaptive reports the counts it tried
// and warns no more.
TEST_F(KavorFitResults, KnotLimitAndAdaptiveKnots) {
  std::mt19937 g(28);
  const auto uniform = [&] { return (double(g()) + 0.5) / 4294967296.0; };
  std::vector<double> xs(2000);
  for (double& x : xs) x = 44.0 * uniform();
  std::sort(xs.begin(), xs.end());
  std::string data = "x,y\n";
  char row[64];
  for (double x : xs) {
    const double y = 315.0 + 1.2 * x +
                     3.0 * std::sin(2.0 * std::numbers::pi * 60.0 * x / 44.0) +
                     0.35 * (uniform() - 0.5);
    std::snprintf(row, sizeof row, "%.17g,%.17g\n", x, y);
    data += row;
  }
  const fs::path input = write("seasonal.csv", data);
  result r = run({input.string(), "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nwarning             GCV chose df = "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("\"kind\": \"knot_limit\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"knot_counts_tried\": [],"), std::string::npos);
  const double automatic = json_number(r.out, "knots");

  r = run({input.string(), "--knots", "adaptive", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << r.out;
  const std::size_t tried = r.out.find("\"knot_counts_tried\": [");
  ASSERT_NE(tried, std::string::npos) << r.out;
  const std::string first = std::to_string(int(automatic)) + ", " +
                            std::to_string(2 * int(automatic));
  EXPECT_EQ(r.out.compare(tried + 22, first.size(), first), 0) << r.out;
  EXPECT_NE(r.err.find("(adaptive; counts tried: " + first), std::string::npos)
      << r.err;
  EXPECT_GT(json_number(r.out, "knots"), automatic);
}

// A saved model evaluates exactly as the fit did, value, derivatives and
// band, for one spline and for a set saved with --by; the model file alone
// suffices (the data are gone).
TEST_F(KavorFitResults, SavedModelRoundTrip) {
  const fs::path pts = write("p.csv", "x\n-2\n1\n3.3\n7.25\n10.5\n30\n");
  struct round_trip {
    const char* name;
    std::string data;
    std::vector<std::string> options;
    const char* header;
  };
  std::string long_data = "id,x,y\n";
  for (int i = 0; i < 15; ++i)
    for (const char* k : {"p", "q"})
      long_data += std::string(k) + "," + std::to_string(0.7 * i) + "," +
                   std::to_string(std::sin(0.7 * i + (k[0] == 'q')) +
                                  0.1 * ((i * 7) % 3)) +
                   "\n";
  const std::vector<round_trip> cases = {
      {"one_spline", data_without_ties(), {}, "x,value,se_value"},
      {"set_by_key", long_data, {"--by", "id"}, "id,x,value,se_value"}};
  for (const round_trip& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = write("in.csv", c.data);
    const fs::path model = dir / "model.json";
    std::vector<std::string> fit = {input.string(), "-q", "--save-model",
                                    model.string()};
    fit.insert(fit.end(), c.options.begin(), c.options.end());
    const std::vector<std::string> eval = {"--eval", pts.string(), "--deriv",
                                           "0,1,2",  "--band",     "0.9"};
    fit.insert(fit.end(), eval.begin(), eval.end());
    const result fitted = run(fit);
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    EXPECT_TRUE(fitted.out.starts_with(c.header)) << fitted.out;
    fs::remove(input);
    std::vector<std::string> load = {"--load-model", model.string(), "-q"};
    load.insert(load.end(), eval.begin(), eval.end());
    const result loaded = run(load);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, fitted.out);
    // Its summary names the model and, for a set, each series.
    const result summary = run({"--load-model", model.string(), "--grid", "3",
                                "--eval-output", (dir / "g.csv").string()});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("model               " + model.string()),
              std::string::npos)
        << summary.out;
    EXPECT_EQ(lines(slurp(dir / "g.csv")).size(),
              1u + 3 * (c.options.empty() ? 1 : 2));
  }
}

// The saved knots and coefficients are a standard cubic B-spline of the
// data's scale: SciPy's BSpline gives kavor-fit's values inside the range.
TEST_F(KavorFitResults, SavedModelIsAStandardBSpline) {
  if (!python_has("scipy.interpolate"))
    GTEST_SKIP() << "no SciPy for " << python();
  const fs::path input = write("in.csv", data_without_ties());
  const fs::path model = dir / "m.json";
  const fs::path pts = write("p.csv", "x\n1\n2.2\n5.55\n8\n10.5\n");
  const result r = run({input.string(), "-q", "--save-model", model.string(),
                        "--eval", pts.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path values = write("v.csv", r.out);
  const std::string script = R"PY(
import csv, json, sys
from scipy.interpolate import BSpline
m = json.load(open(sys.argv[1]))
s = BSpline(m["knots"], m["coefficients"], m["degree"])
rows = list(csv.DictReader(open(sys.argv[2])))
for row in rows:
    x, v = float(row["x"]), float(row["value"])
    if abs(float(s(x)) - v) > 1e-12 * max(1.0, abs(v)):
        sys.exit("x = %r: SciPy %r, kavor-fit %r" % (x, float(s(x)), v))
)PY";
  const fs::path check = write("check.py", script);
  const std::string cmd = python() + " '" + check.string() + "' '" +
                          model.string() + "' '" + values.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// What --load-model refuses: files that are no saved model (exit 1, naming
// the file) and options that belong to a fit (exit 2).
TEST_F(KavorFitResults, LoadModelRefusals) {
  const fs::path input = write("in.csv", data_without_ties());
  const fs::path model = dir / "m.json";
  ASSERT_EQ(run({input.string(), "-q", "--save-model", model.string()}).status,
            0);
  const fs::path not_json = write("n.json", "x,y\n1,2\n");
  const fs::path other = write("o.json", "{\"format\": \"other\"}");
  for (const fs::path& bad : {not_json, other}) {
    const result r = run({"--load-model", bad.string(), "--grid", "3"});
    EXPECT_EQ(r.status, 1) << bad;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("kavor-fit: " + bad.string() + ": "),
              std::string::npos)
        << r.err;
  }
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{input.string()},
                                             {"--lambda", "1"},
                                             {"--output", "o.csv"},
                                             {"--sigma", "1"},
                                             {"--by", "k"}}) {
    std::vector<std::string> args = {"--load-model", model.string(), "--grid",
                                     "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    const result r = run(args);
    EXPECT_EQ(r.status, 2) << extra[0];
    EXPECT_NE(r.err.find("does not apply to --load-model"), std::string::npos)
        << r.err;
  }
  const result none = run({"--load-model", model.string()});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("--load-model needs --eval or --grid"),
            std::string::npos)
      << none.err;
}

// --deriv with several orders: one column per order, each the values a run
// with that order alone gives; with --band each order has its interval.
TEST_F(KavorFitResults, SeveralDerivatives) {
  const fs::path input = write("in.csv", data_without_ties());
  const result all =
      run({input.string(), "-q", "--grid", "7", "--deriv", "0,2,1"});
  ASSERT_EQ(all.status, 0) << all.err;
  const auto rows = lines(all.out);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], "x,value,deriv2,deriv1");
  const int column[] = {1, 3, 2};  // of orders 0, 1, 2
  for (int k = 0; k < 3; ++k) {
    const result one = run(
        {input.string(), "-q", "--grid", "7", "--deriv", std::to_string(k)});
    ASSERT_EQ(one.status, 0) << one.err;
    const auto single = lines(one.out);
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_EQ(split(rows[i])[column[k]], split(single[i])[1]) << k << i;
  }
  const result band = run({input.string(), "-q", "--grid", "3", "--deriv",
                           "0,1", "--band", "0.95"});
  ASSERT_EQ(band.status, 0) << band.err;
  EXPECT_EQ(lines(band.out)[0],
            "x,value,se_value,lower_value,upper_value,deriv1,se_deriv1,"
            "lower_deriv1,upper_deriv1");
  for (const char* bad : {"4", "1,1", "0,", "a", "0;1", ""}) {
    const result r = run({input.string(), "--grid", "3", "--deriv", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

// Several --y columns (or --y-all) are the series of --by keyed by column
// name: each
// one's rows in --output are those of a run with that column alone, after
// the key; the JSON lists them; the refusals name the conflict.
TEST_F(KavorFitResults, SeveralResponseColumns) {
  std::string text = "t,a,b,c\n";
  for (int i = 0; i < 30; ++i) {
    const double t = i / 29.0;
    text += std::to_string(t) + "," +
            std::to_string(std::sin(6 * t) + 0.1 * ((i * 7) % 5)) + "," +
            std::to_string(std::cos(4 * t) + 0.1 * ((i * 3) % 4)) + "," +
            std::to_string(t * t + 0.05 * ((i * 5) % 3)) + "\n";
  }
  const fs::path input = write("m.csv", text);
  result r = run({input.string(), "--x", "t", "--y", "c,a", "-q", "--output",
                  (dir / "all.csv").string(), "--json",
                  (dir / "all.json").string(), "--band", "0.9"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> all = lines(slurp(dir / "all.csv"));
  ASSERT_EQ(all.size(), 61u);
  EXPECT_EQ(all[0], "response,x,y,w,fitted,residual,leverage,se,lower,upper");
  std::size_t row = 1;
  for (const char* column : {"c", "a"}) {
    r = run({input.string(), "--x", "t", "--y", column, "-q", "--output",
             (dir / "one.csv").string(), "--band", "0.9"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> one = lines(slurp(dir / "one.csv"));
    ASSERT_EQ(one.size(), 31u);
    for (std::size_t i = 1; i < one.size(); ++i, ++row)
      EXPECT_EQ(all[row], std::string(column) + "," + one[i]) << row;
  }
  // --y-all: every column but x, in file order; without a header line the
  // responses are known by position.
  r = run({input.string(), "--x", "t", "--y-all", "-q", "--output",
           (dir / "every.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({input.string(), "--x", "t", "--y", "a,b,c", "-q", "--output",
           (dir / "listed.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "every.csv"), slurp(dir / "listed.csv"));
  const fs::path bare = write("bare.csv", text.substr(text.find('\n') + 1));
  r = run({bare.string(), "--y-all", "-q", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_number(r.out, "series_count"), 3.0);
  EXPECT_NE(r.out.find("{\"key\": \"column 4\""), std::string::npos) << r.out;

  const std::string json = slurp(dir / "all.json");
  EXPECT_EQ(json_number(json, "series_count"), 2.0);
  EXPECT_LT(json.find("{\"key\": \"c\""), json.find("{\"key\": \"a\""));

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{input.string(), "--y", "a,b", "--by", "t"},
        std::vector<std::string>{"-", "--y", "a,b"},
        std::vector<std::string>{input.string(), "--y", "a,,b"},
        std::vector<std::string>{input.string(), "--y-all", "--y", "a"},
        std::vector<std::string>{input.string(), "--y", "a,b", "--plot",
                                 dir.string()}}) {
    r = run(bad);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--"), std::string::npos) << r.err;
  }
}

// The model --y a,b --save-model writes is read back by --load-model: each
// response's curve is that of the model saved by a run of its column alone.
// It is one kavor-spline-columns document of the responses named after their
// columns; with --na skip and a row missing in one column the responses'
// knots differ, and it is a kavor-spline-set of one model per response. A
// row missing in one column is an empty row of that column's block in
// --output, and a row of every other block.
TEST_F(KavorFitResults, SeveralResponseColumnsSaveAndMissingValues) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "a value missing" : "none missing");
    std::string text = "t,a,b\n";
    for (int i = 0; i < 30; ++i) {
      const double t = i / 29.0;
      text += std::to_string(t) + "," +
              std::to_string(std::sin(6 * t) + 0.1 * ((i * 7) % 5)) + "," +
              (i == 4 && missing
                   ? std::string()
                   : std::to_string(std::cos(4 * t) + 0.1 * ((i * 3) % 4))) +
              "\n";
    }
    const fs::path input = write("m.csv", text);
    result r = run({input.string(), "--x", "t", "--y", "a,b", "--na", "skip",
                    "-q", "--save-model", (dir / "set.json").string(),
                    "--output", (dir / "all.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = slurp(dir / "set.json");
    EXPECT_EQ(saved.rfind(missing ? "{\"format\": \"kavor-spline-set\""
                                  : "{\"format\": \"kavor-spline-columns\"",
                          0),
              0u)
        << saved.substr(0, 80);
    if (!missing) {
      EXPECT_NE(saved.find("\"names\": [\"a\", \"b\"]"), std::string::npos);
    }
    const std::vector<std::string> all = lines(slurp(dir / "all.csv"));
    ASSERT_EQ(all.size(), 61u);
    EXPECT_EQ(all[1].rfind("a,", 0), 0u) << all[1];
    EXPECT_EQ(all[31].rfind("b,", 0), 0u) << all[31];
    EXPECT_EQ(all[5].find(",,"), std::string::npos) << all[5];
    if (missing) {
      EXPECT_EQ(all[35], ",,,,,,") << all[35];
    }
    const result set =
        run({"--load-model", (dir / "set.json").string(), "--grid", "5", "-q"});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::vector<std::string> rows = lines(set.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "response,x,value");
    std::vector<std::string> expected;
    for (const char* column : {"a", "b"}) {
      r = run({input.string(), "--x", "t", "--y", column, "--na", "skip", "-q",
               "--save-model", (dir / "one.json").string()});
      ASSERT_EQ(r.status, 0) << r.err;
      const result one = run(
          {"--load-model", (dir / "one.json").string(), "--grid", "5", "-q"});
      ASSERT_EQ(one.status, 0) << one.err;
      const std::vector<std::string> values = lines(one.out);
      ASSERT_FALSE(values.empty());
      for (std::size_t i = 1; i < values.size(); ++i)
        expected.push_back(std::string(column) + "," + values[i]);
    }
    const std::vector<std::string> got(rows.begin() + 1, rows.end());
    EXPECT_EQ(got, expected) << set.out;
  }
}

}  // namespace
