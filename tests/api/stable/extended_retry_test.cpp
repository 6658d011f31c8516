// Fits the stable route leaves to its rounding in double (near-tied
// abscissae, weights over many decades): each is either refused or matches
// the orthogonal reference in extended precision. The abscissae run over
// [0, 1] from 0 to 1, so that mapping them is exact and the reference
// solves the very problem the fit was given. The refusals are counted and
// printed: double precision cannot deliver every one of these fits, but the
// retry in extended precision delivers most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "possible_fit.hpp"
#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::unit_uniform;

using wide = kavor::test::extended::widest;

struct family {
  const char* name;
  bool near_ties;
  double weight_decades;
  std::vector<double> lambdas;
  bool df_target;  // also the fit of df = 3
};
void PrintTo(const family& f, std::ostream* os) { *os << f.name; }

// 16 to 40 sorted abscissae from 0 to 1. Near ties: clusters of up to four,
// spaced 1e-15 to 1e-6 apart; otherwise uniform. Weights 10^u over the
// family's decades, centred on 1.
data_set family_data(const family& f, std::uint32_t seed) {
  std::mt19937 g(seed);
  const int n = 16 + static_cast<int>(g() % 25);
  std::vector<double> x;
  if (f.near_ties) {
    const double step = std::pow(10.0, -15.0 + 9.0 * unit_uniform(g));
    while (static_cast<int>(x.size()) < n - 1) {
      const double base = 0.99 * unit_uniform(g);
      const int size = 1 + static_cast<int>(g() % 4);
      for (int k = 0; k < size; ++k) x.push_back(base + step * k);
    }
    x.resize(std::size_t(n - 1));
    x.push_back(0.0);
    std::sort(x.begin(), x.end());
    x.back() = 1.0;
    x.erase(std::unique(x.begin(), x.end()), x.end());
  } else {
    for (int i = 0; i < n; ++i)
      x.push_back(i == n - 1 ? 1.0 : (i + 0.5 * unit_uniform(g)) / (n - 1));
    x.front() = 0.0;
  }
  data_set d;
  for (double v : x) {
    d.x.push_back(v);
    d.y.push_back(std::sin(6.0 * v) + kavor::test::noise(g, 0.2));
    d.w.push_back(std::pow(10.0, f.weight_decades * (unit_uniform(g) - 0.5)));
  }
  return d;
}

class RefusedOrExact : public ::testing::TestWithParam<family> {};

TEST_P(RefusedOrExact, AgainstTheOrthogonalReference) {
  const family& f = GetParam();
  const int sets = kavor::test::sanitized_build ? 3 : 36;
  int tried = 0, refused = 0, df_tried = 0, df_refused = 0;
  for (int k = 0; k < sets; ++k) {
    const std::uint32_t seed = 2700u + static_cast<std::uint32_t>(k);
    const data_set d = family_data(f, seed);
    double ymax = 0.0;
    for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
    std::vector<std::optional<double>> targets;
    for (double l : f.lambdas) targets.push_back(l);
    if (f.df_target) targets.push_back(std::nullopt);
    for (const std::optional<double>& lambda : targets) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " +
                   (lambda ? "lambda " + std::to_string(*lambda) : "df 3"));
      kavor::fit_options o;
      o.knots = kavor::knot_placement::all;
      o.tie_tolerance = 0.0;  // the near ties are the point
      if (lambda)
        o.lambda = *lambda;
      else
        o.df = 3.0;
      ++(lambda ? tried : df_tried);
      std::optional<kavor::smoothing_spline> s;
      try {
        s.emplace(kavor::fit(d.x, d.y, d.w, o));
      } catch (const kavor::error&) {
        ++(lambda ? refused : df_refused);
        continue;
      }
      const std::vector<double> knots(s->knots().begin(), s->knots().end());
      const auto ref = kavor::test::extended::qr_fit<wide>(knots, d.x, d.y, d.w,
                                                           s->lambda());
      for (std::size_t i = 0; i < d.x.size(); ++i) {
        EXPECT_NEAR(s->fitted()[i], ref.fitted[i], 1e-6 * ymax);
        EXPECT_NEAR(s->leverages()[i], ref.leverage[i], 1e-6);
      }
      if (!lambda) {
        EXPECT_NEAR(ref.df, 3.0, 1e-6);
      }
    }
  }
  std::printf("[ refused  ] %s: %d of %d fixed-lambda fits, %d of %d df 3\n",
              f.name, refused, tried, df_refused, df_tried);
}

INSTANTIATE_TEST_SUITE_P(
    Families, RefusedOrExact,
    ::testing::Values(family{"near_ties_weights_over_10_decades",
                             true,
                             10.0,
                             {1e-12, 1e-10, 1e-8, 1e-6, 1e-4, 1e-2, 1.0, 1e2},
                             true},
                      family{"near_ties_weights_over_24_decades",
                             true,
                             24.0,
                             {1e-10, 1e-6, 1e-2},
                             false},
                      family{"uniform_weights_over_24_decades",
                             false,
                             24.0,
                             {5e-12, 1e-11, 2e-11, 5e-11, 1e-10, 2e-10},
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
