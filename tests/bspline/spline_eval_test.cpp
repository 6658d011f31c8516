// bvalue_ and bvalues: a spline sum coefs(j) B(j), or one of its derivatives,
// at a point. References: exact values for small examples, polynomials that
// B-splines reproduce exactly (blossom coefficients), the derivatives of the
// B-spline polynomial pieces (support/spline_reference), and difference
// quotients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/fit_problem.hpp"
#include "support/guarded_buffer.hpp"
#include "support/spline_reference.hpp"
#include "support/test_names.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::guarded_buffer;
using kavor::test::loose;
using kavor::test::same_bits;
using kavor::test::tight;
using kavor::test::unit_uniform;
namespace mathref = kavor::test::mathref;

guarded_buffer fenced_copy(const std::vector<double>& v) {
  guarded_buffer b(v.size());
  std::copy(v.begin(), v.end(), b.begin());
  return b;
}

// bvalue_ with knots and coefficients in fenced arrays of exactly
// ncoef + order and ncoef entries.
double value(const std::vector<double>& knots, const std::vector<double>& coefs,
             int order, double xv, int deriv) {
  guarded_buffer t = fenced_copy(knots);
  guarded_buffer c = fenced_copy(coefs);
  const int ncoef = static_cast<int>(coefs.size());
  EXPECT_EQ(knots.size(), coefs.size() + order);
  return bvalue_(t.data(), c.data(), &ncoef, &order, &xv, &deriv);
}

// The deriv-th derivative at x of sum coefs(j) B(j) from the polynomial
// pieces of interval l (B-splines numbered outside 1..ncoef left out), with
// the sum of the magnitudes of every term of the polynomials as the scale of
// its rounding.
struct piece_sum {
  double value = 0.0, magnitude = 0.0;
};
piece_sum piece_value(const std::vector<double>& knots,
                      const std::vector<double>& coefs, int k, int l, double x,
                      int deriv) {
  const int n = static_cast<int>(coefs.size());
  piece_sum s;
  for (int j = std::max(1, l - k + 1); j <= std::min(n, l); ++j) {
    mathref::poly p = mathref::bspline_piece(knots, j, k, l);
    for (int d = 0; d < deriv; ++d) p = mathref::poly_derivative(p);
    const double u = x - knots[l - 1];
    s.value += coefs[j - 1] * mathref::poly_eval(p, u);
    for (double& q : p) q = std::fabs(q);
    s.magnitude +=
        std::fabs(coefs[j - 1]) * mathref::poly_eval(p, std::fabs(u));
  }
  return s;
}

// Each differencing step of a derivative divides coefficient differences by
// knot distances and multiplies by the falling order, so a rounding error in
// the coefficients grows up to (k-1)(k-2)...(k-d) / gap^d for the d-th
// derivative, gap the smallest positive knot distance: the scale at which
// the d-th derivative can be checked.
double difference_gain(const std::vector<double>& t, int k, int d) {
  double gap = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i] > t[i - 1]) gap = std::fmin(gap, t[i] - t[i - 1]);
  double gain = 1.0;
  for (int j = 1; j <= d; ++j) gain *= (k - j) / gap;
  return gain;
}

// ---------------------------------------------------------------------------
// Clamped cubic knots 0,0,0,0,1,2,3,3,3,3: constants and x reproduced on the
// whole of [0, 3], both ends included.

const std::vector<double> clamped{0, 0, 0, 0, 1, 2, 3, 3, 3, 3};

struct reproduction_case {
  const char* what;
  std::vector<double> coefs;
  int deriv;
  double (*exact)(double);
};

const reproduction_case clamped_cases[] = {
    {"ones, value", {1, 1, 1, 1, 1, 1}, 0, [](double) { return 1.0; }},
    {"ones, slope", {1, 1, 1, 1, 1, 1}, 1, [](double) { return 0.0; }},
    {"knot averages, value",
     {0, 1.0 / 3, 1, 2, 8.0 / 3, 3},
     0,
     [](double x) { return x; }},
    {"knot averages, slope",
     {0, 1.0 / 3, 1, 2, 8.0 / 3, 3},
     1,
     [](double) { return 1.0; }},
    {"knot averages, curvature",
     {0, 1.0 / 3, 1, 2, 8.0 / 3, 3},
     2,
     [](double) { return 0.0; }},
};

