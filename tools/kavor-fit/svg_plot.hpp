// A two-panel SVG figure of a fit: the data with the fitted curve (and,
// optionally, a shaded band around it), and the selection criterion against
// spar with the chosen point marked.
//
// The document is well-formed XML with finite coordinates for any input:
// text that is not UTF-8 has its stray bytes replaced by U+FFFD, values that
// are not finite are left out and counted in a note on their panel, and
// above raster_threshold observations the data are drawn as the cells of a
// 2-pixel raster that hold at least one observation (stated in the plot), so
// that the size is bounded whatever the number of observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavor::cli {

struct plot_input {
  std::string title;                         // e.g. the data file
  std::string x_label = "x", y_label = "y";  // the data's axes
  std::string subtitle;                      // e.g. lambda, df, criterion
  std::span<const double> x, y;              // observations
  // Nonzero: x and y are the centres of the cells of a finer raster that
  // hold data, standing for this many observations (always drawn as cells).
  std::uint64_t binned = 0;
  // Seconds per unit of x when x counts time since 1970-01-01T00:00:00 UTC
  // (1 or 86400), the x axis then labelled with dates; 0 for numbers.
  double x_time_unit = 0.0;
  // Observations drawn apart as outliers (crosses; a robust fit's weight-0
  // observations), with their legend entry; empty: none.
  std::span<const double> outlier_x, outlier_y;
  std::string outlier_label;
  std::vector<double> curve_x, curve_y;  // the fitted curve, sampled
  // A band at curve_x (both empty: none), shaded beneath the curve, and its
  // legend entry.
  std::vector<double> band_lower, band_upper;
  std::string band_label;
  std::string criterion_name;       // "GCV", "CV", "df match"
  std::vector<double> spar, value;  // criterion curve
  double chosen_spar = 0.0, chosen_value = 0.0;
};

inline constexpr std::size_t raster_threshold = 4000;

// The complete SVG document.
std::string render_svg(const plot_input& p);

// Text for XML character data and attribute values: markup characters as
// entities, control characters other than tab dropped, bytes that are not
// UTF-8 (and U+FFFE, U+FFFF) as U+FFFD.
std::string xml_text(const std::string& s);

}  // namespace kavor::cli
