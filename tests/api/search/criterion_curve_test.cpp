// criterion_curve: one assembly, one fit per spar; each point must be what a
// separate fit at that spar reports, and the search must find the bottom of
// the curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api_data.hpp"
#include "kavor/smoothing_spline.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::same_bits;

struct curve_case {
  const char* name;
  kavor::criterion selection;
  std::optional<double> df;
};

class CriterionCurve : public ::testing::TestWithParam<curve_case> {};

TEST_P(CriterionCurve, PointsAreSeparateFitsAndSearchFindsTheMinimum) {
  const curve_case& c = GetParam();
  const auto d = kavor::test::tied_sine(140, 53);
  kavor::fit_options o;
  o.selection = c.selection;
  o.df = c.df;
  std::vector<double> spars;
  for (int k = 0; k <= 60; ++k) spars.push_back(1.5 * k / 60.0);
  const auto curve = kavor::criterion_curve(d.x, d.y, d.w, o, spars);
  ASSERT_EQ(curve.size(), spars.size());

  for (std::size_t k = 0; k < curve.size(); k += 12) {
    kavor::fit_options at = o;
    at.df.reset();
    at.selection = c.df ? kavor::criterion::gcv : c.selection;
    at.spar = spars[k];
    // A fit cannot take both a df target and a spar, so for the df criterion
    // only lambda is compared.
    const auto s = kavor::fit(d.x, d.y, d.w, at);
    EXPECT_TRUE(same_bits(curve[k].spar, spars[k]));
    EXPECT_TRUE(same_bits(curve[k].lambda, s.lambda())) << k;
    if (!c.df) {
      EXPECT_TRUE(same_bits(curve[k].value, s.criterion_value())) << k;
    }
  }

  const auto searched = kavor::fit(d.x, d.y, d.w, o);
  double lowest = INFINITY;
  for (const auto& p : curve) lowest = std::min(lowest, p.value);
  // REML's values can be negative.
  EXPECT_LE(searched.criterion_value(), lowest + 1e-6 * std::fabs(lowest));
}

// With the fast search each point is the trial of that search: the criterion
// of the fit at that spar to rounding.
TEST(CriterionCurveFast, PointsAreTheFitsCriteriaToRounding) {
  const auto d = kavor::test::tied_sine(3000, 54);
  for (const std::optional<double> df : {std::optional<double>{}, {8.0}}) {
    kavor::fit_options o;
    o.search = kavor::search_method::fast;
    o.df = df;
    std::vector<double> spars;
    for (int k = 0; k <= 30; ++k) spars.push_back(1.5 * k / 30.0);
    const auto fast = kavor::criterion_curve(d.x, d.y, d.w, o, spars);
    o.search = kavor::search_method::global;
    const auto fitted = kavor::criterion_curve(d.x, d.y, d.w, o, spars);
    ASSERT_EQ(fast.size(), fitted.size());
    for (std::size_t k = 0; k < fast.size(); ++k) {
      EXPECT_TRUE(same_bits(fast[k].lambda, fitted[k].lambda)) << k;
      EXPECT_NEAR(fast[k].value, fitted[k].value,
                  1e-8 * std::fabs(fitted[k].value) + 1e-300)
          << k << (df ? " df" : " gcv");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Criteria, CriterionCurve,
    ::testing::Values(curve_case{"gcv", kavor::criterion::gcv, std::nullopt},
                      curve_case{"cv", kavor::criterion::cv, std::nullopt},
                      curve_case{"reml", kavor::criterion::reml, std::nullopt},
                      curve_case{"df", kavor::criterion::gcv, 6.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
