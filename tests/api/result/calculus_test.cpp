// Calculus on fitted splines and piecewise polynomials: integrals,
// antiderivatives, roots and extrema against exact polynomials and dense
// sampling, and evaluation under each continuation beyond the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "api_data.hpp"
#include "kavor/piecewise_polynomial.hpp"
#include "kavor/smoothing_spline.hpp"

namespace {

using kavor::extrapolation;
using kavor::piecewise_polynomial;

// p(x) = (x - 0.3)(x - 1.1)(x - 1.7) = x^3 - 3.1 x^2 + 2.71 x - 0.561.
double cubic(double x) { return (x - 0.3) * (x - 1.1) * (x - 1.7); }
double cubic_slope(double x) { return 3 * x * x - 6.2 * x + 2.71; }
double cubic_integral(double x) {  // an antiderivative of p
  return x * x * x * x / 4 - 3.1 * x * x * x / 3 + 2.71 * x * x / 2 - 0.561 * x;
}

// The least-squares cubic spline (lambda 0, fewer knots than points)
// reproduces a cubic exactly: a curve whose calculus is known in closed form.
class ExactCubic : public ::testing::Test {
 protected:
  static kavor::smoothing_spline make() {
    std::vector<double> x, y;
    for (int i = 0; i <= 60; ++i) {
      x.push_back(2.0 * i / 60.0);
      y.push_back(cubic(x.back()));
    }
    kavor::fit_options o;
    o.lambda = 0.0;
    o.knots = kavor::knot_placement::count;
    o.knot_count = 9;
    return kavor::fit(x, y, {}, o);
  }
  const kavor::smoothing_spline s = make();
};

TEST_F(ExactCubic, IntegralsInsideAndBeyondTheData) {
  const double lo = 0.0, hi = 2.0;
  EXPECT_NEAR(s.integrate(0.25, 1.9),
              cubic_integral(1.9) - cubic_integral(0.25), 1e-12);
  EXPECT_NEAR(s.integrate(1.9, 0.25),
              cubic_integral(0.25) - cubic_integral(1.9), 1e-12);
  EXPECT_EQ(s.integrate(0.7, 0.7), 0.0);
  // Beyond the data: the tangent lines (linear), the cubic itself, the end
  // values, or NaN.
  const double v_lo = cubic(lo), m_lo = cubic_slope(lo);
  const double v_hi = cubic(hi), m_hi = cubic_slope(hi);
  const double linear = (v_lo * 1.0 - m_lo * 0.5) +
                        (cubic_integral(hi) - cubic_integral(lo)) +
                        (v_hi * 2.0 + m_hi * 2.0);
  EXPECT_NEAR(s.integrate(-1.0, 4.0), linear, 1e-10);
  EXPECT_NEAR(s.integrate(-1.0, 4.0, extrapolation::cubic),
              cubic_integral(4.0) - cubic_integral(-1.0), 1e-10);
  EXPECT_NEAR(s.integrate(-1.0, 4.0, extrapolation::constant),
              v_lo + (cubic_integral(hi) - cubic_integral(lo)) + 2.0 * v_hi,
              1e-10);
  EXPECT_TRUE(std::isnan(s.integrate(-1.0, 1.0, extrapolation::nan)));
  EXPECT_NEAR(s.integrate(0.0, 2.0, extrapolation::nan),
              cubic_integral(hi) - cubic_integral(lo), 1e-12);
  EXPECT_THROW(s.integrate(0.0, INFINITY), kavor::error);
  // An area beyond the largest double is refused, not NaN or infinite.
  const piecewise_polynomial huge = piecewise_polynomial(
      {0.0, 1e200}, {1e150, 0.0}, 1, {1e150, 0.0}, {1e150, 0.0});
  EXPECT_THROW(huge.integrate(0.0, 1e200), kavor::error);
}

TEST_F(ExactCubic, AntiderivativeIsTheIntegralFromXMin) {
  for (const extrapolation e :
       {extrapolation::linear, extrapolation::cubic, extrapolation::constant}) {
    const piecewise_polynomial F = s.antiderivative(e);
    EXPECT_EQ(F.degree(), 4);
    for (const double x : {-0.8, 0.0, 0.41, 1.0, 1.93, 2.0, 3.5}) {
      EXPECT_NEAR(F.evaluate(x), s.integrate(0.0, x, e), 1e-11) << x;
      EXPECT_NEAR(F.evaluate(x, 1), s.evaluate(x, 0, e), 1e-11) << x;
    }
  }
  EXPECT_NEAR(s.antiderivative().evaluate(1.3),
              cubic_integral(1.3) - cubic_integral(0.0), 1e-12);
}

TEST_F(ExactCubic, RootsUnderEachContinuation) {
  // Inside: the three roots of the cubic. The tangent lines have no root
  // beyond the ends (p(0) < 0 with slope > 0 to the left: the line falls;
  // p(2) > 0 with slope > 0: it rises); the cubic has none beyond either.
  const std::vector<double> want = {0.3, 1.1, 1.7};
  for (const extrapolation e : {extrapolation::linear, extrapolation::cubic,
                                extrapolation::constant, extrapolation::nan}) {
    const std::vector<double> r = s.roots(0.0, e);
    ASSERT_EQ(r.size(), want.size()) << kavor::extrapolation_name(e);
    for (std::size_t k = 0; k < r.size(); ++k)
      EXPECT_NEAR(r[k], want[k], 1e-12);
  }
  // s = c: a level that only the tangent line on the left reaches again.
  // p(0) = -0.561, p'(0) = 2.71: the line -0.561 + 2.71 x is -2 at
  // x = -1.439 / 2.71.
  const std::vector<double> r = s.roots(-2.0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0], -1.439 / 2.71, 1e-12);
  EXPECT_TRUE(s.roots(-2.0, extrapolation::constant).empty());
}

