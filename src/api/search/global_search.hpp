// The default search of lambda (search_method::global).
#pragma once

#include "api/design/fit_system.hpp"

namespace kavor::detail {

// The default search: the global minimum of the criterion over the smoothing
// exponent, on a range that reaches from near interpolation (or the
// least-squares spline) to near the straight line; for a df target, the
// lambda at which df meets it. Ends with fit_accurately at the lambda found.
group_fit search_lambda_global(const fit_system& system,
                               const criterion_settings& c);

}  // namespace kavor::detail
