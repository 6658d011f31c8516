// sgram_: the roughness penalty Omega(j, k) = integral of B_j'' B_k'' in
// four-diagonal form, with the quadratic term of each interval's integral
// weighted 0.333 instead of 1/3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

constexpr double kappa = 0.333;

struct diagonals {
  std::vector<double> d[4];
  explicit diagonals(int ncoef, double fill = 0.0) {
    for (auto& v : d) v.assign(std::size_t(std::max(ncoef, 0)), fill);
  }
};

// Exact-size arrays, so that the sanitizer build catches any access outside
// knots(1..ncoef + 4) or pen*(1..ncoef).
diagonals run_sgram(const std::vector<double>& knots, int ncoef) {
  diagonals pen(ncoef, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> t(knots);  // exactly ncoef + 4 entries
  sgram_(pen.d[0].data(), pen.d[1].data(), pen.d[2].data(), pen.d[3].data(),
         t.data(), &ncoef);
  return pen;
}

// The penalty assembled interval by interval from the reference pieces. On
// interval i the index l of the knot interval holding knots(i) (among the
// first ncoef + 1 knots) decides which B-splines take part: numbers l - 3 .. l,
// i.e. position a is B-spline l - 4 + a. An index below 3 or above ncoef adds
// nothing; for index 3 positions 1..3 go to entries 1..3 (d0, d1 of 1..2, d2
// of 1). A zero-width interval adds nothing.
diagonals reference_gram(const std::vector<double>& t, int ncoef, double kap) {
  diagonals pen(ncoef);
  for (int i = 1; i <= ncoef; ++i) {
    const int l = mathref::interval_of(t, ncoef, mathref::knot(t, i));
    if (l < 3 || l > ncoef) continue;
    if (mathref::knot(t, i + 1) == mathref::knot(t, i)) continue;
    auto term = [&](int a, int b) {
      return mathref::penalty_piece(t, l - 4 + a, l - 4 + b, l, kap);
    };
    const int first = l >= 4 ? l - 3 : 1;  // entry of position 1
    const int positions = l >= 4 ? 4 : 3;
    for (int a = 1; a <= positions; ++a)
      for (int d = 0; a + d <= positions; ++d)
        pen.d[d][std::size_t(first + a - 2)] += term(a, a + d);
  }
  return pen;
}

double max_abs(const diagonals& p) {
  double m = 0.0;
  for (const auto& v : p.d)
    for (double e : v) m = std::fmax(m, std::fabs(e));
  return m;
}

// --- Worked example: uniform knots 0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4 ---------

const std::vector<double> uniform_knots{0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};

// The exact integrals (coefficient 1/3).
const double exact_table[4][7] = {
    {12, 24, 9.0 / 2, 8.0 / 3, 9.0 / 2, 24, 12},
    {-33.0 / 2, -27.0 / 4, -4.0 / 3, -4.0 / 3, -27.0 / 4, -33.0 / 2, 0},
    {7.0 / 2, -1, -1.0 / 6, -1, 7.0 / 2, 0, 0},
    {1, 1.0 / 4, 1.0 / 4, 1, 0, 0, 0}};

TEST(PenaltyGram, UniformKnotsMatchExactIntegralsLessTheQuadraticCorrection) {
  const int ncoef = 7;
  const diagonals pen = run_sgram(uniform_knots, ncoef);
  // The 0.333 weighting changes each entry by (0.333 - 1/3) sum width
  // change_a change_b over the intervals reaching it; the changes of the
  // linear second derivatives come from the reference pieces.
  const diagonals exact = reference_gram(uniform_knots, ncoef, 1.0 / 3.0);
  const diagonals with_kappa = reference_gram(uniform_knots, ncoef, kappa);
  // Integer knots: every quantity in sgram_ is a small rational computed
  // with a few roundings on values of magnitude <= 24.
  const double tol = 64 * eps;
  for (int d = 0; d < 4; ++d)
    for (int j = 0; j < ncoef; ++j) {
      SCOPED_TRACE("pen" + std::to_string(d) + "(" + std::to_string(j + 1) +
                   ")");
      EXPECT_TRUE(close_rel(exact.d[d][j], exact_table[d][j], tol, 24.0));
      const double correction = with_kappa.d[d][j] - exact.d[d][j];
      EXPECT_TRUE(
          close_rel(pen.d[d][j], exact_table[d][j] + correction, tol, 24.0));
    }
  EXPECT_TRUE(close_rel(pen.d[0][0], 12 - 0.012, tol, 24.0));
  EXPECT_TRUE(close_rel(pen.d[0][3], 2.66, tol, 24.0));
  EXPECT_TRUE(close_rel(pen.d[3][0], 1.002, tol, 24.0));
  EXPECT_NEAR(pen.d[2][2], -0.169, 5e-4);
  EXPECT_LT(pen.d[2][2], -1.0 / 6 - 0.0023);
}

TEST(PenaltyGram, EntriesBeyondTheMatrixArePlusZero) {
  const int ncoef = 7;
  const diagonals pen = run_sgram(uniform_knots, ncoef);
  for (int d = 1; d < 4; ++d)
    for (int j = ncoef - d; j < ncoef; ++j) {
      SCOPED_TRACE("pen" + std::to_string(d) + "(" + std::to_string(j + 1) +
                   ")");
      EXPECT_TRUE(same_bits(pen.d[d][j], 0.0));
    }
}

TEST(PenaltyGram, NothingWrittenForNonPositiveOrder) {
  const std::vector<double> knots{0, 0, 0, 0};
  for (int ncoef : {0, -1, -5}) {
    std::vector<double> p0{7.5}, p1{7.5}, p2{7.5}, p3{7.5};
    std::vector<double> t(knots);
    sgram_(p0.data(), p1.data(), p2.data(), p3.data(), t.data(), &ncoef);
    EXPECT_EQ(p0[0], 7.5);
    EXPECT_EQ(p1[0], 7.5);
    EXPECT_EQ(p2[0], 7.5);
    EXPECT_EQ(p3[0], 7.5);
  }
}

// --- Against the reference on a table of knot sequences ---------------------

struct gram_case {
  const char* name;
  std::vector<double> knots;  // ncoef + 4 entries
};

std::vector<gram_case> gram_cases() {
  return {
      {"uniform", uniform_knots},
      {"uneven_clamped",
       {-1.5, -1.5, -1.5, -1.5, -0.7, 0.1, 0.35, 1.9, 2.2, 3.75, 4.0, 4.0, 4.0,
        4.0}},
      {"repeated_interior_knot",
       {0, 0, 0, 0, 0.5, 1.25, 1.25, 2.0, 3.5, 3.5, 3.5, 3.5}},
      {"triple_interior_knot", {0, 0, 0, 0, 1, 2, 2, 2, 3, 5, 5, 5, 5}},
      {"wide_range_of_widths",
       {0, 0, 0, 0, 0.01, 0.05, 1, 1.02, 4, 10, 10, 10, 10}},
      // Only the first three knots equal: the first interval of positive
      // width has index 3.
      {"three_equal_first_knots", {0, 0, 0, 0.5, 1.5, 2, 3, 3, 3, 3}},
      // Outside the domain: first knots distinct (indices 1 and 2 add
      // nothing) ...
      {"distinct_first_knots", {0, 0.3, 0.6, 1, 2, 3, 4, 5, 5, 5, 5}},
      {"only_indices_1_2_and_4_on", {0, 0.3, 0.9, 0.9, 2, 3, 4, 4, 4, 4}},
      // ... and knots(ncoef) = knots(ncoef + 1), whose interval index would be
      // ncoef + 1.
      {"five_equal_last_knots", {0, 0, 0, 0, 1, 2, 4, 4, 4, 4, 4}},
      {"everything_out_of_domain", {0, 1, 2, 3, 4, 4, 4, 4, 4}},
      {"order_three", {0, 0, 0, 1, 2, 2, 2}},
      {"order_one", {0, 1, 2, 3, 4}},
  };
}

class PenaltyGramCase : public ::testing::TestWithParam<gram_case> {};

TEST_P(PenaltyGramCase, MatchesReferenceIntervalByInterval) {
  const gram_case& c = GetParam();
  const int ncoef = static_cast<int>(c.knots.size()) - 4;
  const diagonals pen = run_sgram(c.knots, ncoef);
  const diagonals ref = reference_gram(c.knots, ncoef, kappa);
  // Each entry sums at most four interval terms of the form width (s s +
  // (c s + c s) / 2 + 0.333 c c); B'' scales like 1 / width^2, so the terms
  // are at most of the order of the largest entry, and both sides carry a few
  // dozen roundings of the de Boor differences each. A relative error of
  // 1024 eps against the largest entry of the matrix covers that.
  const double scale = std::fmax(max_abs(ref), 1.0);
  for (int d = 0; d < 4; ++d)
    for (int j = 0; j < ncoef; ++j) {
      SCOPED_TRACE("pen" + std::to_string(d) + "(" + std::to_string(j + 1) +
                   ")");
      if (j + d >= ncoef) {
        EXPECT_TRUE(same_bits(pen.d[d][j], 0.0)) << pen.d[d][j];
      } else {
        EXPECT_TRUE(close_rel(pen.d[d][j], ref.d[d][j], 1024 * eps, scale));
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Knots, PenaltyGramCase,
                         ::testing::ValuesIn(gram_cases()),
                         [](const ::testing::TestParamInfo<gram_case>& p) {
                           return p.param.name;
                         });

// With four equal end knots the interval rule is the integral over the whole
// knot range: compare with the dense Omega of the reference.
TEST(PenaltyGram, ClampedKnotsGiveTheDensePenaltyMatrix) {
  const std::vector<double> t{0,   0,   0,   0,   0.4, 0.9, 1.0, 2.3,
                              2.6, 3.1, 4.4, 5.0, 5.0, 5.0, 5.0};
  const int ncoef = static_cast<int>(t.size()) - 4;
  const diagonals pen = run_sgram(t, ncoef);
  const kavor::test::dense_matrix om = mathref::penalty_matrix(t, ncoef, kappa);
  double scale = 0.0;
  for (double e : om.a) scale = std::fmax(scale, std::fabs(e));
  for (int d = 0; d < 4; ++d)
    for (int j = 0; j + d < ncoef; ++j) {
      SCOPED_TRACE("pen" + std::to_string(d) + "(" + std::to_string(j + 1) +
                   ")");
      EXPECT_TRUE(close_rel(pen.d[d][j], om(j, j + d), 1024 * eps, scale));
    }
  // The second derivative of a linear function is 0, so Omega c = 0 for the
  // coefficients of 1 (all ones) and of x (the knot averages
  // (knots(j + 1) + knots(j + 2) + knots(j + 3)) / 3). This holds for any
  // weight of the quadratic term: each interval's terms are linear in b.
  auto entry = [&](int j, int k) {  // 0-based, symmetric completion
    const int d = std::abs(j - k);
    return d > 3 ? 0.0 : pen.d[d][std::size_t(std::min(j, k))];
  };
  for (int j = 0; j < ncoef; ++j) {
    double ones = 0.0, line = 0.0, mag = 0.0;
    for (int k = 0; k < ncoef; ++k) {
      const double greville = (t[k + 1] + t[k + 2] + t[k + 3]) / 3.0;
      ones += entry(j, k);
      line += entry(j, k) * greville;
      mag += std::fabs(entry(j, k)) * (1.0 + std::fabs(greville));
    }
    SCOPED_TRACE("row " + std::to_string(j + 1));
    EXPECT_LE(std::fabs(ones), 64 * eps * mag);
    EXPECT_LE(std::fabs(line), 64 * eps * mag);
  }
}

}  // namespace
