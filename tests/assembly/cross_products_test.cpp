// stxwx_: bwy = B'W y and B'W B in four-diagonal form, W = diag(w^2), B the
// cubic B-spline basis at the abscissae.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/spline_reference.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::eps;
using kavor::test::same_bits;
namespace mathref = kavor::test::mathref;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct products {
  std::vector<double> bwy;
  std::vector<double> bwb[4];
};

// Exact-size copies of every array, so that the sanitizer build catches an
// access outside them.
products run_stxwx(const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<double>& w,
                   const std::vector<double>& knots) {
  int n = static_cast<int>(x.size());
  int ncoef = static_cast<int>(knots.size()) - 4;
  products p;
  p.bwy.assign(std::size_t(ncoef), nan);
  for (auto& d : p.bwb) d.assign(std::size_t(ncoef), nan);
  std::vector<double> xs(x), ys(y), ws(w), t(knots);
  stxwx_(xs.data(), ys.data(), ws.data(), &n, t.data(), &ncoef, p.bwy.data(),
         p.bwb[0].data(), p.bwb[1].data(), p.bwb[2].data(), p.bwb[3].data());
  return p;
}

void expect_same_bits(const products& a, const products& b) {
  for (std::size_t j = 0; j < a.bwy.size(); ++j) {
    SCOPED_TRACE("entry " + std::to_string(j + 1));
    EXPECT_TRUE(same_bits(a.bwy[j], b.bwy[j])) << a.bwy[j] << " " << b.bwy[j];
    for (int d = 0; d < 4; ++d)
      EXPECT_TRUE(same_bits(a.bwb[d][j], b.bwb[d][j]))
          << "bwb" << d << ": " << a.bwb[d][j] << " " << b.bwb[d][j];
  }
}

const std::vector<double> uniform_knots{0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};

TEST(CrossProducts, OnePointWorkedExample) {
  const products p = run_stxwx({2.5}, {2.0}, {3.0}, uniform_knots);
  // Basis functions 3..6 at 2.5 (interval [2, 3]).
  const double v[4] = {1.0 / 48, 23.0 / 48, 15.0 / 32, 1.0 / 32};
  // Integer knots, a short recurrence: a few roundings of values <= 18.
  const double tol = 32 * eps;
  for (int j = 1; j <= 7; ++j) {
    SCOPED_TRACE("entry " + std::to_string(j));
    const bool inside = j >= 3 && j <= 6;
    const double vj = inside ? v[j - 3] : 0.0;
    EXPECT_TRUE(close_rel(p.bwy[j - 1], 18 * vj, tol, 18.0));
    EXPECT_TRUE(close_rel(p.bwb[0][j - 1], 9 * vj * vj, tol, 9.0));
    for (int d = 1; d <= 3; ++d) {
      const bool pair = inside && j + d <= 6;
      const double ref = pair ? 9 * vj * v[j + d - 3] : 0.0;
      EXPECT_TRUE(close_rel(p.bwb[d][j - 1], ref, tol, 9.0)) << "bwb" << d;
      if (!pair) {
        EXPECT_TRUE(same_bits(p.bwb[d][j - 1], 0.0)) << "bwb" << d;
      }
    }
    if (!inside) {
      EXPECT_TRUE(same_bits(p.bwy[j - 1], 0.0));
      EXPECT_TRUE(same_bits(p.bwb[0][j - 1], 0.0));
    }
  }
  EXPECT_TRUE(close_rel(p.bwy[2], 3.0 / 8, tol));
  EXPECT_TRUE(close_rel(p.bwy[3], 69.0 / 8, tol));
  EXPECT_TRUE(close_rel(p.bwy[4], 135.0 / 16, tol));
  EXPECT_TRUE(close_rel(p.bwy[5], 9.0 / 16, tol));
  EXPECT_TRUE(close_rel(p.bwb[3][2], 3.0 / 512, tol));
}

TEST(CrossProducts, NoPointsGivesZeros) {
  const products p = run_stxwx({}, {}, {}, uniform_knots);
  for (std::size_t j = 0; j < p.bwy.size(); ++j) {
    EXPECT_TRUE(same_bits(p.bwy[j], 0.0));
    for (const auto& d : p.bwb) EXPECT_TRUE(same_bits(d[j], 0.0));
  }
}

// --- Against the dense B'WB and B'Wy of the reference basis -----------------

struct data_case {
  const char* name;
  std::vector<double> knots;
  std::vector<double> x, y, w;
};

