#include "bspline/bspline_basis.hpp"

#include <climits>

#include "kavor.h"

namespace kavor::detail {

basis_state& thread_basis_state() {
  static thread_local basis_state state;
  return state;
}

void bspline_values(basis_state& state, const double* knots, int order_to,
                    int mode, double xv, int interval, double* basis) {
  // 1-based views of the arrays.
  auto t = [knots](int i) { return knots[i - 1]; };
  auto right = [&state](int j) -> double& { return state.right[j - 1]; };
  auto left = [&state](int j) -> double& { return state.left[j - 1]; };
  auto b = [basis](int i) -> double& { return basis[i - 1]; };

  if (mode != 2) {
    state.order_reached = 1;
    b(1) = 1.0;
    if (state.order_reached >= order_to) return;
  }
  do {
    const int j = state.order_reached;
    if (j >= max_basis_order) return;  // the difference lists are full
    right(j) = t(interval + j) - xv;
    left(j) = xv - t(interval + 1 - j);
    double saved = 0.0;
    for (int i = 1; i <= j; ++i) {
      const double term = b(i) / (right(i) + left(j + 1 - i));
      b(i) = saved + right(i) * term;
      saved = left(j + 1 - i) * term;
    }
    b(j + 1) = saved;
    state.order_reached = j + 1;
  } while (state.order_reached < order_to);
}

void bspline_derivatives(basis_state& state, const double* knots, int order,
                         double xv, int interval, double* coefwork,
                         double* derivs, int nderiv) {
  if (order < 1 || order > max_basis_order) return;
  auto t = [knots](int i) { return knots[i - 1]; };
  // derivs(r, c) and coefwork(r, c), leading dimension `order`, 1-based.
  auto d = [derivs, order](int r, int c) -> double& {
    return derivs[(c - 1) * order + (r - 1)];
  };
  auto a = [coefwork, order](int r, int c) -> double& {
    return coefwork[(c - 1) * order + (r - 1)];
  };

  int ncols = nderiv < order ? nderiv : order;
  if (ncols <= 1) ncols = 1;
  bspline_values(state, knots, order + 1 - ncols, 1, xv, interval, derivs);
  if (ncols == 1) return;

  // Keep the values of the lower orders as the order is raised: column c
  // receives those of order order + 1 - c in rows c..order.
  int c = ncols;
  for (int pass = 1; pass <= ncols - 1; ++pass) {
    for (int r = c; r <= order; ++r) d(r, c) = d(r - c + 1, 1);
    c = c - 1;
    bspline_values(state, knots, order + 1 - c, 2, xv, interval, derivs);
  }

  // Unit B-spline coefficients; entries above the diagonal stay zero.
  for (int col = 1; col <= order; ++col) {
    for (int r = (col - 1 > 1 ? col - 1 : 1); r <= order; ++r) a(r, col) = 0.0;
    a(col, col) = 1.0;
  }

  for (int m = 2; m <= ncols; ++m) {
    // Difference the coefficients once more: column col then holds those of
    // the (m - 1)-th derivative of B-spline col in terms of order p.
    const int p = order + 1 - m;
    const double fp = static_cast<double>(p);
    int il = interval;
    int r = order;
    for (int k = 1; k <= p; ++k) {
      const double factor = fp / (t(il + p) - t(il));
      for (int col = 1; col <= r; ++col)
        a(r, col) = (a(r, col) - a(r - 1, col)) * factor;
      il = il - 1;
      r = r - 1;
    }
    // Combine with the lower-order values kept in column m.
    for (int i = 1; i <= order; ++i) {
      double sum = 0.0;
      for (int rr = (i > m ? i : m); rr <= order; ++rr)
        sum = a(rr, i) * d(rr, m) + sum;
      d(i, m) = sum;
    }
  }
}

}  // namespace kavor::detail

namespace {

using kavor::detail::max_basis_order;

// Raising the order to J reads knots(interval - J + 2 .. interval + J - 1)
// (nothing for J = 1). The start of that range can be checked: it must not
// lie before knots(1), and its end must be an index an int can hold. Where
// the knots end is the caller's to ensure: the routines are not told.
bool interval_fits_order(int interval, int order) {
  if (order <= 1) return true;
  return interval >= order - 1 && interval <= INT_MAX - (order - 1);
}

}  // namespace

extern "C" int bsplvb_(const double* knots, const int* order_to,
                       const int* mode, const double* xv, const int* interval,
                       double* basis) {
  kavor::detail::basis_state& state = kavor::detail::thread_basis_state();
  // The order this call would reach.
  const int want = *order_to < max_basis_order ? *order_to : max_basis_order;
  int reach;
  if (*mode != 2)
    reach = want > 1 ? want : 1;
  else if (state.order_reached >= max_basis_order)
    reach = state.order_reached;  // nothing left to raise
  else
    reach = want > state.order_reached ? want : state.order_reached + 1;
  // An interval whose knots would lie before knots(1): nothing read or
  // written, the thread's state kept (interval is the 5th argument).
  if (!interval_fits_order(*interval, reach)) return -5;
  kavor::detail::bspline_values(state, knots, *order_to, *mode, *xv, *interval,
                                basis);
  return 0;
}

extern "C" int bsplvd_(const double* knots, const int* order, const double* xv,
                       const int* interval, double* coefwork, double* derivs,
                       const int* nderiv) {
  // An order the difference lists cannot hold, or an interval whose knots
  // would lie before knots(1): nothing read or written.
  if (*order < 1 || *order > max_basis_order) return -2;
  if (!interval_fits_order(*interval, *order)) return -4;
  kavor::detail::bspline_derivatives(kavor::detail::thread_basis_state(), knots,
                                     *order, *xv, *interval, coefwork, derivs,
                                     *nderiv);
  return 0;
}
