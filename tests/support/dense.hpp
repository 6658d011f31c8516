// Dense linear algebra written independently of the library, for reference
// values in the tests: row-major square matrices, Gaussian elimination with
// partial pivoting, and the inverse.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kavor::test {

struct dense_matrix {
  int n = 0;
  std::vector<double> a;  // row-major
  explicit dense_matrix(int order) : n(order), a(std::size_t(order) * order) {}
  double& operator()(int i, int j) { return a[std::size_t(i) * n + j]; }
  double operator()(int i, int j) const { return a[std::size_t(i) * n + j]; }
};

// Solve M x = b by Gaussian elimination with partial pivoting (0-based).
inline std::vector<double> dense_solve(dense_matrix m, std::vector<double> b) {
  const int n = m.n;
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(m(i, k)) > std::fabs(m(p, k))) p = i;
    if (m(p, k) == 0.0) throw std::runtime_error("singular matrix");
    if (p != k) {
      for (int j = 0; j < n; ++j) std::swap(m(k, j), m(p, j));
      std::swap(b[k], b[p]);
    }
    for (int i = k + 1; i < n; ++i) {
      const double f = m(i, k) / m(k, k);
      for (int j = k; j < n; ++j) m(i, j) -= f * m(k, j);
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    long double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= (long double)m(i, j) * x[j];
    x[i] = double(s / m(i, i));
  }
  return x;
}

// The inverse, column by column.
inline dense_matrix dense_inverse(const dense_matrix& m) {
  dense_matrix inv(m.n);
  for (int j = 0; j < m.n; ++j) {
    std::vector<double> e(m.n, 0.0);
    e[j] = 1.0;
    const std::vector<double> col = dense_solve(m, e);
    for (int i = 0; i < m.n; ++i) inv(i, j) = col[i];
  }
  return inv;
}

// The Cholesky factor of a symmetric positive definite matrix: upper
// triangular R with positive diagonal and M = R'R, column by column (0-based).
inline dense_matrix dense_cholesky(const dense_matrix& m) {
  const int n = m.n;
  dense_matrix r(n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      long double s = m(i, j);
      for (int l = 0; l < i; ++l) s -= (long double)r(l, i) * r(l, j);
      r(i, j) = double(s / r(i, i));
    }
    long double d = m(j, j);
    for (int l = 0; l < j; ++l) d -= (long double)r(l, j) * r(l, j);
    if (!(d > 0)) throw std::runtime_error("matrix not positive definite");
    r(j, j) = double(std::sqrt(d));
  }
  return r;
}

}  // namespace kavor::test
