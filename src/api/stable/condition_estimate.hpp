// The 1-norm of the inverse of a symmetric matrix seen only through its
// solves, for the condition number estimates that choose a fit's route.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace kavor::detail {

// ||A^-1||_1 for a symmetric m x m matrix A (so A^-T = A^-1) by Hager's
// estimator, with Higham's alternating vector as a second opinion; `solve`
// replaces a vector v by A^-1 v. +inf when a solve is not finite.
template <class Solve>
double inverse_norm1_estimate(std::size_t m, Solve&& solve) {
  auto norm1 = [](const std::vector<double>& v) {
    double t = 0.0;
    for (double e : v) t = t + std::fabs(e);
    return t;
  };
  std::vector<double> x(m, 1.0 / double(m)), y, z;
  double estimate = 0.0;
  for (int iter = 0; iter < 5; ++iter) {
    y = x;
    solve(y);
    const double e = norm1(y);
    if (!std::isfinite(e)) return std::numeric_limits<double>::infinity();
    if (iter > 0 && e <= estimate) break;
    estimate = e;
    z.resize(m);
    for (std::size_t i = 0; i < m; ++i) z[i] = y[i] >= 0.0 ? 1.0 : -1.0;
    solve(z);
    std::size_t j = 0;
    double zx = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      if (std::fabs(z[i]) > std::fabs(z[j])) j = i;
      zx = zx + z[i] * x[i];
    }
    if (iter > 0 && std::fabs(z[j]) <= zx) break;
    std::fill(x.begin(), x.end(), 0.0);
    x[j] = 1.0;
  }
  for (std::size_t i = 0; i < m; ++i)
    x[i] = (i % 2 == 0 ? 1.0 : -1.0) *
           (1.0 + double(i) / double(std::max<std::size_t>(m - 1, 1)));
  solve(x);
  return std::max(estimate, 2.0 * norm1(x) / (3.0 * double(m)));
}

}  // namespace kavor::detail
