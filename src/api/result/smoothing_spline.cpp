// The result object: accessors, evaluation with linear continuation, and the
// map from group results back to the observations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/result/fit_warnings.hpp"
#include "api/result/make_spline.hpp"
#include "api/result/spline_state.hpp"
#include "api/support/parallel_for.hpp"
#include "api/support/prefetch.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "kavor.h"

namespace kavor {

namespace detail {

smoothing_spline spline_access::make(std::shared_ptr<const spline_state> s) {
  return smoothing_spline(std::move(s));
}

smoothing_spline spline_access::chosen_among(smoothing_spline s,
                                             std::vector<int> tried) {
  // make_spline made the state as a non-const object, and no copy of `s`
  // has been handed out: it may still be completed here.
  auto& state = const_cast<spline_state&>(*s.state_);
  const int own = static_cast<int>(state.knots.size()) - 6;
  if (tried.back() > own)
    std::erase_if(state.warnings, [](const warning& w) {
      return w.kind == warning_kind::knot_limit;
    });
  state.knot_counts_tried = std::move(tried);
  return s;
}

void spline_access::share_leverages(smoothing_spline& s,
                                    smoothing_spline& with) {
  // As in chosen_among: states make_spline made, not yet handed out.
  auto& from = const_cast<spline_state&>(*with.state_);
  auto& to = const_cast<spline_state&>(*s.state_);
  if (&from == &to) return;
  const std::span<const double> a = from.leverage_values();
  const std::span<const double> b = to.leverage_values();
  if (a.data() == b.data()) return;  // shared already
  if (a.size() != b.size() ||
      (!a.empty() && std::memcmp(a.data(), b.data(), a.size_bytes()) != 0))
    return;
  adopt_leverages(s, with);
}

namespace {

// `to` takes the value of `from` by a shared pointer (from's made on first
// use), each left with an empty value of its own (memory given back).
template <class T>
void share_value(std::shared_ptr<const T>& from_shared, T& from,
                 std::shared_ptr<const T>& to_shared, T& to) {
  if (!from_shared) {
    from_shared = std::make_shared<const T>(std::move(from));
    from = T();
  }
  to_shared = from_shared;
  to = T();
}

}  // namespace

void spline_access::adopt_leverages(smoothing_spline& s,
                                    smoothing_spline& from_spline) {
  auto& from = const_cast<spline_state&>(*from_spline.state_);
  auto& to = const_cast<spline_state&>(*s.state_);
  if (&from == &to) return;
  share_value(from.shared_leverages, from.leverages, to.shared_leverages,
              to.leverages);
}

void spline_access::adopt_inverse(smoothing_spline& s,
                                  smoothing_spline& from_spline) {
  auto& from = const_cast<spline_state&>(*from_spline.state_);
  auto& to = const_cast<spline_state&>(*s.state_);
  if (&from == &to) return;
  share_value(from.shared_inverse, from.inverse, to.shared_inverse, to.inverse);
}

// The deriv-th derivative on the x scale from values v on the mapped, scaled
// fit (values also get the offset taken from the responses back). d/dx = (1 /
// range) d/dt for t = (x - x_min) / range, and the fit ran on the responses
// times 2^-y_exponent. With range = m 2^e, m in [0.5, 1), dividing by m and
// applying all powers of two in one exact scaling at the end gives the bits of
// dividing by range deriv times and multiplying by 2^y_exponent, but overflows
// only where the result itself does. The scaling is a product with 2^k where
// that is a normal number: correctly rounded like ldexp, and cheaper.
class scale_back {
 public:
  scale_back(const spline_state& s, int deriv)
      : deriv_(deriv), offset_(deriv == 0 ? s.y_offset : 0.0) {
    int e = 0;
    m_ = std::frexp(s.range, &e);
    k_ = s.y_exponent - e * deriv;
    factor_ = (k_ >= -1022 && k_ <= 1022) ? std::ldexp(1.0, k_) : 0.0;
  }
  double operator()(double v) const {
    for (int k = 0; k < deriv_; ++k) v = v / m_;
    v = factor_ > 0.0 ? v * factor_ : std::ldexp(v, k_);
    return offset_ == 0.0 ? v : offset_ + v;
  }

