// Cholesky factorisation and solution of symmetric positive definite band
// systems (LINPACK's dpbfa/dpbsl formulation) and their vector primitives.
//
// Band storage: the upper triangle of a matrix with m super-diagonals in an
// array of ldband >= m + 1 rows, element (i, k), k - m <= i <= k, at
// band(m + 1 + i - k, k), column-major, 1-based; the diagonal is row m + 1.
#pragma once

namespace kavor::detail {

// Sum of u[i] v[i] over i = 0..count-1, accumulated from +0 in increasing i.
inline double dot(int count, const double* u, const double* v) {
  double s = 0.0;
  for (int i = 0; i < count; ++i) s = s + u[i] * v[i];
  return s;
}

// v[i] = v[i] + alpha u[i] for i = 0..count-1.
inline void axpy(int count, double alpha, const double* u, double* v) {
  for (int i = 0; i < count; ++i) v[i] = v[i] + alpha * u[i];
}

// Factor A = R'R in place; returns 0, or the first column whose pivot is not
// positive (or not a number).
int band_factor(double* band, int ldband, int nrow, int m);

// Solve A x = rhs with the factor from band_factor, rhs overwritten by x.
void band_solve(const double* band, int ldband, int nrow, int m, double* rhs);

}  // namespace kavor::detail
