// fit() and criterion_curve(), end to end: validate the data and options,
// group the observations, choose knots, assemble once (set_up), fit at a
// lambda or search it, and make the result object; under adaptive knots,
// that for each count tried.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/fit_steps.hpp"
#include "api/prepare/knots.hpp"
#include "api/prepare/validate.hpp"
#include "api/result/make_spline.hpp"
#include "api/result/spline_state.hpp"
#include "api/robust_fit.hpp"
#include "api/search/exact_search.hpp"
#include "api/search/fast_search.hpp"
#include "api/search/global_search.hpp"
#include "api/search/reml.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/stable/digit_check.hpp"
#include "api/stable/mirror_check.hpp"
#include "api/stable/reml_parts.hpp"

namespace kavor {

namespace detail {

fit_system prepare(std::span<const double> x, std::span<const double> y,
                   std::span<const double> w, const fit_options& o) {
  grouped_data data = group_observations(x, y, w, o.tie_tolerance, o.threads);
  validate_for_groups(o, data.xs.size());
  std::vector<double> knots = place_knots(data, o);
  fit_system system = set_up(std::move(data), std::move(knots));
  validate_df_target(o, system);
  return system;
}

group_fit fit_on(const fit_system& system, const criterion_settings& c,
                 const fit_options& options) {
  if (options.lambda) return fit_accurately(system, c, *options.lambda);
  if (options.spar)
    return fit_accurately(
        system, c, lambda_from_spar(system.d().trace_ratio, *options.spar));
  switch (options.search) {
    case search_method::exact:
      return search_lambda(system, c);
    case search_method::fast:
      // A df target is a root of df(lambda), found as the default search
      // finds it; the fast search minimises GCV.
      return criterion_matches_target(c.kind) ? search_lambda_global(system, c)
                                              : search_lambda_fast(system, c);
    case search_method::global:
      break;
  }
  return search_lambda_global(system, c);
}

smoothing_spline fit_prepared(std::span<const double> x,
                              std::span<const double> y,
                              std::span<const double> w, fit_system&& system,
                              const fit_options& options) {
  criterion_settings c = settings_for(options);
  set_reml_data(c, system, y, w);
  // A refusal that does not depend on lambda comes before the search.
  check_mirror_can_be_made(x, y, w, system);
  group_fit result = fit_on(system, c, options);
  const bool searched = !options.lambda && !options.spar;
  check_fit(result);
  check_against_mirror(x, y, w, system, c, result);
  check_last_digits(x, y, w, system, c, result);
  std::optional<double> sigma = options.sigma;
  if (c.kind == criterion::reml) {
    // Its own estimate of the noise: sigma2 of the criterion, on the scale
    // of y.
    const reml_parts parts = set_reml_criterion(system, c, result);
    if (!sigma)
      sigma = std::ldexp(std::sqrt(reml_sigma2(c, parts)),
                         system.grouping.y_exponent);
  }
  return make_spline(x, y, w, std::move(system), c, std::move(result), searched,
                     sigma, options.units);
}

}  // namespace detail

namespace {

smoothing_spline fit_on_knots(std::span<const double> x,
                              std::span<const double> y,
                              std::span<const double> w,
                              const fit_options& options) {
  return detail::fit_prepared(x, y, w, detail::prepare(x, y, w, options),
                              options);
}

bool held_by_knots(const smoothing_spline& s) {
  for (const warning& w : s.warnings())
    if (w.kind == warning_kind::knot_limit) return true;
  return false;
}

// Once the automatic knots cap the fit, a doubled count often still holds
// df near its coefficients (a seasonal series at 336 coefficients: df 313,
// where every abscissa as a knot gives df 441 and a GCV 20 % lower), so the
// counts go on doubling while df exceeds this share of them. With knots to
// spare df is a small share (a tenth or less on smooth curves).
constexpr double still_held_share = 0.8;

// knot_placement::adaptive: the automatic knots; if they cap the fit (its
// knot_limit warning), twice as many while the last fit improved on the one
// before and its df exceeds still_held_share of its coefficients, every
// distinct abscissa at most. The lowest criterion wins.
smoothing_spline fit_adaptively(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                const fit_options& options) {
  fit_options o = options;
  o.knots = knot_placement::automatic;
  smoothing_spline best = fit_on_knots(x, y, w, o);
  std::vector<int> tried{int(best.knot_count())};
  bool improved = held_by_knots(best);
  while (improved && tried.back() < int(best.groups()) &&
         best.df() > still_held_share * double(best.coefficients().size())) {
    const int count =
        int(std::min(2 * std::size_t(tried.back()), best.groups()));
    o.knots = count == int(best.groups()) ? knot_placement::all
                                          : knot_placement::count;
    o.knot_count = o.knots == knot_placement::count ? count : 0;
    tried.push_back(count);
    try {
      smoothing_spline next = fit_on_knots(x, y, w, o);
      improved = next.criterion_value() < best.criterion_value();
      if (improved) best = std::move(next);
    } catch (const error&) {
      // More knots whose fit cannot be made accurately are no better.
      improved = false;
    }
  }
  return detail::spline_access::chosen_among(std::move(best), std::move(tried));
}

}  // namespace

smoothing_spline fit(std::span<const double> x, std::span<const double> y,
                     std::span<const double> w, const fit_options& options) {
  using namespace detail;
  validate_data(x, y, w, options.threads);
  validate_options(options);
  if (options.robust != robustness::none) return robust_fit(x, y, w, options);
  if (options.knots == knot_placement::adaptive)
    return fit_adaptively(x, y, w, options);
  return fit_on_knots(x, y, w, options);
}

std::vector<criterion_point> criterion_curve(std::span<const double> x,
                                             std::span<const double> y,
                                             std::span<const double> w,
                                             const fit_options& options,
                                             std::span<const double> spars) {
  using namespace detail;
  validate_data(x, y, w);
  fit_options o = options;
  o.lambda.reset();
  o.spar.reset();
  validate_options(o);
  if (o.knots == knot_placement::adaptive)
    throw error(
        "criterion_curve draws the criterion on one knot sequence: give "
        "knot_placement automatic, all or count rather than adaptive");
  for (std::size_t i = 0; i < spars.size(); ++i)
    if (!std::isfinite(spars[i]))
      throw error("spars[" + std::to_string(i) + "] is not finite (" +
                  number(spars[i]) + ")");
  const fit_system system = prepare(x, y, w, o);
  criterion_settings c = settings_for(o);
  set_reml_data(c, system, y, w);

  std::vector<criterion_point> curve;
  curve.reserve(spars.size());
  // The fast search's trials where they apply: O(ncoef) a point instead of a
  // fit, the criterion of that fit to rounding. A point where the system is
  // too ill-conditioned for them to be accurate is fitted.
  std::optional<fast_criterion> fast;
  if (o.search == search_method::fast && !needs_leverages(c.kind))
    fast.emplace(system, c);
  for (double s : spars) {
    const double lambda = lambda_from_spar(system.d().trace_ratio, s);
    double value = std::nan("");
    if (fast) {
      const fast_trial t = fast->at(lambda);
      if (t.status == 0 && t.pivot_ratio < 1e10) {
        value =
            criterion_on_data_scale(c, system.grouping.y_exponent, t.criterion);
        curve.push_back({s, lambda, value});
        continue;
      }
    }
    try {
      const group_fit f = fit_accurately(system, c, lambda);
      value =
          criterion_on_data_scale(c, system.grouping.y_exponent, f.criterion);
    } catch (const error&) {
      // A spar whose fit cannot be computed accurately gets no value.
    }
    curve.push_back({s, lambda, value});
  }
  return curve;
}

}  // namespace kavor
