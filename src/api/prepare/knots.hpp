// The knot sequence of a fit.
#pragma once

#include <span>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// The clamped knot sequence on the mapped group abscissae.
std::vector<double> choose_knots(std::span<const double> xs,
                                 const fit_options& options);

}  // namespace kavor::detail
