#include "stream_plot.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

#include "grid.hpp"
#include "svg_plot.hpp"

namespace kavor::cli {

std::string stream_plot(const std::string& title, const axis_names& names,
                        const streamed_data& data, const fit_options& options,
                        const smoothing_spline& s,
                        std::optional<double> band_level) {
  plot_input p;
  p.title = "kavor-fit: " + title;
  p.x_label = names.x.substr(0, 60);
  p.y_label = names.y.substr(0, 60);
  p.subtitle = fmt::format(
      "{} observations (streamed), {} knots, lambda {:.4g}, spar {:.4g}, df "
      "{:.4g}, {} {:.4g}",
      data.sums.observations(), s.knot_count(), s.lambda(), s.spar(), s.df(),
      kavor::criterion_label(s.selection()), s.criterion_value());
  std::vector<double> cell_x, cell_y;
  data.scatter->centres(cell_x, cell_y);
  p.x = cell_x;
  p.y = cell_y;
  p.binned = data.scatter->count();
  constexpr std::size_t samples = 400;
  for (std::size_t k = 0; k < samples; ++k)
    p.curve_x.push_back(grid_point(s.x_min(), s.x_max(), k, samples));
  p.curve_y = s.evaluate(p.curve_x);
  if (band_level) {
    smoothing_spline::band b = s.confidence_band(p.curve_x, *band_level);
    p.band_lower = std::move(b.lower);
    p.band_upper = std::move(b.upper);
    p.band_label = fmt::format("{:.4g}% pointwise band", 100 * *band_level);
  }
  // The criterion at each spar is that of the accumulated fit there (a fit
  // that fails at a spar leaves its point out); for a df target, the
  // searched criterion's (GCV unless --criterion says).
  double lo = 0.0, hi = 1.5;
  if (std::isfinite(s.spar())) {
    lo = std::min(lo, s.spar());
    hi = std::max(hi, s.spar());
  }
  fit_options at = options;
  at.knots = knot_placement::automatic;
  at.knot_count = 0;
  at.knot_positions.clear();
  at.tie_tolerance.reset();
  at.lambda.reset();
  at.df.reset();
  if (!criterion_matches_target(s.selection())) at.selection = s.selection();
  p.criterion_name = kavor::criterion_label(at.selection);
  const auto value_at = [&](double spar) {
    at.spar = spar;
    try {
      return data.sums.fit(at).criterion_value();
    } catch (const kavor::error&) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  };
  constexpr std::size_t spar_count = 60;
  for (std::size_t k = 0; k < spar_count; ++k) {
    const double spar = grid_point(lo, hi, k, spar_count);
    p.spar.push_back(spar);
    p.value.push_back(value_at(spar));
  }
  p.chosen_spar = s.spar();
  p.chosen_value = criterion_matches_target(s.selection())
                       ? value_at(s.spar())
                       : s.criterion_value();
  return render_svg(p);
}

}  // namespace kavor::cli
