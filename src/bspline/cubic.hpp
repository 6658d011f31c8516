// Fast paths of the per-point work of a fit: the B-spline recurrences with
// the order fixed at compile time so the compiler can unroll them (the
// intervals come from interval_finder). Each performs the same floating
// operations in the same order as the general routines, so results are
// identical bit for bit.
#pragma once

#include "bspline/bspline_basis.hpp"
#include "bspline/interval_search.hpp"

namespace kavor::detail {

// The four cubic B-splines nonzero on interval `interval` at xv: the
// recurrence of bspline_values from order 1 (mode 1) to 4, written out on
// scalars with every operation in the same order, and the differences it
// forms returned in right/left (entries 1..3) instead of the thread's state.
inline void cubic_basis(const double* knots, double xv, int interval,
                        double* basis, double* right, double* left) {
  const double* t = knots + (interval - 1);  // t[q] = knots(interval + q)
  const double r1 = t[1] - xv, l1 = xv - t[0];
  double term = 1.0 / (r1 + l1);
  double b1 = 0.0 + r1 * term;
  double b2 = l1 * term;
  const double r2 = t[2] - xv, l2 = xv - t[-1];
  term = b1 / (r1 + l2);
  b1 = 0.0 + r1 * term;
  double saved = l2 * term;
  term = b2 / (r2 + l1);
  b2 = saved + r2 * term;
  double b3 = l1 * term;
  const double r3 = t[3] - xv, l3 = xv - t[-2];
  term = b1 / (r1 + l3);
  b1 = 0.0 + r1 * term;
  saved = l3 * term;
  term = b2 / (r2 + l2);
  b2 = saved + r2 * term;
  saved = l2 * term;
  term = b3 / (r3 + l1);
  b3 = saved + r3 * term;
  const double b4 = l1 * term;
  basis[0] = b1;
  basis[1] = b2;
  basis[2] = b3;
  basis[3] = b4;
  right[0] = r1;
  right[1] = r2;
  right[2] = r3;
  left[0] = l1;
  left[1] = l2;
  left[2] = l3;
}

// Leaves the thread's continuation state as a call of bsplvd_ for cubic
// values (one column) would have left it, from the differences of that call.
inline void store_cubic_basis_state(basis_state& state, const double* right,
                                    const double* left) {
  for (int j = 0; j < 3; ++j) {
    state.right[j] = right[j];
    state.left[j] = left[j];
  }
  state.order_reached = 4;
}

// The steps of spline_value after the interval i is known, for an order
// 2 <= k <= MaxK: gather the coefficients acting on interval i (0 for those
// outside 1..ncoef, the end knots standing in for missing ones), difference
// them deriv times and reduce by the de Boor recurrence. MaxK sizes the
// working arrays; with MaxK = k = 4 the compiler unrolls every loop.
template <int MaxK>
inline double spline_value_in(const double* knots, const double* coefs,
                              int ncoef, int k, double xv, int deriv, int i) {
  static_assert(MaxK >= 2 && MaxK <= 20);
  auto t = [knots](int q) { return knots[q - 1]; };
  const int n = ncoef;
  const int km1 = k - 1;
  double aw[MaxK];
  double dlw[MaxK];
  double drw[MaxK];
  auto a = [&aw](int j) -> double& { return aw[j - 1]; };
  auto dl = [&dlw](int j) -> double& { return dlw[j - 1]; };
  auto dr = [&drw](int j) -> double& { return drw[j - 1]; };

  int jmin = 1;
  const int s = i - k;
  if (s < 0) {
    jmin = 1 - s;
    for (int j = 1; j <= i; ++j) dl(j) = xv - t(i + 1 - j);
    for (int j = i; j <= km1; ++j) {
      a(k - j) = 0.0;
      dl(j) = dl(i);
    }
  } else {
    for (int j = 1; j <= km1; ++j) dl(j) = xv - t(i + 1 - j);
  }
  int jmax = k;
  const int r = n - i;
  if (r < 0) {
    jmax = k + r;
    for (int j = 1; j <= jmax; ++j) dr(j) = t(i + j) - xv;
    for (int j = jmax; j <= km1; ++j) {
      a(j + 1) = 0.0;
      dr(j) = dr(jmax);
    }
  } else {
    for (int j = 1; j <= km1; ++j) dr(j) = t(i + j) - xv;
  }
  for (int j = jmin; j <= jmax; ++j) a(j) = coefs[s + j - 1];

  for (int j = 1; j <= deriv; ++j) {
    const int m = k - j;
    const double f = static_cast<double>(m);
    int l = m;
    for (int q = 1; q <= m; ++q) {
      a(q) = ((a(q + 1) - a(q)) / (dl(l) + dr(q))) * f;
      l = l - 1;
    }
  }
  for (int j = deriv + 1; j <= km1; ++j) {
    const int m = k - j;
    int l = m;
    for (int q = 1; q <= m; ++q) {
      a(q) = (a(q + 1) * dl(l) + a(q) * dr(q)) / (dl(l) + dr(q));
      l = l - 1;
    }
  }
  return a(1);
}

// spline_value_in for order 4 and an interval with all four coefficients
// inside 1..ncoef (4 <= i <= ncoef), with the derivative order fixed: the
// same operations in the same order, written out on scalars so that they stay
// in registers. a1..a4 are the coefficients of B-splines i-3..i; level j of
// the differencing or the de Boor recurrence pairs a(q) with a(q+1) across
// the knot distances dl(4-j+1-q) and dr(q).
template <int D>
inline double cubic_value_interior(const double* knots, const double* coefs,
                                   double xv, int i) {
  const double* t = knots + (i - 1);  // t[q] = knots(i + q)
  const double dl1 = xv - t[0], dl2 = xv - t[-1], dl3 = xv - t[-2];
  const double dr1 = t[1] - xv, dr2 = t[2] - xv, dr3 = t[3] - xv;
  const double* c = coefs + (i - 4);
  double a1 = c[0], a2 = c[1], a3 = c[2], a4 = c[3];
  // ((a(q+1) - a(q)) / (dl + dr)) * m, and (a(q+1) dl + a(q) dr) / (dl + dr).
  auto diff = [](double hi, double lo, double l, double r, double m) {
    return ((hi - lo) / (l + r)) * m;
  };
  auto blend = [](double hi, double lo, double l, double r) {
    return (hi * l + lo * r) / (l + r);
  };
  if constexpr (D >= 1) {
    a1 = diff(a2, a1, dl3, dr1, 3.0);
    a2 = diff(a3, a2, dl2, dr2, 3.0);
    a3 = diff(a4, a3, dl1, dr3, 3.0);
  } else {
    a1 = blend(a2, a1, dl3, dr1);
    a2 = blend(a3, a2, dl2, dr2);
    a3 = blend(a4, a3, dl1, dr3);
  }
  if constexpr (D >= 2) {
    a1 = diff(a2, a1, dl2, dr1, 2.0);
    a2 = diff(a3, a2, dl1, dr2, 2.0);
  } else {
    a1 = blend(a2, a1, dl2, dr1);
    a2 = blend(a3, a2, dl1, dr2);
  }
  if constexpr (D >= 3) {
    a1 = diff(a2, a1, dl1, dr1, 1.0);
  } else {
    a1 = blend(a2, a1, dl1, dr1);
  }
  return a1;
}

// spline_value_in for order 4 and 0 <= deriv <= 3, through the straight-line
// code for the intervals with all four coefficients inside the spline.
inline double cubic_value_in(const double* knots, const double* coefs,
                             int ncoef, double xv, int deriv, int i) {
  if (i >= 4 && i <= ncoef) {
    switch (deriv) {
      case 0:
        return cubic_value_interior<0>(knots, coefs, xv, i);
      case 1:
        return cubic_value_interior<1>(knots, coefs, xv, i);
      case 2:
        return cubic_value_interior<2>(knots, coefs, xv, i);
      default:
        return cubic_value_interior<3>(knots, coefs, xv, i);
    }
  }
  return spline_value_in<4>(knots, coefs, ncoef, 4, xv, deriv, i);
}

// The knot interval in which cubic_value evaluates a spline at xv, or 0 where
// the spline is 0 (outside the knots); `finder` must search
// knots(1..ncoef + 4), ncoef >= 1. The right end of a clamped sequence
// belongs to the last interval rather than lying outside.
inline int cubic_value_interval(interval_finder& finder, const double* knots,
                                int ncoef, double xv) {
  if (xv == knots[ncoef] && knots[ncoef] == knots[ncoef + 3]) return ncoef;
  int i;
  int position;
  finder.locate(xv, i, position);
  return position == 0 ? i : 0;
}

// spline_value for order 4 with the interval found by `finder`, which must
// search knots(1..ncoef + 4).
inline double cubic_value(interval_finder& finder, const double* knots,
                          const double* coefs, int ncoef, double xv,
                          int deriv) {
  if (deriv >= 4) return 0.0;
  if (deriv < 0 || ncoef < 1) return 0.0;
  const int i = cubic_value_interval(finder, knots, ncoef, xv);
  if (i == 0) return 0.0;
  return cubic_value_in(knots, coefs, ncoef, xv, deriv, i);
}

}  // namespace kavor::detail
