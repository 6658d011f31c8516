// kavor-fit's evaluation beyond the data under --extrapolate, the column
// names a fit keeps (in the saved model, for --eval, on the plot's axes),
// what the summary of a loaded model says about its lambda; saved models
// loaded in bounded memory: a large valid model and endless or padded input
// under a limit on the address space, and the table of models that no fit
// gives, refused with the field that is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

class KavorFitModels : public KavorFit {
 protected:
  // The value column of an evaluation (x,value[,...] rows after a header).
  static std::vector<double> column(const std::string& csv, std::size_t k) {
    std::vector<double> v;
    const std::vector<std::string> rows = lines(csv);
    for (std::size_t i = 1; i < rows.size(); ++i)
      v.push_back(std::strtod(split(rows[i])[k].c_str(), nullptr));
    return v;
  }
};

// Beyond the data: linear is the default; constant repeats the end value;
// cubic is the end cubic, whose Taylor series at x_max comes from the
// value and the three derivatives there; nan gives nan. Inside the range
// every rule gives the curve.
TEST_F(KavorFitModels, ExtrapolationBeyondTheData) {
  const fs::path pts = write("p.csv", "x\n1\n6\n7\n9\n");  // data on [0, 6]
  const std::vector<std::string> fit = {
      KAVOR_EXAMPLE_DATA, "-q", "--eval", pts.string(), "--deriv", "0,1,2,3"};
  const auto eval = [&](const char* how) {
    std::vector<std::string> args = fit;
    if (how) args.insert(args.end(), {"--extrapolate", how});
    const result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string plain = eval(nullptr);
  EXPECT_EQ(eval("linear"), plain);
  const std::vector<double> at = column(plain, 1), d1 = column(plain, 2),
                            d2 = column(plain, 3), d3 = column(plain, 4);
  const std::vector<double> constant = column(eval("constant"), 1);
  const std::vector<double> cubic = column(eval("cubic"), 1);
  const std::vector<double> nan = column(eval("nan"), 1);
  for (std::size_t k : {0u, 1u}) {  // inside
    EXPECT_EQ(constant[k], at[k]);
    EXPECT_EQ(cubic[k], at[k]);
    EXPECT_EQ(nan[k], at[k]);
  }
  for (std::size_t k : {2u, 3u}) {  // beyond x_max = 6
    const double u = (k == 2 ? 7.0 : 9.0) - 6.0;
    EXPECT_EQ(constant[k], at[1]);
    EXPECT_NEAR(cubic[k],
                at[1] + u * d1[1] + u * u * d2[1] / 2 + u * u * u * d3[1] / 6,
                1e-9);
    EXPECT_TRUE(std::isnan(nan[k]));
  }
  // A band follows the straight line only: nan blanks it beyond the data,
  // cubic and constant are refused.
  std::vector<std::string> band = {KAVOR_EXAMPLE_DATA, "-q",     "--eval",
                                   pts.string(),       "--band", "0.9",
                                   "--extrapolate",    "nan"};
  const result r = run(band);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::isnan(column(r.out, 2)[3]));
  EXPECT_FALSE(std::isnan(column(r.out, 2)[1]));
  band.back() = "cubic";
  EXPECT_EQ(run(band).status, 2);
  for (const char* bad : {"periodic", "no", "Linear", ""}) {
    const result b =
        run({KAVOR_EXAMPLE_DATA, "--grid", "3", "--extrapolate", bad});
    EXPECT_EQ(b.status, 2) << bad;
    EXPECT_NE(b.err.find("expected linear, cubic, constant or nan"),
              std::string::npos)
        << b.err;
  }
  EXPECT_EQ(run({KAVOR_EXAMPLE_DATA, "--extrapolate", "cubic"}).status, 2);
}

