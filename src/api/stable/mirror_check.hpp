// Near-tied abscissae: mapping x onto [0, 1] rounds each mapped abscissa to
// a unit of 2^-53, so neighbours 1e-15 of the range apart near the top keep
// few digits of their spacing, and where the fit depends on that spacing
// (every abscissa a knot, a small lambda) it is the fit of other data. The
// same data mirrored, x -> -x, put those neighbours near 0, where their
// spacing keeps its digits (and the others near 1): where the two fits
// agree the rounding did not matter.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "api/design/fit_system.hpp"

namespace kavor::detail {

// Above this relative rounding of a mapped spacing the fit is checked
// against the mirrored data.
inline constexpr double spacing_rounding_limit = 1e-8;

// Whether some knot interval of `system` is narrower than
// knot_interval_limit on [0, 1]. Only there do near-tied abscissae make a
// fit depend on digits that mapping x onto [0, 1] rounds away: a spacing
// enters the fit through the basis on its knot interval, and inside a wider
// one an abscissa's rounding moves its basis values by a unit of 2^-53 over
// the interval's width, as any abscissa's does. Both near-tie checks run
// only where this holds (a mapped spacing that rounds by 1e-8 relative is
// below 2.3e-8, which the limit covers with room).
bool has_narrow_knot_interval(const fit_system& system);
inline constexpr double knot_interval_limit = 1e-7;

// The refusal of a fit at `lambda` (or at every lambda, where it has none)
// that near-tied abscissae a < b (their spacing `fraction` of the range)
// make inaccurate, for the reason `why`: names the pair and a tie_tolerance
// that merges them.
[[noreturn]] void refuse_near_tie(std::optional<double> lambda, double a,
                                  double b, double fraction,
                                  const std::string& why);

// Throws kavor::error, naming the near-tied abscissae and the tie_tolerance
// that merges them, where a mapped spacing rounds by more than
// spacing_rounding_limit and the fit at fit.lambda of the mirrored data
// differs from `fit` by more than 1e-6 max|y| in a fitted value (or cannot
// be made).
void check_against_mirror(std::span<const double> x, std::span<const double> y,
                          std::span<const double> w, const fit_system& system,
                          const criterion_settings& c, const group_fit& fit);

// The refusal check_against_mirror gives every fit on the system whatever
// its lambda, where the mirrored data cannot be grouped or set up as these
// are: made before a search, it spares the search.
void check_mirror_can_be_made(std::span<const double> x,
                              std::span<const double> y,
                              std::span<const double> w,
                              const fit_system& system);

}  // namespace kavor::detail
