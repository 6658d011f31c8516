// sinerp_: the entries of S = A^-1 within the band, from the band Cholesky
// factor R of A (A = R'R), and on request the whole upper triangle of S.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/dense.hpp"
#include "support/sentinel.hpp"
#include "support/spline_reference.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::dense_inverse;
using kavor::test::dense_matrix;
using kavor::test::eps;
using kavor::test::same_bits;
using kavor::test::sentinel;

// An upper-triangular R with three super-diagonals, in band storage
// R(i, k) at band(4 + i - k, k), and its dense form. Positions of the band
// array outside the matrix and rows 5..ldband hold the sentinel.
struct factor {
  int ncoef, ldband;
  std::vector<double> band;
  dense_matrix r;
  factor(int n, int ld)
      : ncoef(n), ldband(ld), band(std::size_t(ld) * n, sentinel()), r(n) {}
  void set(int i, int k, double v) {  // 1-based, i <= k <= i + 3
    band[std::size_t(k - 1) * ldband + (4 + i - k) - 1] = v;
    r(i - 1, k - 1) = v;
  }
  dense_matrix product() const {  // A = R'R
    dense_matrix a(ncoef);
    for (int i = 0; i < ncoef; ++i)
      for (int j = 0; j < ncoef; ++j)
        for (int k = 0; k < ncoef; ++k) a(i, j) += r(k, i) * r(k, j);
    return a;
  }
};

factor random_factor(int ncoef, int ldband, unsigned seed, bool diagonal) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> diag(0.8, 2.5), off(-0.6, 0.6);
  factor f(ncoef, ldband);
  for (int k = 1; k <= ncoef; ++k) {
    f.set(k, k, diag(gen));
    for (int i = std::max(1, k - 3); i < k; ++i)
      f.set(i, k, diagonal ? 0.0 : off(gen));
  }
  return f;
}

struct outputs {
  std::vector<double> inv_band, inv_full;
};

outputs run_sinerp(const factor& f, int ldfull, int full_flag) {
  outputs o;
  o.inv_band.assign(f.band.size(), sentinel());
  o.inv_full.assign(std::size_t(ldfull) * f.ncoef, sentinel());
  int ld = f.ldband, n = f.ncoef;
  sinerp_(f.band.data(), &ld, &n, o.inv_band.data(), o.inv_full.data(), &ldfull,
          &full_flag);
  return o;
}

double inv_at(const outputs& o, int ldband, int row, int col) {
  return o.inv_band[std::size_t(col - 1) * ldband + row - 1];
}

TEST(InverseBand, TwoByTwoWorkedExample) {
  // R = [2 1; 0 4]: A = [4 2; 2 17], A^-1 = [17/64 -1/32; -1/32 1/16]. Every
  // step is exact in binary.
  factor f(2, 4);
  f.set(1, 1, 2.0);
  f.set(1, 2, 1.0);
  f.set(2, 2, 4.0);
  const outputs o = run_sinerp(f, 2, 1);
  EXPECT_EQ(inv_at(o, 4, 4, 1), 17.0 / 64);
  EXPECT_EQ(inv_at(o, 4, 3, 1), -1.0 / 32);
  EXPECT_EQ(inv_at(o, 4, 4, 2), 1.0 / 16);
  for (int row = 1; row <= 3; ++row) {
    EXPECT_TRUE(same_bits(inv_at(o, 4, row, 2), 0.0)) << "row " << row;
    if (row <= 2) {
      EXPECT_TRUE(same_bits(inv_at(o, 4, row, 1), 0.0));
    }
  }
  EXPECT_EQ(o.inv_full[0], 17.0 / 64);
  EXPECT_EQ(o.inv_full[2], -1.0 / 32);
  EXPECT_EQ(o.inv_full[3], 1.0 / 16);
  EXPECT_TRUE(same_bits(o.inv_full[1], sentinel()));  // strictly lower
}

// A diagonal factor (ncoef = 1 among them): S(j, j) = c c with c = 1/R(j, j),
// bit for bit, and +0 everywhere off the diagonal.
TEST(InverseBand, DiagonalFactorGivesSquaredReciprocals) {
  for (int ncoef : {1, 2, 5, 8}) {
    SCOPED_TRACE("ncoef " + std::to_string(ncoef));
    const factor f = random_factor(ncoef, 4, 17 + ncoef, true);
    const outputs o = run_sinerp(f, ncoef, 1);
    for (int j = 1; j <= ncoef; ++j) {
      const double c = 1.0 / f.r(j - 1, j - 1);
      EXPECT_TRUE(same_bits(inv_at(o, 4, 4, j), c * c)) << "column " << j;
      for (int row = 1; row <= 3; ++row)
        EXPECT_TRUE(same_bits(inv_at(o, 4, row, j), 0.0))
            << "row " << row << " column " << j;
      // The full upper triangle: each entry formed as 0 - (sum), +0 here.
      for (int i = 1; i <= j; ++i)
        EXPECT_TRUE(same_bits(o.inv_full[std::size_t(j - 1) * ncoef + i - 1],
                              i == j ? c * c : 0.0))
            << "inv_full(" << i << ", " << j << ")";
    }
  }
}