// The model keeps the names of the x and y columns: --eval then reads the
// column of that name (or a file's only column, whatever its header).
TEST_F(KavorFitModels, EvalReadsTheModelsXColumn) {
  const fs::path data = write("d.csv", [] {
    std::string s = "time,temp\n";
    for (int i = 0; i < 30; ++i)
      s += std::to_string(0.5 * i) + "," +
           std::to_string(std::sin(0.5 * i) + 0.05 * (i % 3)) + "\n";
    return s;
  }());
  const fs::path model = dir / "m.json";
  const fs::path plain = write("plain.csv", "x\n1.25\n3\n");
  const std::vector<std::string> columns = {"--x", "time", "--y", "temp"};
  std::vector<std::string> save = {data.string(), "-q", "--save-model",
                                   model.string()};
  save.insert(save.end(), columns.begin(), columns.end());
  ASSERT_EQ(run(save).status, 0);
  EXPECT_NE(
      slurp(model).find("\"columns\": {\"x\": \"time\", \"y\": \"temp\"}"),
      std::string::npos);
  const result want =
      run({"--load-model", model.string(), "--eval", plain.string(), "-q"});
  ASSERT_EQ(want.status, 0) << want.err;
  for (const std::string& text :
       {std::string("id,time\na,1.25\nb,3\n"), std::string("t\n1.25\n3\n"),
        std::string("time;other\n1.25;9\n3;9\n")}) {
    const fs::path p = write("p.csv", text);
    const result r =
        run({"--load-model", model.string(), "--eval", p.string(), "-q"});
    ASSERT_EQ(r.status, 0) << text << r.err;
    EXPECT_EQ(r.out, want.out) << text;
    // The fit itself reads the same column.
    std::vector<std::string> fit = {data.string(), "-q", "--eval", p.string()};
    fit.insert(fit.end(), columns.begin(), columns.end());
    const result f = run(fit);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, want.out);
  }
  const fs::path neither = write("n.csv", "id,when\na,1\n");
  const result r =
      run({"--load-model", model.string(), "--eval", neither.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("must name the column 'time' or x"), std::string::npos)
      << r.err;
  // The plot's axes carry the column names.
  const fs::path svg = dir / "f.svg";
  std::vector<std::string> plot_run = {data.string(), "-q", "--plot",
                                       svg.string()};
  plot_run.insert(plot_run.end(), columns.begin(), columns.end());
  ASSERT_EQ(run(plot_run).status, 0);
  const std::string plot = slurp(svg);
  EXPECT_NE(plot.find(">time</text>"), std::string::npos);
  EXPECT_NE(plot.find(">temp</text>"), std::string::npos);
}