TEST_F(ExactCubic, ExtremaAreTheStationaryPointsOfTheCubic) {
  // p' = 3x^2 - 6.2x + 2.71: a maximum then a minimum.
  const double d = std::sqrt(6.2 * 6.2 - 4 * 3 * 2.71);
  const double x_max = (6.2 - d) / 6, x_min = (6.2 + d) / 6;
  const auto e = s.extrema();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NEAR(e[0].x, x_max, 1e-12);
  EXPECT_TRUE(e[0].maximum);
  EXPECT_NEAR(e[0].value, cubic(x_max), 1e-12);
  EXPECT_NEAR(e[1].x, x_min, 1e-12);
  EXPECT_FALSE(e[1].maximum);
  EXPECT_NEAR(e[1].value, cubic(x_min), 1e-12);
}

TEST_F(ExactCubic, EvaluationUnderEachContinuation) {
  for (const double x : {-1.5, -0.01, 2.2, 9.0}) {
    const double end = x < 0 ? 0.0 : 2.0;
    EXPECT_DOUBLE_EQ(s.evaluate(x, 0, extrapolation::linear), s.evaluate(x));
    EXPECT_NEAR(s.evaluate(x, 0, extrapolation::cubic), cubic(x), 1e-9);
    EXPECT_NEAR(s.evaluate(x, 1, extrapolation::cubic), cubic_slope(x), 1e-9);
    EXPECT_NEAR(s.evaluate(x, 2, extrapolation::cubic), 6 * x - 6.2, 1e-9);
    EXPECT_EQ(s.evaluate(x, 0, extrapolation::constant), s.evaluate(end));
    EXPECT_EQ(s.evaluate(x, 1, extrapolation::constant), 0.0);
    EXPECT_TRUE(std::isnan(s.evaluate(x, 0, extrapolation::nan)));
  }
  // The array form gives the bits of the scalar form, inside and beyond.
  const std::vector<double> xs = {-1.5, 0.0, 0.77, 2.0, 2.2, NAN};
  for (const extrapolation e : {extrapolation::linear, extrapolation::cubic,
                                extrapolation::constant, extrapolation::nan})
    for (int deriv = 0; deriv <= 3; ++deriv) {
      const std::vector<double> v = s.evaluate(xs, deriv, e);
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double one = s.evaluate(xs[i], deriv, e);
        EXPECT_TRUE(v[i] == one || (std::isnan(v[i]) && std::isnan(one)));
      }
    }
}