std::vector<data_case> data_cases() {
  std::vector<data_case> cases;
  const std::vector<double> knots{-1,  -1,  -1,  -1,  -0.2, 0.5, 0.55,
                                  1.7, 2.4, 3.9, 4.5, 4.5,  4.5, 4.5};
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> ux(-1.0, 4.5), uy(-3.0, 3.0),
      uw(0.2, 2.0);
  auto random_case = [&](const char* name, int n, bool sorted) {
    data_case c{name, knots, {}, {}, {}};
    for (int i = 0; i < n; ++i) {
      c.x.push_back(ux(gen));
      c.y.push_back(uy(gen));
      c.w.push_back(uw(gen));
    }
    if (sorted) std::sort(c.x.begin(), c.x.end());
    return c;
  };
  cases.push_back(random_case("sorted", 60, true));
  cases.push_back(random_case("unsorted", 45, false));
  // Points on both end knots, on interior knots, and repeated abscissae.
  data_case ends = random_case("on_knots", 0, true);
  ends.x = {-1, -1, -0.2, 0.5, 0.55, 0.55, 1.7, 2.4, 3.9, 4.5, 4.5, 2.0};
  for (std::size_t i = 0; i < ends.x.size(); ++i) {
    ends.y.push_back(uy(gen));
    ends.w.push_back(uw(gen));
  }
  ends.w[3] = 0.0;  // a zero weight
  cases.push_back(ends);
  data_case repeated = random_case("uniform_knots_negative_weights", 30, false);
  repeated.knots = uniform_knots;
  for (auto& xi : repeated.x) xi = (xi + 1.0) * (4.0 / 5.5);
  for (std::size_t i = 0; i < repeated.w.size(); i += 3)
    repeated.w[i] = -repeated.w[i];
  cases.push_back(repeated);
  return cases;
}

class CrossProductsCase : public ::testing::TestWithParam<data_case> {};