struct inverse_case {
  int ncoef;
  int full_flag;
};

class InverseBandDense : public ::testing::TestWithParam<inverse_case> {};

TEST_P(InverseBandDense, MatchesDenseInverse) {
  const auto [ncoef, full_flag] = GetParam();
  const int ldband = 6, ldfull = ncoef + 2;
  const factor f = random_factor(ncoef, ldband, 1000 + ncoef, false);
  const dense_matrix a = f.product();
  const dense_matrix s = dense_inverse(a);
  const outputs o = run_sinerp(f, ldfull, full_flag);

  // Both inverses are backward stable: their entries agree to within a small
  // multiple of cond(A) eps relative to the largest entry of S.
  double smax = 0.0;
  for (double e : s.a) smax = std::fmax(smax, std::fabs(e));
  const double cond = kavor::test::mathref::condition_1(a, s);
  const double tol = 8.0 * ncoef * cond * eps * smax;
  ASSERT_LT(cond, 1e6);

  for (int j = 1; j <= ncoef; ++j) {
    for (int d = 0; d <= 3; ++d) {
      SCOPED_TRACE("S(" + std::to_string(j) + ", " + std::to_string(j + d) +
                   ")");
      const double got = inv_at(o, ldband, 4 - d, j);
      if (j + d > ncoef) {
        EXPECT_TRUE(same_bits(got, 0.0)) << got;
      } else {
        EXPECT_NEAR(got, s(j - 1, j + d - 1), tol);
      }
    }
    for (int row = 5; row <= ldband; ++row)
      EXPECT_TRUE(same_bits(inv_at(o, ldband, row, j), sentinel()));
  }

  auto full = [&](int i, int k) {
    return o.inv_full[std::size_t(k - 1) * ldfull + i - 1];
  };
  if (full_flag == 0) {
    for (double e : o.inv_full) EXPECT_TRUE(same_bits(e, sentinel()));
    return;
  }
  for (int k = 1; k <= ncoef; ++k) {
    for (int i = 1; i <= ldfull; ++i) {
      SCOPED_TRACE("inv_full(" + std::to_string(i) + ", " + std::to_string(k) +
                   ")");
      if (i > k) {  // strictly lower triangle and rows past ncoef
        EXPECT_TRUE(same_bits(full(i, k), sentinel()));
      } else if (k - i <= 3) {
        EXPECT_TRUE(same_bits(full(i, k), inv_at(o, ldband, 4 - (k - i), i)));
      } else {
        EXPECT_NEAR(full(i, k), s(i - 1, k - 1), tol);
      }
    }
  }
  // The upper triangle, completed symmetrically, times A is the identity.
  double amax = 0.0;
  for (double e : a.a) amax = std::fmax(amax, std::fabs(e));
  for (int i = 1; i <= ncoef; ++i)
    for (int k = 1; k <= ncoef; ++k) {
      double p = 0.0;
      for (int m = 1; m <= ncoef; ++m)
        p += full(std::min(i, m), std::max(i, m)) * a(m - 1, k - 1);
      EXPECT_NEAR(p, i == k ? 1.0 : 0.0, 8.0 * ncoef * tol * amax)
          << "(" << i << ", " << k << ")";
    }
}

std::vector<inverse_case> inverse_cases() {
  std::vector<inverse_case> cases;
  for (int ncoef : {1, 2, 3, 4, 5, 6, 9, 16})
    for (int flag : {0, 1, -1, 7}) cases.push_back({ncoef, flag});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Orders, InverseBandDense,
                         ::testing::ValuesIn(inverse_cases()),
                         [](const ::testing::TestParamInfo<inverse_case>& p) {
                           const int f = p.param.full_flag;
                           std::string name = "n";
                           name += std::to_string(p.param.ncoef);
                           name += f < 0 ? "_flag_minus" : "_flag";
                           name += std::to_string(f < 0 ? -f : f);
                           return name;
                         });

}  // namespace
