// Outlier-resistant fits: iteratively reweighted smoothing splines.
//
// Start from the ordinary fit. Each step standardises the residual of every
// observation of positive weight by its leverage and by a robust scale,
//
//   v_i = r_i sqrt(w_i) / sqrt(1 - h_i)      (the residual's standard
//                                             deviation is sigma times
//                                             sqrt((1 - h_i) / w_i))
//   s   = max(1.4826 MAD(v), 1e-10 max|y-b|) (1.4826 MAD estimates sigma
//                                             at normal errors)
//   u_i = v_i / s,
//
// turns u_i into a robustness weight rw_i in [0, 1] (Huber: min(1, c/|u|);
// Tukey's bisquare: (1 - (u/c)^2)^2 inside |u| < c, 0 outside) and refits
// with the weights w_i rw_i. The weights replace, never compound: each step
// starts from the caller's w. lambda is chosen again by the same criterion
// and search on the reweighted data, or kept at the first fit's when the
// caller fixed it through lambda, spar or df (a GCV search uses the fast
// search until the fit settles, then the caller's search again). The loop
// ends when no fitted value of an observation of positive weight moves by
// 1e-8 max|y - b| or more (converged), or after robust_max_steps refits;
// b is the offset the fit takes from responses of one sign (0 otherwise),
// so that the loop, like the fit, treats y + b as it treats y.
//
// The grouping of tied abscissae and the knots are formed once, by the
// first fit: a step keeps its groups, their abscissae, the mapping to
// [0, 1], the offset and scaling of the responses and the knot sequence,
// and only forms each group's summed weight and weighted mean response
// again under the new weights (in canonical order, as the grouping does).
// A group whose weights are all 0 leaves the fit; its observations then get
// the curve's value and leverage 0, as observations of weight 0 do. Every
// step's fit is checked as an ordinary fit is (fit_accurately, check_fit);
// the first also against the mirrored data, as fit() checks it.
//
// The floor on s: where the fit reproduces more than half of the data up to
// rounding (constant data: the MAD is then 0 or a rounding error) the
// rounding residuals would otherwise be standardised into arbitrary
// weights; below 1e-10 max|y - b| they stay near weight 1. All-zero responses
// (s = 0) have nothing to reweight: the ordinary fit is returned, weights 1.
#include "api/robust_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/fit_steps.hpp"
#include "api/result/make_spline.hpp"
#include "api/result/spline_state.hpp"
#include "api/search/reml.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/stable/digit_check.hpp"
#include "api/stable/mirror_check.hpp"

namespace kavor::detail {

namespace {

double robustness_weight(robustness method, double c, double u) {
  const double a = std::fabs(u);
  if (method == robustness::huber) return a <= c ? 1.0 : c / a;
  if (!(a < c)) return 0.0;
  const double t = u / c;
  const double q = 1.0 - t * t;
  return q * q;
}

// The median of v (reordered), the mean of the middle two for an even count.
double median(std::vector<double>& v) {
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
  return lower + (upper - lower) / 2.0;
}

// The base grouping's groups under the observation weights cw: each group's
// summed weight and weighted mean response formed again, groups of weight 0
// left out, everything else (abscissae, mapping, response scaling, order)
// kept.
grouped_data reweighted(const fit_system& system, std::span<const double> y,
                        std::span<const double> cw) {
  const grouped_data& base = system.d().data;
  const response_grouping& own = system.grouping;
  const std::size_t n = y.size();
  const std::size_t ngroups = base.xs.size();
  grouped_data g;
  g.x_min = base.x_min;
  g.x_max = base.x_max;
  g.range = base.range;
  g.y_exponent = own.y_exponent;
  g.y_offset = own.y_offset;
  g.tie_tolerance = base.tie_tolerance;
  g.order = own.order;
  g.xs.reserve(ngroups);
  g.y.reserve(ngroups);
  g.w.reserve(ngroups);
  std::vector<int> kept(ngroups, -1);
  const std::size_t m = own.order.empty() ? n : own.order.size();
  // The responses centred and scaled as the grouping does it: less
  // y_offset, then by a product with 2^-y_exponent where that is a normal
  // number (the bits of ldexp).
  const int ye = own.y_exponent;
  const double y_scale =
      (ye >= -1022 && ye <= 1022) ? std::ldexp(1.0, -ye) : 0.0;
  const auto scaled_y = [&](std::size_t i) {
    const double d = y[i] - own.y_offset;
    return y_scale > 0.0 ? d * y_scale : std::ldexp(d, -ye);
  };
  bool unit = true;
  double sw = 0.0, sy = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t i = own.order.empty() ? k : own.order[k];
    const int group = base.group_of(i);
    sw = sw + cw[i];
    sy = sy + scaled_y(i) * cw[i];
    const bool last =
        k + 1 == m ||
        base.group_of(own.order.empty() ? k + 1 : own.order[k + 1]) != group;
    if (!last) continue;
    if (sw > 0.0) {
      const double xs = base.xs[std::size_t(group)];
      const double mean = sy / sw;
      kept[std::size_t(group)] = int(g.xs.size());
      g.xs.push_back(xs);
      g.y.push_back(mean);
      g.w.push_back(sw);
      unit = unit && sw == 1.0;
      g.sums.w = g.sums.w + sw;
      g.sums.wx = g.sums.wx + sw * xs;
      g.sums.wy = g.sums.wy + sw * mean;
      g.sums.wyy = g.sums.wyy + sw * (mean * mean);
    }
    sw = 0.0;
    sy = 0.0;
  }
  g.unit_weights = unit;
  if (g.xs.size() < 4)
    throw error("fewer than 4 distinct abscissae keep a positive weight (" +
                std::to_string(g.xs.size()) + ")");
  if (g.xs.size() < ngroups || !base.one_to_one()) {
    g.group.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      const int group = base.group_of(i);
      if (group >= 0) g.group[i] = kept[std::size_t(group)];
    }
  }
  return g;
}

