// Knots that cap the fit: the knot_limit warning where a searched df comes
// within 5 % of the coefficients, and knot_placement::adaptive, which adds
// knots until the criterion rather than the knots chooses the smoothness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::knot_placement;
using kavor::test::data_set;

// A long seasonal record (60 periods of a sine on a quadratic trend, noise
// 0.1, irregular times): some 400 df of structure, far more than the
// default knots' 169 coefficients hold.
data_set seasonal(int n) {
  // The fixed seed makes each call with the same n return the same record, so separate tests can
  // rely on the same df.
  std::mt19937 g(28);
  data_set d;
  for (int i = 0; i < n; ++i)
    d.x.push_back(44.0 * kavor::test::unit_uniform(g));
  // Sorting comes before any noise is drawn from the same generator, so noise follows time order.
  // Drawing x and y in one loop would give other data.
  std::sort(d.x.begin(), d.x.end());
  // One period lasts 44 / 60 = 0.73 time units, so 2000 points leave about 33 per period, and the
  // amplitude 3 stands well above the noise.
  for (double x : d.x)
    d.y.push_back(315.0 + 1.2 * x + 0.012 * x * x +
                  3.0 * std::sin(2.0 * std::numbers::pi * 60.0 * x / 44.0) +
                  kavor::test::noise(g, 0.1));
  return d;
}

kavor::fit_options knots(knot_placement p, int count = 0,
                         kavor::criterion c = kavor::criterion::gcv) {
  kavor::fit_options o;
  o.knots = p;
  o.knot_count = count;
  o.selection = c;
  return o;
}

// Looks through the whole list, so warnings of another kind neither hide nor imitate this one; an
// empty list gives false.
bool warns_knot_limit(const kavor::smoothing_spline& s) {
  return std::any_of(s.warnings().begin(), s.warnings().end(),
                     [](const kavor::warning& w) {
                       return w.kind == kavor::warning_kind::knot_limit;
                     });
}

struct limit_case {
  const char* name;
  kavor::fit_options options;
  bool warns;
};

class KnotLimit : public ::testing::TestWithParam<limit_case> {};

// The warning follows its condition: df within 5 % of fewer coefficients
// than groups, with lambda searched.
TEST_P(KnotLimit, WarnsWhereDfNearsTheCoefficients) {
  // Static, so the record is built once and shared by the cases run in one process; const keeps
  // one case from changing another's data.
  static const data_set d = seasonal(2000);
  const limit_case& c = GetParam();
  const auto s = kavor::fit(d.x, d.y, {}, c.options);
  const double ncoef = double(s.coefficients().size());
  EXPECT_EQ(warns_knot_limit(s), c.warns) << s.df() << " of " << ncoef;
  // Checks the table itself: the expected flag must agree with the rule worked out from the fit.
  // With 169 coefficients the limit is 0.95 * 169 = 160.55 df.
  EXPECT_EQ(c.warns, s.lambda_searched() && ncoef < double(s.groups()) &&
                         s.df() > 0.95 * ncoef);
  if (!c.warns) return;
  ASSERT_FALSE(s.warnings().empty());
  // The knot_limit warning is expected last in the list. The assertion before it matters because
  // back() on an empty list is undefined.
  const kavor::warning& w = s.warnings().back();
  EXPECT_STREQ(kavor::warning_name(w.kind), "knot_limit");
  char says[64];
  // Same rounding as the message: a df of 163.27 with 169 coefficients is searched for as "df =
  // 163.3 of 169 coefficients".
  std::snprintf(says, sizeof says, "df = %.4g of %zu coefficients", s.df(),
                s.coefficients().size());
  EXPECT_NE(w.message.find(says), std::string::npos) << w.message;
  for (const char* remedy : {"knots all", "knot count"})
    EXPECT_NE(w.message.find(remedy), std::string::npos) << w.message;
  // Adaptive knots compare GCV or CV, not REML, across the counts.
  EXPECT_EQ(w.message.find("knots adaptive") == std::string::npos,
            s.selection() == kavor::criterion::reml)
      << w.message;
}

// So small a lambda leaves almost no smoothing, so df alone cannot be relied on to keep this case
// quiet; the lambda not being searched must.
kavor::fit_options given_lambda() {
  kavor::fit_options o;
  o.lambda = 1e-12;
  return o;
}

