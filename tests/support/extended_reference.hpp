// The exact minimiser of the penalised least-squares problem of a fit, dense
// and in a real type wider than double (long double, or __float128 where
// the compiler has it), written from the mathematics:
//
//   minimise  sum_i w_i (y_i - s(x_i))^2 + lambda c' Omega c,   s = sum c_j
//   B_j,
//
// Omega the penalty as the library assembles it: on each knot interval of
// width h the integral of s''^2 with the quadratic term of the exact formula
// weighted by 0.333 instead of 1/3, h (S^2 + S D + 0.333 D^2), S the second
// derivative at the left end and D its change over the interval.
//
// Straight lines carry no penalty, and rounding in Omega would not keep that
// exact; the solve therefore writes c = N a + (0, 0, b), N = [1, t*] with
// t*_j = (t_{j+1} + t_{j+2} + t_{j+3}) / 3, so that B N a = a_1 + a_2 x
// exactly and the penalty is b' Omega_22 b on the coefficients 3 .. m alone.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace kavor::test::extended {

// 113-bit significands where the compiler has them, else long double.
#if defined(__SIZEOF_FLOAT128__)
using widest = __float128;
#else
using widest = long double;
#endif

// The B-splines of order k on interval `iv` (0-based: [t[iv], t[iv + 1]]),
// evaluated as the polynomial pieces of that interval at x (so at the right
// end the limit from inside): Cox-de Boor from the indicator of iv.
template <class real>
std::vector<real> pieces(const std::vector<real>& t, int iv, real x, int k) {
  const int m = static_cast<int>(t.size());
  std::vector<real> b(std::size_t(m), real(0));
  b[std::size_t(iv)] = real(1);
  for (int order = 2; order <= k; ++order) {
    std::vector<real> nb(std::size_t(m), real(0));
    for (int j = 0; j + order < m; ++j) {
      real v = real(0);
      const real d1 = t[std::size_t(j + order - 1)] - t[std::size_t(j)];
      const real d2 = t[std::size_t(j + order)] - t[std::size_t(j + 1)];
      if (d1 > real(0)) v += (x - t[std::size_t(j)]) / d1 * b[std::size_t(j)];
      if (d2 > real(0))
        v += (t[std::size_t(j + order)] - x) / d2 * b[std::size_t(j + 1)];
      nb[std::size_t(j)] = v;
    }
    b = nb;
  }
  return b;
}

// Second derivatives of the cubic B-splines from the order-2 pieces:
// B_{j,4}'' = 3 (B'_{j,3} / (t_{j+3} - t_j) - B'_{j+1,3} / (t_{j+4} -
// t_{j+1})), B'_{j,3} = 2 (B_{j,2} / (t_{j+2} - t_j) - B_{j+1,2} / (t_{j+3} -
// t_{j+1})).
template <class real>
std::vector<real> second_derivatives(const std::vector<real>& t, int iv, real x,
                                     int ncoef) {
  const std::vector<real> b2 = pieces<real>(t, iv, x, 2);
  auto q = [](real a, real d) { return d > real(0) ? a / d : real(0); };
  std::vector<real> d3(static_cast<std::size_t>(ncoef + 1), real(0));
  std::vector<real> out(static_cast<std::size_t>(ncoef));
  for (int j = 0; j <= ncoef && j + 3 < static_cast<int>(t.size()); ++j)
    d3[std::size_t(j)] =
        real(2) *
        (q(b2[std::size_t(j)], t[std::size_t(j + 2)] - t[std::size_t(j)]) -
         q(b2[std::size_t(j + 1)],
           t[std::size_t(j + 3)] - t[std::size_t(j + 1)]));
  for (int j = 0; j < ncoef; ++j)
    out[std::size_t(j)] =
        real(3) *
        (q(d3[std::size_t(j)], t[std::size_t(j + 3)] - t[std::size_t(j)]) -
         q(d3[std::size_t(j + 1)],
           t[std::size_t(j + 4)] - t[std::size_t(j + 1)]));
  return out;
}