TEST_P(CrossProductsCase, MatchesDenseReference) {
  const data_case& c = GetParam();
  const int ncoef = static_cast<int>(c.knots.size()) - 4;
  const products p = run_stxwx(c.x, c.y, c.w, c.knots);
  const mathref::dense_rect b = mathref::basis_matrix(c.knots, ncoef, c.x);
  const kavor::test::dense_matrix g = mathref::weighted_gram(b, c.w);
  const std::vector<double> r = mathref::weighted_rhs(b, c.w, c.y);
  // The same sums with |y|: every entry of B'WB is a sum of non-negative
  // terms and B'W|y| bounds the terms of B'Wy. Each term carries a few
  // roundings of the basis values (relative, both sides) and the sum at most
  // n more, so (n + 16) * 4 eps of the absolute sum bounds the difference.
  std::vector<double> abs_y(c.y.size());
  for (std::size_t i = 0; i < c.y.size(); ++i) abs_y[i] = std::fabs(c.y[i]);
  const std::vector<double> r_abs = mathref::weighted_rhs(b, c.w, abs_y);
  const double tol = (double(c.x.size()) + 16) * 4 * eps;
  for (int j = 0; j < ncoef; ++j) {
    SCOPED_TRACE("entry " + std::to_string(j + 1));
    EXPECT_LE(std::fabs(p.bwy[j] - r[j]), tol * r_abs[j] + 1e-300);
    for (int d = 0; d < 4; ++d) {
      if (j + d >= ncoef) {
        EXPECT_TRUE(same_bits(p.bwb[d][j], 0.0)) << "bwb" << d;
        continue;
      }
      // |B_j B_k| <= (B_j^2 + B_k^2) / 2 bounds the off-diagonal terms.
      const double mag = 0.5 * (g(j, j) + g(j + d, j + d));
      EXPECT_LE(std::fabs(p.bwb[d][j] - g(j, j + d)), tol * mag + 1e-300)
          << "bwb" << d << ": " << p.bwb[d][j] << " vs " << g(j, j + d);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Data, CrossProductsCase,
                         ::testing::ValuesIn(data_cases()),
                         [](const ::testing::TestParamInfo<data_case>& p) {
                           return p.param.name;
                         });

TEST(CrossProducts, PointOnTheLastKnotUsesTheLastInterval) {
  // Basis values 0, 0, 0, 1 at the right end of a clamped sequence.
  const products p = run_stxwx({4.0}, {-1.5}, {2.0}, uniform_knots);
  EXPECT_TRUE(close_rel(p.bwy[6], 4.0 * -1.5, 4 * eps));
  EXPECT_TRUE(close_rel(p.bwb[0][6], 4.0, 4 * eps));
  for (int j = 0; j < 6; ++j) {
    EXPECT_LE(std::fabs(p.bwy[j]), 16 * eps * 6.0);
    EXPECT_LE(std::fabs(p.bwb[0][j]), 16 * eps * 4.0);
  }
}

// --- Points that are not accumulated ------------------------------------

// The right end 1 of these knots, with points within and beyond 1e-10 of it.
const std::vector<double> unit_knots{0,   0,   0,   0,   0.2, 0.45,
                                     0.6, 0.8, 1.0, 1.0, 1.0, 1.0};

TEST(CrossProducts, PointJustBeyondTheEndIsEvaluatedOnTheLastInterval) {
  const int ncoef = 8;
  const double xv = 1.0 + 5e-11;
  const products p = run_stxwx({xv}, {2.0}, {1.5}, unit_knots);
  const double q = 1.5 * 1.5;
  for (int j = 1; j <= ncoef; ++j) {
    SCOPED_TRACE("entry " + std::to_string(j));
    const double v = j >= 5 ? mathref::cubic_value(unit_knots, j, 8, xv) : 0.0;
    // The basis values lie in [0, 1] up to 1e-9 and sum to 1: the
    // reference polynomials lose a few eps to cancellation in absolute terms.
    EXPECT_TRUE(close_rel(p.bwy[j - 1], q * 2.0 * v, 16 * eps, q * 2.0));
    EXPECT_TRUE(close_rel(p.bwb[0][j - 1], q * v * v, 16 * eps, q));
  }
  // Beyond 1 the last B-spline's polynomial exceeds 1 slightly.
  EXPECT_GT(p.bwb[0][7], q);
}

struct skip_case {
  const char* name;
  std::vector<double> knots;
  std::vector<double> x, y, w;
  std::vector<int> skipped;  // 0-based indices of the points left out
};

std::vector<skip_case> skip_cases() {
  // Knots whose first four differ: knots(1) = 0 < knots(4) = 0.5.
  const std::vector<double> open_left{0,   0.2, 0.35, 0.5, 0.9,
                                      1.4, 2.0, 2.0,  2.0, 2.0};
  return {
      {"beyond_the_end_then_inside",
       unit_knots,
       {0.1, 0.5, 1.0 + 2e-10, 0.3, 0.95, 1.0},
       {1, 2, 3, 4, 5, 6},
       {1, 1, 1, 1, 1, 1},
       {2}},
      {"unsorted_one_beyond",
       unit_knots,
       {0.7, 0.05, 0.99, 7.5, 0.2, 0.5, 0.31, 1.0, 0.0},
       {-1, 2, 0.5, 3, -2, 4, 1.5, -0.5, 2.5},
       {1, 0.5, 2, 1, 1.5, 0.7, 1, 2, 1},
       {3}},
      {"left_of_the_first_knot",
       unit_knots,
       {0.4, -0.1, 0.6, -1e-300, 0.9},
       {1, 2, 3, 4, 5},
       {1, 1, 1, 1, 1},
       {1, 3}},
      {"between_first_and_fourth_knot",
       open_left,
       {0.6, 0.1, 0.0, 1.7, 0.49, 0.5, 2.0, 0.3},
       {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 1, 2, 1, 2, 1, 2},
       {1, 2, 4, 7}},
      {"nan_abscissa",
       unit_knots,
       {0.3, nan, 0.7, nan},
       {1, 2, 3, 4},
       {1, 1, 1, 1},
       {1, 3}},
      {"zero_weight", unit_knots, {0.3, 0.45, 0.7}, {1, -2, 3}, {1, 0, 1}, {1}},
  };
}

class CrossProductsSkip : public ::testing::TestWithParam<skip_case> {};

// The points that are not accumulated leave the sums exactly as they are
// without them: the other points are added in the same order.
TEST_P(CrossProductsSkip, OtherPointsStillCount) {
  const skip_case& c = GetParam();
  std::vector<double> x, y, w;
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    if (std::find(c.skipped.begin(), c.skipped.end(), int(i)) !=
        c.skipped.end())
      continue;
    x.push_back(c.x[i]);
    y.push_back(c.y[i]);
    w.push_back(c.w[i]);
  }
  const products all = run_stxwx(c.x, c.y, c.w, c.knots);
  const products kept = run_stxwx(x, y, w, c.knots);
  expect_same_bits(all, kept);
  // And the kept points did reach the sums.
  double total = 0.0;
  for (double e : kept.bwb[0]) total += e;
  EXPECT_GT(total, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Points, CrossProductsSkip,
                         ::testing::ValuesIn(skip_cases()),
                         [](const ::testing::TestParamInfo<skip_case>& p) {
                           return p.param.name;
                         });

TEST(CrossProducts, WeightEntersSquared) {
  const std::vector<double> x{0.1, 0.5, 0.77, 1.0}, y{1, -2, 0.5, 3};
  const products plus = run_stxwx(x, y, {0.5, 1.5, 2.0, 0.25}, unit_knots);
  const products minus = run_stxwx(x, y, {-0.5, 1.5, -2.0, -0.25}, unit_knots);
  expect_same_bits(plus, minus);
}

}  // namespace