// The two explicit counts lie on either side of the 400 or so df in the data: about 200
// coefficients cannot hold them, while about 1000 put the limit near 950.
INSTANTIATE_TEST_SUITE_P(
    Seasonal, KnotLimit,
    ::testing::Values(
        limit_case{"automatic_gcv", knots(knot_placement::automatic), true},
        limit_case{"automatic_cv",
                   knots(knot_placement::automatic, 0, kavor::criterion::cv),
                   true},
        limit_case{"automatic_reml",
                   knots(knot_placement::automatic, 0, kavor::criterion::reml),
                   true},
        limit_case{"count_200", knots(knot_placement::count, 200), true},
        limit_case{"count_1000", knots(knot_placement::count, 1000), false},
        limit_case{"all", knots(knot_placement::all), false},
        // A lambda the caller gave is not the knots' choice.
        limit_case{"given_lambda", given_lambda(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting from 167 knots, for example, the counts would run 167, 334, 668, 1336 and then 2000,
// the last capped at the number of groups rather than 2672.
TEST(AdaptiveKnots, DoubleTheCountUntilTheCriterionChooses) {
  const data_set d = seasonal(2000);
  const auto automatic = kavor::fit(d.x, d.y);
  const auto every = kavor::fit(d.x, d.y, {}, knots(knot_placement::all));
  const auto s = kavor::fit(d.x, d.y, {}, knots(knot_placement::adaptive));
  EXPECT_TRUE(s.warnings().empty()) << s.warnings()[0].message;
  EXPECT_GT(s.df(), 400.0);
  // The fit with all knots is the yardstick: stopping at fewer may cost at most 5 % in GCV.
  EXPECT_LE(s.criterion_value(), 1.05 * every.criterion_value());
  const std::span<const int> tried = s.knot_counts_tried();
  // Two counts prove that at least one doubling took place, and make tried[0] valid to read.
  ASSERT_GE(tried.size(), 2u);
  EXPECT_EQ(std::size_t(tried[0]), automatic.knot_count());
  for (std::size_t k = 1; k < tried.size(); ++k)
    EXPECT_EQ(tried[k], std::min(2 * tried[k - 1], int(s.groups())));
  // The fit returned is the fit at its count, and no other count tried did
  // better.
  const auto same = kavor::fit(
      d.x, d.y, {}, knots(knot_placement::count, int(s.knot_count())));
  EXPECT_EQ(same.lambda(), s.lambda());
  EXPECT_EQ(same.criterion_value(), s.criterion_value());
  for (int count : tried) {
    // A count that reached the cap is refitted with knot_placement::all, the others with their
    // explicit count.
    const auto other = kavor::fit(d.x, d.y, {},
                                  count == int(s.groups())
                                      ? knots(knot_placement::all)
                                      : knots(knot_placement::count, count));
    // Not strictly greater, because the chosen count is itself among those tried and ties with
    // itself.
    EXPECT_GE(other.criterion_value(), s.criterion_value()) << count;
  }
}

TEST(AdaptiveKnots, OrdinaryDataKeepTheAutomaticFit) {
  const data_set d = kavor::test::noisy_sine(3000, 7, 0.3);
  for (kavor::criterion c : {kavor::criterion::gcv, kavor::criterion::cv}) {
    const auto a =
        kavor::fit(d.x, d.y, d.w, knots(knot_placement::automatic, 0, c));
    const auto s =
        kavor::fit(d.x, d.y, d.w, knots(knot_placement::adaptive, 0, c));
    // A single entry means the first count was accepted without doubling. This must hold before
    // element 0 is read.
    ASSERT_EQ(s.knot_counts_tried().size(), 1u);
    EXPECT_EQ(std::size_t(s.knot_counts_tried()[0]), a.knot_count());
    EXPECT_TRUE(a.knot_counts_tried().empty());
    EXPECT_EQ(s.lambda(), a.lambda());
    // Compared without tolerance: adaptive placement must give the automatic fit itself here, not
    // merely one close to it.
    EXPECT_TRUE(std::equal(s.coefficients().begin(), s.coefficients().end(),
                           a.coefficients().begin()));
    EXPECT_TRUE(std::equal(s.leverages().begin(), s.leverages().end(),
                           a.leverages().begin()));
  }
}

TEST(AdaptiveKnots, NoCriterionCurveOverSeveralKnotSequences) {
  const data_set d = kavor::test::noisy_sine(100, 1, 0.3);
  // One spar value is enough, since the refusal concerns the knot placement and not the grid.
  const std::vector<double> spars{0.5};
  EXPECT_THROW(kavor::criterion_curve(d.x, d.y, d.w,
                                      knots(knot_placement::adaptive), spars),
               kavor::error);
}

}  // namespace
