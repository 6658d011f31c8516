// Properties a fit must have whatever the implementation: independence of the
// input order, of how tied weight is split, of the scale of x; a df target
// met; the reported lambda and spar consistent with each other and with the
// assembled normal equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "api_data.hpp"
#include "kavor.h"
#include "kavor/smoothing_spline.hpp"
#include "support/test_names.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::same_bits;

// Shuffling permutes the observations and nothing else: the grouping works in
// an order fixed by the values (abscissa, response, weight), so groups, sums
// and the fit are the same operations on the same numbers, bit for bit.
TEST(Invariance, ShuffledInputGivesTheSameBits) {
  const auto d = kavor::test::tied_sine(120, 7);
  const auto a = kavor::fit(d.x, d.y, d.w);

  std::vector<std::size_t> perm(d.x.size());
  std::iota(perm.begin(), perm.end(), 0);
  std::mt19937 g(99);
  std::shuffle(perm.begin(), perm.end(), g);
  kavor::test::data_set s;
  for (std::size_t p : perm) {
    s.x.push_back(d.x[p]);
    s.y.push_back(d.y[p]);
    s.w.push_back(d.w[p]);
  }
  const auto b = kavor::fit(s.x, s.y, s.w);

  EXPECT_TRUE(same_bits(a.lambda(), b.lambda()));
  EXPECT_TRUE(same_bits(a.df(), b.df()));
  EXPECT_TRUE(same_bits(a.criterion_value(), b.criterion_value()));
  EXPECT_TRUE(same_bits(a.rss(), b.rss()));
  ASSERT_EQ(a.coefficients().size(), b.coefficients().size());
  for (std::size_t j = 0; j < a.coefficients().size(); ++j)
    EXPECT_TRUE(same_bits(a.coefficients()[j], b.coefficients()[j])) << j;
  for (std::size_t k = 0; k < perm.size(); ++k) {
    EXPECT_TRUE(same_bits(a.fitted()[perm[k]], b.fitted()[k])) << k;
    EXPECT_TRUE(same_bits(a.leverages()[perm[k]], b.leverages()[k])) << k;
  }
}

// Sorted input whose arrays are already in the form the grouping hands to the
// tie collapse (every weight positive, no -0, responses needing no scaling)
// is passed through without copies; reversed, the same data take the copying
// path. Both must give the same bits, with and without given weights.
TEST(Invariance, SortedInputPassedThroughEqualsReversedInput) {
  const int n = 300;
  std::vector<double> x(n), y(n), w(n);
  for (int i = 0; i < n; ++i) {
    x[i] = -1.0 + 2.0 * i / (n - 1);  // includes +0, never -0
    y[i] = 1.0 + 0.5 * std::sin(5.0 * x[i]) + 0.01 * ((i * 37) % 11 - 5);
    w[i] = 0.5 + 0.25 * ((i * 13) % 7);
  }
  std::vector<double> xr(x.rbegin(), x.rend()), yr(y.rbegin(), y.rend()),
      wr(w.rbegin(), w.rend());
  for (bool weighted : {false, true}) {
    const auto a = weighted ? kavor::fit(x, y, w) : kavor::fit(x, y);
    const auto b = weighted ? kavor::fit(xr, yr, wr) : kavor::fit(xr, yr);
    EXPECT_TRUE(same_bits(a.lambda(), b.lambda())) << weighted;
    EXPECT_TRUE(same_bits(a.rss(), b.rss())) << weighted;
    for (std::size_t j = 0; j < a.coefficients().size(); ++j)
      EXPECT_TRUE(same_bits(a.coefficients()[j], b.coefficients()[j])) << j;
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(same_bits(a.fitted()[i], b.fitted()[n - 1 - i])) << i;
  }
}

