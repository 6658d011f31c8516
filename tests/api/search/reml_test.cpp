// The restricted likelihood criterion (REML): the library's value against a
// dense wide-precision evaluation of the same formula and against the
// textbook form over the observations; the search's minimum against the
// condition the minimum satisfies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "api_data.hpp"
#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"
#include "support/reml_reference.hpp"
#include "support/tolerance.hpp"

namespace {

using wide = __float128;
namespace ext = kavor::test::extended;
using kavor::test::data_set;
using kavor::test::same_bits;

// The abscissae as the fit maps them to [0, 1].
std::vector<double> mapped(const kavor::smoothing_spline& s,
                           const std::vector<double>& x) {
  std::vector<double> t;
  const double range = s.x_max() - s.x_min();
  for (double v : x) t.push_back((v - s.x_min()) / range);
  return t;
}

std::vector<double> knots_of(const kavor::smoothing_spline& s) {
  return {s.knots().begin(), s.knots().end()};
}

// With every abscissa a knot and unit weights the two forms differ by a
// constant: their differences between lambdas agree, over six decades of
// lambda around the usual choices.
TEST(RemlReference, CoefficientFormIsTheReinschFormUpToAConstant) {
  for (int n : {12, 30}) {
    const auto d = kavor::test::noisy_sine(n, 7 + n, 0.3, true);
    const std::vector<double> knots = kavor::test::knots_for(d.x, 1);
    ASSERT_EQ(knots.size(), std::size_t(n + 6));
    const double base = 1e-5;
    const double c0 = ext::reml<wide>(knots, d.x, d.y, d.w, base).criterion;
    const double r0 = ext::reinsch_reml<wide>(knots, d.x, d.y, base);
    for (double lambda : {1e-8, 1e-7, 1e-6, 1e-4, 1e-3, 1e-2}) {
      const double c =
          ext::reml<wide>(knots, d.x, d.y, d.w, lambda).criterion - c0;
      const double r = ext::reinsch_reml<wide>(knots, d.x, d.y, lambda) - r0;
      EXPECT_NEAR(c, r, 1e-9 * (1.0 + std::fabs(r))) << n << " " << lambda;
    }
  }
}

struct reml_case {
  const char* name;
  data_set data;
  double lambda;  // on the mapped scale
};

data_set with_zero_weights(data_set d) {
  for (std::size_t i = 0; i < d.w.size(); i += 7) d.w[i] = 0.0;
  return d;
}

data_set scaled_by(data_set d, double f) {
  for (double& y : d.y) y *= f;
  return d;
}

class RemlValue : public ::testing::TestWithParam<reml_case> {};

// The criterion and sigma of a fit at a given lambda are the formula's,
// whichever route the fit takes (the banded normal equations at moderate
// lambda, the stable route at a large one), with ties (the within-group
// sum of squares enters), weights, observations of weight 0 and responses
// on another scale.
TEST_P(RemlValue, IsTheDenseFormula) {
  const reml_case& c = GetParam();
  const data_set& d = c.data;
  kavor::fit_options o;
  o.selection = kavor::criterion::reml;
  o.lambda = c.lambda;
  const auto s = kavor::fit(d.x, d.y, d.w, o);
  const ext::reml_value ref =
      ext::reml<wide>(knots_of(s), mapped(s, d.x), d.y, d.w, c.lambda);
  EXPECT_EQ(s.selection(), kavor::criterion::reml);
  EXPECT_NEAR(s.criterion_value(), ref.criterion,
              1e-9 * (double(d.x.size()) + std::fabs(ref.criterion)));
  EXPECT_NEAR(s.sigma(), std::sqrt(ref.sigma2), 1e-9 * std::sqrt(ref.sigma2));

  // criterion_curve gives the same values.
  const double spar =
      (std::log(c.lambda / s.trace_ratio()) / std::log(256.0) + 1.0) / 3.0;
  const double sp[] = {spar};
  o.lambda.reset();
  const auto curve = kavor::criterion_curve(d.x, d.y, d.w, o, sp);
  EXPECT_NEAR(curve[0].value, ref.criterion,
              1e-7 * (double(d.x.size()) + std::fabs(ref.criterion)));
}

INSTANTIATE_TEST_SUITE_P(
    Data, RemlValue,
    ::testing::Values(
        reml_case{"sine_moderate", kavor::test::noisy_sine(60, 1, 0.3), 1e-4},
        reml_case{"sine_small", kavor::test::noisy_sine(40, 2, 0.3), 1e-8},
        reml_case{"sine_large", kavor::test::noisy_sine(60, 3, 0.3), 1e4},
        // Fewer knots than groups: p - 2 and m - 2 part ways.
        reml_case{"fewer_knots", kavor::test::noisy_sine(300, 9, 0.3), 1e-5},
        reml_case{"tied", kavor::test::tied_sine(150, 4), 1e-4},
        reml_case{"tied_large", kavor::test::tied_sine(150, 5), 1e3},
        reml_case{"zero_weights",
                  with_zero_weights(kavor::test::noisy_sine(50, 6, 0.2)), 1e-5},
        reml_case{"scaled_up",
                  scaled_by(kavor::test::noisy_sine(50, 7, 0.3), 1e12), 1e-4},
        reml_case{"scaled_down",
                  scaled_by(kavor::test::noisy_sine(50, 8, 0.3), 1e-12), 1e-4}),
    [](const auto& info) { return std::string(info.param.name); });

// At an interior minimum the derivative of the criterion in lambda,
// ((m - 2) c'Omega c / (RSS + lambda c'Omega c) + (2 - df) / lambda),
// vanishes: lambda c'Omega c / sigma2 = df - 2, with lambda c'Omega c the
// reference's penalised sum less the fit's RSS over the observations. The
// global and the fast search find the same minimum.
TEST(RemlSearch, MinimumSatisfiesItsCondition) {
  const data_set sets[] = {kavor::test::noisy_sine(30, 11, 0.3),
                           kavor::test::noisy_sine(200, 12, 0.5),
                           kavor::test::tied_sine(300, 13),
                           kavor::test::noisy_sine(2000, 14, 0.1)};
  for (const data_set& d : sets) {
    kavor::fit_options o;
    o.selection = kavor::criterion::reml;
    const auto s = kavor::fit(d.x, d.y, d.w, o);
    ASSERT_TRUE(s.lambda_searched());
    const ext::reml_value ref =
        ext::reml<wide>(knots_of(s), mapped(s, d.x), d.y, d.w, s.lambda());
    const double penalty = ref.penalised - s.rss();
    EXPECT_NEAR(penalty / ref.sigma2, s.df() - 2.0, 1e-6 * s.df())
        << d.x.size();
    EXPECT_TRUE(s.warnings().empty());

    o.search = kavor::search_method::fast;
    const auto f = kavor::fit(d.x, d.y, d.w, o);
    EXPECT_NEAR(f.df(), s.df(), 1e-3 * s.df()) << d.x.size();
  }
}

// Where GCV chooses interpolation on a small sample, REML does not; the
// fit is reproducible bit for bit.
TEST(RemlSearch, AvoidsTheInterpolatingMinimumOfGcv) {
  int gcv_near = 0, reml_near = 0;
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    const auto d = kavor::test::noisy_sine(30, seed, 0.3, true);
    const auto g = kavor::fit(d.x, d.y);
    kavor::fit_options o;
    o.selection = kavor::criterion::reml;
    const auto r = kavor::fit(d.x, d.y, {}, o);
    gcv_near += g.df() > 25.0;
    reml_near += r.df() > 25.0;
    if (seed % 50 == 0) {
      const auto again = kavor::fit(d.x, d.y, {}, o);
      EXPECT_TRUE(same_bits(again.lambda(), r.lambda()));
      EXPECT_TRUE(same_bits(again.criterion_value(), r.criterion_value()));
    }
  }
  EXPECT_GT(gcv_near, 0);
  EXPECT_EQ(reml_near, 0);
}

