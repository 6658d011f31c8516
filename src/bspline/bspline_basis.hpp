// Values and derivatives of the B-splines that are nonzero on one knot
// interval (Cox-de Boor recurrence, de Boor's bsplvb/bsplvd formulation).
#pragma once

namespace kavor::detail {

// The highest order the recurrence can reach: the difference lists hold 20
// entries, and raising from order j to j + 1 sets entry j.
inline constexpr int max_basis_order = 21;

// Continuation state of the order-raising recurrence, one per thread.
// right[j - 1] = knots(interval + j) - xv and left[j - 1] = xv -
// knots(interval + 1 - j), each set by the step that raised order j to j + 1.
struct basis_state {
  int order_reached = 1;
  double right[max_basis_order - 1] = {};
  double left[max_basis_order - 1] = {};
};

basis_state& thread_basis_state();

// Raise basis(1..J) by the recurrence; mode 2 continues from `state`, any
// other mode starts from order 1. Stops at max_basis_order.
void bspline_values(basis_state& state, const double* knots, int order_to,
                    int mode, double xv, int interval, double* basis);

// Values (column 1 of derivs) and derivatives (columns 2..ncols) of the order
// B-splines numbered interval - order + 1 .. interval; leading dimension of
// derivs and coefwork is `order`.
void bspline_derivatives(basis_state& state, const double* knots, int order,
                         double xv, int interval, double* coefwork,
                         double* derivs, int nderiv);

}  // namespace kavor::detail
