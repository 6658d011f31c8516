// Two fits the same bit for bit: lambda, criterion, df, rss, coefficients,
// fitted values and leverages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kavor/smoothing_spline.hpp"
#include "support/tolerance.hpp"

namespace kavor::test {

inline void expect_same_fit(const kavor::smoothing_spline& a,
                            const kavor::smoothing_spline& b) {
  EXPECT_TRUE(same_bits(a.lambda(), b.lambda()));
  EXPECT_TRUE(same_bits(a.criterion_value(), b.criterion_value()));
  EXPECT_TRUE(same_bits(a.df(), b.df()));
  EXPECT_TRUE(same_bits(a.rss(), b.rss()));
  ASSERT_EQ(a.coefficients().size(), b.coefficients().size());
  for (std::size_t j = 0; j < a.coefficients().size(); ++j)
    EXPECT_TRUE(same_bits(a.coefficients()[j], b.coefficients()[j])) << j;
  ASSERT_EQ(a.fitted().size(), b.fitted().size());
  for (std::size_t k = 0; k < a.fitted().size(); ++k) {
    EXPECT_TRUE(same_bits(a.fitted()[k], b.fitted()[k])) << k;
    EXPECT_TRUE(same_bits(a.leverages()[k], b.leverages()[k])) << k;
  }
}

// The same lambda, and df, criterion, rss and fitted values within `rel` of
// each other (fitted values relative to the largest |fitted| of b).
inline void expect_close_fit(const kavor::smoothing_spline& a,
                             const kavor::smoothing_spline& b, double rel) {
  EXPECT_TRUE(same_bits(a.lambda(), b.lambda()));
  EXPECT_NEAR(a.df(), b.df(), rel * b.df());
  EXPECT_NEAR(a.criterion_value(), b.criterion_value(),
              rel * std::fabs(b.criterion_value()));  // REML's can be < 0
  EXPECT_NEAR(a.rss(), b.rss(), rel * b.rss());
  ASSERT_EQ(a.fitted().size(), b.fitted().size());
  double scale = 0.0;
  for (double f : b.fitted()) scale = std::max(scale, std::fabs(f));
  for (std::size_t k = 0; k < a.fitted().size(); ++k) {
    EXPECT_NEAR(a.fitted()[k], b.fitted()[k], rel * scale) << k;
    EXPECT_TRUE(same_bits(a.leverages()[k], b.leverages()[k])) << k;
  }
}

}  // namespace kavor::test
