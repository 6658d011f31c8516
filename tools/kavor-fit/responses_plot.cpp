// The quantiles of the curves are those of the finite values at each point,
// interpolated linearly between order statistics.
#include "responses_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "grid.hpp"
#include "svg_curves.hpp"

namespace kavor::cli {

namespace {

// The q-quantile of the sorted values v (NaN for none).
double quantile(const std::vector<double>& v, double q) {
  // The test for no values comes first because v.size() - 1 is unsigned and would wrap round to a
  // huge position.
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  // The position is fractional: for 11 values and q = 0.25, at is 2.5 and i is 2, so the result
  // lies halfway between v[2] and v[3].
  const double at = q * double(v.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(at));
  // At the top position there is no right neighbour to interpolate towards: q = 1, or a single
  // value, where at is 0 whatever q is. Without this, v[i + 1] would read past the end.
  if (i + 1 >= v.size()) return v.back();
  return v[i] + (at - double(i)) * (v[i + 1] - v[i]);
}

}  // namespace

std::string responses_plot(const std::string& title, const axis_names& names,
                           const std::vector<fitted_series>& series,
                           bool band) {
  // Pointers into series, so that no spline is copied; of a failed series only the key is kept,
  // for the note at the end.
  std::vector<const fitted_series*> fitted;
  std::vector<std::string> failed;
  for (const fitted_series& s : series)
    (s.ok() ? void(fitted.push_back(&s)) : void(failed.push_back(s.key)));
  curves_input p;
  p.title = "kavor-fit: " + title;
  p.x_label = names.x.substr(0, 60);
  // The y columns' names, joined, or their count when that is too long.
  p.y_label = names.y.size() <= 60 ? names.y
                                   : fmt::format("{} responses", series.size());
  // Everything below starts from fitted[0], so without a fit the figure is rendered with its title
  // and axis labels alone.
  if (fitted.empty()) return render_curves_svg(p);
  // fit_by_key hands one set of options to every series, so the unit of the first stands for all.
  // The factor is the number of seconds in one unit of x: 86400 for days, 1 for seconds.
  const smoothing_spline& first = *fitted[0]->spline;
  if (first.units() != x_units::number)
    p.x_time_unit = first.units() == x_units::days ? 86400.0 : 1.0;
  // The curves share one grid over the union of the fits' ranges. Fits over [0, 5] and [2, 9] are
  // both evaluated from 0 to 9, hence also beyond their own data.
  double lo = first.x_min(), hi = first.x_max();
  double df_lo = first.df(), df_hi = df_lo;
  for (const fitted_series* s : fitted) {
    lo = std::min(lo, s->spline->x_min());
    hi = std::max(hi, s->spline->x_max());
    df_lo = std::min(df_lo, s->spline->df());
    df_hi = std::max(df_hi, s->spline->df());
  }
  p.subtitle = fmt::format("{} responses, {} observations each, df {:.4g}",
                           fitted.size(), fitted[0]->x.size(), df_lo);
  // The upper df is added only when it differs, so equal fits read "df 5" rather than "df 5 to 5".
  if (df_hi != df_lo) p.subtitle += fmt::format(" to {:.4g}", df_hi);
  constexpr std::size_t samples = 400;
  for (std::size_t k = 0; k < samples; ++k)
    p.curve_x.push_back(grid_point(lo, hi, k, samples));

  if (fitted.size() <= max_curves) {
    for (const fitted_series* s : fitted)
      p.lines.push_back({fmt::format("{} (df {:.3g})", s->key, s->spline->df()),
                         s->spline->evaluate(p.curve_x), s->x, s->y});
  } else {
    // at[k] gathers the values of the curves at grid point k. Values that are not finite are left
    // out, since NaN would break the ordering std::sort relies on; a point where none remains gets
    // NaN from quantile.
    std::vector<std::vector<double>> at(samples);
    for (const fitted_series* s : fitted) {
      const std::vector<double> v = s->spline->evaluate(p.curve_x);
      for (std::size_t k = 0; k < samples; ++k)
        if (std::isfinite(v[k])) at[k].push_back(v[k]);
    }
    for (std::vector<double>& v : at) {
      // quantile expects sorted input, and one sort serves all three calls.
      std::sort(v.begin(), v.end());
      p.low.push_back(quantile(v, 0.1));
      p.middle.push_back(quantile(v, 0.5));
      p.high.push_back(quantile(v, 0.9));
    }
    p.middle_label = fmt::format("median of {} curves", fitted.size());
    p.range_label = "10 % to 90 % of the curves";
    p.notes.push_back(
        fmt::format("{} responses: the median and 10-90 % range of their "
                    "curves at each x; observations not drawn",
                    fitted.size()));
  }
  if (!failed.empty()) {
    std::string listed;
    // At most five names are listed: seven failures give five names and ", ...", while the count
    // in the note is still 7.
    for (std::size_t j = 0; j < failed.size() && j < 5; ++j)
      listed += (j ? ", " : "") + failed[j];
    if (failed.size() > 5) listed += ", ...";
    p.notes.push_back(fmt::format(
        "{} not fitted: {}",
        failed.size() == 1 ? std::string("1 response")
                           : fmt::format("{} responses", failed.size()),
        listed));
  }
  if (band)
    p.notes.push_back(
        "bands not drawn for several responses (--output and the evaluation "
        "hold them)");
  return render_curves_svg(p);
}

}  // namespace kavor::cli