// A loaded model says how its lambda was chosen; one saved before that
// was recorded says so too.
TEST_F(KavorFitModels, LoadedSummarySaysHowLambdaWasChosen) {
  const fs::path model = dir / "m.json";
  struct chosen_case {
    std::vector<std::string> options;
    const char* line;
  };
  for (const chosen_case& c :
       {chosen_case{{}, "lambda chosen by    minimising GCV"},
        chosen_case{{"--criterion", "cv"}, "lambda chosen by    minimising CV"},
        chosen_case{{"--spar", "0.5"}, "lambda chosen by    given"}}) {
    std::vector<std::string> fit = {KAVOR_EXAMPLE_DATA, "-q", "--save-model",
                                    model.string()};
    fit.insert(fit.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run(fit).status, 0);
    const result r = run({"--load-model", model.string(), "--grid", "2",
                          "--eval-output", (dir / "g.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
  std::string old = slurp(model);
  const std::string field = ", \"lambda_searched\": false";
  ASSERT_NE(old.find(field), std::string::npos);
  old.erase(old.find(field), field.size());
  const fs::path older = write("old.json", old);
  const result r = run({"--load-model", older.string(), "--grid", "2",
                        "--eval-output", (dir / "g.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lambda chosen by    not recorded"), std::string::npos)
      << r.out;
}

// The saved model of the constant 1 on [x_min, x_min + 1] with k knots,
// evenly spaced: coefficients all 1 (the B-splines sum to 1), an inverse
// with a unit diagonal.
std::string constant_model(std::size_t k, double x_min) {
  const std::size_t interior = k - 8;
  std::vector<double> unit(k, 0.0);
  for (std::size_t i = 0; i < interior; ++i)
    unit[4 + i] = double(i + 1) / double(interior + 1);
  for (std::size_t i = k - 4; i < k; ++i) unit[i] = 1.0;
  std::string knots, knots_unit, coefs, band;
  char buf[64];
  for (std::size_t i = 0; i < k; ++i) {
    const char* sep = i ? ", " : "";
    std::snprintf(buf, sizeof buf, "%s%.17g", sep, x_min + unit[i]);
    knots += buf;
    std::snprintf(buf, sizeof buf, "%s%.17g", sep, unit[i]);
    knots_unit += buf;
  }
  for (std::size_t j = 0; j < k - 4; ++j) {
    coefs += j ? ", 1" : "1";
    band += j ? ", 0, 0, 0, 1" : "0, 0, 0, 1";
  }
  return "{\"format\": \"kavor-spline\", \"version\": 1, \"degree\": 3,\n"
         " \"knots\": [" +
         knots + "],\n \"coefficients\": [" + coefs +
         "],\n \"x_min\": " + std::to_string(int(x_min)) +
         ", \"x_max\": " + std::to_string(int(x_min) + 1) +
         ", \"extrapolation\": \"linear\", \"lambda\": 1, "
         "\"lambda_original\": 1, \"spar\": 1, \"df\": 4, \"criterion\": "
         "\"gcv\", \"criterion_value\": 1, \"sigma\": 1,\n \"exact\": "
         "{\"knots_unit\": [" +
         knots_unit +
         "], \"scale_exponent\": 0,\n  \"inverse\": {\"split\": false, "
         "\"band\": [" +
         band + "], \"border\": [], \"c\": [0, 0, 0]}}}\n";
}

launch limited(std::vector<std::string> args) {
  launch l;
  l.args = std::move(args);
  l.address_space = rlim_t(1) << 30;
  return l;
}

TEST_F(KavorFitModels, LargeModelLoadsUnderOneGigabyte) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under sanitizers";
  const std::string text = constant_model(1'800'000, 2.0);
  ASSERT_GT(text.size(), 100u * 1000 * 1000);
  const fs::path model = write("big.json", text);
  const result r =
      run(limited({"--load-model", model.string(), "--grid", "3", "-q"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_NEAR(std::stod(split(rows[i])[1]), 1.0, 1e-12) << rows[i];
}

// Endless input, and text beyond what a model of its knots takes, end in a
// message naming the bound (or what is not a model) and not in exhausted
// memory.
TEST_F(KavorFitModels, EndlessOrPaddedInputIsRefused) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under sanitizers";
  fs::create_symlink("/dev/zero", dir / "zero.json");
  std::string padded = constant_model(10, 0.0);
  padded.insert(padded.find("\"x_min\""),
                std::string(std::size_t(64) << 20, ' '));
  const fs::path pad = write("padded.json", padded);
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "zero.json", "not an object at byte 0"},
      {pad, "a model of 10 knots takes at most"},
  };
  for (const auto& [model, message] : cases) {
    const result r =
        run(limited({"--load-model", model.string(), "--grid", "3"}));
    EXPECT_EQ(r.status, 1) << model;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

// Models that no fit gives fail the run naming the field, one alone or in
// a set.
TEST_F(KavorFitModels, HostileModelsAreRefused) {
  const std::string good = constant_model(10, 0.0);
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<std::string, std::string> cases[] = {
      {edited("\"sigma\": 1", "\"sigma\": -1"), "sigma -1 is negative"},
      {edited("\"x_max\": 1", "\"x_max\": 2"),
       "knots[4] = 0.3333333333333333 is not"},
      {edited("\"scale_exponent\": 0", "\"scale_exponent\": -2200"),
       "scale_exponent -2200"},
      {edited("\"band\": [0, 0, 0, 1", "\"band\": [0, 0, 0, -1"),
       "band[3] = -1"},
      {edited("\"scale_exponent\": 0", "\"scale_exponent\": 0, \"offset\": 2"),
       "offset 2 is not 0 but coefficients_scaled is missing"},
      {edited("\"scale_exponent\": 0",
              "\"scale_exponent\": 0, \"coefficients_scaled\": [1]"),
       "coefficients_scaled is given but the offset is 0"},
      {"{\"format\": \"kavor-spline-set\", \"version\": 1, \"by\": \"k\", "
       "\"series\": [{\"key\": \"a\", \"model\": " +
           edited("\"sigma\": 1", "\"sigma\": -1") + "}]}",
       "series \"a\": saved model: sigma -1 is negative"},
  };
  ASSERT_EQ(run({"--load-model", write("good.json", good).string(), "--grid",
                 "3", "-q"})
                .status,
            0);
  for (const auto& [text, message] : cases) {
    const fs::path model = write("bad.json", text);
    const result r = run({"--load-model", model.string(), "--grid", "3"});
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// What kavor-fit writes it reads back: a set of fits of dates (--by) with
// the columns it records, whose names may need escapes, evaluates at dates
// by the model's x column as the fit did; one model alone too. Hostile
// values of the fields a model or set now holds are refused by name.
TEST_F(KavorFitModels, SavedDatesAndColumnsReadBack) {
  std::string csv = "sensor,\"the \"\"day\"\"\",temp\n";
  for (const char* key : {"a", "b"})
    for (int i = 0; i < 30; ++i) {
      char line[80];
      std::snprintf(
          line, sizeof line, "%s,2024-01-%02d,%.6f\n", key, i + 1,
          std::sin(0.3 * i) + (key[0] == 'b' ? 0.5 : 0.0) + 0.03 * (i % 4));
      csv += line;
    }
  const fs::path data = write("d.csv", csv);
  const fs::path points =
      write("p.csv", "\"the \"\"day\"\"\"\n2024-01-03\n2024-03-01\n");
  const std::vector<std::string> columns = {"--x", "the \"day\"", "--y",
                                            "temp"};
  for (const bool by : {true, false}) {
    const fs::path model = dir / (by ? "set.json" : "one.json");
    std::vector<std::string> fit = {data.string(), "-q", "--eval",
                                    points.string()};
    fit.insert(fit.end(), columns.begin(), columns.end());
    if (by)
      fit.insert(fit.end(), {"--by", "sensor"});
    else
      fit.insert(fit.end(), {"--na", "skip"});
    std::vector<std::string> save = fit;
    save.insert(save.end(), {"--save-model", model.string()});
    const result fitted = run(save);
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    const std::string text = slurp(model);
    EXPECT_NE(text.find("\"x_units\": \"days\""), std::string::npos);
    EXPECT_NE(text.find("\"columns\": {\"x\": \"the \\\"day\\\"\""),
              std::string::npos)
        << text.substr(0, 300);
    const result loaded =
        run({"--load-model", model.string(), "--eval", points.string(), "-q"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, fitted.out);
    EXPECT_EQ(lines(loaded.out).size(), by ? 5u : 3u) << loaded.out;
  }
  const std::string one = slurp(dir / "one.json");
  const std::string set = slurp(dir / "set.json");
  const auto edited = [](std::string t, const std::string& from,
                         const std::string& to) {
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<std::string, std::string> cases[] = {
      {edited(one, "\"x_units\": \"days\"", "\"x_units\": \"hours\""),
       "\"x_units\" must be"},
      {edited(one, "\"x_units\": \"days\"", "\"x_units\": 86400"),
       "\"x_units\" is not a string"},
      {edited(one, "\"lambda_searched\": true", "\"lambda_searched\": 1"),
       "\"lambda_searched\" is not true or false"},
      {edited(one, "\"columns\": {", "\"columns\": {\"z\": 1, "),
       "\"columns\" is not an object of column names"},
      {edited(set, "\"x_units\": \"days\"", "\"x_units\": \"hours\""),
       "series \"a\": saved model: \"x_units\" must be"},
      {edited(set, "\"columns\": {", "\"columns\": {\"x\": [], "),
       "\"columns\" is not an object of column names"},
  };
  for (const auto& [text, message] : cases) {
    const fs::path model = write("bad.json", text);
    const result r = run({"--load-model", model.string(), "--grid", "3"});
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

}  // namespace
