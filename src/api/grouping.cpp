// Sorting, grouping of tied abscissae, and the map of the group abscissae to
// [0, 1].
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "api/pipeline.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

double weight_at(std::span<const double> w, std::size_t i) {
  return w.empty() ? 1.0 : w[i];
}

}  // namespace

grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                double tie_tolerance) {
  grouped_data g;
  const std::size_t n = x.size();
  g.group.assign(n, -1);

  // The canonical order sorts by value (abscissa, response, weight), never by
  // position, so a permutation of the input gives the same sequence and
  // every sum below the same bits. x + 0.0 turns -0 into +0.
  for (std::size_t i = 0; i < n; ++i)
    if (weight_at(w, i) > 0.0) g.order.push_back(i);
  const auto before = [&](std::size_t a, std::size_t b) {
    const double xa = x[a] + 0.0, xb = x[b] + 0.0;
    if (xa != xb) return xa < xb;
    if (y[a] != y[b]) return y[a] < y[b];
    return weight_at(w, a) < weight_at(w, b);
  };
  // Data often arrive sorted: one pass tells, and saves the sort.
  if (!std::is_sorted(g.order.begin(), g.order.end(), before))
    std::sort(g.order.begin(), g.order.end(), before);

  // The responses enter the fit times 2^-y_exponent, the largest |y| of
  // positive weight then in [1, 2). Every operation of the fit is linear in y
  // or (criteria) quadratic, and multiplying by a power of two is exact, so
  // the fit of the scaled responses is the caller's fit times 2^-y_exponent
  // bit for bit, without the overflow of squares, differences and
  // derivatives that responses near the largest double would cause (and
  // without the underflow of tiny ones).
  double ymax = 0.0;
  for (std::size_t i : g.order) ymax = std::fmax(ymax, std::fabs(y[i]));
  g.y_exponent = ymax > 0.0 ? std::ilogb(ymax) : 0;

  // Group numbers (1-based for suff) along the canonical order: a new group
  // starts where the abscissa exceeds its predecessor by more than the
  // tolerance.
  const int m = static_cast<int>(g.order.size());
  std::vector<int> gid(m);
  std::vector<double> xo(m), yo(m), wo(m);
  int ngroups = 0;
  for (int k = 0; k < m; ++k) {
    const std::size_t i = g.order[k];
    xo[k] = x[i] + 0.0;
    yo[k] = std::ldexp(y[i], -g.y_exponent);
    wo[k] = weight_at(w, i);
    if (k == 0 || !(xo[k] - xo[k - 1] <= tie_tolerance)) ++ngroups;
    gid[k] = ngroups;
    g.group[i] = ngroups - 1;
  }
  if (ngroups < 4)
    throw error("fewer than 4 distinct abscissae with positive weight (found " +
                std::to_string(ngroups) + ")");

  std::vector<double> xlast(ngroups), scratch(m);
  g.y.resize(ngroups);
  g.w.resize(ngroups);
  suff(&m, &ngroups, gid.data(), xo.data(), yo.data(), wo.data(), xlast.data(),
       g.y.data(), g.w.data(), scratch.data());

  // A group's abscissa: the common one, or the weighted mean of distinct
  // ones (suff with the abscissae as responses), kept within the group's
  // span so the group abscissae stay strictly increasing.
  g.x = xlast;
  std::vector<double> xmean(ngroups), xfirst(ngroups), wdummy(ngroups);
  for (int k = m - 1; k >= 0; --k) xfirst[gid[k] - 1] = xo[k];
  bool spread = false;
  for (int k = 0; k < ngroups; ++k) spread = spread || xfirst[k] != xlast[k];
  if (spread) {
    std::vector<double> xs(ngroups);
    suff(&m, &ngroups, gid.data(), xo.data(), xo.data(), wo.data(), xs.data(),
         xmean.data(), wdummy.data(), scratch.data());
    for (int k = 0; k < ngroups; ++k)
      if (xfirst[k] != xlast[k])
        g.x[k] = std::clamp(xmean[k], xfirst[k], xlast[k]);
  }

  // Representative observation of each group, for messages.
  std::vector<std::size_t> first_obs(ngroups);
  for (int k = m - 1; k >= 0; --k) first_obs[gid[k] - 1] = g.order[k];
  for (int k = 0; k < ngroups; ++k) {
    if (!std::isfinite(g.w[k]))
      throw error("the weights of the group at x[" +
                  std::to_string(first_obs[k]) + "] sum to infinity");
    if (!std::isfinite(g.y[k]))
      throw error("the weighted mean response of the group at x[" +
                  std::to_string(first_obs[k]) + "] overflows");
  }

  g.x_min = g.x.front();
  g.x_max = g.x.back();
  g.range = g.x_max - g.x_min;
  if (!std::isfinite(g.range))
    throw error("the range of x overflows (x_max - x_min = " + number(g.range) +
                ")");
  g.xs.resize(ngroups);
  for (int k = 0; k < ngroups; ++k) {
    g.xs[k] = (g.x[k] - g.x_min) / g.range;
    if (k > 0 && !(g.xs[k] > g.xs[k - 1]))
      throw error("x[" + std::to_string(first_obs[k - 1]) + "] and x[" +
                  std::to_string(first_obs[k]) +
                  "] differ, but too little to be told apart on [0, 1] after "
                  "mapping the data range onto it");
  }
  return g;
}

}  // namespace kavor::detail