class ClampedReproduction : public ::testing::TestWithParam<reproduction_case> {
};

TEST_P(ClampedReproduction, OnTheWholeInterval) {
  const reproduction_case& c = GetParam();
  for (int q = 0; q <= 24; ++q) {
    const double x = q / 8.0;
    EXPECT_TRUE(
        close_rel(value(clamped, c.coefs, 4, x, c.deriv), c.exact(x), tight))
        << c.what << " at " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClampedReproduction,
                         ::testing::ValuesIn(clamped_cases),
                         kavor::test::name_from<&reproduction_case::what>());

// At the right end the value is the last coefficient and every derivative the
// left-hand limit from [2, 3).
TEST(Bvalue, RightEndOfClampedKnotsTakesTheLastInterval) {
  const std::vector<double> coefs{0.5, -1.25, 2.0, 0.75, -3.0, 1.5};
  EXPECT_TRUE(close_rel(value(clamped, coefs, 4, 3.0, 0), 1.5, tight));
  for (int deriv = 1; deriv <= 3; ++deriv)
    EXPECT_TRUE(close_rel(value(clamped, coefs, 4, 3.0, deriv),
                          piece_value(clamped, coefs, 4, 6, 3.0, deriv).value,
                          tight, 10.0))
        << "derivative " << deriv;
}

// ---------------------------------------------------------------------------
// Exact values on small examples.

struct point_case {
  const char* what;
  std::vector<double> knots, coefs;
  int order;
  double xv;
  int deriv;
  double expected;
};

const std::vector<double> uniform8{0, 1, 2, 3, 4, 5, 6, 7};
const std::vector<double> mixed{1, -2, 3, 0.5};

const point_case point_cases[] = {
    // Left of knots(4) only B(1) = x^3/6 reaches, the missing coefficients
    // count as 0; right of knots(5) only B(4) = (7 - x)^3/6.
    {"uniform, left part", uniform8, mixed, 4, 0.5, 0, 1.0 / 48},
    {"uniform, left part slope", uniform8, mixed, 4, 0.5, 1, 1.0 / 8},
    {"uniform, left part curvature", uniform8, mixed, 4, 0.5, 2, 0.5},
    {"uniform, left part third", uniform8, mixed, 4, 0.5, 3, 1.0},
    {"uniform, right part", uniform8, mixed, 4, 6.5, 0, 0.5 * 0.125 / 6},
    {"uniform, right part slope", uniform8, mixed, 4, 6.5, 1, -0.0625},
    {"uniform, right part curvature", uniform8, mixed, 4, 6.5, 2, 0.25},
    {"uniform, right part third", uniform8, mixed, 4, 6.5, 3, -0.5},
    // knots(5) = 4 differs from knots(8) = 7: no right-end rule.
    {"uniform, last knot", uniform8, mixed, 4, 7.0, 0, 0.0},
    {"uniform, right of the knots", uniform8, mixed, 4, 7.5, 0, 0.0},
    {"uniform, left of the knots", uniform8, mixed, 4, -0.25, 0, 0.0},
    {"uniform, derivative of the order", uniform8, mixed, 4, 3.5, 4, 0.0},
    {"uniform, derivative above the order", uniform8, mixed, 4, 3.5, 6, 0.0},
    {"clamped, last knot but a gap before",
     {0, 0, 0, 0, 1, 2, 3, 3, 3, 4},
     {1, 1, 1, 1, 1, 1},
     4,
     4.0,
     0,
     0.0},
    {"clamped, left of the knots",
     clamped,
     {1, 1, 1, 1, 1, 1},
     4,
     -1e-300,
     0,
     0.0},
    // Order 1: the coefficient of the interval; knots(ncoef + 1) is always the
    // right end and belongs to the last interval.
    {"order 1, first interval", {0, 1, 2, 3}, {5, 6, 7}, 1, 0.0, 0, 5.0},
    {"order 1, interior knot", {0, 1, 2, 3}, {5, 6, 7}, 1, 1.0, 0, 6.0},
    {"order 1, last interval", {0, 1, 2, 3}, {5, 6, 7}, 1, 2.5, 0, 7.0},
    {"order 1, right end", {0, 1, 2, 3}, {5, 6, 7}, 1, 3.0, 0, 7.0},
    {"order 1, right of the knots", {0, 1, 2, 3}, {5, 6, 7}, 1, 3.5, 0, 0.0},
    {"order 1, left of the knots", {0, 1, 2, 3}, {5, 6, 7}, 1, -1.0, 0, 0.0},
    {"order 1, derivative", {0, 1, 2, 3}, {5, 6, 7}, 1, 0.5, 1, 0.0},
    // Order 2: piecewise linear interpolation of the coefficients.
    {"order 2, between knots", {0, 0, 1, 3, 3}, {2, 4, -2}, 2, 2.5, 0, -0.5},
    {"order 2, slope", {0, 0, 1, 3, 3}, {2, 4, -2}, 2, 2.5, 1, -3.0},
    {"order 2, right end", {0, 0, 1, 3, 3}, {2, 4, -2}, 2, 3.0, 0, -2.0},
};

class BvalueExamples : public ::testing::TestWithParam<point_case> {};

TEST_P(BvalueExamples, GiveExactValues) {
  const point_case& c = GetParam();
  EXPECT_TRUE(close_rel(value(c.knots, c.coefs, c.order, c.xv, c.deriv),
                        c.expected, tight))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, BvalueExamples,
                         ::testing::ValuesIn(point_cases),
                         kavor::test::name_from<&point_case::what>());

// A negative derivative, or an order that the working arrays cannot hold
// (above 20), gives 0 without touching the knots or the coefficients (both
// inaccessible pages here); so does deriv >= order.
TEST(Bvalue, OutOfContractArgumentsGiveZeroWithoutReading) {
  guarded_buffer none = guarded_buffer::no_access();
  struct args {
    int order, deriv;
  };
  const args cases[] = {{4, -1},   {1, -5}, {20, -1}, {21, 0}, {25, 2},
                        {1000, 0}, {0, 0},  {-3, 0},  {4, 4},  {4, 7}};
  const int ncoef = 6;
  const double xv = 1.5;
  for (const args& a : cases)
    EXPECT_EQ(
        bvalue_(none.data(), none.data(), &ncoef, &a.order, &xv, &a.deriv), 0.0)
        << "order " << a.order << " deriv " << a.deriv;
}

// ---------------------------------------------------------------------------
// Random knot sequences: polynomial reproduction and derivatives.

// ncoef + k nondecreasing knots, interior knots repeated at most k - 1 times;
// clamped (k equal knots at each end) or not.
std::vector<double> random_knots(std::mt19937& g, int ncoef, int k,
                                 bool clamp) {
  const int size = ncoef + k;
  std::vector<double> t;
  double x = -2.0 + unit_uniform(g);
  int run = 1;
  while (static_cast<int>(t.size()) < size) {
    if (!t.empty()) {
      if (run < k - 1 && unit_uniform(g) < 0.15) {
        ++run;
      } else {
        x += 0.1 + unit_uniform(g);
        run = 1;
      }
    }
    t.push_back(x);
  }
  if (clamp) {
    for (int i = 1; i < k; ++i) t[i] = t[0];
    for (int i = ncoef; i < size - 1; ++i) t[i] = t[size - 1];
    // Interior knots stay strictly inside.
    for (int i = k; i < ncoef; ++i)
      if (!(t[i] > t[0] && t[i] < t[size - 1]))
        t[i] = 0.5 * (t[0] + t[size - 1]);
    std::sort(t.begin(), t.end());
  }
  return t;
}

// Points of [knots(k), knots(ncoef + 1)): every knot there, random points, and
// knots(ncoef + 1) itself when the right-end rule makes it part of the domain.
std::vector<double> domain_points(std::mt19937& g, const std::vector<double>& t,
                                  int ncoef, int k) {
  const double a = t[k - 1], b = t[ncoef];
  std::vector<double> x;
  for (int i = k; i <= ncoef; ++i) x.push_back(t[i - 1]);
  for (int q = 0; q < 40; ++q) x.push_back(a + (b - a) * unit_uniform(g));
  if (t[ncoef] == t[ncoef + k - 1]) x.push_back(b);
  return x;
}

struct random_case {
  int order;
  bool clamp;
};

class Reproduction : public ::testing::TestWithParam<random_case> {};
class Derivatives : public ::testing::TestWithParam<random_case> {};

// Unit coefficients reproduce 1 (every order); coefficients
// (t(j+1) + ... + t(j+k-1)) / (k-1) reproduce x, with slope 1 and higher
// derivatives 0 (order >= 2); for order >= 3 the symmetric products of pairs of
// those knots over C(k-1, 2) reproduce x^2 (the cubic case is
// (t(j+1)t(j+2) + t(j+1)t(j+3) + t(j+2)t(j+3)) / 3), with derivatives 2x, 2, 0.
TEST_P(Reproduction, OfConstantsLinesAndParabolas) {
  const int k = GetParam().order;
  std::mt19937 g(300 + 2 * k + GetParam().clamp);
  for (int trial = 0; trial < 8; ++trial) {
    const int ncoef = k + 1 + trial;
    const std::vector<double> t = random_knots(g, ncoef, k, GetParam().clamp);
    std::vector<double> lin(ncoef), quad(ncoef);
    for (int j = 1; j <= ncoef; ++j) {
      double s = 0.0, p = 0.0;
      for (int a = j + 1; a <= j + k - 1; ++a) {
        s += t[a - 1];
        for (int b = a + 1; b <= j + k - 1; ++b) p += t[a - 1] * t[b - 1];
      }
      lin[j - 1] = k >= 2 ? s / (k - 1) : 0.0;
      quad[j - 1] = k >= 3 ? p / ((k - 1) * (k - 2) / 2.0) : 0.0;
    }
    const std::vector<double> ones(ncoef, 1.0);
    const double scale = std::fmax(std::fabs(t.front()), std::fabs(t.back()));
    for (double x : domain_points(g, t, ncoef, k)) {
      EXPECT_TRUE(close_rel(value(t, ones, k, x, 0), 1.0, loose))
          << "order " << k << " x " << x;
      if (k < 2) continue;
      EXPECT_TRUE(close_rel(value(t, lin, k, x, 0), x, loose, scale))
          << "order " << k << " x " << x;
      for (int d = 1; d < k; ++d)
        EXPECT_TRUE(close_rel(value(t, lin, k, x, d), d == 1 ? 1.0 : 0.0, loose,
                              scale * difference_gain(t, k, d)))
            << "order " << k << " x " << x << " derivative " << d;
      if (k < 3) continue;
      const double want[3] = {x * x, 2.0 * x, 2.0};
      for (int d = 0; d < k; ++d)
        EXPECT_TRUE(close_rel(value(t, quad, k, x, d), d < 3 ? want[d] : 0.0,
                              loose, scale * scale * difference_gain(t, k, d)))
            << "order " << k << " x " << x << " derivative " << d;
    }
  }
}

// Random coefficients: every derivative against the polynomial pieces over
// the whole support, and the first derivative against a central difference
// quotient of values away from the knots.
TEST_P(Derivatives, MatchPiecesAndDifferenceQuotients) {
  const int k = GetParam().order;
  std::mt19937 g(500 + 2 * k + GetParam().clamp);
  for (int trial = 0; trial < 8; ++trial) {
    const int ncoef = k + 2 + trial;
    const std::vector<double> t = random_knots(g, ncoef, k, GetParam().clamp);
    std::vector<double> c(ncoef);
    for (double& v : c) v = 4.0 * unit_uniform(g) - 2.0;
    const double a = t.front(), b = t.back();
    for (int q = 0; q < 40; ++q) {
      const double x = a + (b - a) * unit_uniform(g);
      int l = 0;  // the knot interval of x: the largest l with t(l) <= x
      for (int i = 1; i < ncoef + k; ++i)
        if (t[i - 1] <= x) l = i;
      double scale = 1.0;  // of the first derivative, for the quotient
      for (int d = 0; d < k; ++d) {
        const piece_sum want = piece_value(t, c, k, l, x, d);
        EXPECT_TRUE(close_rel(
            value(t, c, k, x, d), want.value, 1e-12,
            std::fmax(want.magnitude, 2.0 * difference_gain(t, k, d))))
            << "order " << k << " x " << x << " derivative " << d;
        if (d == 1) scale = std::fmax(scale, want.magnitude);
      }
      if (k < 2) continue;
      // Central difference, only where x +- h stays in the same interval.
      const double h = 1e-6;
      if (!(t[l - 1] < x - h && x + h < t[l])) continue;
      const double quotient =
          (value(t, c, k, x + h, 0) - value(t, c, k, x - h, 0)) / (2 * h);
      EXPECT_TRUE(close_rel(value(t, c, k, x, 1), quotient, 1e-6, scale))
          << "order " << k << " x " << x;
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<random_case>& info) {
  return "order" + std::to_string(info.param.order) +
         (info.param.clamp ? "_clamped" : "_open");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, Reproduction,
    ::testing::Values(random_case{1, true}, random_case{2, true},
                      random_case{2, false}, random_case{3, true},
                      random_case{4, true}, random_case{4, false},
                      random_case{5, false}, random_case{6, true},
                      random_case{20, true}, random_case{20, false}),
    case_name);

// The reference pieces cost 2^order per B-spline: low orders only.
INSTANTIATE_TEST_SUITE_P(
    Orders, Derivatives,
    ::testing::Values(random_case{1, true}, random_case{2, true},
                      random_case{3, false}, random_case{4, true},
                      random_case{4, false}, random_case{5, true},
                      random_case{6, false}),
    case_name);

// ---------------------------------------------------------------------------
// bvalues

TEST(Bvalues, NoPointsWritesNothing) {
  guarded_buffer none = guarded_buffer::no_access();
  const std::vector<double> coefs{1, 1, 1, 1, 1, 1};
  const int ncoef = 6, deriv = 0;
  for (int npoints : {0, -2}) {
    bvalues(&npoints, clamped.data(), coefs.data(), &ncoef, none.data(),
            none.data(), &deriv);  // any access to points or results faults
  }
}

// bvalues is bvalue_ of order 4 point by point, in any order of the points,
// writing exactly npoints results.
TEST(Bvalues, EqualsBvaluePerPoint) {
  std::mt19937 g(77);
  const int ncoef = 9;
  const std::vector<double> t = random_knots(g, ncoef, 4, true);
  std::vector<double> c(ncoef);
  for (double& v : c) v = 4.0 * unit_uniform(g) - 2.0;
  std::vector<double> pts{t.back(), t.front() - 0.5, t[5], t.back() + 0.5,
                          t.front()};
  for (int q = 0; q < 30; ++q)
    pts.push_back(t.front() - 0.2 +
                  (t.back() - t.front() + 0.4) * unit_uniform(g));
  guarded_buffer points = fenced_copy(pts);
  guarded_buffer knots = fenced_copy(t);
  guarded_buffer coefs = fenced_copy(c);
  const int npoints = static_cast<int>(pts.size());
  const int order = 4;
  for (int deriv : {0, 1, 2, 3, 4}) {
    guarded_buffer results(pts.size());
    bvalues(&npoints, knots.data(), coefs.data(), &ncoef, points.data(),
            results.data(), &deriv);
    for (int i = 0; i < npoints; ++i)
      EXPECT_TRUE(same_bits(
          results[i],
          bvalue_(knots.data(), coefs.data(), &ncoef, &order, &pts[i], &deriv)))
          << "point " << i + 1 << " derivative " << deriv;
  }
}

}  // namespace
