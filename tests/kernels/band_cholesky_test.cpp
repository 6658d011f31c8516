// dpbfa_ / dpbsl_: Cholesky factor A = R'R of a symmetric positive definite
// band matrix in band storage (element (i, k) at band(m + 1 + i - k, k)), and
// the solve with it; ddot and daxpy, their vector primitives.
//
// References: small factors with exactly representable entries, integer
// factors R (A = R'R then factors and solves without rounding), and a dense
// Cholesky factor and dense solve written in the test (support/dense.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/dense.hpp"
#include "support/fit_problem.hpp"
#include "support/guarded_buffer.hpp"
#include "support/test_names.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::dense_matrix;
using kavor::test::guarded_buffer;
using kavor::test::loose;
using kavor::test::same_bits;
using kavor::test::unit_uniform;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A NaN with a payload that no arithmetic produces, and other markers, for
// positions the routines must neither read nor write.
double garbage(int index) {
  const std::uint64_t bits = 0x7ff4000000000000ull + 1000 + index;  // sNaN
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A band array in a fenced buffer of exactly ldband x nrow entries, 1-based.
struct band_array {
  int ld, nrow, m;
  guarded_buffer b;
  band_array(int ldband, int n, int super)
      : ld(ldband), nrow(n), m(super), b(std::size_t(ldband) * n) {
    for (std::size_t q = 0; q < b.size(); ++q) b[q] = garbage(int(q));
  }
  double& operator()(int r, int k) {
    return b[std::size_t(k - 1) * ld + r - 1];
  }
  double operator()(int r, int k) const {
    return b[std::size_t(k - 1) * ld + r - 1];
  }
  // Positions that stand for matrix entries (i, k), max(1, k - m) <= i <= k.
  bool inside(int r, int k) const { return r <= m + 1 && r >= m + 2 - k; }
  // The matrix row i that position (r, k) stands for.
  int row_of(int r, int k) const { return r + k - m - 1; }

  // The upper band of the dense (0-based) matrix a into the inside positions.
  void store(const dense_matrix& a) {
    for (int k = 1; k <= nrow; ++k)
      for (int r = 1; r <= m + 1; ++r)
        if (inside(r, k)) (*this)(r, k) = a(row_of(r, k) - 1, k - 1);
  }
  int factor() {
    int status = -99;
    EXPECT_EQ(dpbfa_(b.data(), &ld, &nrow, &m, &status), 0);
    return status;
  }
  std::vector<double> solve(const std::vector<double>& rhs) const {
    guarded_buffer x(rhs.size());
    for (std::size_t i = 0; i < rhs.size(); ++i) x[i] = rhs[i];
    EXPECT_EQ(dpbsl_(b.data(), &ld, &nrow, &m, x.data()), 0);
    return std::vector<double>(x.begin(), x.end());
  }
};

// Every position outside the matrix still holds its marker.
void expect_outside_untouched(const band_array& a) {
  for (int k = 1; k <= a.nrow; ++k)
    for (int r = 1; r <= a.ld; ++r)
      if (!a.inside(r, k)) {
        EXPECT_TRUE(same_bits(a(r, k), garbage((k - 1) * a.ld + r - 1)))
            << "position (" << r << ", " << k << ")";
      }
}

// ---------------------------------------------------------------------------
// Small examples with exact results. Columns are listed from row 1; the
// letter x marks a position outside the matrix.

struct small_case {
  const char* what;
  int m, ld;
  std::vector<std::vector<double>> in;  // columns, rows 1..m+1 (x = NaN)
  int status;
  std::vector<std::vector<double>> out;
  std::vector<double> rhs, solution;  // when status is 0
};

const double x = nan;

const small_case small_cases[] = {
    {"rows (4, 2), (2, 5)",
     1,
     2,
     {{x, 4}, {2, 5}},
     0,
     {{x, 2}, {1, 2}},
     {8, 13},
     {7.0 / 8, 9.0 / 4}},
    {"rows (4, 2), (2, 5), two spare rows",
     1,
     4,
     {{x, 4}, {2, 5}},
     0,
     {{x, 2}, {1, 2}},
     {8, 13},
     {7.0 / 8, 9.0 / 4}},
    {"rows (1, 2), (2, 1) fail at column 2",
     1,
     2,
     {{x, 1}, {2, 1}},
     2,
     {{x, 1}, {2, 1}},
     {},
     {}},
    {"R = (2 1 1; 0 2 1; 0 0 2)",
     2,
     3,
     {{x, x, 4}, {x, 2, 5}, {2, 3, 6}},
     0,
     {{x, x, 2}, {x, 1, 2}, {1, 1, 2}},
     {14, 21, 26},
     {1, 2, 3}},
    {"R = (2 1 1; 0 2 1; 0 0 2), two spare rows",
     2,
     5,
     {{x, x, 4}, {x, 2, 5}, {2, 3, 6}},
     0,
     {{x, x, 2}, {x, 1, 2}, {1, 1, 2}},
     {14, 21, 26},
     {1, 2, 3}},
    {"diagonal",
     0,
     1,
     {{4}, {9}, {0.25}},
     0,
     {{2}, {3}, {0.5}},
     {8, 27, 1},
     {2, 3, 4}},
    {"diagonal, spare row",
     0,
     2,
     {{4}, {9}, {0.25}},
     0,
     {{2}, {3}, {0.5}},
     {8, 27, 1},
     {2, 3, 4}},
    // Each entry is divided, twice, by the root: multiplying by a reciprocal
    // instead would round differently for every one of these.
    {"diagonal, true divisions",
     0,
     1,
     {{49}, {2.25}, {25}, {9}},
     0,
     {{7}, {1.5}, {5}, {3}},
     {10, 0.1, 1, 5},
     {10.0 / 7 / 7, 0.1 / 1.5 / 1.5, 1.0 / 5 / 5, 5.0 / 3 / 3}},
    {"diagonal, negative entry",
     0,
     1,
     {{4}, {-1}, {9}},
     2,
     {{2}, {-1}, {9}},
     {},
     {}},
    {"diagonal, zero entry", 0, 1, {{0}, {1}}, 1, {{0}, {1}}, {}, {}},
    {"diagonal, negative zero entry",
     0,
     1,
     {{-0.0}, {1}},
     1,
     {{-0.0}, {1}},
     {},
     {}},
    {"one row", 0, 1, {{16}}, 0, {{4}}, {2}, {0.125}},
    {"one row, three super-diagonals",
     3,
     4,
     {{x, x, x, 9}},
     0,
     {{x, x, x, 3}},
     {3},
     {1.0 / 3}},
};

band_array small_band(const small_case& c) {
  const int nrow = static_cast<int>(c.in.size());
  band_array a(c.ld, nrow, c.m);
  for (int k = 1; k <= nrow; ++k)
    for (int r = 1; r <= c.m + 1; ++r)
      if (a.inside(r, k)) a(r, k) = c.in[k - 1][r - 1];
  return a;
}

class SmallSystems : public ::testing::TestWithParam<small_case> {};

TEST_P(SmallSystems, FactorAndSolveExactly) {
  const small_case& c = GetParam();
  band_array a = small_band(c);
  EXPECT_EQ(a.factor(), c.status) << c.what;
  for (int k = 1; k <= a.nrow; ++k)
    for (int r = 1; r <= c.m + 1; ++r)
      if (a.inside(r, k)) {
        EXPECT_TRUE(same_bits(a(r, k), c.out[k - 1][r - 1]))
            << c.what << ": band(" << r << ", " << k << ") = " << a(r, k);
      }
  expect_outside_untouched(a);
  if (c.status != 0) return;
  const std::vector<double> sol = a.solve(c.rhs);
  for (std::size_t i = 0; i < sol.size(); ++i)
    EXPECT_TRUE(same_bits(sol[i], c.solution[i]))
        << c.what << ": x(" << i + 1 << ") = " << sol[i];
}

INSTANTIATE_TEST_SUITE_P(Table, SmallSystems, ::testing::ValuesIn(small_cases),
                         kavor::test::name_from<&small_case::what>());

TEST(BandCholesky, OrderZeroTouchesNothing) {
  guarded_buffer none = guarded_buffer::no_access();
  const int nrow = 0;
  for (int m : {0, 1, 3}) {
    const int ld = m + 1;
    int status = -99;
    dpbfa_(none.data(), &ld, &nrow, &m, &status);
    EXPECT_EQ(status, 0);
    dpbsl_(none.data(), &ld, &nrow, &m, none.data());
  }
}

// ---------------------------------------------------------------------------
// A pivot that is not a number fails like a non-positive one: status names
// the column, columns before it hold the factor, the column itself its new
// off-diagonal entries and its old diagonal, later columns are unchanged.
// The matrix is tridiagonal with R = bidiag(2, 2, 2; 1, 1).

struct nan_case {
  const char* what;
  int row, col;  // matrix entry set to NaN (row <= col)
  int status;
  std::vector<std::vector<double>> out;  // columns, rows 1..2
};

const nan_case nan_cases[] = {
    {"first diagonal", 1, 1, 1, {{x, nan}, {2, 5}, {2, 5}}},
    {"off-diagonal into column 2", 1, 2, 2, {{x, 2}, {nan, 5}, {2, 5}}},
    {"second diagonal", 2, 2, 2, {{x, 2}, {1, nan}, {2, 5}}},
    {"last diagonal", 3, 3, 3, {{x, 2}, {1, 2}, {1, nan}}},
};

class NanPivot : public ::testing::TestWithParam<nan_case> {};

TEST_P(NanPivot, StopsAtItsColumn) {
  const nan_case& c = GetParam();
  dense_matrix a(3);
  const double rows[3][3] = {{4, 2, 0}, {2, 5, 2}, {0, 2, 5}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i, j) = rows[i][j];
  a(c.row - 1, c.col - 1) = nan;
  band_array b(2, 3, 1);
  b.store(a);
  EXPECT_EQ(b.factor(), c.status) << c.what;
  for (int k = 1; k <= 3; ++k)
    for (int r = 1; r <= 2; ++r)
      if (b.inside(r, k)) {
        const double want = c.out[k - 1][r - 1];
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(b(r, k)))
              << c.what << " (" << r << ", " << k << ")";
        else
          EXPECT_TRUE(same_bits(b(r, k), want))
              << c.what << " (" << r << ", " << k << ") = " << b(r, k);
      }
  expect_outside_untouched(b);
}