// The robust scale s of the fit, and the robustness weights it gives
// (1 for observations of weight 0); `scratch` holds the deviations.
double reweight(const smoothing_spline& f, std::span<const double> w,
                const fit_options& o, double floor, std::vector<double>& rw,
                std::vector<double>& scratch) {
  const std::span<const double> r = f.residuals(), h = f.leverages();
  const std::size_t n = r.size();
  // rw holds the standardised residuals v first, then their weights.
  scratch.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const double wi = weight_at(w, i);
    rw[i] = 0.0;
    if (!(wi > 0.0)) continue;
    const double free = 1.0 - h[i];
    if (free > 0.0)
      rw[i] = w.empty() ? r[i] / std::sqrt(free)
                        : r[i] * std::sqrt(wi) / std::sqrt(free);
    scratch.push_back(rw[i]);
  }
  const double centre = median(scratch);
  for (double& d : scratch) d = std::fabs(d - centre);
  const double s = std::max(1.4826 * median(scratch), floor);
  const double c = o.robust_constant ? *o.robust_constant
                                     : default_robust_constant(o.robust);
  for (std::size_t i = 0; i < n; ++i)
    rw[i] = weight_at(w, i) > 0.0 && s > 0.0
                ? robustness_weight(o.robust, c, rw[i] / s)
                : 1.0;
  return s;
}

}  // namespace

