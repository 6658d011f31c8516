// Evaluation of a fitted spline: derivatives, the scale of x, the linear
// continuation outside the data, many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "api_data.hpp"
#include "kavor.h"
#include "kavor/smoothing_spline.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::same_bits;

class Evaluate : public ::testing::Test {
 protected:
  // x on [2, 7]: a range other than 1, so derivatives must be rescaled.
  const kavor::test::data_set d = kavor::test::tied_sine(150, 47, 2.0, 7.0);
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w);
};

// Central differences of order h^2 at points between knots: each derivative
// against the difference quotient of the one below.
TEST_F(Evaluate, DerivativesMatchDifferenceQuotients) {
  const std::vector<double> k = s.knots_original();
  for (std::size_t j = 3; j + 4 < k.size(); j += 3) {
    const double t = 0.5 * (k[j] + k[j + 1]);  // mid-interval
    const double h = 1e-4 * (k[j + 1] - k[j]);
    for (int deriv = 1; deriv <= 3; ++deriv) {
      const double q =
          (s.evaluate(t + h, deriv - 1) - s.evaluate(t - h, deriv - 1)) /
          (2.0 * h);
      const double scale = std::fabs(s.evaluate(t, deriv)) + 1.0;
      EXPECT_NEAR(s.evaluate(t, deriv), q, 1e-5 * scale)
          << "t = " << t << ", deriv " << deriv;
    }
  }
}

TEST_F(Evaluate, ReproducesFittedValues) {
  for (std::size_t i = 0; i < d.x.size(); ++i)
    EXPECT_TRUE(close_rel(s.evaluate(d.x[i]), s.fitted()[i], 1e-13, 1e-3));
}

// Outside [x_min, x_max] the curve is the tangent line at the nearer end:
// value and slope continuous, curvature 0, exactly linear.
TEST_F(Evaluate, LinearContinuationOutsideTheData) {
  for (const double end : {s.x_min(), s.x_max()}) {
    const double dir = end == s.x_min() ? -1.0 : 1.0;
    const double v = s.evaluate(end), slope = s.evaluate(end, 1);
    const double just = end + dir * 1e-9;
    EXPECT_NEAR(s.evaluate(just), v, 1e-8);
    EXPECT_TRUE(close_rel(s.evaluate(just, 1), slope, 1e-6));
    for (const double dist : {0.5, 3.0, 100.0}) {
      const double t = end + dir * dist;
      EXPECT_TRUE(close_rel(s.evaluate(t), v + slope * (dir * dist), 1e-14));
      EXPECT_EQ(s.evaluate(t, 1), slope);
      EXPECT_EQ(s.evaluate(t, 2), 0.0);
      EXPECT_EQ(s.evaluate(t, 3), 0.0);
    }
  }
}

// Data on a straight line lie in the null space of the penalty: the fit is
// that line at any lambda, with slope 3 on the original scale. (A large
// lambda makes the band system ill-conditioned, about lambda / h^3 against
// B'WB, and the line is then only recovered to that condition; the lambdas
// here keep it below 1e8.)
TEST(EvaluateLine, StraightLineIsReproduced) {
  std::vector<double> x, y;
  for (int i = 0; i < 25; ++i) {
    x.push_back(10.0 + 1.7 * i);
    y.push_back(3.0 * x.back() - 4.0);
  }
  for (double lambda : {1e-6, 1e-3, 1.0}) {
    kavor::fit_options o;
    o.lambda = lambda;
    const auto s = kavor::fit(x, y, {}, o);
    for (double t : {10.0, 12.3, 30.0, 50.8, 60.0, 0.0}) {
      EXPECT_NEAR(s.evaluate(t), 3.0 * t - 4.0, 1e-8 * (1 + std::fabs(t)))
          << lambda;
      EXPECT_NEAR(s.evaluate(t, 1), 3.0, 1e-9);
      EXPECT_NEAR(s.evaluate(t, 2), 0.0, 1e-7);
    }
  }
}

