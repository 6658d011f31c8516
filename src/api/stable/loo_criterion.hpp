// CV on a fit whose leverages come near 1: (y - fitted) / (1 - h) is then a
// quotient of two numbers near their rounding, and the leave-one-out
// residuals are taken from both sides of those groups instead.
#pragma once

#include "api/design/fit_system.hpp"

namespace kavor::detail {

// For a CV fit (any other criterion is left as it is) with a group whose
// leverage lies within cv_leverage_margin of 1, recomputes the criterion
// with the leave-one-out residuals of those groups from both sides of them
// (two_sided_leverage.hpp); the fitted values and leverages are kept. A fit
// without such a group is not touched.
void correct_cv_near_one(const fit_system& system, const criterion_settings& c,
                         group_fit& fit);

}  // namespace kavor::detail