TEST(ExtrapolationNames, RoundTripAndRefuseOthers) {
  for (const extrapolation e : {extrapolation::linear, extrapolation::cubic,
                                extrapolation::constant, extrapolation::nan})
    EXPECT_EQ(kavor::extrapolation_from_name(kavor::extrapolation_name(e)), e);
  for (const char* name : {"", "Linear", "periodic", "no", "true"})
    EXPECT_FALSE(kavor::extrapolation_from_name(name).has_value()) << name;
}

// A noisy fit: every local extremum a fine grid shows (a sign change of
// the differences) is one that extrema() reports, at the same place to
// the grid spacing, and none more; the roots at every level change the
// sign of s - c, and the grid finds no sign change they miss.
TEST(FittedCurve, ExtremaAndRootsAgreeWithDenseSampling) {
  const kavor::test::data_set d = kavor::test::tied_sine(300, 11, -2.0, 5.0);
  kavor::fit_options o;
  o.spar = 0.2;  // a wiggly curve, with many extrema
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  const int n = 400000;
  const double lo = s.x_min(), hi = s.x_max(), h = (hi - lo) / n;
  std::vector<double> grid(n + 1), v;
  for (int i = 0; i <= n; ++i) grid[i] = lo + h * i;
  v = s.evaluate(grid);
  std::vector<double> sampled;
  for (int i = 1; i < n; ++i)
    if ((v[i] - v[i - 1]) * (v[i + 1] - v[i]) < 0) sampled.push_back(grid[i]);
  const auto e = s.extrema();
  ASSERT_GE(e.size(), 4u);
  ASSERT_EQ(e.size(), sampled.size());
  for (std::size_t k = 0; k < e.size(); ++k) {
    EXPECT_NEAR(e[k].x, sampled[k], 2 * h);
    EXPECT_NEAR(e[k].value, s.evaluate(e[k].x), 1e-13);
    EXPECT_EQ(e[k].maximum, s.evaluate(e[k].x, 2) < 0);
    EXPECT_NEAR(s.evaluate(e[k].x, 1), 0.0, 1e-9);
  }
  const double level = 0.5 * (e[0].value + e[1].value);
  std::size_t changes = 0;
  for (int i = 0; i < n; ++i)
    changes += (v[i] - level) * (v[i + 1] - level) < 0;
  std::size_t inside = 0;
  for (const double r : s.roots(level)) {
    EXPECT_NEAR(s.evaluate(r), level, 1e-12);
    inside += r >= lo && r <= hi;
  }
  EXPECT_EQ(inside, changes);
}

// A constant fit is constant only to rounding: the noise of the arithmetic
// gives no extrema, and the curve equals its value on every interval (whose
// ends, the knots, are reported).
TEST(FittedCurve, AConstantFitHasNoExtremaAndEqualsItsValue) {
  std::vector<double> x, y(200, 3.0);
  for (int i = 0; i < 200; ++i) x.push_back(0.05 * i);
  for (const std::optional<double> lambda :
       {std::optional<double>(1e6), std::optional<double>()}) {
    kavor::fit_options o;
    o.lambda = lambda;
    const kavor::smoothing_spline s = kavor::fit(x, y, {}, o);
    EXPECT_TRUE(s.extrema().empty());
    const std::vector<double> r = s.roots(3.0);
    const piecewise_polynomial p = s.to_piecewise();
    const std::vector<double> breaks(p.breaks().begin(), p.breaks().end());
    EXPECT_EQ(r, breaks);
    EXPECT_TRUE(s.roots(3.5).empty());
  }
}

// Hand-made piecewise polynomials for the cases a fit rarely produces.
piecewise_polynomial pp(std::vector<double> breaks, std::vector<double> coefs,
                        int degree, std::vector<double> left,
                        std::vector<double> right) {
  return piecewise_polynomial(std::move(breaks), std::move(coefs), degree,
                              std::move(left), std::move(right));
}

