// The knot sequence of a fit.
#pragma once

#include <span>
#include <vector>

#include "api/prepare/grouping.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// The clamped knot sequence on the mapped group abscissae.
std::vector<double> choose_knots(std::span<const double> xs,
                                 const fit_options& options);

// The knots of a fit on the grouped data: options.knot_positions mapped to
// [0, 1] with both ends, or else choose_knots. Throws kavor::error for a
// position outside the data range or fewer than 4 knots.
std::vector<double> place_knots(const grouped_data& data,
                                const fit_options& options);

}  // namespace kavor::detail
