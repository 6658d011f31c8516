// The axes of kavor-fit's plots: a bounded number of ticks, inside the shown
// range, increasing, with distinct finite labels, and the data at finite,
// distinct positions, for any finite range.
#include "plot_axis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace {

using kavor::cli::axis;

constexpr double largest = std::numeric_limits<double>::max();

struct range_case {
  const char* name;
  double lo, hi;
  const char* offset_title;  // expected, "" without an offset
};

class LinearAxis : public ::testing::TestWithParam<range_case> {};

TEST_P(LinearAxis, BoundedTicksAndFinitePositions) {
  const range_case& c = GetParam();
  const axis a = kavor::cli::linear_axis(c.lo, c.hi, 0.05);
  ASSERT_EQ(a.ticks.size(), a.labels.size());
  EXPECT_GE(a.ticks.size(), 2u);
  EXPECT_LE(a.ticks.size(), kavor::cli::max_ticks);
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    EXPECT_GE(a.ticks[i], a.lo) << i;
    EXPECT_LE(a.ticks[i], a.hi) << i;
    if (i > 0) {
      EXPECT_LT(a.ticks[i - 1], a.ticks[i]) << i;
    }
    EXPECT_EQ(a.labels[i].find("inf"), std::string::npos) << a.labels[i];
    EXPECT_EQ(a.labels[i].find("nan"), std::string::npos) << a.labels[i];
    distinct.insert(a.labels[i]);
  }
  EXPECT_EQ(distinct.size(), a.labels.size());
  const double f0 = a.fraction(c.lo), f1 = a.fraction(c.hi);
  EXPECT_TRUE(std::isfinite(f0) && std::isfinite(f1)) << f0 << " " << f1;
  EXPECT_GT(f0, 0.0);
  EXPECT_LT(f1, 1.0);
  if (c.lo < c.hi) {
    EXPECT_LT(f0, f1);
  }
  EXPECT_EQ(a.offset_title, c.offset_title);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinearAxis,
    ::testing::Values(
        range_case{"unit", 0.0, 1.0, ""}, range_case{"constant", 3.0, 3.0, ""},
        range_case{"zero", 0.0, 0.0, ""},
        range_case{"negative", -7.5, -2.25, ""},
        range_case{"one_ulp", 1.0, std::nextafter(1.0, 2.0), " \u2212 1"},
        range_case{"offset_1e18", 1e18, 1e18 + 640, " \u2212 1e+18"},
        range_case{"negative_offset", -1e18 - 640, -1e18, " + 1e+18"},
        range_case{"one_ulp_at_1e300", 1e300, std::nextafter(1e300, 2e300),
                   " \u2212 1e+300"},
        range_case{"offset_1e300", 1e300, 1e300 * (1 + 1e-12),
                   " \u2212 1e+300"},
        range_case{"largest_constant", largest, largest, ""},
        range_case{"lowest_constant", -largest, -largest, ""},
        range_case{"whole_range", -largest, largest, ""},
        range_case{"up_to_largest", 0.0, largest, ""},
        range_case{"subnormal", 0.0,
                   4 * std::numeric_limits<double>::denorm_min(), ""},
        range_case{"one_subnormal_step", 1e-310,
                   1e-310 + std::numeric_limits<double>::denorm_min(),
                   " \u2212 1e-310"},
        range_case{"wide_positive", 5.0, 1e308, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// On a plain range the ticks are the nice numbers of the mathematics:
// [0, 1] padded by 5% is [-0.05, 1.05], one fifth of that is 0.22, whose
// nice step is 0.2.
TEST(LinearAxis, NiceStepsOnAPlainRange) {
  const axis a = kavor::cli::linear_axis(0.0, 1.0, 0.05);
  EXPECT_EQ(a.labels,
            (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
  EXPECT_DOUBLE_EQ(a.fraction(0.0), 0.05 / 1.1);
}

// Ranges of a few units in the last place of 1e18 are labelled as offsets
// from 1e18: 1e18 + 128 k for k = 0..5 spans 640, so the step is 100.
TEST(LinearAxis, OffsetLabels) {
  const axis a = kavor::cli::linear_axis(1e18, 1e18 + 640, 0.03);
  EXPECT_EQ(a.labels.front(), "0");
  EXPECT_EQ(a.labels[1], "100");
  for (int k = 0; k < 5; ++k)
    EXPECT_LT(a.fraction(1e18 + 128 * k), a.fraction(1e18 + 128 * (k + 1)));
}

struct log_case {
  const char* name;
  double lo, hi;
};

class LogAxis : public ::testing::TestWithParam<log_case> {};

TEST_P(LogAxis, BoundedTicks) {
  const log_case& c = GetParam();
  const axis a = kavor::cli::log_axis(c.lo, c.hi);
  EXPECT_GE(a.ticks.size(), 1u);
  EXPECT_LE(a.ticks.size(), kavor::cli::max_ticks);
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    EXPECT_GE(a.ticks[i], a.lo);
    EXPECT_LE(a.ticks[i], a.hi);
    if (i > 0) {
      EXPECT_LT(a.ticks[i - 1], a.ticks[i]);
    }
  }
  EXPECT_TRUE(std::isfinite(a.fraction(c.lo)));
  EXPECT_TRUE(std::isfinite(a.fraction(c.hi)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogAxis,
    ::testing::Values(log_case{"two_decades", 1.0, 100.0},
                      log_case{"whole_range", 5e-324, largest},
                      log_case{"narrow", 1e300, 1e300 * 60},
                      log_case{"tiny", 1e-310, 1e-300}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
