// Sorting and grouping of the observations: the data a fit sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/support/big_vector.hpp"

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
  // y holds the group means of the responses times 2^-y_exponent, which puts
  // the largest |response| of positive weight in [1, 2): the fit runs on
  // moderate magnitudes and make_spline scales back exactly.
  int y_exponent = 0;
  // Every group weight 1 (their square roots are then the weights).
  bool unit_weights = false;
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
// order). Linear
// in n (a radix sort on the abscissae); the input must be finite.
big_vector<std::uint32_t> canonical_order(std::span<const double> x,
                                          std::span<const double> y,
                                          std::span<const double> w);

grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                double tie_tolerance);

}  // namespace kavor::detail
