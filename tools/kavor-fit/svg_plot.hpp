// A two-panel SVG figure of a fit: the data with the fitted curve, and the
// selection criterion against spar with the chosen point marked.
#pragma once

#include <string>
#include <vector>

namespace kavor::cli {

struct plot_input {
  std::string title;                     // e.g. the data file
  std::string subtitle;                  // e.g. lambda, df, criterion
  std::vector<double> x, y;              // observations
  std::vector<double> curve_x, curve_y;  // the fitted curve, sampled
  std::string criterion_name;            // "GCV", "CV", "df criterion"
  std::vector<double> spar, value;       // criterion curve, finite values
  double chosen_spar = 0.0, chosen_value = 0.0;
};

// The complete SVG document.
std::string render_svg(const plot_input& p);

}  // namespace kavor::cli
