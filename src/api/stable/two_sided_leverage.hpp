// Leverages of the stable route that stay accurate where the inverse of the
// whole system cancels: a group of very large weight at a small lambda has
// leverage 1 - 1e-29, say, and r'(R'R)^-1 r formed from the full factor can
// come out as 2, or as 2e4.
//
// Write M = M_i + r r' for the group's row r = w^1/2 (B-spline values, 1, x)
// in the coordinates of the stable route and M_i the normal matrix of every
// other row (data and penalty). Then h = r'M^-1 r = q / (1 + q) with
// q = r'M_i^-1 r >= 0, so h lies in [0, 1] by construction and 1 - h =
// 1 / (1 + q) loses nothing as h nears 1.
//
// q needs M_i only on the six unknowns r touches (the group's four
// B-splines, the line). Taken in order of abscissa, the rows before the
// group touch those and unknowns to their left, the rows after it those and
// unknowns to their right; eliminating the unknowns of one side alone is
// what a Givens sweep from that side does, so the information on the six
// unknowns is the sum of what a sweep from the left and a sweep from the
// right hold when they reach the group: the factor rows not yet complete,
// six each. One small QR of those twelve rows gives q as a sum of squares.
#pragma once

#include <span>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/stable/stable_fit.hpp"

namespace kavor::detail {

// Replaces leverage[i] for every group i in `groups` (increasing) by
// q / (1 + q) from both sweeps at lambda, and returns 1 - leverage[i] as
// 1 / (1 + q) for each of them, in the same order. With loo_residuals, also
// each group's weighted leave-one-out residual w^1/2 (y - the fit without
// the group, there), which equals w^1/2 (y - fitted) / (1 - h) but is formed
// from neither: where h is within rounding of 1 both of those are rounding.
// `extended`: the rows formed and swept in wide_real
// (extended_precision.hpp); `extended_ends`: only the first and last group's
// leave-one-out residuals so (the prediction of an end group from the
// others extrapolates along what only the penalty rows determine, which the
// rounding of the data rows in double can move by orders of magnitude where
// leverages near 1). Either costs some fifty sweeps in double. With
// `coefficients` (and at least one group listed), also the coefficients
// that the two sweeps' factors give, as sweep_coefficients would from
// either side: a fit that wants both spares two sweeps.
struct swept_coefficients {
  std::vector<double> from_left, from_right;
};
std::vector<double> two_sided_leverages(
    const fit_system& s, const stable_system& st, double lambda,
    std::span<const int> groups, std::span<double> leverage,
    std::vector<double>* loo_residuals = nullptr, bool extended = false,
    bool extended_ends = false, swept_coefficients* coefficients = nullptr);

// The coefficients of the fit at lambda from one sweep over the rows (from
// the left as stable_solve takes them, or from the right: the same problem
// with other rounding). `extended`: the rows formed and rotated in
// wide_real (extended_precision.hpp), the retry where double precision
// leaves the fit to its rounding. Empty when the system is singular.
struct sweep_options {
  bool from_right = true;
  bool extended = false;
};
std::vector<double> sweep_coefficients(const fit_system& s,
                                       const stable_system& st, double lambda,
                                       const sweep_options& options);

}  // namespace kavor::detail
