// kavor-fit's evaluation beyond the data under --extrapolate, the column
// names a fit keeps (in the saved model, for --eval, on the plot's axes), and
// what the summary of a loaded model says about its lambda.
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
