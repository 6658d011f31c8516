// The warnings a fit that succeeded can carry: findings about the fit that
// the caller should see, made once the fit is final.
#pragma once

#include <vector>

#include "api/design/fit_system.hpp"
#include "api/search/criterion.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// The warnings of a fit with df on `system`, its lambda chosen by
// `c` (searched) or given.
std::vector<kavor::warning> fit_warnings(const fit_system& system,
                                         const criterion_settings& c, double df,
                                         bool searched);

}  // namespace kavor::detail
