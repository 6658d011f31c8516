// The exact search on a basis cache is qsbart's search on the same assembled
// system, bit for bit: lambda and criterion of the best exponent, and the
// coefficients, fitted values, leverages and status the last trial left, for
// every criterion. Besides the data of the interface's core-equivalence
// test, systems whose points reach the cache's other paths: abscissae
// outside the knots (fitted value 0, basis taken just inside), knots that are
// not clamped (NaN leverages, the general spline evaluation), and weights so
// large that the trials at large lambda fail to factor.
#include "api/exact_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "api/grouping.hpp"
#include "api/knots.hpp"
#include "api_data.hpp"
#include "kavor.h"
#include "support/tolerance.hpp"

namespace {

using kavor::detail::basis_cache;
using kavor::detail::criterion_settings;
using kavor::detail::fit_system;
using kavor::detail::group_fit;
using kavor::detail::grouped_data;
using kavor::test::data_set;
using kavor::test::same_bits;

// qsbart's search on the stored set-up (setup_flag 1), on copies of the work
// area and of the weights, which it replaces by their square roots.
group_fit qsbart_search(const fit_system& s, const criterion_settings& c,
                        int crit_kind) {
  const grouped_data& d = s.data;
  std::vector<double> work = s.work, w(d.w.begin(), d.w.end());
  group_fit r;
  r.coefs.assign(s.ncoef, 0.0);
  r.fitted.assign(s.ngroups, 0.0);
  r.leverage.assign(s.ngroups, 0.0);
  double dparams[4] = {c.df_penalty, c.df_offset, 0.0, 0.0};
  int iparams[6] = {s.ngroups, s.ncoef, 1, 4, 1, 0};
  const int modes[2] = {crit_kind, 0};
  const double reserved = 0.0;
  qsbart(dparams, iparams, d.xs.data(), d.y.data(), w.data(), s.knots.data(),
         r.coefs.data(), r.fitted.data(), r.leverage.data(), modes, &reserved,
         work.data());
  r.criterion = dparams[2];
  r.lambda = dparams[3];
  r.status = iparams[5];
  return r;
}

void expect_same(const group_fit& a, const group_fit& b) {
  EXPECT_TRUE(same_bits(a.lambda, b.lambda)) << a.lambda << " " << b.lambda;
  EXPECT_TRUE(same_bits(a.criterion, b.criterion))
      << a.criterion << " " << b.criterion;
  EXPECT_EQ(a.status, b.status);
  auto same = [](std::span<const double> u, std::span<const double> v,
                 const char* what) {
    ASSERT_EQ(u.size(), v.size()) << what;
    for (std::size_t i = 0; i < u.size(); ++i)
      ASSERT_TRUE(same_bits(u[i], v[i]))
          << what << "[" << i << "]: " << u[i] << " " << v[i];
  };
  same(a.coefs, b.coefs, "coefs");
  same(a.fitted, b.fitted, "fitted");
  same(a.leverage, b.leverage, "leverage");
}

enum class knot_kind {
  chosen,     // the interface's knots for the groups
  narrow,     // clamped on [0.2, 0.8] while the groups span [0, 1]
  unclamped,  // evenly spaced from 0 to 1, no repeated end knots
};

struct search_case {
  std::string name;
  data_set data;
  knot_kind knots = knot_kind::chosen;
  double weight_scale = 1.0;  // the group weights multiplied by it
  // Trials at large lambda fail to factor, and the last trial of the GCV
  // search is one of them (checked, so that the case keeps testing that).
  bool fails_at_large_lambda = false;
};

std::vector<double> knots_for(const grouped_data& g, knot_kind kind) {
  if (kind == knot_kind::chosen)
    return kavor::detail::choose_knots(g.xs, kavor::fit_options{});
  std::vector<double> k;
  const int inner = 12;
  if (kind == knot_kind::narrow) {
    k.assign(3, 0.2);
    for (int j = 0; j <= inner; ++j) k.push_back(0.2 + 0.6 * j / inner);
    k.insert(k.end(), 3, 0.8);
  } else {
    for (int j = 0; j <= inner + 6; ++j)
      k.push_back(static_cast<double>(j) / (inner + 6));
  }
  return k;
}

std::vector<search_case> cases() {
  using kavor::test::noisy_sine;
  using kavor::test::tied_sine;
  std::vector<search_case> v;
  v.push_back({"unit_weights", noisy_sine(400, 41, 0.2)});
  v.back().data.w.clear();
  v.push_back({"weighted", noisy_sine(300, 42, 0.2)});
  data_set scaled = noisy_sine(250, 43, 0.3);
  for (double& y : scaled.y) y *= 1e6;
  v.push_back({"scaled_responses", scaled});
  v.push_back({"tied", tied_sine(500, 44)});
  // Many groups per knot interval, tied and not. (The grouped data do not
  // depend on the order of the observations, so the data are not shuffled.)
  v.push_back({"large_tied", tied_sine(9000, 46)});
  v.push_back({"large_distinct", noisy_sine(6000, 48, 0.2)});
  v.push_back(
      {"outside_the_knots", noisy_sine(300, 50, 0.2), knot_kind::narrow});
  v.push_back(
      {"unclamped_knots", noisy_sine(300, 51, 0.2), knot_kind::unclamped});
  v.push_back({"failing_large_lambda", noisy_sine(300, 52, 0.2),
               knot_kind::chosen, 1e302, true});
  return v;
}

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class ExactSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(ExactSearch, IsQsbartsSearchBitForBit) {
  const search_case& sc = GetParam();
  const data_set& d = sc.data;
  grouped_data g = kavor::detail::group_observations(
      d.x, d.y, d.w, kavor::fit_options{}.tie_tolerance);
  for (double& w : g.w) w *= sc.weight_scale;
  std::vector<double> knots = knots_for(g, sc.knots);
  const fit_system s = kavor::detail::set_up(std::move(g), std::move(knots));
  const basis_cache cache(s);

  struct setting {
    const char* name;
    int crit_kind;
    double df_offset;
  };
  // The interface's three criteria, a df match by a kind beyond 3 (any other
  // non-zero kind matches df) and no criterion at all.
  const setting settings[] = {{"gcv", 1, 0.0},
                              {"cv", 2, 0.0},
                              {"df", 3, 9.0},
                              {"df_other", 7, 6.0},
                              {"none", 0, 0.0}};
  for (const setting& st : settings) {
    SCOPED_TRACE(st.name);
    criterion_settings c;
    c.df_offset = st.df_offset;
    expect_same(kavor::detail::exact_search(s, c, cache, st.crit_kind),
                qsbart_search(s, c, st.crit_kind));
  }

  if (sc.fails_at_large_lambda) {
    // The trials beyond an exponent of about 1 overflow; the GCV search
    // reaches them and ends on a failed trial.
    criterion_settings c;
    EXPECT_NE(kavor::detail::exact_search(s, c, cache, 1).status, 0);
    const double lambda = kavor::detail::lambda_from_spar(s.trace_ratio, 0.5);
    EXPECT_EQ(kavor::detail::fit_at_lambda(s, c, lambda).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExactSearch, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<search_case>& info) {
                           return info.param.name;
                         });

}  // namespace
