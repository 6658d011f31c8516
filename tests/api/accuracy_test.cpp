// Fits at a given lambda against the exact minimiser of the same objective
// on the same knots, computed densely in long double: from interpolation-like
// fits to the straight-line limit, with every abscissa a knot or the default
// knots, clustered abscissae and weights over many decades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::unit_uniform;

// 113-bit significands where the compiler has them, else long double.
#if defined(__SIZEOF_FLOAT128__)
using wide = __float128;
#else
using wide = long double;
#endif

struct accuracy_case {
  std::string name;
  data_set data;  // distinct abscissae
  kavor::knot_placement knots;
};

data_set sine_data(int n, std::uint32_t seed, bool clustered,
                   bool wide_weights) {
  std::mt19937 g(seed);
  data_set d;
  for (int i = 0; i < n; ++i) {
    double x;
    if (clustered) {
      // Ten clusters of spread 1e-4 of the range.
      const int c = i % 10;
      x = c / 9.0 + 1e-4 * (i / 10) / double(n / 10 + 1);
    } else {
      x = (i + 0.5 * unit_uniform(g)) / n;
    }
    d.x.push_back(x);
    d.y.push_back(std::sin(6.0 * x) + kavor::test::noise(g, 0.2));
    d.w.push_back(wide_weights ? std::pow(10.0, -8.0 + 13.0 * unit_uniform(g))
                               : 1.0);
  }
  return d;
}

std::vector<accuracy_case> cases() {
  using kp = kavor::knot_placement;
  return {
      {"every_knot", sine_data(40, 1, false, false), kp::all},
      {"default_knots", sine_data(90, 2, false, false), kp::automatic},
      {"clustered_every_knot", sine_data(50, 3, true, false), kp::all},
      {"wide_weights_every_knot", sine_data(40, 4, false, true), kp::all},
      {"wide_weights_default_knots", sine_data(90, 5, false, true),
       kp::automatic},
      {"clustered_wide_weights", sine_data(60, 6, true, true), kp::all},
  };
}

class Accuracy : public ::testing::TestWithParam<accuracy_case> {};

TEST_P(Accuracy, MatchesTheExactMinimiserAtEveryLambda) {
  const accuracy_case& c = GetParam();
  const data_set& d = c.data;
  const double xmin = *std::min_element(d.x.begin(), d.x.end());
  const double xmax = *std::max_element(d.x.begin(), d.x.end());
  double ymax = 0.0;
  for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
  // The abscissae as the fit maps them, sorted with their data.
  std::vector<std::size_t> idx(d.x.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(),
            [&](std::size_t a, std::size_t b) { return d.x[a] < d.x[b]; });
  std::vector<double> xs, ys, ws;
  for (std::size_t i : idx) {
    xs.push_back((d.x[i] - xmin) / (xmax - xmin));
    ys.push_back(d.y[i]);
    ws.push_back(d.w[i]);
  }

  for (double lambda :
       {1e-8, 1e-6, 1e-4, 1e-2, 1.0, 1e2, 1e4, 1e6, 1e8, 1e10, 1e12}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    kavor::fit_options o;
    o.knots = c.knots;
    o.lambda = lambda;
    const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
    const std::vector<double> knots(s.knots().begin(), s.knots().end());
    const auto ref =
        kavor::test::extended::fit<wide>(knots, xs, ys, ws, lambda);
    double worst_f = 0.0, worst_h = 0.0;
    for (std::size_t k = 0; k < idx.size(); ++k) {
      const std::size_t i = idx[k];
      worst_f = std::max(worst_f, std::fabs(s.fitted()[i] - ref.fitted[k]));
      worst_h =
          std::max(worst_h, std::fabs(s.leverages()[i] - ref.leverage[k]));
    }
    EXPECT_LE(worst_f, 1e-6 * ymax);
    EXPECT_LE(worst_h, 1e-6);
    EXPECT_NEAR(s.df(), ref.df, 1e-6 * ref.df);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Accuracy, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
