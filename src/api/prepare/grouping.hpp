// Sorting and grouping of the observations: the data a fit sees.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "api/support/big_vector.hpp"
#include "api/support/chunk_pool.hpp"

namespace kavor::detail {

struct grouped_data {
  // Per group, in increasing abscissa: the abscissa mapped to [0, 1], the
  // weighted mean response, the summed weight.
  big_vector<double> xs, y, w;
  // Per observation in the caller's order: its 0-based group, or -1 for an
  // observation of weight 0 (not part of the fit). Empty when observation i
  // is group i for every i (sorted, untied, every weight positive).
  big_vector<int> group;
  // The observations of positive weight in canonical order (sorted by
  // abscissa, response, weight): sums over observations run in this order so
  // that they do not depend on the order the caller passed. Empty when that
  // order is the caller's (sorted input, every weight positive).
  // 32-bit indices: the fit takes its counts as 32-bit integers anyway.
  // Both arrays are left empty where they can be, because for large n each
  // would be a pass over fresh memory.
  big_vector<std::uint32_t> order;
  double x_min = 0.0, x_max = 0.0, range = 0.0;
  // The largest relative error of a spacing of neighbouring groups on
  // [0, 1] (xs[k] - xs[k - 1] against (x_k - x_(k-1)) / range): mapping
  // rounds each xs to a unit of 2^-53 absolute, so spacings of 1e-15 near 1
  // keep few digits. worst_spacing is that k, worst_pair the two group
  // abscissae on the caller's scale.
  double spacing_rounding = 0.0;
  double tie_tolerance = 0.0;  // the tolerance the groups were formed with
  std::size_t worst_spacing = 0;
  double worst_pair[2] = {0.0, 0.0};
  // The closest neighbouring groups on [0, 1] relative to their magnitude
  // there, (xs[k] - xs[k - 1]) / xs[k], where that is below
  // close_spacing_limit: closest_spacing is k (0 where none is) and
  // closest_relative the quotient. The fit sees such a spacing to few of
  // its digits.
  std::size_t closest_spacing = 0;
  double closest_relative = 0.0;
  // y holds the group means of (response - y_offset) times 2^-y_exponent,
  // which puts the largest |response - y_offset| of positive weight in
  // [1, 2): the fit runs on moderate magnitudes, and on the variation of the
  // responses rather than on an offset common to all of them. Constants and
  // lines are not penalised, so the fit of y - b is the fit of y less b;
  // make_spline scales back exactly and adds the offset.
  int y_exponent = 0;
  double y_offset = 0.0;
  // Every group weight 1 (their square roots are then the weights).
  bool unit_weights = false;
  // The threads the passes over the groups may take (0: every hardware
  // thread): fit_options::threads. Their results do not depend on it.
  unsigned threads = 1;
  // The threads of those passes, kept from the grouping on for a fit large
  // enough to take several (null otherwise).
  std::shared_ptr<chunk_pool> pool;
  // Sums over the groups, each from +0 in increasing order: w, w xs, w y and
  // w y^2 (abscissae mapped, responses scaled), formed while the abscissae
  // are mapped.
  struct moments {
    double w = 0.0, wx = 0.0, wy = 0.0, wyy = 0.0;
  } sums;

  bool one_to_one() const { return group.empty(); }
  int group_of(std::size_t i) const {
    return group.empty() ? static_cast<int>(i) : group[i];
  }
};

// Below this spacing of neighbouring mapped abscissae, relative to their
// magnitude on [0, 1], the grouping notes the closest pair
// (grouped_data::closest_spacing).
inline constexpr double close_spacing_limit = 1e-8;

// The weight of observation i: w[i], or 1 when w is empty.
inline double weight_at(std::span<const double> w, std::size_t i) {
  return w.empty() ? 1.0 : w[i];
}

// The canonical order of observations: by abscissa (-0 as +0), then
// response, then weight; by value, never by position, so that a permutation
// of the input gives the same sequence.
inline bool canonically_before(std::span<const double> x,
                               std::span<const double> y,
                               std::span<const double> w, std::size_t a,
                               std::size_t b) {
  const double xa = x[a] + 0.0, xb = x[b] + 0.0;
  if (xa != xb) return xa < xb;
  if (y[a] != y[b]) return y[a] < y[b];
  return weight_at(w, a) < weight_at(w, b);
}

// The observations of positive weight in canonical order (grouped_data::
// order). Linear in n (a radix sort on the abscissae), on up to `threads`
// threads (0: every hardware thread), those of `pool` where given; the
// order does not depend on their number. The input must be finite.
big_vector<std::uint32_t> canonical_order(std::span<const double> x,
                                          std::span<const double> y,
                                          std::span<const double> w,
                                          unsigned threads = 1,
                                          chunk_pool* pool = nullptr);

// The offset taken from the responses before the fit, from the smallest
// and largest response of positive weight: 0 for responses of both signs
// (or none), otherwise the midpoint of their range, so that an offset far
// larger than the variation (y = 1e12 + noise) does not round away the
// variation.
double response_offset(double ylow, double yhigh);

// How the responses enter the fit (grouped_data::y_offset, y_exponent):
// less the offset, times 2^-exponent, from the smallest and largest
// response of positive weight (ylow > yhigh where there is none).
struct response_scaling {
  double offset = 0.0;
  int exponent = 0;
  // 2^-exponent as a factor where it is a normal number (the product is
  // then correctly rounded like ldexp, and cheaper), else 0.
  double factor = 0.0;
  double operator()(double y) const {
    const double d = y - offset;
    return factor > 0.0 ? d * factor : std::ldexp(d, -exponent);
  }
};
response_scaling scaling_of_responses(double ylow, double yhigh);

// The tie tolerance of fit_options::tie_tolerance when it is not given:
// this fraction of the interquartile range of the abscissae.
inline constexpr double default_tie_fraction = 1e-6;

// The integer nearest v, halves to even: v + 2^52 rounds so in the default
// rounding mode, and the sign-matched constant makes it odd in v (cheaper
// than a call of nearbyint on the grouping pass).
inline double nearest_integer(double v) {
  constexpr double big = 4503599627370496.0;  // 2^52
  if (!(std::fabs(v) < big)) return v;
  const double c = std::copysign(big, v);
  return (v + c) - c;
}

// Whether abscissa b joins the group of its predecessor a <= b under the
// tie tolerance t (inverse_t = 1 / t, or 0 for t = 0): b is within t of a
// and both lie nearest the same multiple of t. The cells keep every group
// within one tolerance however densely the data lie (neighbour distances
// alone would chain a million points a tolerance apart into one group), and
// since the nearest multiple of -v is minus that of v, the mirrored data
// x -> -x group alike.
inline bool joins_group(double a, double b, double t, double inverse_t) {
  return b - a <= t && (inverse_t == 0.0 || nearest_integer(a * inverse_t) ==
                                                nearest_integer(b * inverse_t));
}

// The smallest tolerance (b - a) 2^k, k >= 0, under which b joins a's group.
double merging_tolerance(double a, double b);

// The groups of the observations, on up to `threads` threads (0: every
// hardware thread; the result does not depend on it), which the result
// keeps for the passes over its groups.
grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                std::optional<double> tie_tolerance,
                                unsigned threads = 1);

}  // namespace kavor::detail
