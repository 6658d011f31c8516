// Posterior standard errors against sigma^2 b' A^-1 b formed densely in
// quad precision in the test, and the coverage of the pointwise band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace {

#if defined(__SIZEOF_FLOAT128__)
using wide = __float128;
#else
using wide = long double;
#endif

using kavor::test::unit_uniform;

struct se_case {
  std::string name;
  double lambda;  // on the mapped scale; normal equations or stable route
  kavor::knot_placement knots;
};

class StandardError : public ::testing::TestWithParam<se_case> {};

// Ties, weights of 0 and points beyond the data; sigma given so that the
// comparison is of the quadratic form itself.
TEST_P(StandardError, IsSigmaTimesTheRootOfTheDenseForm) {
  const se_case& c = GetParam();
  std::mt19937 g(11);
  std::vector<double> x, y, w;
  for (int i = 0; i < 36; ++i) {
    const double xi = 2.0 + 5.0 * std::floor(30.0 * unit_uniform(g)) / 29.0;
    x.push_back(xi);
    y.push_back(std::sin(xi) + kavor::test::noise(g, 0.2));
    w.push_back(i % 9 == 4 ? 0.0 : 0.5 + unit_uniform(g));
  }
  kavor::fit_options o;
  o.lambda = c.lambda;
  o.knots = c.knots;
  o.sigma = 0.37;
  const kavor::smoothing_spline s = kavor::fit(x, y, w, o);
  EXPECT_EQ(s.sigma(), 0.37);

  // The groups as the fit sees them: distinct abscissae of positive weight,
  // summed weights, mapped to [0, 1].
  std::map<double, double> groups;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (w[i] > 0.0) groups[x[i]] += w[i];
  const double lo = groups.begin()->first, hi = groups.rbegin()->first;
  const double range = hi - lo;
  std::vector<double> gx, gw;
  for (const auto& [xv, wv] : groups) {
    gx.push_back((xv - lo) / range);
    gw.push_back(wv);
  }
  const std::vector<double> knots(s.knots().begin(), s.knots().end());

  std::vector<double> inside;
  for (int k = 0; k <= 20; ++k) inside.push_back(lo + range * k / 20.0);
  for (int deriv = 0; deriv <= 2; ++deriv) {
    SCOPED_TRACE("deriv " + std::to_string(deriv));
    std::vector<double> t;
    for (double v : inside) t.push_back((v - lo) / range);
    const auto q = kavor::test::extended::posterior_forms<wide>(
        knots, gx, gw, c.lambda, t, deriv);
    const std::vector<double> se = s.standard_error(inside, deriv);
    for (std::size_t k = 0; k < inside.size(); ++k) {
      const double ref = 0.37 * std::sqrt(q[k]) / std::pow(range, deriv);
      EXPECT_NEAR(se[k], ref, 1e-7 * ref + 1e-14) << inside[k];
    }
  }
  // Beyond the data: the tangent line at the nearest end, its value and its
  // slope; higher derivatives are 0 there.
  for (double dx : {-0.8, 1.9}) {
    const bool left = dx < 0.0;
    const double xv = (left ? lo : hi) + dx;
    const double t0 = left ? 0.0 : 1.0;
    const auto value = kavor::test::extended::posterior_forms<wide>(
        knots, gx, gw, c.lambda, {t0}, 0, dx / range);
    const auto slope = kavor::test::extended::posterior_forms<wide>(
        knots, gx, gw, c.lambda, {t0}, 1);
    const double ref_v = 0.37 * std::sqrt(value[0]);
    const double ref_s = 0.37 * std::sqrt(slope[0]) / range;
    EXPECT_NEAR(s.standard_error(xv), ref_v, 1e-7 * ref_v) << xv;
    EXPECT_NEAR(s.standard_error(xv, 1), ref_s, 1e-7 * ref_s) << xv;
    EXPECT_EQ(s.standard_error(xv, 2), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandardError,
    ::testing::Values(
        se_case{"normal_equations", 1e-3, kavor::knot_placement::automatic},
        se_case{"stable_route_every_knot", 1e9, kavor::knot_placement::all},
        se_case{"small_lambda_every_knot", 1e-6, kavor::knot_placement::all}),
    [](const auto& info) { return info.param.name; });

// Without a given sigma it is sqrt(rss over the groups / (groups - df)),
// and the band is the fit -+ z se with z the normal quantile.
TEST(StandardError, SigmaEstimateAndBand) {
  const auto d = kavor::test::noisy_sine(120, 5, 0.3);
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w);
  double rss = 0.0;
  for (std::size_t i = 0; i < d.x.size(); ++i)
    rss += d.w[i] * s.residuals()[i] * s.residuals()[i];
  EXPECT_NEAR(s.sigma(), std::sqrt(rss / (double(s.groups()) - s.df())),
              1e-12 * s.sigma());
  const std::vector<double> at = {-0.2, 0.1, 0.5, 0.93, 1.4};
  const auto b = s.confidence_band(at, 0.95);
  const auto f = s.evaluate(at);
  const auto se = s.standard_error(at);
  for (std::size_t k = 0; k < at.size(); ++k) {
    EXPECT_NEAR(b.upper[k] - f[k], 1.959963984540054 * se[k], 1e-12);
    EXPECT_NEAR(f[k] - b.lower[k], 1.959963984540054 * se[k], 1e-12);
  }
  const auto b99 = s.confidence_band(at, 0.99);
  EXPECT_NEAR(b99.upper[2] - f[2], 2.5758293035489004 * se[2], 1e-12);
  EXPECT_THROW(s.confidence_band(at, 1.0), kavor::error);
  EXPECT_THROW(s.standard_error(0.5, 4), kavor::error);
}

TEST(StandardError, InterpolationHasNoNoiseEstimate) {
  const std::vector<double> x = {0, 1, 2, 3, 4, 5}, y = {1, 3, 2, 5, 4, 6};
  kavor::fit_options o;
  o.lambda = 1e-12;
  o.knots = kavor::knot_placement::all;
  const auto s = kavor::fit(x, y, {}, o);
  EXPECT_TRUE(std::isnan(s.sigma()));
  EXPECT_THROW(s.standard_error(2.5), kavor::error);
  o.sigma = 0.1;
  EXPECT_GT(kavor::fit(x, y, {}, o).standard_error(2.5), 0.0);
}

// Average coverage across the observation points of the 95% band for a
// known curve plus Gaussian noise, over replicates with fixed seeds.
TEST(StandardError, BandCoversNearTheNominalLevel) {
  for (int n : {100, 500}) {
    std::mt19937 g(1234 + n);
    std::normal_distribution<double> noise(0.0, 0.3);
    int covered = 0, total = 0;
    const int replicates = n == 100 ? 300 : 100;
    for (int r = 0; r < replicates; ++r) {
      std::vector<double> x(n), y(n), truth(n);
      for (int i = 0; i < n; ++i) {
        x[i] = (i + 0.5) / n;
        truth[i] = std::sin(2.0 * std::numbers::pi * x[i]) + 0.5 * x[i];
        y[i] = truth[i] + noise(g);
      }
      const auto s = kavor::fit(x, y);
      const auto b = s.confidence_band(x, 0.95);
      for (int i = 0; i < n; ++i, ++total)
        covered += b.lower[i] <= truth[i] && truth[i] <= b.upper[i];
    }
    const double coverage = double(covered) / total;
    EXPECT_GE(coverage, 0.92) << n;
    EXPECT_LE(coverage, 0.98) << n;
    std::printf("n = %d: average coverage %.4f\n", n, coverage);
  }
}

}  // namespace

namespace {

// Each search leaves the inverse of the fit it returns: the standard errors
// of a searched fit are those of a fit at its lambda.
TEST(StandardError, SearchedFitsCarryTheirOwnInverse) {
  const auto d = kavor::test::noisy_sine(200, 21, 0.25);
  for (auto method : {kavor::search_method::exact, kavor::search_method::fast,
                      kavor::search_method::global}) {
    kavor::fit_options o;
    o.search = method;
    const auto searched = kavor::fit(d.x, d.y, d.w, o);
    kavor::fit_options at;
    at.lambda = searched.lambda();
    const auto fixed = kavor::fit(d.x, d.y, d.w, at);
    const std::vector<double> x = {-0.1, 0.0, 0.3, 0.77, 1.0, 1.2};
    const auto a = searched.standard_error(x), b = fixed.standard_error(x);
    for (std::size_t k = 0; k < x.size(); ++k)
      EXPECT_NEAR(a[k], b[k], 1e-12 * b[k]) << static_cast<int>(method);
  }
}

}  // namespace
