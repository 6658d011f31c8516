// Tolerance helpers shared by the tests: relative and absolute closeness and
// distance in units of the last place, with named tolerances.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kavor::test {

inline constexpr double eps = std::numeric_limits<double>::epsilon();

// Named tolerances, in units of the relative machine precision.
inline constexpr double tight = 16 * eps;    // a few roundings
inline constexpr double loose = 1024 * eps;  // a short recurrence or solve

// Distance in units of the last place between two doubles (0 for equal
// values, also +0 and -0; the maximum for a NaN on either side unless both
// are NaN).
inline std::uint64_t ulp_distance(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return (std::isnan(a) && std::isnan(b)) ? 0 : UINT64_MAX;
  if (a == b) return 0;
  auto key = [](double v) {
    std::int64_t i;
    std::memcpy(&i, &v, sizeof i);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  const std::int64_t ka = key(a), kb = key(b);
  return ka > kb ? static_cast<std::uint64_t>(ka - kb)
                 : static_cast<std::uint64_t>(kb - ka);
}

// Bit-for-bit equality, with every NaN equal to every NaN.
inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  return ia == ib;
}

// |a - b| <= tol * max(|a|, |b|, scale): relative, with an absolute floor
// `scale` for values near zero.
inline ::testing::AssertionResult close_rel(double a, double b, double tol,
                                            double scale = 1.0) {
  const double m = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), scale);
  if (std::fabs(a - b) <= tol * m) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a << " vs " << b << ": difference " << std::fabs(a - b)
         << " exceeds " << tol * m << " (" << ulp_distance(a, b) << " ulp)";
}

}  // namespace kavor::test
