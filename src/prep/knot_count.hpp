// How many of n sorted distinct abscissae the automatic placement takes as
// knots: every one with all_points or below 50; otherwise log2(nsel) is, up
// to truncation, linear in n between the points (50, 50), (200, 100),
// (800, 140) and (3200, 200), and beyond 3200 nsel grows with the fifth root
// of the excess.
#pragma once

#include <cmath>

#include "kernels/sign_power.hpp"

namespace kavor::detail {

inline long long selection_count(long long n, bool all_points) {
  using kavor::detail::power;
  if (n < 50 || all_points) return n;
  const double a50 = std::log(50.0) / std::log(2.0);
  const double a100 = std::log(100.0) / std::log(2.0);
  const double a140 = std::log(140.0) / std::log(2.0);
  const double a200 = std::log(200.0) / std::log(2.0);
  const double dn = static_cast<double>(n);
  double e;
  if (n < 200)
    e = a50 + ((a100 - a50) * (dn - 50.0)) / 150.0;
  else if (n < 800)
    e = a100 + ((a140 - a100) * (dn - 200.0)) / 600.0;
  else if (n < 3200)
    e = a140 + ((a200 - a140) * (dn - 800.0)) / 2400.0;
  else
    return static_cast<long long>(power(static_cast<double>(n - 3200), 0.2) +
                                  200.0);
  return static_cast<int>(power(2.0, e));
}

}  // namespace kavor::detail
