#include "kernels/band_cholesky.hpp"

#include <cmath>

#include "kavor.h"

namespace kavor::detail {

int band_factor(double* band, int ldband, int nrow, int m) {
  // &band(r, k), 1-based; ldband is at least m + 1.
  auto at = [band, ldband](int r, int k) {
    return band + static_cast<long long>(k - 1) * ldband + (r - 1);
  };
  for (int j = 1; j <= nrow; ++j) {
    double s = 0.0;
    // First row of column j inside the matrix, standing for matrix row i0.
    const int r0 = (m + 2 - j > 1) ? m + 2 - j : 1;
    for (int r = r0; r <= m; ++r) {
      const int i = r + j - m - 1;  // matrix row held by band row r
      // R(i, j) = (A(i, j) - sum_{l < i} R(l, i) R(l, j)) / R(i, i).
      double t = *at(r, j) - dot(r - r0, at(m + 1 - (r - r0), i), at(r0, j));
      t = t / *at(m + 1, i);
      *at(r, j) = t;
      s = s + t * t;
    }
    s = *at(m + 1, j) - s;
    // A pivot that is not positive, or not a number, ends the factorisation.
    if (!(s > 0.0)) return j;
    *at(m + 1, j) = std::sqrt(s);
  }
  return 0;
}

void band_solve(const double* band, int ldband, int nrow, int m, double* rhs) {
  auto at = [band, ldband](int r, int k) {
    return band + static_cast<long long>(k - 1) * ldband + (r - 1);
  };
  // Forward, R'y = b, a dot product per row.
  for (int k = 1; k <= nrow; ++k) {
    const int c = (k - 1 < m) ? k - 1 : m;
    const double t = dot(c, at(m + 1 - c, k), rhs + (k - c - 1));
    rhs[k - 1] = (rhs[k - 1] - t) / *at(m + 1, k);
  }
  // Backward, R x = y, an update per column.
  for (int k = nrow; k >= 1; --k) {
    const int c = (k - 1 < m) ? k - 1 : m;
    rhs[k - 1] = rhs[k - 1] / *at(m + 1, k);
    const double t = -rhs[k - 1];
    axpy(c, t, at(m + 1 - c, k), rhs + (k - c - 1));
  }
}

}  // namespace kavor::detail

namespace {

// Band storage needs m >= 0 super-diagonals in ldband >= m + 1 rows; any
// other pair would address rows outside the columns. 0 when they fit, else
// minus the position of the offending argument (m is 4th, ldband 2nd).
int band_shape_error(int ldband, int m) {
  if (m < 0) return -4;
  if (ldband < static_cast<long long>(m) + 1) return -2;
  return 0;
}

}  // namespace

extern "C" int dpbfa_(double* band, const int* ldband, const int* nrow,
                      const int* m, int* status) {
  if (const int bad = band_shape_error(*ldband, *m)) {
    *status = bad;
    return bad;
  }
  *status = kavor::detail::band_factor(band, *ldband, *nrow, *m);
  return 0;
}

extern "C" int dpbsl_(const double* band, const int* ldband, const int* nrow,
                      const int* m, double* rhs) {
  if (const int bad = band_shape_error(*ldband, *m)) return bad;
  kavor::detail::band_solve(band, *ldband, *nrow, *m, rhs);
  return 0;
}

extern "C" double ddot(int count, const double* u, const double* v) {
  return kavor::detail::dot(count, u, v);
}

extern "C" void daxpy(int count, const double* alpha, const double* u,
                      double* v) {
  kavor::detail::axpy(count, *alpha, u, v);
}
