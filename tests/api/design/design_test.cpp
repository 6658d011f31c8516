// The design (what the normal equations take from the abscissae, the weights
// and the knots) and the response step on it: B'WB assembled from chunks of
// groups is that of one pass, bit for bit, and two partial designs merge to
// the whole; responses added to a design get the B'Wy and moments of the
// one-response assembly; the response step at a factor gives the
// coefficients of the fit at that lambda, reproduces a straight line exactly
// (the penalty does not act on it) and scales with the response; the
// log-determinant is that of a dense Cholesky factor of the same matrix.
#include "api/design/design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/design/response.hpp"
#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api/search/criterion.hpp"
#include "api_data.hpp"
#include "support/dense.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::detail::design;
using kavor::detail::fit_system;
using kavor::test::close_rel;
using kavor::test::data_set;
using kavor::test::same_bits;

struct design_case {
  std::string name;
  data_set data;
};

void PrintTo(const design_case& c, std::ostream* os) { *os << c.name; }

std::vector<design_case> cases() {
  std::vector<design_case> v;
  v.push_back({"unit_weights", kavor::test::noisy_sine(300, 71, 0.2, true)});
  v.push_back({"weighted", kavor::test::noisy_sine(400, 72, 0.2)});
  v.push_back({"tied", kavor::test::tied_sine(900, 73)});
  return v;
}

kavor::detail::grouped_data groups_of(const data_set& d) {
  return kavor::detail::group_observations(d.x, d.y, d.w, 0.0);
}

std::vector<double> knots_of(const kavor::detail::grouped_data& g) {
  return kavor::detail::choose_knots(g.xs, kavor::fit_options{});
}

// Every entry of the two B'WB, bit for bit or within rel.
void expect_same_gram(const design& a, const design& b, double rel = 0.0) {
  for (int d = 0; d <= 3; ++d)
    for (int i = 0; i < a.ncoef; ++i) {
      const double u = a.bwb_diagonal(d)[i], v = b.bwb_diagonal(d)[i];
      if (rel == 0.0)
        EXPECT_TRUE(same_bits(u, v)) << "diagonal " << d << " entry " << i;
      else
        EXPECT_TRUE(close_rel(u, v, rel, 1e-300))
            << "diagonal " << d << " entry " << i;
    }
}

class Design : public ::testing::TestWithParam<design_case> {};

TEST_P(Design, ChunksOfGroupsAssembleToOnePass) {
  const auto g = groups_of(GetParam().data);
  const fit_system whole = kavor::detail::set_up(g, knots_of(g));
  const int n = whole.d().ngroups;
  for (int chunk : {1, 7, 256, n / 2 + 1}) {
    design d = kavor::detail::prepare_design(g, knots_of(g));
    for (int b = 0; b < n; b += chunk)
      kavor::detail::add_groups(d, b, std::min(chunk, n - b));
    kavor::detail::finish_design(d);
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    expect_same_gram(d, whole.d());
    EXPECT_TRUE(same_bits(d.trace_ratio, whole.d().trace_ratio));
  }
}

TEST_P(Design, TwoPartialDesignsMergeToTheWhole) {
  const auto g = groups_of(GetParam().data);
  const design whole = kavor::detail::make_design(g, knots_of(g));
  const int n = whole.ngroups, half = n / 3;
  design left = kavor::detail::prepare_design(g, knots_of(g));
  design right = kavor::detail::prepare_design(g, knots_of(g));
  kavor::detail::add_groups(left, 0, half);
  kavor::detail::add_groups(right, half, n - half);
  kavor::detail::merge_gram(left, right);
  // The sums are regrouped: equal up to rounding, not bit for bit.
  expect_same_gram(left, whole, 1e-13);
}

