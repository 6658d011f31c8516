// rotate_quick against the exact rotation, also where the squares of its
// entries would overflow or underflow (where it takes rotate's route).
#include "api/stable/givens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavor::detail {
namespace {

struct pair_case {
  double d, a;
};

class RotateQuick : public ::testing::TestWithParam<pair_case> {};

TEST_P(RotateQuick, ZeroesTheSecondEntry) {
  const auto [d, a] = GetParam();
  const rotation g = rotate_quick(d, a);
  const long double exact =
      std::hypot(static_cast<long double>(d), static_cast<long double>(a));
  const long double eps = std::numeric_limits<double>::epsilon();
  EXPECT_LE(std::fabs(g.rho - exact), 2 * eps * exact);
  EXPECT_LE(std::fabs(g.c - d / exact), 3 * eps);
  EXPECT_LE(std::fabs(g.s - a / exact), 3 * eps);
  // Applied to (d, a) itself: (rho, 0) to rounding.
  double kept = d, moved = a;
  apply(g, kept, moved);
  EXPECT_LE(std::fabs(kept - exact), 4 * eps * exact);
  EXPECT_LE(std::fabs(moved), 4 * eps * exact);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, RotateQuick,
    ::testing::Values(pair_case{3.0, 4.0}, pair_case{1.0, -1.0},
                      pair_case{1.0, 1e-20}, pair_case{1e-20, -1.0},
                      pair_case{1e-300, 3e-300}, pair_case{1e300, 1e300},
                      pair_case{0x1p-500, 0x1p-520}, pair_case{2.0, 5e-324},
                      pair_case{1e-310, 1.0}, pair_case{1e200, -3e150}));

}  // namespace
}  // namespace kavor::detail
