// The smoother's trace as ||R_d R^-1||^2 against the dense trace in a wider
// type, with weights over 0 and 20 decades: over 20 decades the band trace's
// terms cancel by many digits, the squares do not.
#include "api/stable/square_sum_trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api/stable/stable_fit.hpp"
#include "fit/work_layout.hpp"
#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace kavor {
namespace {

using test::data_set;

struct trace_case {
  const char* name;
  double decades;  // weights log-uniform over this many decades
  double lambda;
};

class SquareSumTrace : public ::testing::TestWithParam<trace_case> {};

TEST_P(SquareSumTrace, EqualsTheDenseTrace) {
  const trace_case c = GetParam();
  // 120 distinct abscissae on [0, 1], both ends present; 40 knots, so a few
  // points per interval and the weights do not average out.
  std::mt19937 g(23);
  data_set d;
  for (int i = 0; i < 120; ++i) d.x.push_back(double(i) / 119.0);
  for (double x : d.x) {
    d.y.push_back(std::sin(6.0 * x) + test::noise(g, 0.1));
    d.w.push_back(std::pow(10.0, c.decades * (test::unit_uniform(g) - 0.5)));
  }
  fit_options o;
  o.knots = knot_placement::count;
  o.knot_count = 40;
  o.tie_tolerance = 0.0;
  const detail::grouped_data data =
      detail::group_observations(d.x, d.y, d.w, o.tie_tolerance);
  const detail::fit_system system =
      detail::set_up(data, detail::choose_knots(data.xs, o));
  const detail::stable_system& st = detail::stable_system_of(system);
  const detail::stable_solution sol = detail::stable_solve(st, c.lambda);
  ASSERT_TRUE(sol.ok);
  const double want = test::extended::fit<test::extended::widest>(
                          system.d().knots, d.x, d.y, d.w, c.lambda)
                          .df;
  const double got = detail::square_sum_trace(st, sol.factor);
  EXPECT_NEAR(got, want, 1e-13 * double(st.ncoef) * want);
  // sharpen_trace keeps the band trace where it is the more accurate.
  double magnitude = 0.0;
  double df = detail::stable_trace(system.d(), st, sol.factor, &magnitude);
  const double band = df;
  ASSERT_TRUE(detail::sharpen_trace(st, sol.factor, df, magnitude));
  if (c.decades == 0.0)
    EXPECT_EQ(df, band);
  else
    EXPECT_EQ(df, got);
  EXPECT_NEAR(df, want, 1e-15 * magnitude);
}

INSTANTIATE_TEST_SUITE_P(
    Weights, SquareSumTrace,
    ::testing::Values(trace_case{"unit_small_lambda", 0.0, 1e-9},
                      trace_case{"unit_large_lambda", 0.0, 1e-3},
                      trace_case{"decades_20_small_lambda", 20.0, 1e-9},
                      trace_case{"decades_20_large_lambda", 20.0, 1e-3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavor
