// Fits the API vouches for: the checks every returned fit passes, the
// choice between the normal equations and the stable route, and the default
// search.
#pragma once

#include <string>
#include <vector>

#include "api/design/fit_system.hpp"

namespace kavor::detail {

// The weighted least-squares line through the groups: its residual sum of
// squares and the total sum of squares about the weighted mean response.
struct line_fit {
  double rss = 0.0, syy = 0.0, sum_wyy = 0.0;
};
const line_fit& least_squares_line(const fit_system& system);

// What makes a fit impossible, or "" when it is possible: every leverage in
// [0, 1], 2 <= df <= min(groups, ncoef), and a residual sum of squares no
// larger than the least-squares line's, each within rounding. The exact
// minimiser satisfies all three, so a violation means lost accuracy. On
// success leverages within rounding of [0, 1] are moved onto it.
std::string implausibility(const fit_system& system, group_fit& fit);

// An estimate of the 1-norm condition number of B'WB + lambda Omega as the
// fit at one lambda assembles it (+inf when it cannot be factored).
// Up to this condition number the normal equations are accurate enough to
// fit on.
inline constexpr double normal_condition_limit = 1e8;

double normal_condition(const fit_system& system, double lambda);
// Whether the banded normal equations at lambda are accurate enough to fit
// on (their condition number estimate is at most normal_condition_limit).
bool normal_equations_accurate(const fit_system& system, double lambda);

// The fit at lambda >= 0 that the API returns: the fit on the banded normal
// equations (the core's bits) where their condition number lets it be
// accurate and the result is possible, otherwise the stable route. Throws
// kavor::error when neither gives a possible fit, or for lambda 0 when the
// least-squares spline is not unique. Its criterion is c's (for REML formed
// from the fit's factor, reml.hpp).
group_fit fit_accurately(const fit_system& system, const criterion_settings& c,
                         double lambda);

// The largest df a fit on this system can reach, min(groups, ncoef); a df
// target must lie strictly between 2 and it.
double reachable_df(const fit_system& system);
void validate_df_target(const fit_options& options, const fit_system& system);

}  // namespace kavor::detail
