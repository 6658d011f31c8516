// The smoother's trace as the squared Frobenius norm of R_d R^-1.
#include "api/stable/square_sum_trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kavor::detail {

namespace {

// ||z||^2 for R'z = v, v zero before band column `first` (so is z): the
// band columns by forward substitution, then the two border columns, which
// every band column reaches.
double solved_square(const bordered_factor& f, int first,
                     std::vector<double>& v, double u0, double u1) {
  const int nb = f.nband;
  double sum = 0.0, border0 = u0, border1 = u1;
  for (int j = first; j < nb; ++j) {
    double x = v[std::size_t(j)];
    for (int i = j - 1; i >= first && i >= j - 3; --i)
      x = x - f.row(i)[j - i] * v[std::size_t(i)];
    x = x / f.row(j)[0];
    v[std::size_t(j)] = x;
    sum = sum + x * x;
    border0 = border0 - f.row(j)[4] * x;
    border1 = border1 - f.row(j)[5] * x;
  }
  const double z0 = border0 / f.r22[0];
  const double z1 = (border1 - f.r22[1] * z0) / f.r22[2];
  return sum + (z0 * z0 + z1 * z1);
}

}  // namespace

double square_sum_trace(const stable_system& s, const bordered_factor& factor) {
  const int nb = factor.nband;
  for (int j = 0; j < nb; ++j)
    if (!(factor.row(j)[0] != 0.0)) return std::nan("");
  if (!(factor.r22[0] != 0.0 && factor.r22[2] != 0.0)) return std::nan("");
  std::vector<double> v(std::size_t(nb), 0.0);
  double trace = 0.0;
  for (int k = 0; k < nb; ++k) {
    const double* rk = s.data.row(k);
    for (int j = k; j < nb; ++j) v[std::size_t(j)] = 0.0;
    for (int q = 0; q <= 3 && k + q < nb; ++q) v[std::size_t(k + q)] = rk[q];
    trace = trace + solved_square(factor, k, v, rk[4], rk[5]);
  }
  // The data rows' own 2 x 2 border block: rows with border entries alone.
  trace = trace + solved_square(factor, nb, v, s.data.r22[0], s.data.r22[1]);
  trace = trace + solved_square(factor, nb, v, 0.0, s.data.r22[2]);
  return trace;
}

bool sharpen_trace(const stable_system& s, const bordered_factor& factor,
                   double& df, double& magnitude) {
  const double columns = double(factor.nband + 2);
  if (!(magnitude > columns * std::max(1.0, df)) ||
      factor.nband > square_sum_trace_columns)
    return true;
  const double tr = square_sum_trace(s, factor);
  if (!std::isfinite(tr)) return false;
  df = tr;
  magnitude = columns * std::max(1.0, tr);
  return true;
}

}  // namespace kavor::detail