// The interval (0-based) whose polynomial pieces hold v: the last one holds
// the right end.
template <class real>
int interval_of(const std::vector<real>& t, int m, real v) {
  int iv = 3;
  while (iv + 1 < m && t[std::size_t(iv + 1)] <= v) ++iv;
  return iv;
}

// The penalty Omega (m x m, row-major) as the library assembles it: on each
// interval of width h, h (S_j S_k + (D_j S_k + D_k S_j) / 2 + 0.333 D_j D_k),
// S the second derivatives at the left end and D their change.
// f(h, s, e) for each knot interval of positive width h among the m
// coefficients: s and e the second derivatives of the B-splines at its
// ends, from the polynomial pieces of that interval.
template <class real, class F>
void for_each_interval(const std::vector<real>& t, int m, F f) {
  for (int iv = 3; iv < m; ++iv) {
    const real h = t[std::size_t(iv + 1)] - t[std::size_t(iv)];
    if (!(h > real(0))) continue;
    f(h, second_derivatives<real>(t, iv, t[std::size_t(iv)], m),
      second_derivatives<real>(t, iv, t[std::size_t(iv + 1)], m));
  }
}

template <class real>
std::vector<real> penalty_matrix(const std::vector<real>& t, int m) {
  std::vector<real> pen(std::size_t(m) * m, real(0));
  const real quad = static_cast<real>(0.333);
  for_each_interval<real>(
      t, m,
      [&](real h, const std::vector<real>& s, const std::vector<real>& e) {
        for (int j = 0; j < m; ++j)
          for (int k = 0; k < m; ++k) {
            const real dj = e[std::size_t(j)] - s[std::size_t(j)];
            const real dk = e[std::size_t(k)] - s[std::size_t(k)];
            pen[std::size_t(j) * m + k] +=
                h *
                (s[std::size_t(j)] * s[std::size_t(k)] +
                 (dj * s[std::size_t(k)] + dk * s[std::size_t(j)]) / real(2) +
                 quad * dj * dk);
          }
      });
  return pen;
}

struct solution {
  std::vector<double> fitted, leverage;
  double df = 0.0;
};

// LDL' factorisation of a dense symmetric positive definite matrix
// (row-major, lower triangle overwritten): no square roots, so any real type
// with + - * / serves.
template <class T>
void ldl_factor(std::vector<T>& a, int n) {
  for (int j = 0; j < n; ++j) {
    T d = a[std::size_t(j) * n + j];
    for (int k = 0; k < j; ++k)
      d -= a[std::size_t(j) * n + k] * a[std::size_t(j) * n + k] *
           a[std::size_t(k) * n + k];
    if (!(d > 0)) throw std::runtime_error("reference system not definite");
    a[std::size_t(j) * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      T v = a[std::size_t(i) * n + j];
      for (int k = 0; k < j; ++k)
        v -= a[std::size_t(i) * n + k] * a[std::size_t(j) * n + k] *
             a[std::size_t(k) * n + k];
      a[std::size_t(i) * n + j] = v / d;
    }
  }
}

template <class T>
std::vector<T> ldl_solve(const std::vector<T>& a, int n, std::vector<T> b) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < i; ++k)
      b[std::size_t(i)] -= a[std::size_t(i) * n + k] * b[std::size_t(k)];
  for (int i = 0; i < n; ++i)
    b[std::size_t(i)] = b[std::size_t(i)] / a[std::size_t(i) * n + i];
  for (int i = n - 1; i >= 0; --i)
    for (int k = i + 1; k < n; ++k)
      b[std::size_t(i)] -= a[std::size_t(k) * n + i] * b[std::size_t(k)];
  return b;
}

