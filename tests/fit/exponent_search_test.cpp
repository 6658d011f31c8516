// The smoothing-exponent search driven by synthetic criteria: the points it
// evaluates, in order, and the point it returns.
#include "fit/exponent_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using kavor::detail::search_exponent;

const double golden = (3.0 - std::sqrt(5.0)) * 0.5;
// sqrt of 2^-53, the relative precision of binary64 with rounding to nearest.
const double rel_prec = std::sqrt(std::ldexp(1.0, -53));
double step_tol(double best) {
  return rel_prec * std::fabs(best) + 0.001 / 3.0;
}

struct recorded {
  std::vector<double> points;
  kavor::detail::exponent_search_result result;
};

recorded run(const std::function<double(double)>& crit) {
  recorded r;
  r.result = search_exponent([&](double s) {
    r.points.push_back(s);
    return crit(s);
  });
  return r;
}

// The golden-section steps alone, as the search takes them when every
// parabola it tries is degenerate (num and den both 0, which a criterion that
// is constant or equal to s gives exactly): the expected sequence of points.
std::vector<double> golden_only(const std::function<double(double)>& crit) {
  double lo = 0.0, hi = 1.5;
  double best = lo + golden * (hi - lo);
  double best_crit = crit(best);
  std::vector<double> pts = {best};
  for (;;) {
    const double mid = (lo + hi) * 0.5;
    const double tol = step_tol(best);
    if (!(std::fabs(best - mid) > tol * 2.0 - (hi - lo) * 0.5)) break;
    const double far = best >= mid ? lo - best : hi - best;
    const double step = golden * far;
    const double trial =
        std::fabs(step) >= tol ? best + step : best + (step < 0 ? -tol : tol);
    const double trial_crit = crit(trial);
    pts.push_back(trial);
    if (!(trial_crit > best_crit)) {
      (trial >= best ? lo : hi) = best;
      best = trial;
      best_crit = trial_crit;
    } else {
      (trial < best ? lo : hi) = trial;
    }
  }
  return pts;
}

void expect_points(const std::vector<double>& got,
                   const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << "evaluation " << i + 1;
}

TEST(ExponentSearch, ShiftedParabolaEvaluatesSixPointsThenRefitsBest) {
  auto crit = [](double s) { return (s - 0.3) * (s - 0.3); };
  const recorded r = run(crit);
  ASSERT_EQ(r.points.size(), 7u);

  const double p1 = 1.5 * golden;
  const double p2 = p1 + golden * (1.5 - p1);  // towards hi: p1 < mid = 0.75
  const double p3 = p1 + golden * (0.0 - p1);  // p1 >= mid = p2 / 2
  EXPECT_EQ(r.points[0], p1);
  EXPECT_EQ(r.points[1], p2);
  EXPECT_EQ(r.points[2], p3);
  EXPECT_NEAR(p1, 0.573, 5e-4);
  EXPECT_NEAR(p2, 0.927, 5e-4);
  EXPECT_NEAR(p3, 0.354, 5e-4);

  // The parabola through three points of an exact quadratic lands on its
  // vertex up to rounding; the next parabola has a vanishing step, so the
  // search probes step_tol on either side and stops.
  const double p4 = r.points[3];
  EXPECT_NEAR(p4, 0.3, 1e-12);
  EXPECT_EQ(r.points[4], p4 + step_tol(p4));
  EXPECT_EQ(r.points[5], p4 - step_tol(p4));
  EXPECT_EQ(r.result.best, p4);
  EXPECT_EQ(r.result.best_crit, crit(p4));
  // The last trial was worse, so the best point is evaluated once more.
  EXPECT_EQ(r.points[6], p4);
}

TEST(ExponentSearch, ConstantCriterionClimbsToTheUpperLimit) {
  auto crit = [](double) { return 42.0; };
  const recorded r = run(crit);
  const std::vector<double> want = golden_only(crit);
  ASSERT_EQ(want.size(), 17u);
  expect_points(r.points, want);  // every trial ties and becomes best
  EXPECT_EQ(r.result.best, want.back());
  EXPECT_EQ(r.result.best_crit, 42.0);
  EXPECT_NEAR(r.points[1], 0.927, 5e-4);
  EXPECT_LT(1.5 - r.result.best, 2.0 * step_tol(r.result.best));
  for (std::size_t i = 1; i < r.points.size(); ++i)
    EXPECT_GT(r.points[i], r.points[i - 1]) << i;
}

TEST(ExponentSearch, IncreasingCriterionDescendsToTheLowerLimit) {
  auto crit = [](double s) { return s; };
  const recorded r = run(crit);
  const std::vector<double> want = golden_only(crit);
  ASSERT_EQ(want.size(), 17u);
  expect_points(r.points, want);  // the last trial is the best: no refit
  EXPECT_EQ(r.result.best, want.back());
  EXPECT_EQ(r.result.best_crit, want.back());
  EXPECT_LT(r.result.best, 2.0 * step_tol(r.result.best));
}

// An infinite criterion makes the parabola's numerator and denominator NaN
// (0 * inf). That step must be refused like any other unusable parabola:
// taken, every later trial would be NaN and the search would never end.
TEST(ExponentSearch, InfiniteCriterionEndsTheSearchLikeAnyOther) {
  int calls = 0;
  const auto result = kavor::detail::search_exponent([&calls](double s) {
    if (++calls > 1000) throw std::runtime_error("the search does not end");
    return !(s <= 0.7) ? INFINITY : 1.0;
  });
  EXPECT_LT(calls, 40);
  EXPECT_TRUE(std::isfinite(result.best));
  EXPECT_GE(result.best, 0.0);
  EXPECT_LE(result.best, 0.7);
  EXPECT_EQ(result.best_crit, 1.0);
}

}  // namespace
