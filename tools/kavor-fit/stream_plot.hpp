// The SVG figure of a streamed fit: the binned scatter built while reading
// (the cells that hold data, as the plot draws large data sets), the fitted
// curve and band, and the criterion against spar from the accumulated sums.
#pragma once

#include <optional>
#include <string>

#include "fit_plot.hpp"
#include "stream_fit.hpp"

namespace kavor::cli {

std::string stream_plot(const std::string& title, const axis_names& names,
                        const streamed_data& data, const fit_options& options,
                        const smoothing_spline& s,
                        std::optional<double> band_level);

}  // namespace kavor::cli