INSTANTIATE_TEST_SUITE_P(Table, NanPivot, ::testing::ValuesIn(nan_cases),
                         kavor::test::name_from<&nan_case::what>());

// ---------------------------------------------------------------------------
// Random band matrices: m = 0..3, several orders, leading dimensions with
// spare rows whose markers must survive.

struct shape {
  int m, ld, nrow;
};

std::vector<shape> shapes() {
  std::vector<shape> s;
  for (int m = 0; m <= 3; ++m)
    for (int ld : {m + 1, m + 3})
      for (int nrow : {1, 2, 3, 4, 7, 12}) s.push_back({m, ld, nrow});
  return s;
}

// A random upper-triangular R with m super-diagonals; integer entries when
// `integral` (diagonal 1..7, the rest in -3..3), otherwise diagonal in [1, 2)
// and the rest in [-1, 1).
dense_matrix random_factor(std::mt19937& g, int nrow, int m, bool integral) {
  dense_matrix r(nrow);
  for (int k = 0; k < nrow; ++k)
    for (int i = std::max(0, k - m); i <= k; ++i) {
      if (integral)
        r(i, k) = i == k ? double(1 + g() % 7) : double(int(g() % 7) - 3);
      else
        r(i, k) = i == k ? 1.0 + unit_uniform(g) : 2.0 * unit_uniform(g) - 1.0;
    }
  return r;
}