// The design in the coordinates (a_1, a_2, b): rows [1, x_i, B_3(x_i) ..]
// on the m B-splines of the knots t.
template <class real>
std::vector<std::vector<real>> line_coordinate_rows(
    const std::vector<real>& t, int m, const std::vector<double>& x) {
  std::vector<std::vector<real>> rows(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const real xi = x[i];
    const std::vector<real> b = pieces<real>(t, interval_of(t, m, xi), xi, 4);
    std::vector<real>& r = rows[i];
    r.assign(std::size_t(m), real(0));
    r[0] = real(1);
    r[1] = xi;
    for (int j = 2; j < m; ++j) r[std::size_t(j)] = b[std::size_t(j)];
  }
  return rows;
}

// The fit at lambda of (x, y, w) (x in [0, 1], distinct, sorted) on the
// clamped knot sequence `knots` (ncoef + 4 entries). With lambda = 0 the
// least-squares spline (the system must then be definite).
template <class real>
solution fit(const std::vector<double>& knots, const std::vector<double>& x,
             const std::vector<double>& y, const std::vector<double>& w,
             double lambda) {
  const int nk = static_cast<int>(knots.size());
  const int m = nk - 4;
  const int n = static_cast<int>(x.size());
  std::vector<real> t;
  for (double v : knots) t.push_back(real(v));

  // Omega restricted to coefficients 3 .. m (0-based 2 .. m - 1).
  const int nb = m - 2;
  const std::vector<real> omega = penalty_matrix<real>(t, m);
  std::vector<real> pen(std::size_t(nb) * nb);
  for (int j = 0; j < nb; ++j)
    for (int k = 0; k < nb; ++k)
      pen[std::size_t(j) * nb + k] = omega[std::size_t(j + 2) * m + (k + 2)];

  const std::vector<std::vector<real>> rows = line_coordinate_rows(t, m, x);
  std::vector<real> k(std::size_t(m) * m, real(0)),
      rhs(std::size_t(m), real(0));
  for (int i = 0; i < n; ++i) {
    const real wi = w[std::size_t(i)];
    const std::vector<real>& r = rows[std::size_t(i)];
    for (int a = 0; a < m; ++a) {
      rhs[std::size_t(a)] += wi * r[std::size_t(a)] * real(y[std::size_t(i)]);
      for (int b = 0; b < m; ++b)
        k[std::size_t(a) * m + b] += wi * r[std::size_t(a)] * r[std::size_t(b)];
    }
  }
  for (int a = 0; a < nb; ++a)
    for (int b = 0; b < nb; ++b)
      k[std::size_t(a + 2) * m + (b + 2)] +=
          real(lambda) * pen[std::size_t(a) * nb + b];

  ldl_factor(k, m);
  const std::vector<real> theta = ldl_solve(k, m, rhs);
  solution out;
  real df = real(0);
  for (int i = 0; i < n; ++i) {
    const std::vector<real>& r = rows[std::size_t(i)];
    real f = real(0);
    for (int a = 0; a < m; ++a) f += r[std::size_t(a)] * theta[std::size_t(a)];
    const std::vector<real> z = ldl_solve(k, m, r);
    real q = real(0);
    for (int a = 0; a < m; ++a) q += r[std::size_t(a)] * z[std::size_t(a)];
    const real h = real(w[std::size_t(i)]) * q;
    out.fitted.push_back(static_cast<double>(f));
    out.leverage.push_back(static_cast<double>(h));
    df += h;
  }
  out.df = static_cast<double>(df);
  return out;
}

}  // namespace kavor::test::extended

