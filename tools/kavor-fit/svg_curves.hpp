// A one-panel SVG figure of several fitted curves on one x: each curve in a
// colour of its own with its observations and a legend entry, or, for more
// curves than colours, a summary curve inside a shaded range.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kavor::cli {

// Curves drawn one by one: at most this many.
inline constexpr std::size_t max_curves = 10;

struct curve_line {
  std::string label;                     // its legend entry
  std::vector<double> y;                 // at curves_input::curve_x
  std::span<const double> obs_x, obs_y;  // its observations
};

struct curves_input {
  std::string title, subtitle;
  std::string x_label = "x", y_label = "y";
  double x_time_unit = 0.0;  // as plot_input's
  std::vector<double> curve_x;
  // Each drawn in its colour (at most max_curves); or, with none, the
  // summary: a curve within a shaded range, each with its legend entry.
  std::vector<curve_line> lines;
  std::vector<double> middle, low, high;
  std::string middle_label, range_label;
  std::vector<std::string> notes;  // shown in the panel
};

// The complete SVG document. The legend entries are the <g
// class="legend-entry"> elements; observations are circles, one per finite
// observation, while there are at most raster_threshold of them in all
// (above, they are not drawn and a note says so).
std::string render_curves_svg(const curves_input& in);

}  // namespace kavor::cli
