// Dense reference quantities of the cubic smoothing spline, built from the
// mathematics alone: each B-spline piece on a knot interval is a polynomial in
// u = x - knots(l), obtained from the Cox-de Boor recurrence carried out on
// polynomial coefficients; second derivatives are exact derivatives of those
// polynomials; the penalty is integrated by two-point Gauss-Legendre
// quadrature, which is exact for the quadratic B_j'' B_k'' on each interval.
// Indices of knots and basis functions are 1-based, as in the C interface;
// dense matrices (dense.hpp) are 0-based.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "support/dense.hpp"

namespace kavor::test::mathref {

using poly = std::vector<double>;  // coefficients of 1, u, u^2, ...

// A row-major rows x cols matrix, zero-initialised.
struct dense_rect {
  int rows = 0, cols = 0;
  std::vector<double> a;
  dense_rect(int r, int c) : rows(r), cols(c), a(std::size_t(r) * c, 0.0) {}
  double& operator()(int i, int j) { return a[std::size_t(i) * cols + j]; }
  double operator()(int i, int j) const { return a[std::size_t(i) * cols + j]; }
};

// Knot access with a range check: the reference never needs a knot outside
// knots(1..size); reaching for one is a bug in the test.
inline double knot(const std::vector<double>& t, int i) {
  if (i < 1 || i > static_cast<int>(t.size()))
    throw std::out_of_range("reference reads a knot outside the sequence");
  return t[std::size_t(i) - 1];
}

inline poly poly_add(poly a, const poly& b) {
  if (b.size() > a.size()) a.resize(b.size(), 0.0);
  for (std::size_t i = 0; i < b.size(); ++i) a[i] += b[i];
  return a;
}

// (c0 + c1 u) p(u)
inline poly poly_mul_linear(const poly& p, double c0, double c1) {
  poly r(p.size() + 1, 0.0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    r[i] += c0 * p[i];
    r[i + 1] += c1 * p[i];
  }
  return r;
}

inline poly poly_derivative(const poly& p) {
  if (p.size() <= 1) return poly{0.0};
  poly r(p.size() - 1);
  for (std::size_t i = 1; i < p.size(); ++i) r[i - 1] = double(i) * p[i];
  return r;
}

inline double poly_eval(const poly& p, double u) {
  double s = 0.0;
  for (std::size_t i = p.size(); i-- > 0;) s = s * u + p[i];
  return s;
}

// The piece on interval l = [knots(l), knots(l + 1)) of the B-spline of order
// k numbered j, as a polynomial in u = x - knots(l). A B-spline whose support
// [knots(j), knots(j + k)] does not cover the interval is the zero polynomial
// and reads no knots, so only knots(l - k + 2 .. l + k - 1) are touched.
inline poly bspline_piece(const std::vector<double>& t, int j, int k, int l) {
  if (j > l || j + k - 1 < l) return poly{0.0};
  if (k == 1) return poly{1.0};
  const double tl = knot(t, l);
  poly result{0.0};
  // (x - t_j) / (t_{j+k-1} - t_j) B_{j,k-1}
  if (!(j + k - 2 < l)) {  // B_{j,k-1} nonzero on l
    const double den = knot(t, j + k - 1) - knot(t, j);
    if (den != 0.0)
      result =
          poly_add(result, poly_mul_linear(bspline_piece(t, j, k - 1, l),
                                           (tl - knot(t, j)) / den, 1.0 / den));
  }
  // (t_{j+k} - x) / (t_{j+k} - t_{j+1}) B_{j+1,k-1}
  if (!(j + 1 > l)) {
    const double den = knot(t, j + k) - knot(t, j + 1);
    if (den != 0.0)
      result = poly_add(
          result, poly_mul_linear(bspline_piece(t, j + 1, k - 1, l),
                                  (knot(t, j + k) - tl) / den, -1.0 / den));
  }
  return result;
}

// The interval of a point in the sense of the fit: the largest l in 1..m with
// knots(l) <= x (m = ncoef + 1), and 0 for x < knots(1) or a NaN x.
inline int interval_of(const std::vector<double>& t, int ncoef, double x) {
  int l = 0;
  for (int m = 1; m <= ncoef + 1; ++m)
    if (knot(t, m) <= x) l = m;
  return l;
}

// Value at x of cubic B-spline j following the polynomial of interval l.
inline double cubic_value(const std::vector<double>& t, int j, int l,
                          double x) {
  return poly_eval(bspline_piece(t, j, 4, l), x - knot(t, l));
}

// Dense basis matrix, n x ncoef: row i holds the cubic B-splines at x(i) on
// its interval, the right end knots(ncoef + 1) taking the last interval's
// polynomials. Rows of points outside [knots(4), knots(ncoef + 1)] are zero.
inline dense_rect basis_matrix(const std::vector<double>& t, int ncoef,
                               const std::vector<double>& x) {
  dense_rect b(static_cast<int>(x.size()), ncoef);
  for (int i = 0; i < b.rows; ++i) {
    int l = interval_of(t, ncoef, x[i]);
    if (l == ncoef + 1 && x[i] == knot(t, ncoef + 1)) l = ncoef;
    if (l < 4 || l > ncoef) continue;
    for (int j = l - 3; j <= l; ++j) b(i, j - 1) = cubic_value(t, j, l, x[i]);
  }
  return b;
}

// Second derivative on interval l of cubic B-spline j, as a polynomial in u.
inline poly cubic_second_derivative(const std::vector<double>& t, int j,
                                    int l) {
  return poly_derivative(poly_derivative(bspline_piece(t, j, 4, l)));
}

// Contribution of interval l to the penalty entry of the B-splines j and k:
// the exact integral of B_j'' B_k'' over the interval by Gauss-Legendre, and
// the part that weighting the quadratic term with `kappa` instead of 1/3
// changes, (kappa - 1/3) width change_j change_k, with change the increase of
// the (linear) second derivative over the interval.
inline double penalty_piece(const std::vector<double>& t, int j, int k, int l,
                            double kappa) {
  const double h = knot(t, l + 1) - knot(t, l);
  if (h == 0.0) return 0.0;
  const poly pj = cubic_second_derivative(t, j, l);
  const poly pk = cubic_second_derivative(t, k, l);
  const double g = 1.0 / std::sqrt(3.0);
  const double u1 = 0.5 * h * (1.0 - g), u2 = 0.5 * h * (1.0 + g);
  const double exact = 0.5 * h *
                       (poly_eval(pj, u1) * poly_eval(pk, u1) +
                        poly_eval(pj, u2) * poly_eval(pk, u2));
  const double cj = poly_eval(pj, h) - poly_eval(pj, 0.0);
  const double ck = poly_eval(pk, h) - poly_eval(pk, 0.0);
  return exact + (kappa - 1.0 / 3.0) * h * cj * ck;
}

// The dense penalty matrix Omega of the cubic basis on knots(1..ncoef + 4),
// integrated over the intervals 4..ncoef, the quadratic term weighted kappa.
inline dense_matrix penalty_matrix(const std::vector<double>& t, int ncoef,
                                   double kappa) {
  dense_matrix om(ncoef);
  for (int l = 4; l <= ncoef; ++l)
    for (int j = l - 3; j <= l; ++j)
      for (int k = l - 3; k <= l; ++k)
        om(j - 1, k - 1) += penalty_piece(t, j, k, l, kappa);
  return om;
}

// B'W B and B'W y with W = diag(w(i)^2).
inline dense_matrix weighted_gram(const dense_rect& b,
                                  const std::vector<double>& w) {
  dense_matrix g(b.cols);
  for (int i = 0; i < b.rows; ++i)
    for (int j = 0; j < b.cols; ++j)
      for (int k = 0; k < b.cols; ++k)
        g(j, k) += (w[i] * w[i]) * b(i, j) * b(i, k);
  return g;
}

inline std::vector<double> weighted_rhs(const dense_rect& b,
                                        const std::vector<double>& w,
                                        const std::vector<double>& y) {
  std::vector<double> r(b.cols, 0.0);
  for (int i = 0; i < b.rows; ++i)
    for (int j = 0; j < b.cols; ++j) r[j] += (w[i] * w[i]) * y[i] * b(i, j);
  return r;
}

// Row i of b times v.
inline double row_dot(const dense_rect& b, int i,
                      const std::vector<double>& v) {
  double s = 0.0;
  for (int j = 0; j < b.cols; ++j) s += b(i, j) * v[j];
  return s;
}

// b_i' S b_i for row i of b.
inline double row_quadratic(const dense_rect& b, int i, const dense_matrix& s) {
  double q = 0.0;
  for (int j = 0; j < b.cols; ++j)
    for (int k = 0; k < b.cols; ++k) q += b(i, j) * s(j, k) * b(i, k);
  return q;
}

// The 1-norm condition number ||M||_1 ||M^-1||_1, with M^-1 given.
inline double condition_1(const dense_matrix& m, const dense_matrix& inv) {
  auto norm1 = [](const dense_matrix& a) {
    double best = 0.0;
    for (int j = 0; j < a.n; ++j) {
      double s = 0.0;
      for (int i = 0; i < a.n; ++i) s += std::fabs(a(i, j));
      best = std::fmax(best, s);
    }
    return best;
  };
  return norm1(m) * norm1(inv);
}

}  // namespace kavor::test::mathref