 private:
  int deriv_;
  double offset_;  // y_offset for values, 0 for derivatives
  double m_ = 0.0;
  int k_ = 0;
  double factor_ = 0.0;
};

double spline_at(const spline_state& s, double t, int deriv) {
  const int npoints = 1;
  const int ncoef = static_cast<int>(s.coefs.size());
  double v = 0.0;
  bvalues(&npoints, s.knots.data(), s.coefs.data(), &ncoef, &t, &v, &deriv);
  return scale_back(s, deriv)(v);
}

// lambda * range^3 with the powers of two of both factors taken out first
// (lambda = l 2^f, range = m 2^e, l and m in [0.5, 1)), so nothing overflows
// or underflows before the single exact scaling at the end: the result has
// the bits of lambda * (range * range * range) whenever all of those are
// normal numbers, and is +inf only when lambda * range^3 itself exceeds the
// largest double.
double lambda_times_cube(double lambda, double range) {
  int f = 0, e = 0;
  const double l = std::frexp(lambda, &f);
  const double m = std::frexp(range, &e);
  return std::ldexp(l * (m * m * m), f + 3 * e);
}

namespace {

// Gives the memory of v back now (clear() would keep it).
void release(big_vector<double>& v) { big_vector<double>().swap(v); }

}  // namespace

smoothing_spline make_spline(std::span<const double> x,
                             std::span<const double> y,
                             std::span<const double> w, fit_system&& system,
                             const criterion_settings& c, group_fit&& fit,
                             bool searched, std::optional<double> sigma,
                             x_units units) {
  const grouped_data& data = system.d().data;
  const response_grouping& own = system.grouping;
  // The design's arrays may be taken over where this system alone holds it.
  design* sole = sole_design(system);
  auto s = std::make_shared<spline_state>();
  s->units = units;
  const int ye = own.y_exponent;
  s->lambda = fit.lambda;
  s->lambda_original = lambda_times_cube(fit.lambda, data.range);
  s->trace_ratio = system.d().trace_ratio;
  s->spar = spar_from_lambda(system.d().trace_ratio, fit.lambda);
  s->selection = c.kind;
  s->criterion_value = criterion_on_data_scale(c, ye, fit.criterion);
  s->searched = searched;
  s->observations = x.size();
  s->groups = data.xs.size();
  s->knots = system.d().knots;
  s->coefs = fit.coefs;
  s->y_exponent = ye;
  s->y_offset = own.y_offset;
  // The B-splines sum to 1, so the offset adds to every coefficient.
  s->coefs_original.resize(fit.coefs.size());
  for (std::size_t j = 0; j < fit.coefs.size(); ++j)
    s->coefs_original[j] = s->offset(std::ldexp(fit.coefs[j], ye));
  s->x_min = data.x_min;
  s->x_max = data.x_max;
  s->range = data.range;
  s->left_value = spline_at(*s, 0.0, 0);
  s->left_slope = spline_at(*s, 0.0, 1);
  s->right_value = spline_at(*s, 1.0, 0);
  s->right_slope = spline_at(*s, 1.0, 1);

  const fit_sums sums = fit.sums ? *fit.sums : sum_fit(system, fit);
  const double df = sums.df;
  s->df = df;
  s->warnings = fit_warnings(system, c, df, searched);

  // The noise level: given, or sqrt(rss / (groups - df)) over the groups,
  // which see the weighted group means the fit saw.
  if (sigma) {
    s->sigma = *sigma;
  } else {
    const double group_rss = sums.rss;
    const double dof = double(data.xs.size()) - df;
    s->sigma = dof > 1e-6 * double(data.xs.size())
                   ? std::ldexp(std::sqrt(group_rss / dof), ye)
                   : std::nan("");
  }
  s->inverse = std::move(fit.inverse);

  const std::size_t n = x.size();
  // 2^ye as a factor where it is a normal number: the product is correctly
  // rounded like ldexp, and cheaper.
  const double y_scale =
      (ye >= -1022 && ye <= 1022) ? std::ldexp(1.0, ye) : 0.0;
  const auto scaled = [&](double f) {
    return y_scale > 0.0 ? f * y_scale : std::ldexp(f, ye);
  };
  const auto overflow = [&](std::size_t i) {
    return error("the fitted value at x[" + std::to_string(i) +
                 "] = " + number(x[i]) + " overflows (" + number(s->fitted[i]) +
                 "): the curve exceeds the largest double there");
  };
  // The group abscissae have been read for the last time; their storage
  // may hold an array of the observations below.
  big_vector<double> spare_x;
  if (sole) spare_x = std::move(sole->data.xs);
  // Residuals are formed from the centred responses and fit, so that an
  // offset common to all responses does not round them. They read the
  // caller's responses, never the group responses, whose storage the
  // one-to-one case below reuses for them.
  const auto centred = [&](std::size_t i) {
    return own.y_offset == 0.0 ? y[i] : y[i] - own.y_offset;
  };
  // The residual sum of squares runs in canonical order, so that it does not
  // depend on the input order; observations of weight 0 add nothing.
  // It sums the squares of the residuals on the fit's scale (times
  // 2^-ye, exact) and scales the sum once: the bits of summing the squares
  // themselves wherever those neither underflow nor overflow, and the sum
  // correctly rounded where they would (responses near the smallest or the
  // largest double).
  double rss = 0.0;
  const double down = (ye >= -1022 && ye <= 1022) ? std::ldexp(1.0, -ye) : 0.0;
  const auto square = [&](double r) {
    const double d = down > 0.0 ? r * down : std::ldexp(r, -ye);
    return d * d;
  };
  if (data.one_to_one()) {
    release(spare_x);
    // Each observation its own group, in canonical order, carrying the
    // group's weight: its leverage is the group's times w_i / w_group = 1 and
    // its fitted value the group's. The fit's arrays are taken over and
    // scaled in place, the group responses' array takes the residuals, and
    // the sum runs in the same pass.
    // A large fit takes the observations in chunks on several threads,
    // and the sum follows in order.
    s->fitted = std::move(fit.fitted);
    s->leverages = std::move(fit.leverage);  // empty where the fit has none
    s->residuals = std::move(system.grouped_y);
    const std::vector<std::size_t> bounds = chunk_bounds(n, data.threads);
    const bool fused = bounds.size() == 2;
    std::vector<std::size_t> overflows(bounds.size() - 1, n);
    parallel_chunks(
        bounds,
        [&](std::size_t b, std::size_t e, std::size_t c) {
          for (std::size_t i = b; i < e; ++i) {
            const double f = scaled(s->fitted[i]);
            s->fitted[i] = s->offset(f);
            if (!std::isfinite(s->fitted[i]) && overflows[c] == n)
              overflows[c] = i;
            const double r = centred(i) - f;
            s->residuals[i] = r;
            if (fused) rss = rss + weight_at(w, i) * square(r);
          }
        },
        data.pool.get());
    for (const std::size_t i : overflows)
      if (i < n) throw overflow(i);
    if (!fused)
      for (std::size_t i = 0; i < n; ++i)
        rss = rss + weight_at(w, i) * square(s->residuals[i]);
    s->rss = std::ldexp(rss, 2 * ye);
    return spline_access::make(std::move(s));
  }
  big_vector<double> spare_y = std::move(system.grouped_y);

  // What an observation takes from its group: the fitted value scaled, and
  // the leverage of an observation, the group's times w_i / w_group (without
  // weights the same for all of the group, and formed once). Out of order
  // the two side by side, one cache line per observation however the
  // observations are ordered; in order the group arrays are read in
  // sequence, and take the values in place (no fresh memory).
  struct group_result {
    double fitted, leverage;
  };
  const bool in_order = own.order.empty();
  // A fit without leverages (one of many on a design that takes them from
  // another, spline_access::adopt_leverages) leaves the result's empty.
  const bool with_leverages = !fit.leverage.empty();
  big_vector<group_result> of_group(in_order ? 0 : fit.fitted.size());
  parallel_chunks(
      chunk_bounds(fit.fitted.size(), data.threads),
      [&](std::size_t b, std::size_t e, std::size_t) {
        for (std::size_t g = b; g < e; ++g) {
          const group_result r = {scaled(fit.fitted[g]),
                                  !with_leverages ? 0.0
                                  : w.empty()
                                      ? fit.leverage[g] * (1.0 / data.w[g])
                                      : fit.leverage[g]};
          if (in_order) {
            fit.fitted[g] = r.fitted;
            if (with_leverages) fit.leverage[g] = r.leverage;
          } else {
            of_group[g] = r;
          }
        }
      },
      data.pool.get());
  // Unit weights: read for the last time.
  big_vector<double> spare_w;
  if (w.empty() && sole) spare_w = std::move(sole->data.w);
  // The residual sum of squares runs in canonical order. Without an order
  // (sorted input) every observation is summed, those outside the fit (of
  // weight 0 under a robust fit's weights) adding their 0 times their
  // square: on one thread in the pass below, on several over the residuals
  // of each chunk of that pass as soon as it is done, in order. With an
  // order it follows the pass, over its residuals (the observations taken
  // in that order, one read each).
  const unsigned threads = data.threads;
  const std::vector<std::size_t> bounds =
      chunk_bounds(n, threads == 1 ? 1 : followed_chunks(threads));
  const bool sum_in_pass = in_order && bounds.size() == 2;
  // The group arrays, read, become the observations' where they can hold
  // them (distinct abscissae of positive weight, or storage reserved for
  // every observation): pages already touched are not cleared again.
  // Otherwise fresh arrays, all of whose values the pass below writes. In
  // order the pass reads the fit's arrays, which keep their storage.
  big_vector<double> kept_fitted, kept_leverage;
  if (!in_order) {
    kept_fitted = std::move(fit.fitted);
    kept_leverage = std::move(fit.leverage);
  }
  big_vector<double> spares[] = {std::move(kept_fitted),
                                 std::move(kept_leverage), std::move(spare_x),
                                 std::move(spare_y), std::move(spare_w)};
  const auto take = [&](big_vector<double>& to) {
    for (big_vector<double>& v : spares)
      if (v.capacity() >= n) {
        to.swap(v);
        break;
      }
    to.resize(n);
  };
  take(s->fitted);
  if (with_leverages) take(s->leverages);
  take(s->residuals);
  for (big_vector<double>& v : spares) release(v);
  const smoothing_spline view = spline_access::make(s);
  double* fitted = s->fitted.data();
  double* leverages = s->leverages.data();
  double* residuals = s->residuals.data();
  const int* group = data.group.data();
  // The first observation whose fitted value overflows is reported after
  // the pass, which is then kept free of everything but the common case.
  // In chunks on several threads for a large fit.
  const std::size_t chunks = bounds.size() - 1;
  std::vector<std::size_t> overflows(chunks, n);
  const auto add_squares = [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      rss = rss + weight_at(w, i) * square(residuals[i]);
  };
  // (sorted tells the arrays at compile time: the pass is the hot loop.)
  const auto pass = [&](auto sorted, std::size_t c) {
    const std::size_t b = bounds[c], e = bounds[c + 1];
    const double* group_fitted = fit.fitted.data();
    const double* group_leverage = fit.leverage.data();
    for (std::size_t i = b; i < e; ++i) {
      const int g = group[i];
      if constexpr (!decltype(sorted)::value) {
        if (i + prefetch_distance < e && group[i + prefetch_distance] >= 0) {
          const std::size_t ahead = std::size_t(group[i + prefetch_distance]);
          prefetch(&of_group[ahead]);
          if (!w.empty()) prefetch(&data.w[ahead]);
        }
      }
      if (g >= 0) {
        group_result r;
        if constexpr (decltype(sorted)::value)
          r = {group_fitted[g], with_leverages ? group_leverage[g] : 0.0};
        else
          r = of_group[std::size_t(g)];
        fitted[i] = s->offset(r.fitted);
        if (with_leverages)
          leverages[i] = w.empty()
                             ? r.leverage
                             : r.leverage * (w[i] / data.w[std::size_t(g)]);
        residuals[i] = centred(i) - r.fitted;
      } else {
        fitted[i] = view.evaluate(x[i]);
        if (with_leverages) leverages[i] = 0.0;
        residuals[i] = y[i] - fitted[i];
      }
      if (sum_in_pass) rss = rss + weight_at(w, i) * square(residuals[i]);
      if (!std::isfinite(fitted[i]) && overflows[c] == n) overflows[c] = i;
    }
  };
  const auto sorted_pass = [&](std::size_t c) { pass(std::true_type{}, c); };
  if (!in_order)
    run_tasks(data.pool.get(), chunks,
              [&](std::size_t c) { pass(std::false_type{}, c); });
  else if (sum_in_pass)
    sorted_pass(0);
  else
    run_followed(data.pool.get(), chunks, sorted_pass,
                 [&](std::size_t c) { add_squares(bounds[c], bounds[c + 1]); });
  if (!in_order) {
    // In canonical order: a permutation of the residuals, their misses
    // overlapped by asking ahead.
    const std::uint32_t* order = own.order.data();
    const std::size_t m = own.order.size();
    for (std::size_t k = 0; k < m; ++k) {
      if (k + prefetch_distance < m) {
        prefetch(&residuals[order[k + prefetch_distance]]);
        if (!w.empty()) prefetch(&w[order[k + prefetch_distance]]);
      }
      const std::uint32_t i = order[k];
      rss = rss + weight_at(w, i) * square(residuals[i]);
    }
  }
  const std::size_t first_overflow =
      *std::min_element(overflows.begin(), overflows.end());
  if (first_overflow < n) {
    const std::size_t i = first_overflow;
    if (group[i] >= 0) throw overflow(i);
    throw error("x[" + std::to_string(i) + "] = " + number(x[i]) +
                " has weight 0 and lies so far outside the data range [" +
                number(data.x_min) + ", " + number(data.x_max) +
                "] that the straight-line continuation of the curve "
                "overflows there (" +
                number(fitted[i]) + ")");
  }
  s->rss = std::ldexp(rss, 2 * ye);

  return spline_access::make(std::move(s));
}

}  // namespace detail

smoothing_spline::smoothing_spline(
    std::shared_ptr<const detail::spline_state> s)
    : state_(std::move(s)) {}

double smoothing_spline::lambda() const { return state_->lambda; }
double smoothing_spline::lambda_original() const {
  return state_->lambda_original;
}
double smoothing_spline::spar() const { return state_->spar; }
double smoothing_spline::trace_ratio() const { return state_->trace_ratio; }
double smoothing_spline::df() const { return state_->df; }
criterion smoothing_spline::selection() const { return state_->selection; }
double smoothing_spline::criterion_value() const {
  return state_->criterion_value;
}
bool smoothing_spline::lambda_searched() const { return state_->searched; }
double smoothing_spline::rss() const { return state_->rss; }
std::span<const warning> smoothing_spline::warnings() const {
  return state_->warnings;
}
std::size_t smoothing_spline::observations() const {
  return state_->observations;
}
std::size_t smoothing_spline::groups() const { return state_->groups; }
double smoothing_spline::x_min() const { return state_->x_min; }
double smoothing_spline::x_max() const { return state_->x_max; }
x_units smoothing_spline::units() const { return state_->units; }
std::span<const double> smoothing_spline::knots() const {
  return state_->knots;
}
std::vector<double> smoothing_spline::knots_original() const {
  std::vector<double> k(state_->knots.size());
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = state_->x_min + state_->knots[i] * state_->range;
  // The end knots are exactly the data range (x_min + 1 * range may round).
  for (std::size_t i = 0; i < 4; ++i) {
    k[i] = state_->x_min;
    k[k.size() - 1 - i] = state_->x_max;
  }
  return k;
}
std::span<const double> smoothing_spline::coefficients() const {
  return state_->coefs_original;
}
std::size_t smoothing_spline::knot_count() const {
  return state_->knots.size() - 6;
}
std::span<const int> smoothing_spline::knot_counts_tried() const {
  return state_->knot_counts_tried;
}
std::span<const double> smoothing_spline::fitted() const {
  return state_->fitted;
}
std::span<const double> smoothing_spline::residuals() const {
  return state_->residuals;
}
std::span<const double> smoothing_spline::leverages() const {
  return state_->leverage_values();
}
std::span<const double> smoothing_spline::robust_weights() const {
  return state_->robust_weights;
}
int smoothing_spline::robust_steps() const { return state_->robust_steps; }
bool smoothing_spline::robust_converged() const {
  return state_->robust_converged;
}
double smoothing_spline::robust_scale() const { return state_->robust_scale; }

double smoothing_spline::evaluate(double x, int deriv) const {
  if (deriv < 0 || deriv > 3)
    throw error("deriv = " + std::to_string(deriv) +
                ": it must be 0, 1, 2 or 3");
  const detail::spline_state& s = *state_;
  if (std::isnan(x)) return x;
  if (x < s.x_min || x > s.x_max) {
    const bool left = x < s.x_min;
    const double value = left ? s.left_value : s.right_value;
    const double slope = left ? s.left_slope : s.right_slope;
    if (deriv >= 2) return 0.0;
    if (deriv == 1) return slope;
    if (slope == 0.0) return value;
    return value + slope * (x - (left ? s.x_min : s.x_max));
  }
  // Within the range the mapped abscissa lies in [0, 1]: rounding is
  // monotone, and x_max maps to exactly 1.
  return detail::spline_at(s, (x - s.x_min) / s.range, deriv);
}

std::vector<double> smoothing_spline::evaluate(std::span<const double> x,
                                               int deriv) const {
  if (deriv < 0 || deriv > 3)
    throw error("deriv = " + std::to_string(deriv) +
                ": it must be 0, 1, 2 or 3");
  const detail::spline_state& s = *state_;
  // Each result has the bits evaluate(x[i], deriv) gives: inside the range
  // the value bvalues gives at the mapped abscissa, through one interval
  // finder for all points (sorted points walk the knots), scaled back; the
  // others one by one.
  std::vector<double> out(x.size());
  const int ncoef = static_cast<int>(s.coefs.size());
  const detail::scale_back scale(s, deriv);
  detail::interval_finder finder(s.knots.data(), ncoef + 4,
                                 static_cast<long long>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double xi = x[i];
    if (xi >= s.x_min && xi <= s.x_max) {
      const double t = (xi - s.x_min) / s.range;
      out[i] = scale(detail::cubic_value(finder, s.knots.data(), s.coefs.data(),
                                         ncoef, t, deriv));
    } else {
      out[i] = evaluate(xi, deriv);
    }
  }
  return out;
}

}  // namespace kavor
