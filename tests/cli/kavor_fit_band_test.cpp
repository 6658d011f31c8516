// kavor-fit --band and --sigma through the tool: the columns they add, the
// interval's width from the normal quantile, the standard errors of a fit
// that is a straight line (the least-squares line's, from its closed form),
// the noise level given or estimated, and the shaded band in the plot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// The rows of a CSV output as numbers, its header apart.
struct table {
  std::string header;
  std::vector<std::vector<double>> rows;
};

table read_table(const std::string& text) {
  table t;
  const auto l = lines(text);
  if (l.empty()) return t;
  t.header = l[0];
  for (std::size_t k = 1; k < l.size(); ++k) {
    std::vector<double> row;
    for (const std::string& f : split(l[k])) row.push_back(std::stod(f));
    t.rows.push_back(row);
  }
  return t;
}

// The value of a summary line, e.g. "df" in "df                  11.7".
double summary_value(const std::string& summary, const std::string& key) {
  for (const std::string& l : lines(summary))
    if (l.starts_with(key + " ")) return std::stod(l.substr(key.size()));
  return std::nan("");
}

// Normal quantiles of (1 + level) / 2.
constexpr double z95 = 1.959963984540054, z50 = 0.6744897501960817;

class KavorFitBand : public KavorFit {};

// se,lower,upper follow the fitted value in --output and the value in the
// evaluation; the interval is the value -+ z se for the level's quantile.
TEST_F(KavorFitBand, ColumnsAndWidth) {
  const fs::path input = write("in.csv", sample_data());
  const fs::path points = write("p.csv", "x\n-100\n-50\n0\n3.3\n9.5\n");
  struct level_case {
    const char* level;
    double z;
  };
  for (const level_case& c : {level_case{"0.95", z95}, {"0.5", z50}}) {
    SCOPED_TRACE(c.level);
    const result r =
        run({input.string(), "-q", "--band", c.level, "--output",
             (dir / "fit.csv").string(), "--eval", points.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const table obs = read_table(slurp(dir / "fit.csv"));
    EXPECT_EQ(obs.header, "x,y,w,fitted,residual,leverage,se,lower,upper");
    ASSERT_EQ(obs.rows.size(), 40u);
    for (const auto& row : obs.rows) {
      ASSERT_EQ(row.size(), 9u);
      const double fitted = row[3], se = row[6], lo = row[7], hi = row[8];
      EXPECT_GT(se, 0.0);
      EXPECT_NEAR(hi - fitted, c.z * se, 1e-12);
      EXPECT_NEAR(fitted - lo, c.z * se, 1e-12);
    }
    const table ev = read_table(r.out);
    EXPECT_EQ(ev.header, "x,value,se,lower,upper");
    ASSERT_EQ(ev.rows.size(), 5u);
    for (const auto& row : ev.rows) {
      ASSERT_EQ(row.size(), 5u);
      EXPECT_NEAR(row[4] - row[1], c.z * row[2], 1e-12);
      EXPECT_NEAR(row[1] - row[3], c.z * row[2], 1e-12);
    }
    // Beyond the data the tangent line's standard error grows linearly
    // with the distance: doubling a large distance nearly doubles it.
    EXPECT_NEAR(ev.rows[0][2] / ev.rows[1][2], 2.0, 0.05);
  }
}

// With a very large lambda the spline is the least-squares line, whose
// posterior variance at x is sigma^2 (1/n + (x - mean)^2 / Sxx) (the
// penalty's null space is the lines), and that of its slope sigma^2 / Sxx,
// beyond the data too; second derivatives have standard error 0 there.
TEST_F(KavorFitBand, StraightLineHasTheLeastSquaresLinesErrors) {
  const std::vector<double> xs = {0, 1, 2, 3.5, 4, 5, 7, 8};
  std::string data = "x,y\n";
  for (std::size_t i = 0; i < xs.size(); ++i)
    data += std::to_string(xs[i]) + "," +
            std::to_string(std::sin(xs[i]) + 0.1 * double((i * 7) % 5)) + "\n";
  const fs::path input = write("line.csv", data);
  const std::vector<double> at = {-3, 0, 2.5, 8, 20};
  std::string pts = "x\n";
  for (double p : at) pts += std::to_string(p) + "\n";
  const fs::path points = write("p.csv", pts);

  double mean = 0.0, sxx = 0.0;
  for (double x : xs) mean += x / double(xs.size());
  for (double x : xs) sxx += (x - mean) * (x - mean);
  constexpr double sigma = 0.5;
  for (int deriv : {0, 1, 2}) {
    SCOPED_TRACE(deriv);
    const result r = run({input.string(), "-q", "--lambda", "1e8", "--sigma",
                          "0.5", "--band", "0.95", "--eval", points.string(),
                          "--deriv", std::to_string(deriv)});
    ASSERT_EQ(r.status, 0) << r.err;
    const table ev = read_table(r.out);
    ASSERT_EQ(ev.rows.size(), at.size());
    for (std::size_t k = 0; k < at.size(); ++k) {
      const double x = at[k];
      const double expected =
          deriv == 0   ? sigma * std::sqrt(1.0 / double(xs.size()) +
                                           (x - mean) * (x - mean) / sxx)
          : deriv == 1 ? sigma / std::sqrt(sxx)
                       : 0.0;
      if (deriv == 2 && x >= 0.0 && x <= 8.0) continue;  // a tiny curvature
      EXPECT_NEAR(ev.rows[k][2], expected, 1e-7 * (expected + 1e-300)) << x;
    }
  }
}

// --sigma sets the noise level: the standard errors scale with it exactly,
// and the summary says where sigma came from. Estimated, it is
// sqrt(RSS / (n - df)) for distinct abscissae of unit weight.
TEST_F(KavorFitBand, SigmaGivenOrEstimated) {
  std::string data = "x,y\n";
  for (int i = 0; i < 30; ++i)
    data += std::to_string(i * 0.3) + "," +
            std::to_string(std::cos(i * 0.3) + 0.1 * ((i * 5) % 7 - 3)) + "\n";
  const fs::path input = write("in.csv", data);
  const result est = run({input.string()});
  ASSERT_EQ(est.status, 0) << est.err;
  const double rss = summary_value(est.out, "RSS"),
               df = summary_value(est.out, "df");
  EXPECT_NEAR(summary_value(est.out, "sigma"), std::sqrt(rss / (30.0 - df)),
              1e-5);
  EXPECT_NE(est.out.find("(estimated from the residuals)"), std::string::npos);

  std::vector<table> grids;
  for (const char* s : {"1", "2"}) {
    const result r =
        run({input.string(), "--sigma", s, "--band", "0.9", "--grid", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("sigma               ") + s +
                         " (given by --sigma)"),
              std::string::npos)
        << r.err;
    grids.push_back(read_table(r.out));
  }
  ASSERT_EQ(grids[0].rows.size(), 7u);
  ASSERT_EQ(grids[1].rows.size(), 7u);
  for (std::size_t k = 0; k < 7; ++k)
    EXPECT_EQ(grids[1].rows[k][2], 2.0 * grids[0].rows[k][2]) << k;
}

// Levels outside (0, 1) and noise levels that are not positive are invalid
// options; an interpolating fit has no noise level to estimate, so a band
// needs --sigma there, and nothing is written without it.
TEST_F(KavorFitBand, InvalidLevelsAndMissingNoiseLevel) {
  const fs::path input = write("in.csv", sample_data());
  const std::vector<std::vector<std::string>> bad = {
      {"--band", "0"},    {"--band", "1"},     {"--band", "-0.5"},
      {"--band", "95"},   {"--band", "nan"},   {"--band", "abc"},
      {"--sigma", "0"},   {"--sigma", "-1"},   {"--sigma", "nan"},
      {"--sigma", "inf"}, {"--band", "1e-400"}};
  for (auto args : bad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const std::string option = args[0];
    args.push_back(input.string());
    const result r = run(args);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(option), std::string::npos) << r.err;
  }

  const fs::path few = write("few.csv", "x,y\n1,1\n2,3\n3,2\n4,5\n5,4\n");
  const fs::path out = dir / "o.csv";
  const result r = run({few.string(), "--lambda", "1e-12", "--band", "0.95",
                        "--output", out.string()});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(few.string() + ": --band: the fit interpolates"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("give it with --sigma"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(r.out.empty()) << r.out;
  const result given = run({few.string(), "--lambda", "1e-12", "--band", "0.95",
                            "--sigma", "0.1", "--output", out.string()});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(lines(slurp(out)).size(), 6u);
}

// The plot shades the band beneath the curve and names it in the legend.
TEST_F(KavorFitBand, PlotShadesTheBand) {
  const fs::path input = write("in.csv", sample_data());
  const fs::path svg = dir / "p.svg";
  const result r =
      run({input.string(), "-q", "--band", "0.9", "--plot", svg.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = slurp(svg);
  std::string why;
  EXPECT_TRUE(well_formed(text, why)) << why;
  const std::size_t band = text.find("<polygon");
  ASSERT_NE(band, std::string::npos);
  EXPECT_LT(band, text.find("<polyline"));  // drawn beneath the curve
  EXPECT_NE(text.find("90% pointwise band"), std::string::npos);
  const result plain = run({input.string(), "-q", "--plot", svg.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(slurp(svg).find("<polygon"), std::string::npos);
}

}  // namespace
