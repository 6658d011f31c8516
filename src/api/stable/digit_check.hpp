// Near-tied abscissae whose last digits decide the fit: with every
// abscissa a knot and lambda small, a spline through neighbours 1e-14 apart
// can move by a thousandth of the data's spread when one of them moves by a
// unit in its last place. No arithmetic recovers an answer the data do not
// fix, so such a fit is refused rather than returned.
#pragma once

#include <span>

#include "api/design/fit_system.hpp"

namespace kavor::detail {

// Throws kavor::error, naming the neighbours and a tie_tolerance that
// merges them, where the closest neighbours (relative to their magnitude on
// [0, 1]) lie within close_spacing_limit (the grouping notes them) and moving
// one of them by one unit in the last place of its mapped abscissa moves the
// fit at fit.lambda by more than 1e-6 max|y| in a fitted value (or makes it
// fail).
void check_last_digits(std::span<const double> x, std::span<const double> y,
                       std::span<const double> w, const fit_system& system,
                       const criterion_settings& c, const group_fit& fit);

}  // namespace kavor::detail