TEST_P(Design, ResponsesOnItAreThoseOfTheOneResponseAssembly) {
  const auto g = groups_of(GetParam().data);
  const fit_system s = kavor::detail::set_up(g, knots_of(g));
  // The fit's own response, and twice it: doubling is exact, so its B'Wy
  // and moments are exactly twice and four times those.
  std::vector<double> twice(s.grouped_y.begin(), s.grouped_y.end());
  for (double& v : twice) v = 2.0 * v;
  const double* columns[2] = {s.grouped_y.data(), twice.data()};
  const std::vector<kavor::detail::response> r =
      kavor::detail::make_responses(s.d(), columns);
  ASSERT_EQ(r.size(), 2u);
  for (int j = 0; j < s.d().ncoef; ++j) {
    EXPECT_TRUE(same_bits(r[0].bwy[j], s.y.bwy[j])) << j;
    EXPECT_TRUE(same_bits(r[1].bwy[j], 2.0 * s.y.bwy[j])) << j;
  }
  EXPECT_TRUE(same_bits(r[0].ybar, s.y.ybar));
  EXPECT_TRUE(same_bits(r[0].sxy, s.y.sxy));
  EXPECT_TRUE(same_bits(r[0].syy, s.y.syy));
  EXPECT_TRUE(same_bits(r[0].ywy, s.y.ywy));
  EXPECT_TRUE(same_bits(r[1].ybar, 2.0 * s.y.ybar));
  EXPECT_TRUE(same_bits(r[1].syy, 4.0 * s.y.syy));
}

TEST_P(Design, ResponseStepGivesTheFitAtThatLambda) {
  const auto g = groups_of(GetParam().data);
  const fit_system s = kavor::detail::set_up(g, knots_of(g));
  const double lambda = 1e-4 * s.d().trace_ratio;
  std::vector<double> band(std::size_t(kavor::detail::compact_ldband) *
                           std::size_t(s.d().ncoef));
  ASSERT_EQ(s.d().factor(lambda, band.data()), 0);

  const kavor::detail::response_fit f =
      kavor::detail::fit_response(s.d(), band.data(), s.y);
  const kavor::detail::group_fit at = kavor::detail::fit_at_lambda(
      s, kavor::detail::criterion_settings{}, lambda);
  ASSERT_EQ(at.status, 0);
  for (int j = 0; j < s.d().ncoef; ++j)
    EXPECT_TRUE(same_bits(f.coefs[j], at.coefs[j])) << j;
  for (int i = 0; i < s.d().ngroups; ++i)
    EXPECT_TRUE(close_rel(f.fitted[i], at.fitted[i], 1e-14, 1e-14)) << i;
  EXPECT_TRUE(close_rel(f.rss, at.sums->rss, 1e-12, 0.0));

  // A straight line is fitted exactly at any lambda: the penalty does not
  // act on it.
  std::vector<double> line(s.d().data.xs.begin(), s.d().data.xs.end());
  for (double& v : line) v = 0.5 - 3.0 * v;
  const double* columns[1] = {line.data()};
  const auto r = kavor::detail::make_responses(s.d(), columns);
  const kavor::detail::response_fit l =
      kavor::detail::fit_response(s.d(), band.data(), r[0]);
  for (int i = 0; i < s.d().ngroups; ++i)
    EXPECT_NEAR(l.fitted[i], line[i], 1e-10) << i;
  EXPECT_LE(l.rss, 1e-18);
}

TEST_P(Design, LogDeterminantIsThatOfTheDenseFactor) {
  const auto g = groups_of(GetParam().data);
  const design d = kavor::detail::make_design(g, knots_of(g));
  const double lambda = 1e-3 * d.trace_ratio;
  const int n = d.ncoef;
  kavor::test::dense_matrix a(n);
  for (int k = 0; k <= 3; ++k)
    for (int i = 0; i + k < n; ++i)
      a(i, i + k) = a(i + k, i) =
          d.bwb_diagonal(k)[i] + lambda * d.pen_diagonal(k)[i];
  const kavor::test::dense_matrix r = kavor::test::dense_cholesky(a);
  double want = 0.0;
  for (int j = 0; j < n; ++j) want += 2.0 * std::log(r(j, j));

  std::vector<double> band(std::size_t(kavor::detail::compact_ldband) *
                           std::size_t(n));
  ASSERT_EQ(d.factor(lambda, band.data()), 0);
  EXPECT_TRUE(close_rel(d.log_determinant(band.data()), want, 1e-12, 1e-12));
}

INSTANTIATE_TEST_SUITE_P(Table, Design, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