// The within-group sums run in canonical order: a permutation of tied,
// weighted observations gives the same bits.
TEST(RemlSearch, DoesNotDependOnTheOrderOfTheObservations) {
  const data_set d = kavor::test::tied_sine(240, 21);
  data_set r;
  for (std::size_t k = d.x.size(); k-- > 0;) {
    const std::size_t i = (k * 7) % d.x.size();  // 7 is prime to 240
    r.x.push_back(d.x[i]);
    r.y.push_back(d.y[i]);
    r.w.push_back(d.w[i]);
  }
  kavor::fit_options o;
  o.selection = kavor::criterion::reml;
  const auto a = kavor::fit(d.x, d.y, d.w, o);
  const auto b = kavor::fit(r.x, r.y, r.w, o);
  EXPECT_TRUE(same_bits(a.lambda(), b.lambda()));
  EXPECT_TRUE(same_bits(a.criterion_value(), b.criterion_value()));
  EXPECT_TRUE(same_bits(a.sigma(), b.sigma()));
}

// REML's model is y = s(x) + noise with the constants unpenalised, so adding
// b to every response adds b to the fit and changes neither lambda nor df.
// Responses of one sign enter the fit less an offset: on tied abscissae the
// within-group sum must be taken about the group means of those same
// offset responses. The seasonal series (60 periods on a slope, distinct
// abscissae) is the one on which y + 315 once gave the straight line.
data_set seasonal_series() {
  std::mt19937 g(29);
  data_set d;
  for (int i = 0; i < 2000; ++i) {
    const double x = 40.0 * kavor::test::unit_uniform(g);
    d.x.push_back(x);
    d.y.push_back(0.05 * x +
                  std::sin(2.0 * std::numbers::pi * 60.0 * x / 40.0) +
                  kavor::test::noise(g, 0.1));
  }
  return d;
}

