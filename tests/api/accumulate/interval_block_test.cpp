// interval_block against the mathematics of the factor it builds: rows
// added interval by interval must leave R'R = A'A, R' rhs = A'b and
// |rhs|^2 + residual = |b|^2, with a positive diagonal, whatever the size
// of the entries (the sums of squares or the rotations' fallback).
#include "api/accumulate/interval_block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kavor::detail {
namespace {

struct block_case {
  std::string name;
  double scale;           // of every entry
  double weight_decades;  // rows scaled by 10^u, u uniform on +-decades/2
  int rows_per_interval;
  bool last_column_zero;  // every row at its interval's left knot
};

class IntervalBlock : public ::testing::TestWithParam<block_case> {};

TEST_P(IntervalBlock, KeepsTheNormalEquations) {
  const block_case& c = GetParam();
  const int nband = 8, cols = nband + 2;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> unit(0.1, 1.0), signed_unit(-1, 1),
      expo(-c.weight_decades / 2, c.weight_decades / 2);
  bordered_factor f(nband);
  interval_block block;
  // The dense rows and right-hand sides, in long double.
  std::vector<long double> ata(std::size_t(cols * cols), 0.0L),
      atb(std::size_t(cols), 0.0L);
  long double btb = 0.0L;
  for (int first = -1; first <= nband - 3; ++first) {
    block.clear(first);
    for (int r = 0; r < c.rows_per_interval; ++r) {
      const double rw = c.scale * std::pow(10.0, expo(gen));
      double v[4], u[2];
      for (int q = 0; q < 4; ++q) v[q] = rw * unit(gen);
      if (c.last_column_zero) v[3] = 0.0;
      u[0] = rw;
      u[1] = rw * unit(gen);
      const double b = rw * signed_unit(gen);
      block.push(v, u, b);
      std::vector<long double> row(std::size_t(cols), 0.0L);
      for (int q = 0; q < 4; ++q)
        if (first + q >= 0 && first + q < nband)
          row[std::size_t(first + q)] = v[q];
      row[std::size_t(nband)] = u[0];
      row[std::size_t(nband) + 1] = u[1];
      for (int i = 0; i < cols; ++i) {
        for (int j = 0; j < cols; ++j)
          ata[std::size_t(i * cols + j)] +=
              row[std::size_t(i)] * row[std::size_t(j)];
        atb[std::size_t(i)] += row[std::size_t(i)] * b;
      }
      btb += static_cast<long double>(b) * b;
    }
    block.reduce_into(f);
  }
  // The factor as a dense upper triangle.
  std::vector<long double> R(std::size_t(cols * cols), 0.0L),
      rhs(std::size_t(cols), 0.0L);
  for (int k = 0; k < nband; ++k) {
    const double* rk = f.row(k);
    for (int q = 0; q < 4 && k + q < nband; ++q)
      R[std::size_t(k * cols + k + q)] = rk[q];
    R[std::size_t(k * cols + nband)] = rk[4];
    R[std::size_t(k * cols + nband + 1)] = rk[5];
    rhs[std::size_t(k)] = f.rhs[std::size_t(k)];
  }
  R[std::size_t(nband * cols + nband)] = f.r22[0];
  R[std::size_t(nband * cols + nband + 1)] = f.r22[1];
  R[std::size_t((nband + 1) * cols + nband + 1)] = f.r22[2];
  rhs[std::size_t(nband)] = f.rhs22[0];
  rhs[std::size_t(nband) + 1] = f.rhs22[1];

  const long double tol = 1e-13L;
  for (int i = 0; i < cols; ++i) {
    const long double dii = ata[std::size_t(i * cols + i)];
    if (dii > 0.0L) {
      EXPECT_GT(R[std::size_t(i * cols + i)], 0.0L) << i;
    }
    for (int j = 0; j < cols; ++j) {
      long double rtr = 0.0L;
      for (int k = 0; k < cols; ++k)
        rtr += R[std::size_t(k * cols + i)] * R[std::size_t(k * cols + j)];
      const long double scale = std::sqrt(dii * ata[std::size_t(j * cols + j)]);
      EXPECT_LE(std::fabs(rtr - ata[std::size_t(i * cols + j)]), tol * scale)
          << "R'R(" << i << ", " << j << ")";
    }
    long double rtb = 0.0L;
    for (int k = 0; k < cols; ++k)
      rtb += R[std::size_t(k * cols + i)] * rhs[std::size_t(k)];
    EXPECT_LE(std::fabs(rtb - atb[std::size_t(i)]), tol * std::sqrt(dii * btb))
        << "R'rhs(" << i << ")";
  }
  // The residual is a sum of squares held in a double: checked where |b|^2
  // is one.
  const long double lo = std::numeric_limits<double>::min() / tol,
                    hi = std::numeric_limits<double>::max();
  if (btb > lo && btb < hi) {
    long double kept = f.residual;
    for (int k = 0; k < cols; ++k)
      kept += rhs[std::size_t(k)] * rhs[std::size_t(k)];
    EXPECT_LE(std::fabs(kept - btb), tol * btb);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IntervalBlock,
    ::testing::Values(block_case{"unit", 1.0, 0.0, 40, false},
                      block_case{"two_rows_each", 1.0, 0.0, 2, false},
                      block_case{"weights_20_decades", 1.0, 20.0, 40, false},
                      block_case{"empty_last_column", 1.0, 0.0, 30, true},
                      block_case{"tiny_entries", 1e-200, 4.0, 20, false},
                      block_case{"huge_entries", 1e200, 4.0, 20, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kavor::detail