dense_matrix gram(const dense_matrix& r) {  // R'R
  dense_matrix a(r.n);
  for (int i = 0; i < r.n; ++i)
    for (int j = 0; j < r.n; ++j) {
      double s = 0.0;
      for (int l = 0; l < r.n; ++l) s += r(l, i) * r(l, j);
      a(i, j) = s;
    }
  return a;
}

class RandomBand : public ::testing::TestWithParam<shape> {};

// With an integer factor every step is exact (each division is of a multiple
// of the divisor, each square root that of a square): dpbfa_ must return R
// itself, and dpbsl_ the integer solution (the forward pass yields R x).
TEST_P(RandomBand, IntegerFactorIsRecoveredExactly) {
  const shape s = GetParam();
  std::mt19937 g(17 * s.m + 5 * s.ld + s.nrow);
  for (int trial = 0; trial < 5; ++trial) {
    const dense_matrix r = random_factor(g, s.nrow, s.m, true);
    const dense_matrix a = gram(r);
    band_array b(s.ld, s.nrow, s.m);
    b.store(a);
    ASSERT_EQ(b.factor(), 0);
    for (int k = 1; k <= s.nrow; ++k)
      for (int q = 1; q <= s.m + 1; ++q)
        if (b.inside(q, k)) {
          EXPECT_EQ(b(q, k), r(b.row_of(q, k) - 1, k - 1))
              << "R(" << b.row_of(q, k) << ", " << k << ")";
        }
    expect_outside_untouched(b);

    std::vector<double> xs(s.nrow), rhs(s.nrow, 0.0);
    for (double& v : xs) v = double(int(g() % 11) - 5);
    for (int i = 0; i < s.nrow; ++i)
      for (int j = 0; j < s.nrow; ++j) rhs[i] += a(i, j) * xs[j];
    const std::vector<double> sol = b.solve(rhs);
    for (int i = 0; i < s.nrow; ++i)
      EXPECT_EQ(sol[i], xs[i]) << "x(" << i + 1 << ")";
    expect_outside_untouched(b);
  }
}