TEST(RemlSearch, ShiftOfTheResponsesShiftsTheFit) {
  const data_set tied = kavor::test::tied_sine(240, 21);
  const data_set seasonal = seasonal_series();
  for (const data_set* d : {&tied, &seasonal}) {
    kavor::fit_options o;
    o.selection = kavor::criterion::reml;
    const auto a = kavor::fit(d->x, d->y, d->w, o);
    ASSERT_GT(a.df(), 3.0);  // not the line
    for (double b : {315.0, 1e6}) {
      SCOPED_TRACE(b);
      std::vector<double> y = d->y;
      for (double& v : y) v = v + b;
      const auto s = kavor::fit(d->x, y, d->w, o);
      EXPECT_NEAR(s.df(), a.df(), 1e-8 * a.df());
      EXPECT_NEAR(s.lambda(), a.lambda(), 1e-8 * a.lambda());
      // The fitted values differ by b: to the rounding of values of size b
      // (a few eps |b|), and to what 1e-8 relative in lambda moves a fit of
      // responses of size max |y| (less than 1e-8 of it).
      double size = 0.0;
      for (double v : d->y) size = std::max(size, std::fabs(v));
      double largest = 0.0;
      for (std::size_t i = 0; i < y.size(); ++i)
        largest =
            std::max(largest, std::fabs((s.fitted()[i] - a.fitted()[i]) - b));
      EXPECT_LE(largest,
                4.0 * std::numeric_limits<double>::epsilon() * b + 1e-8 * size)
          << largest;
    }
  }
}

TEST(RemlSearch, HasNoExactSearch) {
  const auto d = kavor::test::noisy_sine(30, 1, 0.3);
  kavor::fit_options o;
  o.selection = kavor::criterion::reml;
  o.search = kavor::search_method::exact;
  EXPECT_THROW(kavor::fit(d.x, d.y, d.w, o), kavor::error);
  o.lambda = 1e-4;  // nothing searched
  EXPECT_NO_THROW(kavor::fit(d.x, d.y, d.w, o));
}

// Responses on a straight line leave no residual at any lambda: REML
// returns the line (every lambda gives it; the criterion, at its floor, falls
// towards the line end of the range).
TEST(RemlSearch, DataOnALineGiveTheLine) {
  std::vector<double> x, y;
  for (int i = 0; i < 40; ++i) {
    x.push_back(0.25 * i);
    y.push_back(3.0 - 0.5 * x.back());
  }
  kavor::fit_options o;
  o.selection = kavor::criterion::reml;
  const auto s = kavor::fit(x, y, {}, o);
  EXPECT_NEAR(s.df(), 2.0, 0.1);
  for (std::size_t i = 0; i < x.size(); ++i)
    EXPECT_NEAR(s.fitted()[i], y[i], 1e-9) << i;
}

}  // namespace