namespace kavor::test::extended {

// The first derivatives of the cubic B-splines on interval iv at x:
// B_{j,4}' = 3 (B_{j,3} / (t_{j+3} - t_j) - B_{j+1,3} / (t_{j+4} - t_{j+1})).
template <class real>
std::vector<real> first_derivatives(const std::vector<real>& t, int iv, real x,
                                    int ncoef) {
  const std::vector<real> b3 = pieces<real>(t, iv, x, 3);
  auto q = [](real a, real d) { return d > real(0) ? a / d : real(0); };
  std::vector<real> out(static_cast<std::size_t>(ncoef));
  for (int j = 0; j < ncoef; ++j)
    out[std::size_t(j)] =
        real(3) *
        (q(b3[std::size_t(j)], t[std::size_t(j + 3)] - t[std::size_t(j)]) -
         q(b3[std::size_t(j + 1)],
           t[std::size_t(j + 4)] - t[std::size_t(j + 1)]));
  return out;
}

// b' A^-1 b for A = B'WB + lambda Omega in the B-spline coefficients
// (dense, no split: for moderate lambda) and b the values (deriv 0), first
// or second derivatives (1, 2) of the B-splines at each t in [0, 1]; with a
// step, the values plus step times the first derivatives (the tangent line
// at t, step further on).
template <class real>
std::vector<double> posterior_forms(const std::vector<double>& knots,
                                    const std::vector<double>& x,
                                    const std::vector<double>& w, double lambda,
                                    const std::vector<double>& at, int deriv,
                                    double step = 0.0) {
  const int m = static_cast<int>(knots.size()) - 4;
  std::vector<real> t;
  for (double v : knots) t.push_back(real(v));
  std::vector<real> a(std::size_t(m) * m, real(0));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const real xi = real(x[i]);
    const std::vector<real> b = pieces<real>(t, interval_of(t, m, xi), xi, 4);
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < m; ++k)
        a[std::size_t(j) * m + k] +=
            real(w[i]) * b[std::size_t(j)] * b[std::size_t(k)];
  }
  const std::vector<real> omega = penalty_matrix<real>(t, m);
  for (std::size_t q = 0; q < a.size(); ++q) a[q] += real(lambda) * omega[q];
  ldl_factor(a, m);
  std::vector<double> out;
  for (double v : at) {
    const real tv = real(v);
    const int iv = interval_of(t, m, tv);
    std::vector<real> b = deriv == 0   ? pieces<real>(t, iv, tv, 4)
                          : deriv == 1 ? first_derivatives<real>(t, iv, tv, m)
                                       : second_derivatives<real>(t, iv, tv, m);
    b.resize(std::size_t(m));
    if (step != 0.0) {
      const std::vector<real> d1 = first_derivatives<real>(t, iv, tv, m);
      for (int j = 0; j < m; ++j)
        b[std::size_t(j)] += real(step) * d1[std::size_t(j)];
    }
    const std::vector<real> z = ldl_solve(a, m, b);
    real q = real(0);
    for (int j = 0; j < m; ++j) q += b[std::size_t(j)] * z[std::size_t(j)];
    out.push_back(static_cast<double>(q));
  }
  return out;
}

// sqrt in any real type: Newton's iteration from the double root.
template <class real>
real square_root(real v) {
  if (!(v > real(0))) return real(0);
  real r = static_cast<real>(std::sqrt(static_cast<double>(v)));
  for (int k = 0; k < 4; ++k) r = (r + v / r) / real(2);
  return r;
}

