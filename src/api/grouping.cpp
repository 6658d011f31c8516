// Sorting, grouping of tied abscissae, and the map of the group abscissae to
// [0, 1].
#include "api/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "api/validate.hpp"

namespace kavor::detail {

grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                double tie_tolerance) {
  grouped_data g;
  const std::size_t n = x.size();

  // Every sum below runs in the canonical order, so a permutation of the
  // input gives the same bits. Data often arrive in that order with every
  // weight positive: one pass tells, and saves both the index array and the
  // sort.
  //
  // The responses enter the fit times 2^-y_exponent, the largest |y| of
  // positive weight then in [1, 2). Every operation of the fit is linear in y
  // or (criteria) quadratic, and multiplying by a power of two is exact, so
  // the fit of the scaled responses is the caller's fit times 2^-y_exponent
  // bit for bit, without the overflow of squares, differences and
  // derivatives that responses near the largest double would cause (and
  // without the underflow of tiny ones). The same pass finds the largest.
  bool identity = true;
  double ymax = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool positive = weight_at(w, i) > 0.0;
    identity = identity && positive &&
               (i == 0 || !canonically_before(x, y, w, i, i - 1));
    const double a = std::fabs(y[i]);  // finite: validated
    if (positive && a > ymax) ymax = a;
  }
  g.y_exponent = ymax > 0.0 ? std::ilogb(ymax) : 0;
  // Multiplying by 2^-y_exponent is correctly rounded like ldexp, and
  // cheaper, wherever that power of two is itself a normal number.
  const double y_scale = (g.y_exponent >= -1022 && g.y_exponent <= 1022)
                             ? std::ldexp(1.0, -g.y_exponent)
                             : 0.0;
  const auto scaled_y = [&](std::size_t i) {
    return y_scale > 0.0 ? y[i] * y_scale : std::ldexp(y[i], -g.y_exponent);
  };

  // Out of order, the observations are gathered once in canonical order
  // (abscissae with -0 made +0, responses scaled), so that the passes below
  // read memory in sequence rather than at random. They are gathered into
  // the group arrays: a group is written at or before the place of its first
  // observation, which the pass has read by then.
  std::size_t m = n;
  if (!identity) {
    g.order = canonical_order(x, y, w);
    m = g.order.size();
    g.xs.resize(m);
    g.y.resize(m);
    g.w.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t i = g.order[k];
      g.xs[k] = x[i] + 0.0;
      g.y[k] = scaled_y(i);
      g.w[k] = weight_at(w, i);
    }
    g.group.assign(n, -1);
  } else {
    // Storage reserved, not initialised: only the pages the groups fill are
    // touched.
    g.xs.reserve(m);
    g.y.reserve(m);
    g.w.reserve(m);
  }
  const auto obs = [&](std::size_t k) -> std::size_t {
    return identity ? k : g.order[k];
  };

  // In canonical order a new group starts where the abscissa exceeds its
  // predecessor by more than the tolerance.
  const auto starts_group = [&](std::size_t k) {
    return k == 0 ||
           !((x[obs(k)] + 0.0) - (x[obs(k - 1)] + 0.0) <= tie_tolerance);
  };

  // One pass forms each group's summed weight, weighted mean response and
  // abscissa, every sum in canonical order from +0 and the mean as the
  // quotient of the two sums: the bits of reducing the observations one
  // group at a time with suff. A group's abscissa is the common one, or the
  // weighted mean of distinct ones kept within the group's span, so the group
  // abscissae stay strictly increasing. The abscissae stay on the original
  // scale in xs until the range is known. Out of order the pass also writes
  // each observation's group.
  // The first group whose summed weight or mean response is not finite, and
  // whether every group weight is 1, noted as the groups are formed.
  std::size_t first_overflow = std::size_t(-1);
  bool unit = true;
  const auto reduce = [&](auto gathered) {
    constexpr bool in_place = decltype(gathered)::value;
    std::size_t ng = 0;
    double wsum = 0.0, ysum = 0.0, xsum = 0.0, xfirst = 0.0, xprev = 0.0;
    for (std::size_t k = 0; k <= m; ++k) {
      double xk = 0.0, yk = 0.0, wk = 0.0;
      if (k < m) {
        if constexpr (in_place) {
          xk = g.xs[k];
          yk = g.y[k];
          wk = g.w[k];
        } else {
          xk = x[k] + 0.0;
          yk = scaled_y(k);
          wk = weight_at(w, k);
        }
      }
      if (k == m || k == 0 || !(xk - xprev <= tie_tolerance)) {
        if (k > 0) {
          const double mean = wsum > 0.0 ? ysum / wsum : 0.0;
          const double at =
              xfirst != xprev ? std::clamp(xsum / wsum, xfirst, xprev) : xprev;
          if (!(std::isfinite(wsum) && std::isfinite(mean)) &&
              first_overflow > ng)
            first_overflow = ng;
          unit = unit && wsum == 1.0;
          if constexpr (in_place) {
            g.w[ng] = wsum;
            g.y[ng] = mean;
            g.xs[ng] = at;
          } else {
            g.w.push_back(wsum);
            g.y.push_back(mean);
            g.xs.push_back(at);
          }
          ++ng;
        }
        if (k == m) break;
        wsum = ysum = xsum = 0.0;
        xfirst = xk;
      }
      if constexpr (in_place) g.group[g.order[k]] = static_cast<int>(ng);
      wsum = wsum + wk;
      ysum = ysum + yk * wk;
      xsum = xsum + xk * wk;
      xprev = xk;
    }
    if constexpr (in_place) {
      g.xs.resize(ng);  // shrinks: no new storage
      g.y.resize(ng);
      g.w.resize(ng);
    }
  };
  if (identity)
    reduce(std::false_type{});
  else
    reduce(std::true_type{});
  const std::size_t ngroups = g.w.size();
  if (ngroups < 4)
    throw error("fewer than 4 distinct abscissae with positive weight (found " +
                std::to_string(ngroups) + ")");

  // In order, observation i is group i unless a tie says otherwise; only
  // then is the map written out.
  if (identity && ngroups < n) {
    g.group.assign(n, -1);
    int k_group = -1;
    for (std::size_t k = 0; k < m; ++k) {
      if (starts_group(k)) ++k_group;
      g.group[obs(k)] = k_group;
    }
  }

  // Representative observation of group k (0-based), for messages: the
  // first of the group in canonical order.
  auto first_obs_of = [&](std::size_t k) {
    std::size_t seen = 0;
    for (std::size_t j = 0; j < m; ++j)
      if (starts_group(j) && seen++ == k) return obs(j);
    return obs(0);
  };
  if (first_overflow < ngroups) {
    const std::size_t k = first_overflow;
    if (!std::isfinite(g.w[k]))
      throw error("the weights of the group at x[" +
                  std::to_string(first_obs_of(k)) + "] sum to infinity");
    throw error("the weighted mean response of the group at x[" +
                std::to_string(first_obs_of(k)) + "] overflows");
  }
  g.unit_weights = unit;

  g.x_min = g.xs.front();
  g.x_max = g.xs.back();
  g.range = g.x_max - g.x_min;
  if (!std::isfinite(g.range))
    throw error("the range of x overflows (x_max - x_min = " + number(g.range) +
                ")");
  grouped_data::moments& sums = g.sums;
  for (std::size_t k = 0; k < ngroups; ++k) {
    const double xk = (g.xs[k] - g.x_min) / g.range;
    g.xs[k] = xk;
    if (k > 0 && !(xk > g.xs[k - 1]))
      throw error("x[" + std::to_string(first_obs_of(k - 1)) + "] and x[" +
                  std::to_string(first_obs_of(k)) +
                  "] differ, but too little to be told apart on [0, 1] after "
                  "mapping the data range onto it");
    const double wk = g.w[k], yk = g.y[k];
    sums.w = sums.w + wk;
    sums.wx = sums.wx + wk * xk;
    sums.wy = sums.wy + wk * yk;
    sums.wyy = sums.wyy + wk * (yk * yk);
  }
  return g;
}

}  // namespace kavor::detail
