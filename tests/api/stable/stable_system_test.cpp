// The stable route's rows of a design shared by many responses: reduced once
// without a response, then each response's right-hand sides replayed through
// the recorded rotations, they are the rows reduced with that response, bit
// for bit (rows, right-hand sides and the residual rotated out); so are the
// solutions at a lambda from the shared factor there, whether it is formed
// for the response or taken as kept, on the reduced rows and on those formed
// from B'WB.
#include "api/stable/stable_system.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api/stable/stable_fit.hpp"
#include "api_data.hpp"
#include "fit/work_layout.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::detail::fit_system;
using kavor::detail::stable_system;
using kavor::test::data_set;
using kavor::test::same_bits;

struct rows_case {
  std::string name;
  data_set data;
  kavor::fit_options options;
};

void PrintTo(const rows_case& c, std::ostream* os) { *os << c.name; }

std::vector<rows_case> cases() {
  std::vector<rows_case> v;
  v.push_back(
      {"unit_weights", kavor::test::noisy_sine(300, 81, 0.2, true), {}});
  v.push_back({"weighted", kavor::test::noisy_sine(400, 82, 0.2), {}});
  v.push_back({"tied", kavor::test::tied_sine(900, 83), {}});
  kavor::fit_options all;
  all.knots = kavor::knot_placement::all;
  v.push_back(
      {"every_abscissa_a_knot", kavor::test::noisy_sine(60, 84, 0.2), all});
  // Weights over many decades: rows that rotate out almost entirely.
  data_set wide = kavor::test::noisy_sine(200, 85, 0.2);
  for (std::size_t i = 0; i < wide.w.size(); ++i)
    wide.w[i] = i % 3 == 0 ? 1e-12 : (i % 3 == 1 ? 1.0 : 1e12);
  v.push_back({"weights_over_24_decades", wide, {}});
  return v;
}

fit_system system_of(const data_set& d, const std::vector<double>& y,
                     const kavor::fit_options& o) {
  auto g = kavor::detail::group_observations(d.x, y, d.w, 0.0);
  std::vector<double> knots = kavor::detail::place_knots(g, o);
  return kavor::detail::set_up(std::move(g), std::move(knots));
}

void expect_same_rows(const stable_system& a, const stable_system& b) {
  ASSERT_EQ(a.data.nband, b.data.nband);
  ASSERT_EQ(a.data.r.size(), b.data.r.size());
  for (std::size_t k = 0; k < a.data.r.size(); ++k)
    ASSERT_TRUE(same_bits(a.data.r[k], b.data.r[k])) << "r[" << k << "]";
  for (std::size_t k = 0; k < a.data.rhs.size(); ++k)
    ASSERT_TRUE(same_bits(a.data.rhs[k], b.data.rhs[k])) << "rhs[" << k << "]";
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(same_bits(a.data.r22[k], b.data.r22[k])) << "r22[" << k << "]";
  for (int k = 0; k < 2; ++k)
    EXPECT_TRUE(same_bits(a.data.rhs22[k], b.data.rhs22[k]))
        << "rhs22[" << k << "]";
  EXPECT_TRUE(same_bits(a.data.residual, b.data.residual));
  for (std::size_t k = 0; k < a.cross.size(); ++k)
    EXPECT_TRUE(same_bits(a.cross[k], b.cross[k])) << "cross[" << k << "]";
}

void expect_same_solution(const kavor::detail::stable_solution& got,
                          const kavor::detail::stable_solution& want) {
  ASSERT_EQ(got.ok, want.ok);
  EXPECT_TRUE(same_bits(got.rss, want.rss));
  ASSERT_EQ(got.coefs.size(), want.coefs.size());
  for (std::size_t j = 0; j < got.coefs.size(); ++j)
    ASSERT_TRUE(same_bits(got.coefs[j], want.coefs[j])) << j;
  for (std::size_t k = 0; k < got.factor.rhs.size(); ++k)
    ASSERT_TRUE(same_bits(got.factor.rhs[k], want.factor.rhs[k])) << k;
  EXPECT_TRUE(same_bits(got.factor.residual, want.factor.residual));
}

class SharedRows : public ::testing::TestWithParam<rows_case> {};

