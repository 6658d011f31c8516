// Evaluation of a spline in B-spline form (de Boor's algorithm).
#pragma once

namespace kavor::detail {

// The working arrays of the evaluation hold 20 entries.
inline constexpr int max_spline_order = 20;

// The deriv-th derivative at xv of sum coefs(j) B(j), B(j) of order `order` on
// knots(1..ncoef + order). 0 outside the support, for deriv >= order, and for
// arguments the working arrays cannot hold (deriv < 0, order outside 1..20,
// ncoef < 1, ncoef + order beyond the int range).
double spline_value(const double* knots, const double* coefs, int ncoef,
                    int order, double xv, int deriv);

}  // namespace kavor::detail
