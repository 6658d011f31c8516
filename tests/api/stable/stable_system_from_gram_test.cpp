// The stable route's start formed from B'WB against the rows' rotations of
// the same data: both are a factor R with R'R the Gram matrix of the rows
// [B_2 .. B_{ncoef-1} | 1, x], so the solves on them agree at every lambda
// where the data are well conditioned; where they are not (more coefficients
// than abscissae) there is no factor from B'WB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api/stable/stable_fit.hpp"
#include "api/stable/stable_system.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::test::data_set;
using namespace kavor::detail;

fit_system system_of(const data_set& d, kavor::knot_placement knots) {
  grouped_data g = group_observations(d.x, d.y, d.w, 0.0);
  kavor::fit_options o;
  o.knots = knots;
  std::vector<double> k = choose_knots(g.xs, o);
  return set_up(std::move(g), std::move(k));
}

struct gram_case {
  std::string name;
  data_set data;
};
void PrintTo(const gram_case& c, std::ostream* os) { *os << c.name; }

std::vector<gram_case> cases() {
  std::vector<gram_case> v;
  v.push_back({"unit_weights", kavor::test::noisy_sine(300, 91, 0.2, true)});
  v.push_back({"weighted", kavor::test::noisy_sine(2000, 92, 0.3)});
  data_set offset = kavor::test::noisy_sine(1000, 93, 0.1, true);
  for (double& y : offset.y) y = y + 1e4;  // large against the spread
  v.push_back({"offset", offset});
  data_set smooth = kavor::test::noisy_sine(500, 94, 1e-9, true);
  v.push_back({"nearly_noise_free", smooth});
  return v;
}

class FromGram : public ::testing::TestWithParam<gram_case> {};

TEST_P(FromGram, SolvesAgreeWithTheRowsAtEveryLambda) {
  const fit_system s =
      system_of(GetParam().data, kavor::knot_placement::automatic);
  const auto gram = reduce_from_gram(s);
  ASSERT_TRUE(gram) << "default knots on distinct abscissae are well "
                       "conditioned";
  const stable_system& rows = stable_system_of(s);
  // The data residual (the least-squares spline's rss) within the rounding
  // the factor says it carries.
  EXPECT_LE(std::fabs(gram->data.residual - rows.data.residual),
            gram->residual_rounding + 1e-12 * rows.data.residual);
  double ymax = 0.0;
  for (double y : s.grouped_y) ymax = std::max(ymax, std::fabs(y));
  // From near the least-squares spline to far past the straight line.
  for (double lambda : {1e-10, 1e-6, 1e-3, 1.0, 1e3, 1e8, 1e14}) {
    const stable_solution a = stable_solve(*gram, lambda);
    const stable_solution b = stable_solve(rows, lambda);
    ASSERT_TRUE(a.ok && b.ok) << "lambda " << lambda;
    for (std::size_t j = 0; j < b.coefs.size(); ++j)
      EXPECT_NEAR(a.coefs[j], b.coefs[j], 1e-9 * ymax)
          << "lambda " << lambda << ", coefficient " << j;
    EXPECT_NEAR(a.rss, b.rss, 1e-9 * b.rss + gram->residual_rounding)
        << "lambda " << lambda;
    EXPECT_NEAR(stable_trace(s.d(), *gram, a.factor),
                stable_trace(s.d(), rows, b.factor), 1e-9 * s.d().ncoef)
        << "lambda " << lambda;
  }
}

INSTANTIATE_TEST_SUITE_P(Data, FromGram, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(FromGram, NoFactorWhereTheCoefficientsOutnumberTheAbscissae) {
  // Every abscissa a knot: ncoef = groups + 2, so B'WB is singular.
  const fit_system s = system_of(kavor::test::noisy_sine(200, 95, 0.2),
                                 kavor::knot_placement::all);
  EXPECT_FALSE(reduce_from_gram(s));
}

}  // namespace