// Two copies of an observation form a group of weight 2w and mean y, exactly
// what one observation of weight 2w forms (w + w = 2w, yw + yw = y(2w) in
// binary64), so the fits agree bit for bit; each copy carries half the
// group's leverage.
TEST(Invariance, DuplicateEqualsDoubleWeight) {
  auto d = kavor::test::noisy_sine(30, 3, 0.2);
  const std::size_t i =
      11;  // distinct abscissae: the copies form a group alone
  auto doubled = d;
  doubled.w[i] = 2.0 * d.w[i];
  auto dup = d;
  dup.x.push_back(d.x[i]);
  dup.y.push_back(d.y[i]);
  dup.w.push_back(d.w[i]);

  const auto a = kavor::fit(doubled.x, doubled.y, doubled.w);
  const auto b = kavor::fit(dup.x, dup.y, dup.w);
  EXPECT_TRUE(same_bits(a.lambda(), b.lambda()));
  EXPECT_TRUE(same_bits(a.df(), b.df()));
  EXPECT_EQ(b.groups(), a.groups());
  for (std::size_t k = 0; k < d.x.size(); ++k)
    EXPECT_TRUE(same_bits(a.fitted()[k], b.fitted()[k])) << k;
  EXPECT_TRUE(same_bits(b.fitted().back(), b.fitted()[i]));
  EXPECT_TRUE(same_bits(b.leverages()[i], 0.5 * a.leverages()[i]));
  EXPECT_TRUE(same_bits(b.leverages().back(), b.leverages()[i]));
  // The rss adds w r^2 twice instead of 2w r^2 once: equal up to rounding.
  EXPECT_TRUE(close_rel(a.rss(), b.rss(), kavor::test::tight));
}

// x -> c x maps to the same abscissae on [0, 1]: fitted values and df do not
// move, lambda on [0, 1] neither, and lambda on the x scale grows by c^3.
// For c a power of two the mapped abscissae are the same bits.
struct scale_case {
  double c;
  bool bitwise;
};
class ScaleInvariance : public ::testing::TestWithParam<scale_case> {};

TEST_P(ScaleInvariance, FittedValuesAndDfDoNotMove) {
  const auto [c, bitwise] = GetParam();
  const auto d = kavor::test::tied_sine(90, 5, 1.0, 4.0);
  auto s = d;
  for (double& v : s.x) v *= c;
  // The core's search: for c not a power of two the mapped abscissae differ
  // in their last bits, and a search whose trials take different routes may
  // then stop elsewhere within its tolerance; the default search is checked
  // to that tolerance below.
  kavor::fit_options exact;
  exact.search = kavor::search_method::exact;
  const auto a = kavor::fit(d.x, d.y, d.w, exact);
  const auto b = kavor::fit(s.x, s.y, s.w, exact);
  const double tol = bitwise ? 0.0 : 1e-9;
  const auto ga = kavor::fit(d.x, d.y, d.w), gb = kavor::fit(s.x, s.y, s.w);
  for (std::size_t k = 0; k < d.x.size(); ++k)
    EXPECT_TRUE(
        close_rel(ga.fitted()[k], gb.fitted()[k], bitwise ? 0.0 : 1e-5, 0.0))
        << k;
  EXPECT_TRUE(close_rel(a.df(), b.df(), tol, 0.0));
  EXPECT_TRUE(close_rel(a.lambda(), b.lambda(), bitwise ? 0.0 : 1e-6, 0.0));
  EXPECT_TRUE(close_rel(b.lambda_original(), a.lambda_original() * (c * c * c),
                        bitwise ? kavor::test::tight : 1e-6, 0.0));
  for (std::size_t k = 0; k < d.x.size(); ++k)
    EXPECT_TRUE(close_rel(a.fitted()[k], b.fitted()[k], tol, 0.0)) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Factors, ScaleInvariance,
    ::testing::Values(scale_case{8.0, true}, scale_case{0.25, true},
                      scale_case{1000.0, false}, scale_case{1.0 / 3.0, false}),
    [](const ::testing::TestParamInfo<scale_case>& info) {
      return "times_" + kavor::test::number_name(info.param.c);
    });

// Constants and lines carry no penalty, so the fit of a y + b is a times the
// fit of y plus b, with the residual sum of squares and the criteria times
// a^2: whatever b is next to the variation of y (an offset of 1e12 or 2e14
// on responses of order 1), and where a^2 y^2 underflows. The responses are
// multiples of 2^-5, so that adding the offsets below is exact.
struct affine_case {
  const char* name;
  double a, b;
};
void PrintTo(const affine_case& c, std::ostream* os) { *os << c.name; }
class AffineInY : public ::testing::TestWithParam<affine_case> {};