// Real matrices: the factor against a dense Cholesky factor, the solution
// against a dense solve of A x = b.
TEST_P(RandomBand, MatchesDenseFactorAndSolve) {
  const shape s = GetParam();
  std::mt19937 g(1000 + 17 * s.m + 5 * s.ld + s.nrow);
  for (int trial = 0; trial < 5; ++trial) {
    const dense_matrix a = gram(random_factor(g, s.nrow, s.m, false));
    const dense_matrix r = kavor::test::dense_cholesky(a);
    band_array b(s.ld, s.nrow, s.m);
    b.store(a);
    ASSERT_EQ(b.factor(), 0);
    for (int k = 1; k <= s.nrow; ++k)
      for (int q = 1; q <= s.m + 1; ++q)
        if (b.inside(q, k)) {
          EXPECT_TRUE(close_rel(b(q, k), r(b.row_of(q, k) - 1, k - 1), loose))
              << "R(" << b.row_of(q, k) << ", " << k << ")";
        }
    expect_outside_untouched(b);

    std::vector<double> rhs(s.nrow);
    for (double& v : rhs) v = 4.0 * unit_uniform(g) - 2.0;
    const std::vector<double> want = kavor::test::dense_solve(a, rhs);
    double scale = 1.0;
    for (double v : want) scale = std::fmax(scale, std::fabs(v));
    const std::vector<double> sol = b.solve(rhs);
    for (int i = 0; i < s.nrow; ++i)
      EXPECT_TRUE(close_rel(sol[i], want[i], loose, scale))
          << "x(" << i + 1 << ")";
    expect_outside_untouched(b);
  }
}