// The same minimiser by a dense Givens QR of the stacked least-squares
// problem [W^1/2 B; lambda^1/2 P] c ~ [W^1/2 y; 0], P'P = Omega written as
// two rows per interval, h ((S + D/2)^2 + (0.333 - 1/4) D^2). Orthogonal
// transformations are exact up to rounding row by row, so weights over any
// number of decades keep their accuracy; the leverages are the squared
// norms of the rows of the orthogonal factor, accurate to rounding whatever
// the condition of the problem.
template <class real>
solution qr_solve(const std::vector<double>& knots,
                  const std::vector<double>& x, const std::vector<double>& y,
                  const std::vector<double>& w, double lambda, bool leverages) {
  const int m = static_cast<int>(knots.size()) - 4;
  const int n = static_cast<int>(x.size());
  std::vector<real> t;
  for (double v : knots) t.push_back(real(v));
  std::vector<std::vector<real>> a;  // m coefficients, then the response
  for (int i = 0; i < n; ++i) {
    const real xi = x[std::size_t(i)];
    const real rw = square_root(real(w[std::size_t(i)]));
    const std::vector<real> b = pieces<real>(t, interval_of(t, m, xi), xi, 4);
    std::vector<real> r(std::size_t(m) + 1, real(0));
    for (int j = 0; j < m; ++j) r[std::size_t(j)] = rw * b[std::size_t(j)];
    r[std::size_t(m)] = rw * real(y[std::size_t(i)]);
    a.push_back(r);
  }
  const real quad = static_cast<real>(0.333) - real(0.25);
  const real root_l = square_root(real(lambda));
  if (lambda > 0.0)
    for_each_interval<real>(
        t, m,
        [&](real h, const std::vector<real>& s, const std::vector<real>& e) {
          std::vector<real> mid(std::size_t(m) + 1, real(0)), change = mid;
          for (int j = 0; j < m; ++j) {
            const real d = e[std::size_t(j)] - s[std::size_t(j)];
            mid[std::size_t(j)] =
                root_l * square_root(h) * (s[std::size_t(j)] + d / real(2));
            change[std::size_t(j)] = root_l * square_root(h * quad) * d;
          }
          a.push_back(mid);
          a.push_back(change);
        });
  const int rows = static_cast<int>(a.size());
  // g accumulates the rotations: g a = [R; 0], so Q = g'.
  // Without leverages g is not formed (its rows are the cost of the solve).
  const int grows = leverages ? rows : 0;
  std::vector<std::vector<real>> g(
      std::size_t(grows), std::vector<real>(std::size_t(grows), real(0)));
  for (int i = 0; i < grows; ++i) g[std::size_t(i)][std::size_t(i)] = real(1);
  for (int j = 0; j < m; ++j)
    for (int i = j + 1; i < rows; ++i) {
      const real p = a[std::size_t(j)][std::size_t(j)],
                 q = a[std::size_t(i)][std::size_t(j)];
      if (q == real(0)) continue;
      const real rho = square_root(p * p + q * q);
      const real c = p / rho, sn = q / rho;
      auto turn = [&](std::vector<real>& top, std::vector<real>& low) {
        for (std::size_t k = 0; k < top.size(); ++k) {
          const real u = top[k], v = low[k];
          top[k] = c * u + sn * v;
          low[k] = c * v - sn * u;
        }
      };
      turn(a[std::size_t(j)], a[std::size_t(i)]);
      if (leverages) turn(g[std::size_t(j)], g[std::size_t(i)]);
    }
  std::vector<real> c(std::size_t(m), real(0));
  for (int j = m - 1; j >= 0; --j) {
    real v = a[std::size_t(j)][std::size_t(m)];
    for (int k = j + 1; k < m; ++k)
      v -= a[std::size_t(j)][std::size_t(k)] * c[std::size_t(k)];
    if (a[std::size_t(j)][std::size_t(j)] == real(0))
      throw std::runtime_error("reference system singular");
    c[std::size_t(j)] = v / a[std::size_t(j)][std::size_t(j)];
  }
  solution out;
  real df = real(0);
  for (int i = 0; i < n; ++i) {
    const real xi = x[std::size_t(i)];
    const std::vector<real> b = pieces<real>(t, interval_of(t, m, xi), xi, 4);
    real f = real(0), h = real(0);
    for (int j = 0; j < m; ++j) {
      f += b[std::size_t(j)] * c[std::size_t(j)];
      if (leverages)
        h += g[std::size_t(j)][std::size_t(i)] *
             g[std::size_t(j)][std::size_t(i)];
    }
    out.fitted.push_back(static_cast<double>(f));
    out.leverage.push_back(static_cast<double>(h));
    df += h;
  }
  out.df = static_cast<double>(df);
  return out;
}

template <class real>
solution qr_fit(const std::vector<double>& knots, const std::vector<double>& x,
                const std::vector<double>& y, const std::vector<double>& w,
                double lambda) {
  return qr_solve<real>(knots, x, y, w, lambda, true);
}
// The fitted values alone (leverages 0): much cheaper.
template <class real>
solution qr_fitted(const std::vector<double>& knots,
                   const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<double>& w, double lambda) {
  return qr_solve<real>(knots, x, y, w, lambda, false);
}

}  // namespace kavor::test::extended
