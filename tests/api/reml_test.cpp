// The restricted likelihood criterion (REML): the coefficient form that the
// library evaluates, checked against the textbook form over the
// observations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fit_problem.hpp"
#include "support/reml_reference.hpp"

namespace {

using wide = __float128;
namespace ext = kavor::test::extended;

// With every abscissa a knot and unit weights the two forms differ by a
// constant: their differences between lambdas agree, over six decades of
// lambda around the usual choices.
TEST(RemlReference, CoefficientFormIsTheReinschFormUpToAConstant) {
  for (int n : {12, 30}) {
    const auto d = kavor::test::noisy_sine(n, 7 + n, 0.3, true);
    const std::vector<double> knots = kavor::test::knots_for(d.x, 1);
    ASSERT_EQ(knots.size(), std::size_t(n + 6));
    const double base = 1e-5;
    const double c0 = ext::reml<wide>(knots, d.x, d.y, d.w, base).criterion;
    const double r0 = ext::reinsch_reml<wide>(knots, d.x, d.y, base);
    for (double lambda : {1e-8, 1e-7, 1e-6, 1e-4, 1e-3, 1e-2}) {
      const double c =
          ext::reml<wide>(knots, d.x, d.y, d.w, lambda).criterion - c0;
      const double r = ext::reinsch_reml<wide>(knots, d.x, d.y, lambda) - r0;
      EXPECT_NEAR(c, r, 1e-9 * (1.0 + std::fabs(r))) << n << " " << lambda;
    }
  }
}

}  // namespace