TEST_P(AffineInY, FitOfAyPlusBIsAFitPlusB) {
  const auto [name, a, b] = GetParam();
  auto d = kavor::test::tied_sine(240, 23);
  for (double& v : d.y) v = std::ldexp(std::round(std::ldexp(v, 5)), -5);
  auto t = d;
  for (double& v : t.y) v = a * v + b;
  double ymax = 0.0;
  for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
  // Fitted values near b are doubles near b: a few of its ulps.
  const double fitted_tol =
      1e-9 * std::fabs(a) * ymax + 4.0 * std::fabs(b) * kavor::test::eps;
  // a^2 v for v of order 1 is subnormal for a = 1e-160, where a sum of
  // squares is accurate only if it is rounded once, at the end: one
  // rounding there, the smallest subnormal.
  const auto scaled_by_a2 = [&](double v) { return (v * a) * a; };
  const double tiny = std::numeric_limits<double>::denorm_min();
  for (auto crit : {kavor::criterion::gcv, kavor::criterion::cv}) {
    kavor::fit_options o;
    o.selection = crit;
    const auto ref = kavor::fit(d.x, d.y, d.w, o);
    const auto searched = kavor::fit(t.x, t.y, t.w, o);
    EXPECT_TRUE(close_rel(searched.lambda(), ref.lambda(), 1e-4, 0.0));
    EXPECT_NEAR(searched.criterion_value(), scaled_by_a2(ref.criterion_value()),
                1e-6 * std::fabs(scaled_by_a2(ref.criterion_value())) + tiny);
    o.lambda = ref.lambda();
    const auto at = kavor::fit(t.x, t.y, t.w, o);
    EXPECT_TRUE(close_rel(at.df(), ref.df(), 1e-9, 0.0));
    EXPECT_NEAR(at.rss(), scaled_by_a2(ref.rss()),
                1e-9 * std::fabs(scaled_by_a2(ref.rss())) + tiny);
    EXPECT_NEAR(at.criterion_value(), scaled_by_a2(ref.criterion_value()),
                1e-9 * std::fabs(scaled_by_a2(ref.criterion_value())) + tiny);
    for (std::size_t k = 0; k < d.x.size(); ++k) {
      EXPECT_NEAR(at.fitted()[k], a * ref.fitted()[k] + b, fitted_tol) << k;
      EXPECT_NEAR(at.residuals()[k], a * ref.residuals()[k], fitted_tol + tiny)
          << k;
    }
    const double u = 0.37;
    EXPECT_NEAR(at.evaluate(u), a * ref.evaluate(u) + b, fitted_tol);
    EXPECT_NEAR(at.evaluate(u, 1), a * ref.evaluate(u, 1),
                1e-8 * std::fabs(a) * std::fabs(ref.evaluate(u, 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, AffineInY,
    ::testing::Values(affine_case{"plus_2p40", 1.0, 0x1p40},
                      affine_case{"minus_3_2p46", 1.0, -0x3p46},
                      affine_case{"times_minus_2_plus_2p40", -2.0, 0x1p40},
                      affine_case{"times_1e_160", 1e-160, 0.0}),
    [](const ::testing::TestParamInfo<affine_case>& info) {
      return std::string(info.param.name);
    });

// A df target is met to 1e-8 relative: df falls monotonically with lambda,
// and the search solves df(lambda) = target on the fits it returns. Tied
// abscissae with weights, and targets near interpolation on log-spaced
// abscissae (leverages near 1) and with every abscissa a knot, where the
// trace the scan works with and the sum of the final fit's leverages part.
struct df_case {
  const char* name;
  kavor::test::data_set data;
  kavor::knot_placement knots;
  std::vector<double> targets;
};
void PrintTo(const df_case& c, std::ostream* os) { *os << c.name; }

kavor::test::data_set log_spaced(int n, std::uint32_t seed, double decades) {
  std::mt19937 g(seed);
  kavor::test::data_set d;
  for (int i = 0; i < n; ++i) {
    const double u = kavor::test::unit_uniform(g);
    d.x.push_back(std::pow(10.0, -5.0 + decades * u));
    d.y.push_back(std::sin(6.0 * u) + kavor::test::noise(g, 0.5));
  }
  return d;
}

std::vector<df_case> df_cases() {
  using kp = kavor::knot_placement;
  kavor::test::data_set uniform = kavor::test::noisy_sine(112, 12, 0.3);
  uniform.w.clear();
  return {
      {"tied_weighted",
       kavor::test::tied_sine(150, 11),
       kp::automatic,
       {2.5, 4.0, 8.0, 15.0}},
      {"log_spaced_24", log_spaced(24, 3, 7.6), kp::automatic, {12.0, 23.0}},
      {"log_spaced_38", log_spaced(38, 4, 9.0), kp::automatic, {37.0}},
      {"every_knot_112", uniform, kp::all, {60.0, 111.0}},
  };
}

class DfTarget : public ::testing::TestWithParam<df_case> {};

TEST_P(DfTarget, IsMetToTheDigitsAskedFor) {
  const df_case& c = GetParam();
  for (double target : c.targets) {
    kavor::fit_options o;
    o.df = target;
    o.knots = c.knots;
    o.tie_tolerance = 0.0;  // log-spaced: the dense end would merge
    const auto s = kavor::fit(c.data.x, c.data.y, c.data.w, o);
    EXPECT_NEAR(s.df(), target, 1e-8 * target) << target;
    EXPECT_EQ(s.selection(), kavor::criterion::df);
    // The df criterion is (target - df)^2 + 3 at the returned fit.
    EXPECT_TRUE(close_rel(s.criterion_value(),
                          (target - s.df()) * (target - s.df()) + 3.0,
                          kavor::test::tight));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, DfTarget, ::testing::ValuesIn(df_cases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The search leaves the arrays of its last trial; the result must describe
// the returned lambda: the same set-up and lambda give the same bits.
TEST(Invariance, FitAtReturnedLambdaReproducesSearch) {
  const auto d = kavor::test::tied_sine(100, 13);
  for (auto c :
       {kavor::criterion::gcv, kavor::criterion::cv, kavor::criterion::reml}) {
    kavor::fit_options o;
    o.selection = c;
    const auto searched = kavor::fit(d.x, d.y, d.w, o);
    EXPECT_TRUE(searched.lambda_searched());
    o.lambda = searched.lambda();
    const auto at = kavor::fit(d.x, d.y, d.w, o);
    EXPECT_FALSE(at.lambda_searched());
    EXPECT_TRUE(same_bits(at.criterion_value(), searched.criterion_value()));
    EXPECT_TRUE(same_bits(at.df(), searched.df()));
    for (std::size_t k = 0; k < d.x.size(); ++k) {
      EXPECT_TRUE(same_bits(at.fitted()[k], searched.fitted()[k])) << k;
      EXPECT_TRUE(same_bits(at.leverages()[k], searched.leverages()[k])) << k;
    }
  }
}

// trace_ratio from the exported assembly routines on the mapped abscissae
// with rooted group weights, and lambda = trace_ratio * 256^(3 spar - 1).
TEST(Invariance, SparMapsToTheLambdaFormula) {
  const auto d = kavor::test::noisy_sine(40, 17, 0.1);  // distinct abscissae
  const double lo = d.x.front(), range = d.x.back() - d.x.front();
  std::vector<double> xs, rw;
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    xs.push_back((d.x[i] - lo) / range);
    rw.push_back(std::sqrt(d.w[i]));
  }
  const std::vector<double> knots = kavor::test::knots_for(xs);
  const int n = static_cast<int>(xs.size());
  const int ncoef = static_cast<int>(knots.size()) - 4;
  std::vector<double> p0(ncoef), p1(ncoef), p2(ncoef), p3(ncoef), bwy(ncoef),
      b0(ncoef), b1(ncoef), b2(ncoef), b3(ncoef);
  sgram_(p0.data(), p1.data(), p2.data(), p3.data(), knots.data(), &ncoef);
  stxwx_(xs.data(), d.y.data(), rw.data(), &n, knots.data(), &ncoef, bwy.data(),
         b0.data(), b1.data(), b2.data(), b3.data());
  double t1 = 0.0, t2 = 0.0;
  for (int i = 3; i <= ncoef - 3; ++i) t1 += b0[i - 1];
  for (int i = 3; i <= ncoef - 3; ++i) t2 += p0[i - 1];

  for (double spar : {-0.2, 0.0, 0.45, 1.0, 1.6}) {
    kavor::fit_options o;
    o.spar = spar;
    const auto s = kavor::fit(d.x, d.y, d.w, o);
    EXPECT_TRUE(same_bits(s.trace_ratio(), t1 / t2));
    EXPECT_TRUE(close_rel(s.lambda(),
                          t1 / t2 * std::pow(256.0, 3.0 * spar - 1.0),
                          kavor::test::loose, 0.0))
        << spar;
    EXPECT_TRUE(close_rel(s.spar(), spar, 1e-12)) << spar;
  }
}

// The GCV value reported belongs to the returned fit: with distinct
// abscissae, (rss / n) / (1 - df / n)^2 from the returned rss and df.
TEST(Invariance, ReportedGcvBelongsToTheReturnedFit) {
  const auto d = kavor::test::noisy_sine(60, 19, 0.2);
  const auto s = kavor::fit(d.x, d.y, d.w);
  const double n = double(d.x.size());
  const double q = 1.0 - s.df() / n;
  EXPECT_TRUE(close_rel(s.criterion_value(), (s.rss() / n) / (q * q),
                        kavor::test::loose));
}

// An observation of weight 0 takes no part: the fit equals the fit without
// it; it gets the curve's value at its abscissa and leverage 0.
TEST(Invariance, ZeroWeightIsAbsence) {
  const auto d = kavor::test::tied_sine(80, 23);
  auto with = d;
  with.x.insert(with.x.begin() + 5, 0.4321);
  with.y.insert(with.y.begin() + 5, 100.0);
  with.w.insert(with.w.begin() + 5, 0.0);
  with.x.push_back(1.5);  // beyond the data: on the linear continuation
  with.y.push_back(-100.0);
  with.w.push_back(0.0);
  const auto a = kavor::fit(d.x, d.y, d.w);
  const auto b = kavor::fit(with.x, with.y, with.w);
  EXPECT_TRUE(same_bits(a.lambda(), b.lambda()));
  EXPECT_TRUE(same_bits(a.rss(), b.rss()));
  EXPECT_EQ(b.observations(), d.x.size() + 2);
  EXPECT_TRUE(same_bits(b.fitted()[5], a.evaluate(0.4321)));
  EXPECT_TRUE(same_bits(b.fitted().back(), a.evaluate(1.5)));
  EXPECT_EQ(b.leverages()[5], 0.0);
  EXPECT_EQ(b.residuals()[5], 100.0 - b.fitted()[5]);
}

// Abscissae within tie_tolerance of their predecessor and nearest the same
// multiple of it merge into a group at their weighted mean with the summed
// weight and the weighted mean response: the fit equals the fit of those
// merged points.
TEST(Invariance, TieToleranceMergesIntoWeightedMeans) {
  const std::vector<double> x = {0.0, 0.3,   0.31, 0.32, 0.6,
                                 0.9, 0.905, 1.2,  1.5,  1.8};
  const std::vector<double> y = {1.0, 2.0, 1.5, 2.5, 0.5,
                                 1.0, 3.0, 2.0, 1.0, 0.0};
  const std::vector<double> w = {1.0, 1.0, 2.0, 1.0, 1.0,
                                 3.0, 1.0, 1.0, 1.0, 1.0};
  kavor::fit_options o;
  // 0.3, 0.31, 0.32 lie nearest 6 x 0.05, and 0.9, 0.905 nearest 18 x 0.05.
  o.tie_tolerance = 0.05;
  o.lambda = 1e-3;
  const auto s = kavor::fit(x, y, w, o);
  EXPECT_EQ(s.groups(), 7u);

  const std::vector<double> mx = {
      0.0, (0.3 + 0.62 + 0.32) / 4.0, 0.6, (2.7 + 0.905) / 4.0, 1.2, 1.5, 1.8};
  const std::vector<double> my = {
      1.0, (2.0 + 3.0 + 2.5) / 4.0, 0.5, (3.0 + 3.0) / 4.0, 2.0, 1.0, 0.0};
  const std::vector<double> mw = {1.0, 4.0, 1.0, 4.0, 1.0, 1.0, 1.0};
  kavor::fit_options om;
  om.lambda = 1e-3;
  const auto m = kavor::fit(mx, my, mw, om);
  const int group_of[] = {0, 1, 1, 1, 2, 3, 3, 4, 5, 6};
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_TRUE(close_rel(s.fitted()[i], m.fitted()[group_of[i]], 1e-12)) << i;
    EXPECT_TRUE(close_rel(s.leverages()[i],
                          m.leverages()[group_of[i]] * w[i] / mw[group_of[i]],
                          1e-12))
        << i;
  }
  EXPECT_TRUE(close_rel(s.df(), m.df(), 1e-12));
}

// Groups do not chain however densely the abscissae lie: 100 000 abscissae
// on [0, 1] a tenth of the tolerance apart on average form one group per
// occupied cell of width tolerance (the multiples of it they lie nearest),
// not one group, and the fit follows the curve.
TEST(Invariance, TieToleranceGroupsSpanAtMostTheTolerance) {
  const double tol = 1e-4;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<double> x(100000), y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = u(gen);
    y[i] = std::sin(6.0 * x[i]) + noise(gen);
  }
  std::vector<double> cells(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) cells[i] = std::round(x[i] / tol);
  std::sort(cells.begin(), cells.end());
  const auto occupied = static_cast<std::size_t>(
      std::unique(cells.begin(), cells.end()) - cells.begin());
  kavor::fit_options o;
  o.tie_tolerance = tol;
  const auto s = kavor::fit(x, y, {}, o);
  // A cell boundary exactly halfway between two multiples is met with
  // probability 0 here, so the count is the occupied cells'.
  EXPECT_EQ(s.groups(), occupied);
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    worst = std::max(worst, std::fabs(s.fitted()[i] - std::sin(6.0 * x[i])));
  EXPECT_LT(worst, 0.05);
}

// Without a tie tolerance the abscissae within 1e-6 of the interquartile
// range of x of their predecessor merge: the fit is that with the tolerance
// given as that number (the quartiles interpolated linearly between the
// sorted abscissae at positions (n - 1) / 4 and 3 (n - 1) / 4), and with 0
// only equal abscissae merge.
TEST(Invariance, DefaultTieToleranceIsAMillionthOfTheInterquartileRange) {
  auto d = kavor::test::noisy_sine(41, 31, 0.2);
  // Neighbours 1e-9 and 1e-3 above two abscissae.
  d.x.push_back(d.x[10] + 1e-9);
  d.x.push_back(d.x[20] + 1e-3);
  for (int k = 0; k < 2; ++k) {
    d.y.push_back(0.5);
    d.w.push_back(1.0);
  }
  std::vector<double> sorted = d.x;
  std::sort(sorted.begin(), sorted.end());
  const auto quantile = [&](double p) {
    const double at = p * double(sorted.size() - 1);
    const std::size_t i = std::size_t(at);
    return sorted[i] + (at - double(i)) * (sorted[i + 1] - sorted[i]);
  };
  const double iqr = quantile(0.75) - quantile(0.25);
  ASSERT_GT(1e-6 * iqr, 1e-9);
  ASSERT_LT(1e-6 * iqr, 1e-3);
  const auto by_default = kavor::fit(d.x, d.y, d.w);
  EXPECT_EQ(by_default.groups(), d.x.size() - 1);
  kavor::fit_options given;
  given.tie_tolerance = 1e-6 * iqr;
  const auto with = kavor::fit(d.x, d.y, d.w, given);
  EXPECT_TRUE(close_rel(by_default.lambda(), with.lambda(), 1e-12, 0.0));
  for (std::size_t i = 0; i < d.x.size(); ++i)
    EXPECT_TRUE(close_rel(by_default.fitted()[i], with.fitted()[i], 1e-12))
        << i;
  given.tie_tolerance = 0.0;
  EXPECT_EQ(kavor::fit(d.x, d.y, d.w, given).groups(), d.x.size());
}

// Nothing the caller passes is changed (qsbart roots its weights in place:
// the interface must hand it copies).
TEST(Invariance, InputsAreNotModified) {
  const auto d = kavor::test::tied_sine(60, 29);
  auto c = d;
  kavor::fit(c.x, c.y, c.w);
  const std::vector<double> spars = {0.2, 0.8};
  kavor::criterion_curve(c.x, c.y, c.w, {}, spars);
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    EXPECT_TRUE(same_bits(c.x[i], d.x[i]));
    EXPECT_TRUE(same_bits(c.y[i], d.y[i]));
    EXPECT_TRUE(same_bits(c.w[i], d.w[i]));
  }
}

}  // namespace
