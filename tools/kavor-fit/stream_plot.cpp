#include "stream_plot.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

#include "svg_plot.hpp"

namespace kavor::cli {

std::string stream_plot(const std::string& title, const axis_names& names,
                        const streamed_data& data, const fit_options& options,
                        const smoothing_spline& s,
                        std::optional<double> band_level) {
  plot_input p = fit_figure(
      title, names,
      fmt::format("{} observations (streamed)", data.sums.observations()), s,
      band_level);
  std::vector<double> cell_x, cell_y;
  data.scatter->centres(cell_x, cell_y);
  p.x = cell_x;
  p.y = cell_y;
  p.binned = data.scatter->count();
  // The criterion at each spar is that of the accumulated fit there (a fit
  // that fails at a spar leaves its point out); for a df target, the
  // searched criterion's (GCV unless --criterion says).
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
  for (double spar : p.spar) p.value.push_back(value_at(spar));
  if (criterion_matches_target(s.selection()))
    p.chosen_value = value_at(s.spar());
  return render_svg(p);
}

}  // namespace kavor::cli
