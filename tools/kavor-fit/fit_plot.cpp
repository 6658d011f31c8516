// Samples of the fit and of the criterion for svg_plot.
#include "fit_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "grid.hpp"
#include "svg_plot.hpp"

namespace kavor::cli {

// Computes the curve, the optional band and the spar grid from the finished fit alone, so it needs
// no observations. p.spar leaves here as the list of spar values to try; fit_plot passes it to
// criterion_curve and fills p.value from the result.
plot_input fit_figure(const std::string& title, const axis_names& names,
                      const std::string& observations,
                      const smoothing_spline& s,
                      std::optional<double> band_level) {
  plot_input p;
  p.title = "kavor-fit: " + title;
  p.x_label = names.x.substr(0, 60);
  p.y_label = names.y.substr(0, 60);
  p.subtitle = fmt::format(
      "{}, {} knots, lambda {:.4g}, spar {:.4g}, df {:.4g}, {} {:.4g}",
      observations, s.knot_count(), s.lambda(), s.spar(), s.df(),
      kavor::criterion_label(s.selection()), s.criterion_value());
  // The number of seconds in one unit of x: 86400 for days, 1 for seconds. With plain numbers the
  // field keeps its default.
  if (s.units() != x_units::number)
    p.x_time_unit = s.units() == x_units::days ? 86400.0 : 1.0;
  constexpr std::size_t samples = 400;
  for (std::size_t k = 0; k < samples; ++k) {
    const double t = grid_point(s.x_min(), s.x_max(), k, samples);
    p.curve_x.push_back(t);
  }
  p.curve_y = s.evaluate(p.curve_x);
  if (band_level) {
    // The band is taken at the same abscissas as the curve, so the entries of curve_x, curve_y and
    // both limits match by index.
    smoothing_spline::band b = s.confidence_band(p.curve_x, *band_level);
    p.band_lower = std::move(b.lower);
    p.band_upper = std::move(b.upper);
    p.band_label = fmt::format("{:.4g}% pointwise band", 100 * *band_level);
  }
  p.criterion_name = kavor::criterion_label(s.selection());
  double lo = 0.0, hi = 1.5;
  // A spar of 1.8 widens the range to [0, 1.8]; one that is not finite is ignored, as grid_point
  // needs finite ends.
  if (std::isfinite(s.spar())) {
    lo = std::min(lo, s.spar());
    hi = std::max(hi, s.spar());
  }
  constexpr std::size_t spar_count = 60;
  for (std::size_t k = 0; k < spar_count; ++k)
    p.spar.push_back(grid_point(lo, hi, k, spar_count));
  p.chosen_spar = s.spar();
  p.chosen_value = s.criterion_value();
  return p;
}

std::string fit_plot(const std::string& title, const axis_names& names,
                     std::span<const double> x, std::span<const double> y,
                     std::span<const double> w, const fit_options& options,
                     const smoothing_spline& s,
                     std::optional<double> band_level) {
  plot_input p = fit_figure(
      title, names, fmt::format("{} observations", x.size()), s, band_level);
  p.x = x;
  p.y = y;
  // A robust fit's observations of weight 0 are drawn apart, as outliers;
  // the criterion panel shows the criterion of the final weighted data.
  std::vector<double> kept_x, kept_y, out_x, out_y, final_w;
  const std::span<const double> rw = s.robust_weights();
  if (!rw.empty()) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double wi = w.empty() ? 1.0 : w[i];
      // The given weight times the robustness weight: 2 and 0.25 make 0.5. An empty w counts as 1
      // throughout.
      final_w.push_back(wi * rw[i]);
      // A point whose given weight is already 0 was not rejected by the robust fit, so it stays
      // with the kept ones.
      const bool outlier = rw[i] == 0.0 && wi > 0.0;
      (outlier ? out_x : kept_x).push_back(x[i]);
      (outlier ? out_y : kept_y).push_back(y[i]);
    }
    if (!out_x.empty()) {
      p.x = kept_x;
      p.y = kept_y;
      p.outlier_x = out_x;
      p.outlier_y = out_y;
      p.outlier_label = fmt::format("{} outliers (weight 0)", out_x.size());
    }
  }
  // The robustness weights are already multiplied into final_w, so the curve is computed without
  // robust reweighting, which would otherwise come on top of them.
  fit_options curve_options = options;
  curve_options.robust = robustness::none;
  curve_options.robust_constant.reset();
  // w now views final_w, which must stay alive and unchanged until criterion_curve returns.
  if (!rw.empty()) w = final_w;
  if (!criterion_matches_target(s.selection()))
    curve_options.selection = s.selection();
  // The fast search's O(knots) trials (GCV and the df match): a full fit at
  // every spar would cost the panel sixty fits of all the observations.
  curve_options.search = search_method::fast;
  const std::vector<criterion_point> curve =
      criterion_curve(x, y, w, curve_options, p.spar);
  // Refilled from the returned points, so that spar and value pair up by index whatever
  // criterion_curve returns.
  p.spar.clear();
  for (const auto& c : curve) {
    p.spar.push_back(c.spar);
    p.value.push_back(c.value);
  }
  return render_svg(p);
}

}  // namespace kavor::cli