TEST(PiecewisePolynomial, RootsAtBreaksDoubleRootsAndPlateaus) {
  // A tent: x on [0, 1], 2 - x on [1, 2], 0 on [2, 3]; tails: x to the
  // left, 0 to the right.
  const piecewise_polynomial tent =
      pp({0, 1, 2, 3}, {0, 1, 1, -1, 0, 0}, 1, {0, 1}, {0, 0});
  // 0 on [2, 3] and beyond: its ends, and the root 0 at the first break.
  EXPECT_EQ(tent.roots(0.0), (std::vector<double>{0.0, 2.0, 3.0}));
  EXPECT_EQ(tent.roots(0.5), (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(tent.roots(1.0), (std::vector<double>{1.0}));  // the apex, once
  const auto e = tent.extrema();
  ASSERT_EQ(e.size(), 1u);  // the apex at a break; the plateau is none
  EXPECT_EQ(e[0].x, 1.0);
  EXPECT_EQ(e[0].value, 1.0);
  EXPECT_TRUE(e[0].maximum);
  // (x - 0.5)^2: a double root, reported once, and a minimum.
  const piecewise_polynomial sq =
      pp({0, 1}, {0.25, -1, 1}, 2, {0.25, -1, 1}, {0.25, 1, 1});
  EXPECT_EQ(sq.roots(0.0), (std::vector<double>{0.5}));
  ASSERT_EQ(sq.extrema().size(), 1u);
  EXPECT_FALSE(sq.extrema()[0].maximum);
  // u^3 touches no level twice and has no extremum.
  const piecewise_polynomial c3 =
      pp({-1, 1}, {-1, 3, -3, 1}, 3, {-1, 3, -3, 1}, {1, 3, 3, 1});
  EXPECT_EQ(c3.roots(0.0), (std::vector<double>{0.0}));
  EXPECT_TRUE(c3.extrema().empty());
  // A cubic tail crossing far out: (u + 1000)(u^2 + 1) to the left of 0.
  const piecewise_polynomial far =
      pp({0, 1}, {1000, 1, 0, 0}, 3, {1000, 1, 1000, 1}, {1001, 1, 0, 0});
  ASSERT_EQ(far.roots(0.0).size(), 1u);
  EXPECT_NEAR(far.roots(0.0)[0], -1000.0, 1e-9);
}

TEST(PiecewisePolynomial, NanTailsGiveNanAndNoRoots) {
  const double q = std::numeric_limits<double>::quiet_NaN();
  const piecewise_polynomial p = pp({0, 1}, {0, 1}, 1, {q, q}, {q, q});
  EXPECT_TRUE(std::isnan(p.evaluate(-1)));
  EXPECT_TRUE(std::isnan(p.integrate(-1, 0.5)));
  EXPECT_EQ(p.integrate(0, 1), 0.5);
  EXPECT_EQ(p.roots(0.5), (std::vector<double>{0.5}));
  EXPECT_TRUE(p.roots(3.0).empty());
  EXPECT_TRUE(std::isnan(p.derivative().evaluate(2)));
  EXPECT_TRUE(std::isnan(p.evaluate(2, 5)));  // beyond the degree, still NaN
  EXPECT_TRUE(std::isnan(p.antiderivative().evaluate(2)));
}

TEST(PiecewisePolynomial, RefusesInconsistentPieces) {
  const std::vector<double> t2 = {0, 0};
  struct bad {
    std::vector<double> breaks, coefs;
    int degree;
  };
  for (const bad& b : std::vector<bad>{{{0}, {}, 1},
                                       {{0, 0}, {0, 0}, 1},
                                       {{1, 0}, {0, 0}, 1},
                                       {{0, NAN}, {0, 0}, 1},
                                       {{0, 1}, {0, 0, 0}, 1},
                                       {{0, 1}, {0, INFINITY}, 1},
                                       {{0, 1}, {0}, -1}})
    EXPECT_THROW(pp(b.breaks, b.coefs, b.degree, t2, t2), kavor::error);
  EXPECT_THROW(pp({0, 1}, {0, 0}, 1, {0}, t2), kavor::error);
  EXPECT_THROW(pp({0, 1}, {0, 0}, 1, t2, t2).evaluate(0.5, -1), kavor::error);
  EXPECT_THROW(pp({0, 1}, {0, 0}, 1, t2, t2).roots(NAN), kavor::error);
}

}  // namespace
