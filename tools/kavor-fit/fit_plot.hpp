// The SVG figure of a fit: what kavor-fit --plot writes.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "kavor/smoothing_spline.hpp"
#include "svg_plot.hpp"

namespace kavor::cli {

// The data with the fitted curve at a fixed number of points, and the
// selection criterion at 60 spar values over [0, 1.5] (widened to hold the
// chosen spar) with the chosen one marked; with a band level the pointwise
// interval of the curve is shaded beneath it. title names the data (after
// "kavor-fit: "); the axes of the data are labelled with the names of the x
// and y columns (cut to 60 bytes).
struct axis_names {
  std::string x = "x", y = "y";
};
std::string fit_plot(const std::string& title, const axis_names& names,
                     std::span<const double> x, std::span<const double> y,
                     std::span<const double> w, const fit_options& options,
                     const smoothing_spline& s,
                     std::optional<double> band_level);

// What the figure of a fit holds besides the data and the criterion's
// values: title, axis labels, subtitle (`observations` first, e.g. "120
// observations"), the curve at 400 points and its band, the criterion's
// name, the chosen spar and value, and the spar values of the criterion
// panel (p.spar; p.value left for the caller).
plot_input fit_figure(const std::string& title, const axis_names& names,
                      const std::string& observations,
                      const smoothing_spline& s,
                      std::optional<double> band_level);

}  // namespace kavor::cli