TEST_P(SharedRows, ReplayedResponsesAreThoseReducedWithTheRows) {
  const rows_case& c = GetParam();
  // Two responses on the same groups (2y - 1 keeps the order of tied
  // responses, so the groups and their weights are the same).
  std::vector<double> other = c.data.y;
  for (double& v : other) v = 2.0 * v - 1.0;
  fit_system first = system_of(c.data, c.data.y, c.options);
  fit_system second = system_of(c.data, other, c.options);
  const stable_system direct_first =
      kavor::detail::reduce_for_stable_fit(first);
  const stable_system direct_second =
      kavor::detail::reduce_for_stable_fit(second);
  kavor::detail::share_stable_rows(*kavor::detail::sole_design(first));
  kavor::detail::sole_design(second)->shared_rows = first.d().shared_rows;
  {
    SCOPED_TRACE("the response that reduces the shared rows");
    expect_same_rows(kavor::detail::stable_system_of(first), direct_first);
  }
  {
    SCOPED_TRACE("a response replayed on them");
    expect_same_rows(kavor::detail::stable_system_of(second), direct_second);
  }
}

// Two responses on the groups of c, the second sharing the first's rows.
struct sharing_pair {
  fit_system first, second;
  explicit sharing_pair(const rows_case& c) {
    std::vector<double> other = c.data.y;
    for (double& v : other) v = 0.5 - 3.0 * v;
    first = system_of(c.data, c.data.y, c.options);
    second = system_of(c.data, other, c.options);
    kavor::detail::share_stable_rows(*kavor::detail::sole_design(first));
    kavor::detail::sole_design(second)->shared_rows = first.d().shared_rows;
  }
};

TEST_P(SharedRows, SolutionsFromTheSharedFactorAreThoseOfTheResponsesRows) {
  const sharing_pair p(GetParam());
  const fit_system* systems[2] = {&p.first, &p.second};
  for (int round = 0; round < 2; ++round)  // formed, then kept
    for (const fit_system* s : systems)
      for (double spar : {-1.0, 0.0, 0.5, 1.0, 1.5}) {
        const double lambda = spar < 0.0 ? 0.0
                                         : kavor::detail::lambda_from_spar(
                                               s->d().trace_ratio, spar);
        SCOPED_TRACE("round " + std::to_string(round) + ", lambda " +
                     std::to_string(lambda));
        const stable_system own = kavor::detail::reduce_for_stable_fit(*s);
        expect_same_solution(kavor::detail::stable_solve(
                                 kavor::detail::stable_system_of(*s), lambda),
                             kavor::detail::stable_solve(own, lambda));
        // Rows reduced with the response (on very many groups) share the
        // factors too.
        stable_system sharing = own;
        sharing.shared = std::shared_ptr<kavor::detail::shared_factors>(
            p.first.d().shared_rows, &p.first.d().shared_rows->of_rows);
        expect_same_solution(kavor::detail::stable_solve(sharing, lambda),
                             kavor::detail::stable_solve(own, lambda));
      }
}

// The same for the rows formed from B'WB (where the data are well
// conditioned): the same for every response, so their factors at a lambda
// are shared too.
TEST_P(SharedRows, GramSolutionsFromTheSharedFactorAreTheirOwn) {
  const sharing_pair p(GetParam());
  const fit_system* systems[2] = {&p.first, &p.second};
  for (int round = 0; round < 2; ++round)  // formed, then kept
    for (const fit_system* s : systems) {
      const auto gram = kavor::detail::reduce_from_gram(*s);
      if (!gram) continue;  // not well conditioned: not formed from B'WB
      ASSERT_TRUE(gram->shared);
      stable_system own = *gram;
      own.shared.reset();
      for (double spar : {0.0, 0.5, 1.0, 1.5}) {
        const double lambda =
            kavor::detail::lambda_from_spar(s->d().trace_ratio, spar);
        SCOPED_TRACE("round " + std::to_string(round) + ", spar " +
                     std::to_string(spar));
        expect_same_solution(kavor::detail::stable_solve(*gram, lambda),
                             kavor::detail::stable_solve(own, lambda));
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SharedRows, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
