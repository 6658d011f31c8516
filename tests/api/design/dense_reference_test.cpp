// The fit of the C++ interface against a dense solve of the penalised least
// squares problem over the original observations, ties not collapsed: with B
// the cubic basis at every observation (on the mapped abscissae and the knots
// the fit used), W the weights and Omega the penalty,
//   c = (B'WB + lambda Omega)^-1 B'W y,  fitted = B c,
//   leverage_i = w_i b_i' (B'WB + lambda Omega)^-1 b_i,
// the last being the diagonal of the observation-level smoother. Collapsing
// ties into weighted means and splitting a group's leverage by w_i / w_group
// must reproduce it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api_data.hpp"
#include "kavor/smoothing_spline.hpp"
#include "support/dense.hpp"
#include "support/spline_reference.hpp"
#include "support/tolerance.hpp"

namespace {

using namespace kavor::test;
using namespace kavor::test::mathref;

struct dense_case {
  const char* name;
  int n;
  std::uint32_t seed;
  double lo, hi;
  kavor::knot_placement knots;
  int knot_count;
};

class DenseReference : public ::testing::TestWithParam<dense_case> {};

TEST_P(DenseReference, FittedValuesAndLeveragesPerObservation) {
  const dense_case& c = GetParam();
  const data_set d = tied_sine(c.n, c.seed, c.lo, c.hi);
  kavor::fit_options o;
  o.knots = c.knots;
  o.knot_count = c.knot_count;
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);

  const std::vector<double> t(s.knots().begin(), s.knots().end());
  const int ncoef = static_cast<int>(t.size()) - 4;
  const double range = s.x_max() - s.x_min();
  std::vector<double> xs, rw;
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    xs.push_back((d.x[i] - s.x_min()) / range);
    rw.push_back(std::sqrt(d.w[i]));
  }
  const dense_rect b = basis_matrix(t, ncoef, xs);
  dense_matrix a = weighted_gram(b, rw);
  const dense_matrix om = penalty_matrix(t, ncoef, 0.333);
  for (int j = 0; j < ncoef; ++j)
    for (int k = 0; k < ncoef; ++k) a(j, k) += s.lambda() * om(j, k);
  const std::vector<double> coef = dense_solve(a, weighted_rhs(b, rw, d.y));
  const dense_matrix inv = dense_inverse(a);

  double df = 0.0;
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const double fitted = row_dot(b, int(i), coef);
    const double lev = d.w[i] * row_quadratic(b, int(i), inv);
    df += lev;
    EXPECT_TRUE(close_rel(s.fitted()[i], fitted, 1e-8)) << i;
    EXPECT_TRUE(close_rel(s.leverages()[i], lev, 1e-8, 1e-3)) << i;
    EXPECT_TRUE(close_rel(s.residuals()[i], d.y[i] - fitted, 1e-8)) << i;
  }
  EXPECT_TRUE(close_rel(s.df(), df, 1e-8));
  for (int j = 0; j < ncoef; ++j)
    EXPECT_TRUE(close_rel(s.coefficients()[j], coef[j], 1e-7)) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenseReference,
    ::testing::Values(dense_case{"automatic", 60, 31, 0.0, 1.0,
                                 kavor::knot_placement::automatic, 0},
                      dense_case{"shifted_range", 90, 37, -40.0, 250.0,
                                 kavor::knot_placement::automatic, 0},
                      dense_case{"counted_knots", 120, 41, 2.0, 3.0,
                                 kavor::knot_placement::count, 9},
                      dense_case{"all_knots", 45, 43, 0.0, 5.0,
                                 kavor::knot_placement::all, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixed knot count picks the distinct abscissae at the evenly spaced
// indices floor((j - 1)(n - 1) / (nsel - 1)) + 1, four equal knots at each
// end, on the mapped scale.
TEST(Knots, CountedKnotsAtEvenlySpacedIndices) {
  std::vector<double> x, y;
  for (int i = 0; i < 21; ++i) {
    x.push_back(10.0 + i * i);  // distinct, unevenly spaced
    y.push_back(std::cos(0.3 * i));
  }
  kavor::fit_options o;
  o.knots = kavor::knot_placement::count;
  o.knot_count = 6;
  const auto s = kavor::fit(x, y, {}, o);
  const std::vector<double> k = s.knots_original();
  ASSERT_EQ(k.size(), 12u);
  EXPECT_EQ(s.knot_count(), 6u);
  const int idx[] = {0, 4, 8, 12, 16, 20};  // floor((j-1) 20 / 5), 0-based
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(k[e], x.front());
    EXPECT_EQ(k[9 + e], x.back());
  }
  for (int j = 0; j < 6; ++j)
    EXPECT_TRUE(close_rel(k[3 + j], x[idx[j]], tight)) << j;
}

}  // namespace
