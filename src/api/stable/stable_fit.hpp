// The numerically stable route of a fit: a banded QR (Givens) factorisation
// of the stacked least-squares problem
//
//     minimise || [ W^1/2 B         ] c  -  [ W^1/2 y ] ||^2
//              || [ lambda^1/2 P    ]       [ 0       ] ||
//
// where P'P = Omega is the roughness penalty written as a sum of squares, two
// rows per knot interval. On an interval of width h the penalty of the
// assembled normal equations is h (S^2 + S D + 0.333 D^2), S and D the
// second derivative at the left end and its change over the interval, which
// is h ((S + D/2)^2 + (0.333 - 0.25) D^2): the rows are sqrt(h) s''(midpoint)
// and sqrt(h (0.333 - 0.25)) D.
//
// Forming B'WB + lambda Omega squares the condition number of this problem,
// and its rounding does not keep the penalty's null space (the straight
// lines) exact; for every abscissa a knot or a large lambda that loses all
// digits. Orthogonal rotations of the stacked rows lose digits only with the
// condition number itself, and rows of very different size (weights over
// many decades, a huge lambda) are handled row by row.
#pragma once

#include <vector>

#include "api/design/fit_system.hpp"
#include "api/stable/stable_system.hpp"

namespace kavor::detail {

// One solve at lambda >= 0 on the stacked problem.
struct stable_solution {
  bool ok = false;  // false: the system is singular (lambda 0, too few data)
  bordered_factor factor;
  std::vector<double> coefs;  // B-spline coefficients c
  double rss = 0.0;  // weighted residual sum of squares over the groups
};
stable_solution stable_solve(const stable_system& s, double lambda);
// The trace of the smoother, tr((R'R)^-1 X'WX), in O(ncoef); *magnitude,
// where given, the sum of the absolute values of its terms, which bounds
// what rounding cancelled in it.
// It reads B'WB from the design and the rest from s, so it serves any design
// whose data rows s holds reduced.
double stable_trace(const design& system, const stable_system& s,
                    const bordered_factor& factor, double* magnitude = nullptr);

// The part of (R'R)^-1 that leverages, the trace and standard errors read,
// for a factor R of the stacked problem.
inverse_form inverse_of(const bordered_factor& factor);

// Where 1 - h falls below this, a group's term of the CV criterion is its
// leave-one-out residual from both sides of it (two_sided_leverage.hpp):
// (y - fitted) / (1 - h) from the fit is then a quotient of two numbers near
// their rounding (log-spaced abscissae at a small lambda, leverages
// 1 - 1e-20). On the normal equations, whose leverages carry up to about
// 1e8 eps of rounding, from 1 - h = 1e-3; on the stable route from 1e-6, or
// where the rounding of h exceeds 1e-9 of 1 - h.
inline constexpr double cv_leverage_margin = 1e-3;
inline constexpr double stable_cv_leverage_margin = 1e-6;

// The fit at lambda by the stable route: coefficients, fitted values,
// leverages and criterion as the fit at one lambda computes them. status is
// nonzero when the system is singular. The leverages come from the inverse
// of the factor, or from both sides of each group (two_sided_leverage.hpp)
// where that form would cancel; `every_leverage_two_sided` takes every one
// from both sides, which costs a small QR per group but does not depend on
// the inverse, whose entries lose accuracy where the B-splines are nearly
// dependent. `extended` (with every_leverage_two_sided) forms the
// coefficients and leverages in wide_real (extended_precision.hpp), and
// right_coefficients, where given, the coefficients of the sweep from the
// right in wide_real (sweep_coefficients). `solved`: stable_solve(s, lambda)
// where the caller has made it (taken over).
group_fit stable_fit_at(const fit_system& system, const stable_system& s,
                        const criterion_settings& c, double lambda,
                        bool every_leverage_two_sided = false,
                        bool extended = false,
                        std::vector<double>* right_coefficients = nullptr,
                        stable_solution* solved = nullptr);

}  // namespace kavor::detail