smoothing_spline robust_fit(std::span<const double> x,
                            std::span<const double> y,
                            std::span<const double> w,
                            const fit_options& options) {
  const fit_system base = prepare(x, y, w, options);
  criterion_settings c = settings_for(options);
  set_reml_data(c, base, y, w);
  const bool searched = !options.lambda && !options.spar;
  const bool fixed_lambda = options.lambda || options.spar || options.df;
  check_mirror_can_be_made(x, y, w, base);
  group_fit first = fit_on(base, c, options);
  check_fit(first);
  // The ordinary fit is refused where fit() refuses it. The steps keep its
  // groups and mapping; a mirrored regrouping under the robustness weights
  // would take its own offset and scale from the observations that keep a
  // weight, so the steps' fits are not compared with one.
  check_against_mirror(x, y, w, base, c, first);
  check_last_digits(x, y, w, base, c, first);
  smoothing_spline current =
      make_spline(x, y, w, copy_of(base), c, std::move(first), searched,
                  options.sigma, options.units);

  const std::size_t n = x.size();
  // The responses' size about the offset the fit took from them, so that
  // y + b is reweighted as y is (the fit itself is equivariant so).
  const double offset = base.grouping.y_offset;
  double ymax = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (weight_at(w, i) > 0.0) ymax = std::max(ymax, std::fabs(y[i] - offset));
  const double tolerance = 1e-8 * ymax;

  // A search at every step would cost a full search each time, and its
  // tolerance would make lambda, and so the fit, jitter from step to step
  // by more than the convergence tolerance. The steps go through phases:
  //   hurry   a GCV search by the fast search (the same criterion at a
  //           fraction of the cost) while the weights settle, until the
  //           fit stops moving or the fast search's own tolerance stops
  //           the change from shrinking;
  //   search  the caller's search; where it lands within its resolution of
  //           the lambda of the last search, that lambda is kept;
  //   hold    lambda kept at the last search's while the weights settle
  //           (not after the fast search, which costs little more).
  // A step whose fit moves no value by the tolerance ends hold in a search;
  // only a search step that moves nothing ends the loop as converged, so the
  // result has the lambda the caller's search chooses for its weights (to the
  // search's resolution), as has the last step the cap allows, always a search.
  // With lambda fixed every step holds it.
  enum class phase { hurry, search, hold };
  phase now = c.kind == criterion::gcv && options.search != search_method::fast
                  ? phase::hurry
                  : phase::search;
  fit_options hurried = options;
  hurried.search = search_method::fast;
  std::optional<double> held;
  // Relative to lambda: three times the default search's resolution (its
  // tolerance in spar, 2e-5, is 3.3e-4 in lambda = r 256^(3 spar - 1)).
  constexpr double search_resolution = 1e-3;

  double last_change = std::numeric_limits<double>::infinity();
  std::vector<double> rw(n, 1.0), next_rw(n), cw(n), scratch;
  scratch.reserve(n);
  int steps = 0;
  bool converged = false;
  double scale = 0.0;
  while (steps < options.robust_max_steps) {
    const double s =
        reweight(current, w, options, 1e-10 * ymax, next_rw, scratch);
    if (s == 0.0) {
      converged = true;
      break;
    }
    const int step = steps + 1;
    if (step == options.robust_max_steps) now = phase::search;
    try {
      for (std::size_t i = 0; i < n; ++i) cw[i] = weight_at(w, i) * next_rw[i];
      fit_system system = set_up(reweighted(base, y, cw), base.d().knots);
      // REML counts the observations the robustness weights keep.
      set_reml_data(c, system, y, cw);
      group_fit g;
      if (fixed_lambda) {
        g = fit_accurately(system, c, current.lambda());
      } else if (now == phase::hold) {
        g = fit_accurately(system, c, *held);
      } else if (now == phase::hurry) {
        g = fit_on(system, c, hurried);
      } else {
        g = fit_on(system, c, options);
        if (held && std::fabs(g.lambda - *held) <= search_resolution * *held)
          g = fit_accurately(system, c, *held);
        else
          held = g.lambda;
      }
      check_fit(g);
      smoothing_spline next =
          make_spline(x, y, cw, std::move(system), c, std::move(g), searched,
                      options.sigma, options.units);
      double change = 0.0;
      const std::span<const double> before = current.fitted(),
                                    after = next.fitted();
      for (std::size_t i = 0; i < n; ++i)
        if (weight_at(w, i) > 0.0)
          change = std::max(change, std::fabs(after[i] - before[i]));
      current = std::move(next);
      rw.swap(next_rw);
      scale = s;
      steps = step;
      const bool settled = change < tolerance;
      if (settled && (fixed_lambda || now == phase::search)) {
        converged = true;
        break;
      }
      // The fast search's own tolerance ends its steps once the change
      // stops shrinking.
      if (settled || (now == phase::hurry && !(change < last_change)))
        now = phase::search;
      else if (now == phase::search && options.search != search_method::fast)
        now = phase::hold;  // (the fast search costs no more than a hold)
      last_change = change;
    } catch (const error& e) {
      throw error("robust fit, step " + std::to_string(step) + ": " + e.what());
    }
  }

  auto state = std::make_shared<spline_state>(spline_access::state(current));
  state->robust_weights = std::move(rw);
  state->robust_steps = steps;
  state->robust_converged = converged;
  state->robust_scale = scale;
  return spline_access::make(std::move(state));
}

}  // namespace kavor::detail

namespace kavor {

namespace {
constexpr std::pair<robustness, const char*> robustness_names[] = {
    {robustness::none, "none"},
    {robustness::huber, "huber"},
    {robustness::bisquare, "bisquare"}};
}  // namespace

const char* robustness_name(robustness r) {
  for (const auto& [value, name] : robustness_names)
    if (value == r) return name;
  throw error("unknown robust method (" + std::to_string(static_cast<int>(r)) +
              ")");
}

double default_robust_constant(robustness r) {
  switch (r) {
    case robustness::huber:
      return 1.345;
    case robustness::bisquare:
      return 4.685;
    default:
      return 0.0;
  }
}

std::optional<robustness> robustness_from_name(std::string_view name) {
  for (const auto& [value, n] : robustness_names)
    if (name == n) return value;
  return std::nullopt;
}

}  // namespace kavor