// On the x scale the derivative of order d is the mapped spline's divided d
// times by the range, and the fit ran on the responses times 2^-e (e the
// exponent of the largest |y|): evaluate gives exactly that, one point at a
// time and many at once, also where the powers of two of range and responses
// together reach beyond the normal exponents (subnormal and overflowing
// results).
TEST(EvaluateScale, DerivativesAreTheMappedSplineScaledBack) {
  struct scale_case {
    const char* name;
    double x_lo, x_hi, y_scale;
  };
  const scale_case cases[] = {
      {"moderate", 2.0, 7.0, 1.0},
      {"small_responses_wide_range", 0.0, 1e5, 1e-300},
      {"large_responses_narrow_range", 1.0, 1.0 + 1e-5, 1e280},
      {"tiny_range", 1e-200, 3e-200, 1.0},
  };
  for (const scale_case& c : cases) {
    SCOPED_TRACE(c.name);
    kavor::test::data_set d = kavor::test::tied_sine(150, 48, c.x_lo, c.x_hi);
    double ymax = 0.0;
    for (double& y : d.y) {
      y *= c.y_scale;
      ymax = std::max(ymax, std::fabs(y));
    }
    const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w);
    const int e = std::ilogb(ymax);
    std::vector<double> mapped_coefs;
    for (double v : s.coefficients()) mapped_coefs.push_back(std::ldexp(v, -e));
    const int ncoef = static_cast<int>(mapped_coefs.size()), order = 4;
    const double range = s.x_max() - s.x_min();
    std::vector<double> x;
    for (int i = 0; i <= 200; ++i)
      x.push_back(std::min(s.x_min() + range * i / 200.0, s.x_max()));
    for (int deriv = 0; deriv <= 3; ++deriv) {
      const std::vector<double> all = s.evaluate(x, deriv);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = (x[i] - s.x_min()) / range;
        double v = bvalue_(s.knots().data(), mapped_coefs.data(), &ncoef,
                           &order, &t, &deriv);
        for (int k = 0; k < deriv; ++k) v = v / range;
        const double expected = std::ldexp(v, e);
        ASSERT_TRUE(same_bits(all[i], expected))
            << "x = " << x[i] << ", deriv " << deriv << ": " << all[i]
            << " against " << expected;
        ASSERT_TRUE(same_bits(s.evaluate(x[i], deriv), expected));
      }
    }
  }
}

TEST_F(Evaluate, NanGivesNanAndBadDerivativeThrows) {
  EXPECT_TRUE(std::isnan(s.evaluate(std::nan(""))));
  for (int deriv : {-1, 4, 100}) {
    try {
      s.evaluate(3.0, deriv);
      ADD_FAILURE() << "no error for deriv " << deriv;
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find("deriv = " + std::to_string(deriv)),
                std::string::npos)
          << e.what();
    }
  }
}

// evaluate is const without mutable state: threads sharing one spline get
// what one thread gets.
// Evaluating many points at once (one pass over the knots for the points in
// range) gives the bits of evaluating them one at a time, in any order and
// with points outside the range and NaN mixed in.
TEST_F(Evaluate, ManyPointsAtOnceMatchOneAtATime) {
  std::vector<double> t;
  for (int i = 0; i <= 400; ++i) t.push_back(1.5 + 6.0 * i / 400.0);
  t.push_back(std::nan(""));
  t.push_back(s.x_min());
  t.push_back(s.x_max());
  for (bool reversed : {false, true}) {
    if (reversed) std::reverse(t.begin(), t.end());
    for (int deriv = 0; deriv <= 3; ++deriv) {
      const std::vector<double> all = s.evaluate(t, deriv);
      ASSERT_EQ(all.size(), t.size());
      for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_TRUE(same_bits(all[i], s.evaluate(t[i], deriv)))
            << "t = " << t[i] << ", deriv " << deriv;
    }
  }
  EXPECT_THROW(s.evaluate(t, 4), kavor::error);
}

TEST_F(Evaluate, ManyThreadsAgreeWithOne) {
  std::vector<double> grid;
  for (int k = 0; k < 2000; ++k) grid.push_back(1.0 + 7.0 * k / 1999.0);
  std::vector<std::vector<double>> expected;
  for (int deriv = 0; deriv <= 3; ++deriv)
    expected.push_back(s.evaluate(grid, deriv));

  constexpr int threads = 8;
  std::vector<std::vector<std::vector<double>>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int rep = 0; rep < 5; ++rep)
        for (int deriv = 0; deriv <= 3; ++deriv)
          got[t].push_back(s.evaluate(grid, (deriv + t) % 4));
    });
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t)
    for (std::size_t r = 0; r < got[t].size(); ++r) {
      const auto& e = expected[(r % 4 + t) % 4];
      for (std::size_t k = 0; k < grid.size(); ++k)
        ASSERT_TRUE(same_bits(got[t][r][k], e[k])) << t << " " << r << " " << k;
    }
}

}  // namespace