// Lowering A(j, j) to half the squared norm of R's column j above the
// diagonal (or to -1 where that is empty) makes pivot j negative and leaves
// the earlier columns positive definite: status j, the factor in columns
// 1..j-1, column j's new off-diagonal entries with its old diagonal, and the
// later columns exactly as they were.
TEST_P(RandomBand, FailureLeavesThePartialFactor) {
  const shape s = GetParam();
  std::mt19937 g(2000 + 17 * s.m + 5 * s.ld + s.nrow);
  for (int j = 1; j <= s.nrow; ++j) {
    dense_matrix a = gram(random_factor(g, s.nrow, s.m, false));
    const dense_matrix r = kavor::test::dense_cholesky(a);
    double above = 0.0;
    for (int l = 0; l < j - 1; ++l) above += r(l, j - 1) * r(l, j - 1);
    a(j - 1, j - 1) = above > 0.0 ? 0.5 * above : -1.0;
    band_array b(s.ld, s.nrow, s.m);
    b.store(a);
    band_array before(s.ld, s.nrow, s.m);
    before.store(a);
    ASSERT_EQ(b.factor(), j);
    for (int k = 1; k <= s.nrow; ++k)
      for (int q = 1; q <= s.m + 1; ++q) {
        if (!b.inside(q, k)) continue;
        if (k > j || (k == j && q == s.m + 1))
          EXPECT_TRUE(same_bits(b(q, k), before(q, k)))
              << "failing column " << j << ": (" << q << ", " << k << ")";
        else
          EXPECT_TRUE(close_rel(b(q, k), r(b.row_of(q, k) - 1, k - 1), loose))
              << "failing column " << j << ": R(" << b.row_of(q, k) << ", " << k
              << ")";
      }
    expect_outside_untouched(b);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomBand, ::testing::ValuesIn(shapes()),
                         [](const auto& info) {
                           std::string name = "m";
                           name += std::to_string(info.param.m);
                           name += "_ld" + std::to_string(info.param.ld);
                           name += "_n" + std::to_string(info.param.nrow);
                           return name;
                         });

// ---------------------------------------------------------------------------
// ddot and daxpy.

TEST(Ddot, NoElementsGivesPositiveZeroWithoutReading) {
  guarded_buffer none = guarded_buffer::no_access();
  for (int count : {0, -1, std::numeric_limits<int>::min()})
    EXPECT_TRUE(same_bits(ddot(count, none.data(), none.data()), 0.0))
        << "count " << count;
}

TEST(Ddot, AccumulatesFromPositiveZeroInIncreasingOrder) {
  // +0 + (-0) is +0: a sum started from the first product would give -0.
  const double mz[] = {-0.0}, one[] = {1.0};
  EXPECT_TRUE(same_bits(ddot(1, mz, one), 0.0));
  // In increasing order 1e16 + 1 rounds back to 1e16, so the sum is 1; a
  // reversed or pairwise sum gives 0.
  const double u[] = {1e16, 1.0, -1e16, 1.0}, v[] = {1, 1, 1, 1};
  EXPECT_EQ(ddot(4, u, v), 1.0);
  // Each product is rounded before it is added: a fused multiply-add would
  // keep the 2^-60 of (1 + 2^-30)^2 and give it as the result.
  const double a = 1.0 + std::ldexp(1.0, -30), b = 1.0 + std::ldexp(1.0, -29);
  const double p[] = {-1.0, a}, q[] = {b, a};
  EXPECT_TRUE(same_bits(ddot(2, p, q), 0.0));
}

TEST(Daxpy, NoElementsTouchesNothing) {
  guarded_buffer none = guarded_buffer::no_access();
  const double alpha = 2.0;
  for (int count : {0, -1, std::numeric_limits<int>::min()})
    daxpy(count, &alpha, none.data(), none.data());
}

TEST(Daxpy, AddsRoundedProductsToExactlyCountElements) {
  const double a = 1.0 + std::ldexp(1.0, -30), b = 1.0 + std::ldexp(1.0, -29);
  guarded_buffer u(3), v(3);
  u[0] = a, u[1] = 3.0, u[2] = -0.5;
  v[0] = -b, v[1] = 0.25, v[2] = 8.0;
  daxpy(3, &a, u.data(), v.data());
  EXPECT_TRUE(same_bits(v[0], 0.0));  // not the 2^-60 of a fused operation
  EXPECT_EQ(v[1], 0.25 + a * 3.0);
  EXPECT_EQ(v[2], 8.0 + a * -0.5);
  EXPECT_EQ(u[1], 3.0);
}

// ---------------------------------------------------------------------------
// Shapes band storage cannot have: m < 0, or fewer than m + 1 rows. Nothing
// is read or written (the arrays are inaccessible pages); the status of
// dpbfa_ and the result of both name the argument: -4 for m, -2 for ldband.

struct bad_shape {
  const char* name;
  int m, ld, nrow, result;
};

const bad_shape bad_shapes[] = {
    {"m_minus_one", -1, 1, 3, -4},
    {"m_minus_three", -3, 4, 2, -4},
    {"m_minus_1e8", -100000000, 1, 3, -4},
    {"m_negative_no_rows", -1, 1, 0, -4},
    {"ld_below_m_plus_one", 3, 3, 2, -2},
    {"ld_zero", 0, 0, 2, -2},
    {"ld_minus_1e8", 1, -100000000, 2, -2},
    {"m_int_max", INT_MAX, INT_MAX, 1, -2},
};

class BadBandShape : public ::testing::TestWithParam<bad_shape> {};

TEST_P(BadBandShape, TouchesNothingAndNamesTheArgument) {
  const bad_shape& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  int status = -99;
  EXPECT_EQ(dpbfa_(none.data(), &c.ld, &c.nrow, &c.m, &status), c.result);
  EXPECT_EQ(status, c.result);
  EXPECT_EQ(dpbsl_(none.data(), &c.ld, &c.nrow, &c.m, none.data()), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, BadBandShape, ::testing::ValuesIn(bad_shapes),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A negative order is an empty matrix, as 0 is: status 0, nothing touched.
TEST(BandCholesky, NegativeOrderTouchesNothing) {
  guarded_buffer none = guarded_buffer::no_access();
  const int m = 3, ld = 4;
  for (const int nrow : {-1, -100000000, INT_MIN}) {
    int status = -99;
    EXPECT_EQ(dpbfa_(none.data(), &ld, &nrow, &m, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dpbsl_(none.data(), &ld, &nrow, &m, none.data()), 0);
  }
}

}  // namespace
