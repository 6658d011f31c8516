// The two halves of fit(), for the entry points that fit many responses on
// one design: the normal equations of a data set, and the fit on them.
#pragma once

#include <span>

#include "api/design/fit_system.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// The grouped data, knots and normal equations of (x, y, w), with every
// check that needs them (the data and options already validated).
fit_system prepare_system(std::span<const double> x, std::span<const double> y,
                          std::span<const double> w, const fit_options& o);
// The fit of fit(x, y, w, options) on its normal equations `system`: lambda
// given or searched, the accurate fit there and its result object.
smoothing_spline fit_prepared(std::span<const double> x,
                              std::span<const double> y,
                              std::span<const double> w,
                              const fit_system& system,
                              const fit_options& options);

}  // namespace kavor::detail
