// The warnings of a fit: GCV and CV minima at the interpolating end of the
// range are reported, ordinary fits carry none.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::test::data_set;

// Samples of a smooth curve without noise: both criteria estimate the
// prediction error, which falls all the way to interpolation.
data_set noise_free_sine(int n) {
  data_set d;
  for (int i = 0; i < n; ++i) {
    const double x = (i + 0.5) / n;
    d.x.push_back(x);
    d.y.push_back(std::sin(2.0 * std::numbers::pi * x));
  }
  return d;
}

struct warning_case {
  const char* name;
  data_set data;
  kavor::fit_options options;
  bool near_interpolation;
};

kavor::fit_options with(kavor::criterion c) {
  kavor::fit_options o;
  o.selection = c;
  return o;
}

kavor::fit_options at_lambda(double lambda) {
  kavor::fit_options o;
  o.lambda = lambda;
  return o;
}

kavor::fit_options df_target(double df) {
  kavor::fit_options o;
  o.df = df;
  return o;
}

class FitWarnings : public ::testing::TestWithParam<warning_case> {};

TEST_P(FitWarnings, NearInterpolationIsReportedWithItsDfAndARemedy) {
  const warning_case& c = GetParam();
  const auto s = kavor::fit(c.data.x, c.data.y, c.data.w, c.options);
  if (!c.near_interpolation) {
    EXPECT_TRUE(s.warnings().empty()) << s.warnings()[0].message;
    return;
  }
  ASSERT_EQ(s.warnings().size(), 1u);
  const kavor::warning& w = s.warnings()[0];
  EXPECT_EQ(w.kind, kavor::warning_kind::near_interpolation);
  EXPECT_STREQ(kavor::warning_name(w.kind), "near_interpolation");
  EXPECT_GT(s.df(), double(s.groups()) - 2.0);
  char df[32];
  std::snprintf(df, sizeof df, "df = %.4g of %zu groups", s.df(), s.groups());
  EXPECT_NE(w.message.find(df), std::string::npos) << w.message;
  EXPECT_NE(w.message.find(kavor::criterion_label(s.selection())),
            std::string::npos)
      << w.message;
  EXPECT_NE(w.message.find("criterion reml"), std::string::npos) << w.message;
}

INSTANTIATE_TEST_SUITE_P(
    Fits, FitWarnings,
    ::testing::Values(
        warning_case{"gcv_noise_free_30", noise_free_sine(30),
                     with(kavor::criterion::gcv), true},
        warning_case{"cv_noise_free_20", noise_free_sine(20),
                     with(kavor::criterion::cv), true},
        warning_case{"gcv_sine_100", kavor::test::noisy_sine(100, 3, 0.3),
                     with(kavor::criterion::gcv), false},
        warning_case{"cv_sine_100", kavor::test::noisy_sine(100, 4, 0.3),
                     with(kavor::criterion::cv), false},
        warning_case{"gcv_sine_1000", kavor::test::noisy_sine(1000, 5, 0.1),
                     with(kavor::criterion::gcv), false},
        warning_case{"cv_sine_1000", kavor::test::noisy_sine(1000, 6, 1.0),
                     with(kavor::criterion::cv), false},
        // Interpolation that the caller asked for is not a finding.
        warning_case{"given_tiny_lambda", noise_free_sine(30), at_lambda(1e-12),
                     false},
        warning_case{"df_target_near_groups", noise_free_sine(30),
                     df_target(29.5), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FitWarnings, ScalingTheResponsesKeepsTheWarning) {
  // The guard reads df, which does not depend on the scale of y.
  data_set d = noise_free_sine(30);
  for (double& y : d.y) y *= 1e6;
  EXPECT_EQ(kavor::fit(d.x, d.y).warnings().size(), 1u);
}

}  // namespace
