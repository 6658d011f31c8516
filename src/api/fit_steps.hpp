// The two steps of fit() that other fits repeat: the set-up of a data set
// and the fit on it as the options ask (defined in fit.cpp).
#pragma once

#include <span>

#include "api/design/fit_system.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// The grouped data, knots and normal equations of a fit, with every check
// that needs them.
fit_system prepare(std::span<const double> x, std::span<const double> y,
                   std::span<const double> w, const fit_options& options);

// The fit on a set-up system at the options' lambda or spar, or searched
// by their criterion and search method. Not yet checked (check_fit).
group_fit fit_on(const fit_system& system, const criterion_settings& c,
                 const fit_options& options);

}  // namespace kavor::detail
