// The result object of a fit, made from the group results.
#pragma once

#include <optional>
#include <span>

#include "api/design/fit_system.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// lambda * range^3 (lambda_original) without intermediate overflow or
// underflow.
double lambda_times_cube(double lambda, double range);

// Maps group results back to the observations. Where each observation is
// its own group the fit's fitted values and leverages become the
// observations' (scaled in place), so fit is consumed; so is system, whose
// group arrays (its design's too, where it alone holds that design) are
// released or reused as soon as they are read, so that a large fit does not
// hold them beside the observations' arrays. A fit whose leverages are
// left out (fit.leverage empty: one of many at a lambda on one design) gives
// a result without them, which then takes another's
// (spline_access::adopt_leverages).
smoothing_spline make_spline(std::span<const double> x,
                             std::span<const double> y,
                             std::span<const double> w, fit_system&& system,
                             const criterion_settings& c, group_fit&& fit,
                             bool searched, std::optional<double> sigma,
                             x_units units);

}  // namespace kavor::detail
