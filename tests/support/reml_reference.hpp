// The restricted (marginal) likelihood criterion of a smoothing spline,
// dense and in a real type wider than double, in two independent forms:
//
// The coefficient form, over the p B-spline coefficients, A = B'WB +
// lambda Omega, c = A^-1 B'W y, m the observations of positive weight:
//
//   (m - 2) log sigma2 + log det A - (p - 2) log lambda,
//   sigma2 = (RSS + lambda c' Omega c) / (m - 2),
//
// and the textbook form over the observations (Reinsch form, unit weights),
// with the smoother S = B A^-1 B':
//
//   (m - 2) log(y'(I - S) y / (m - 2)) - log det+(I - S),
//
// det+ the product of the nonzero eigenvalues (I - S has the straight lines
// as its null space). The two differ by a constant that depends on the
// design alone, so differences between lambdas agree.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "support/extended_reference.hpp"

namespace kavor::test::extended {

// log of a positive value of any real type, to double accuracy: the values
// whose logs are summed here are pivots, each accurate in the wide type.
template <class real>
double log_of(real v) {
  if (!(v > real(0))) throw std::runtime_error("log of a non-positive value");
  return static_cast<double>(std::log(static_cast<long double>(v)));
}

struct reml_value {
  double criterion = 0.0;
  double sigma2 = 0.0;     // (RSS + lambda c' Omega c) / (m - 2)
  double log_det = 0.0;    // log det(B'WB + lambda Omega)
  double penalised = 0.0;  // RSS + lambda c' Omega c
};

// The B-spline values of every observation, row i the p values at x_i.
template <class real>
std::vector<std::vector<real>> basis_rows(const std::vector<real>& t, int p,
                                          const std::vector<double>& x) {
  std::vector<std::vector<real>> rows;
  for (double v : x) {
    const real xi = real(v);
    std::vector<real> b = pieces<real>(t, interval_of(t, p, xi), xi, 4);
    b.resize(std::size_t(p));
    rows.push_back(b);
  }
  return rows;
}

// The coefficient form on observations (x in [0, 1], in any order, ties
// allowed) with weights w >= 0 on the clamped knot sequence `knots`.
template <class real>
reml_value reml(const std::vector<double>& knots, const std::vector<double>& x,
                const std::vector<double>& y, const std::vector<double>& w,
                double lambda) {
  const int p = static_cast<int>(knots.size()) - 4;
  std::vector<real> t;
  for (double v : knots) t.push_back(real(v));
  const auto rows = basis_rows<real>(t, p, x);
  const std::vector<real> omega = penalty_matrix<real>(t, p);
  std::vector<real> a(std::size_t(p) * p, real(0)),
      rhs(std::size_t(p), real(0));
  real ywy = real(0);
  int m = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const real wi = real(w[i]), yi = real(y[i]);
    m += w[i] > 0.0;
    ywy += wi * yi * yi;
    for (int j = 0; j < p; ++j) {
      rhs[std::size_t(j)] += wi * rows[i][std::size_t(j)] * yi;
      for (int k = 0; k < p; ++k)
        a[std::size_t(j) * p + k] +=
            wi * rows[i][std::size_t(j)] * rows[i][std::size_t(k)];
    }
  }
  for (std::size_t q = 0; q < a.size(); ++q) a[q] += real(lambda) * omega[q];
  ldl_factor(a, p);
  const std::vector<real> c = ldl_solve(a, p, rhs);
  // y'Wy - c'B'Wy = RSS + lambda c' Omega c, since A c = B'W y.
  real penalised = ywy;
  for (int j = 0; j < p; ++j)
    penalised -= c[std::size_t(j)] * rhs[std::size_t(j)];
  reml_value r;
  for (int j = 0; j < p; ++j) r.log_det += log_of(a[std::size_t(j) * p + j]);
  r.penalised = static_cast<double>(penalised);
  r.sigma2 = static_cast<double>(penalised / real(m - 2));
  r.criterion = (m - 2) * log_of(penalised / real(m - 2)) + r.log_det -
                (p - 2) * std::log(lambda);
  return r;
}

// The Reinsch form for unit weights: S formed densely, det+(I - S) as
// det(I - S + X X') / det(X'X) with X = [1, x] spanning its null space.
template <class real>
double reinsch_reml(const std::vector<double>& knots,
                    const std::vector<double>& x, const std::vector<double>& y,
                    double lambda) {
  const int p = static_cast<int>(knots.size()) - 4;
  const int n = static_cast<int>(x.size());
  std::vector<real> t;
  for (double v : knots) t.push_back(real(v));
  const auto rows = basis_rows<real>(t, p, x);
  std::vector<real> a = penalty_matrix<real>(t, p);
  for (real& v : a) v *= real(lambda);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j)
      for (int k = 0; k < p; ++k)
        a[std::size_t(j) * p + k] += rows[std::size_t(i)][std::size_t(j)] *
                                     rows[std::size_t(i)][std::size_t(k)];
  ldl_factor(a, p);
  // M = I - S + X X', S(i, k) = b_i' A^-1 b_k.
  std::vector<real> mm(std::size_t(n) * n, real(0));
  for (int k = 0; k < n; ++k) {
    const std::vector<real> z = ldl_solve(a, p, rows[std::size_t(k)]);
    for (int i = 0; i < n; ++i) {
      real s = real(0);
      for (int j = 0; j < p; ++j)
        s += rows[std::size_t(i)][std::size_t(j)] * z[std::size_t(j)];
      const real xi = real(x[std::size_t(i)]), xk = real(x[std::size_t(k)]);
      mm[std::size_t(i) * n + k] =
          (i == k ? real(1) : real(0)) - s + real(1) + xi * xk;
    }
  }
  // y'(I - S) y = y'M y - (X'y)'(X'y).
  real ymy = real(0), sy = real(0), sxy = real(0), sx = real(0), sxx = real(0);
  for (int i = 0; i < n; ++i) {
    const real yi = real(y[std::size_t(i)]), xi = real(x[std::size_t(i)]);
    for (int k = 0; k < n; ++k)
      ymy += yi * mm[std::size_t(i) * n + k] * real(y[std::size_t(k)]);
    sy += yi;
    sxy += xi * yi;
    sx += xi;
    sxx += xi * xi;
  }
  const real quadratic = ymy - sy * sy - sxy * sxy;
  ldl_factor(mm, n);
  double log_det = 0.0;
  for (int i = 0; i < n; ++i) log_det += log_of(mm[std::size_t(i) * n + i]);
  log_det -= log_of(real(n) * sxx - sx * sx);
  return (n - 2) * log_of(quadratic / real(n - 2)) - log_det;
}

}  // namespace kavor::test::extended
