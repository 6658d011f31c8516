// Sorting, grouping of tied abscissae, and the map of the group abscissae to
// [0, 1].
#include <algorithm>
#include <cmath>
#include <cstdint>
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
  g.order.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (weight_at(w, i) > 0.0) g.order.push_back(static_cast<std::uint32_t>(i));
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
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
  // Multiplying by 2^-y_exponent is correctly rounded like ldexp, and
  // cheaper, wherever that power of two is itself a normal number.
  const double y_scale = (g.y_exponent >= -1022 && g.y_exponent <= 1022)
                             ? std::ldexp(1.0, -g.y_exponent)
                             : 0.0;

  // The observations in canonical order as suff receives them: abscissae
  // with -0 made +0, responses scaled, weights. Where the caller's array is
  // already that (sorted input with every weight positive, and no -0, no
  // scaling, or given weights), it is passed as it is instead of copied:
  // for large n every array is a pass over fresh memory.
  bool identity = static_cast<std::size_t>(m) == n;
  for (int k = 0; identity && k < m; ++k)
    identity = g.order[k] == static_cast<std::uint32_t>(k);
  bool plain_x = identity;
  for (std::size_t i = 0; plain_x && i < n; ++i)
    plain_x = !(x[i] == 0.0 && std::signbit(x[i]));
  const bool plain_y = identity && g.y_exponent == 0;
  const bool plain_w = identity && !w.empty();
  std::vector<double> xcopy(plain_x ? 0 : m), ycopy(plain_y ? 0 : m),
      wcopy(plain_w ? 0 : m);
  for (int k = 0; k < m; ++k) {
    const std::size_t i = g.order[k];
    if (!plain_x) xcopy[k] = x[i] + 0.0;
    if (!plain_y)
      ycopy[k] =
          y_scale > 0.0 ? y[i] * y_scale : std::ldexp(y[i], -g.y_exponent);
    if (!plain_w) wcopy[k] = weight_at(w, i);
  }
  const double* xo = plain_x ? x.data() : xcopy.data();
  const double* yo = plain_y ? y.data() : ycopy.data();
  const double* wo = plain_w ? w.data() : wcopy.data();

  // Group numbers (1-based for suff) along the canonical order: a new group
  // starts where the abscissa exceeds its predecessor by more than the
  // tolerance.
  std::vector<int> gid(m);
  int ngroups = 0;
  bool spread = false;  // some group holds distinct abscissae
  for (int k = 0; k < m; ++k) {
    if (k == 0 || !(xo[k] - xo[k - 1] <= tie_tolerance))
      ++ngroups;
    else if (xo[k] != xo[k - 1])
      spread = true;
    gid[k] = ngroups;
    g.group[g.order[k]] = ngroups - 1;
  }
  if (ngroups < 4)
    throw error("fewer than 4 distinct abscissae with positive weight (found " +
                std::to_string(ngroups) + ")");

  // suff's work space is the storage of the mapped abscissae, which are
  // written only at the end (ngroups <= m of them).
  g.xs.resize(m);
  double* scratch = g.xs.data();
  g.x.resize(ngroups);
  g.y.resize(ngroups);
  g.w.resize(ngroups);
  suff(&m, &ngroups, gid.data(), xo, yo, wo, g.x.data(), g.y.data(), g.w.data(),
       scratch);

  // A group's abscissa: the common one, or the weighted mean of distinct
  // ones (suff with the abscissae as responses), kept within the group's
  // span so the group abscissae stay strictly increasing.
  if (spread) {
    std::vector<double> xmean(ngroups), xfirst(ngroups), wdummy(ngroups);
    for (int k = m - 1; k >= 0; --k) xfirst[gid[k] - 1] = xo[k];
    std::vector<double> xs(ngroups);
    suff(&m, &ngroups, gid.data(), xo, xo, wo, xs.data(), xmean.data(),
         wdummy.data(), scratch);
    for (int k = 0; k < ngroups; ++k)
      if (xfirst[k] != g.x[k])  // g.x holds the group's last abscissa
        g.x[k] = std::clamp(xmean[k], xfirst[k], g.x[k]);
  }

  // Representative observation of group k (0-based), for messages: the
  // first of the group in canonical order.
  auto first_obs_of = [&](int k) {
    const auto at = std::lower_bound(gid.begin(), gid.end(), k + 1);
    return g.order[static_cast<std::size_t>(at - gid.begin())];
  };
  for (int k = 0; k < ngroups; ++k) {
    if (!std::isfinite(g.w[k]))
      throw error("the weights of the group at x[" +
                  std::to_string(first_obs_of(k)) + "] sum to infinity");
    if (!std::isfinite(g.y[k]))
      throw error("the weighted mean response of the group at x[" +
                  std::to_string(first_obs_of(k)) + "] overflows");
  }

  g.x_min = g.x.front();
  g.x_max = g.x.back();
  g.range = g.x_max - g.x_min;
  if (!std::isfinite(g.range))
    throw error("the range of x overflows (x_max - x_min = " + number(g.range) +
                ")");
  g.xs.resize(ngroups);  // shrinks: no new storage
  for (int k = 0; k < ngroups; ++k) {
    g.xs[k] = (g.x[k] - g.x_min) / g.range;
    if (k > 0 && !(g.xs[k] > g.xs[k - 1]))
      throw error("x[" + std::to_string(first_obs_of(k - 1)) + "] and x[" +
                  std::to_string(first_obs_of(k)) +
                  "] differ, but too little to be told apart on [0, 1] after "
                  "mapping the data range onto it");
  }
  return g;
}

}  // namespace kavor::detail
