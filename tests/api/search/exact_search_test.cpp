// The exact search on a basis cache is qsbart's search on the same assembled
// system, bit for bit: lambda and criterion of the best exponent, and the
// coefficients, fitted values, leverages and status the last trial left, for
// every criterion. Besides the data of the interface's core-equivalence
// test, systems whose points reach the cache's other paths: abscissae
// outside the knots (fitted value 0, basis taken just inside), knots that are
// not clamped (NaN leverages, the general spline evaluation), and weights so
// large that the trials at large lambda fail to factor.
#include "api/search/exact_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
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
  const grouped_data& d = s.d().data;
  std::vector<double> work = s.work_area(), w(d.w.begin(), d.w.end());
  group_fit r;
  r.coefs.assign(s.d().ncoef, 0.0);
  r.fitted.assign(s.d().ngroups, 0.0);
  r.leverage.assign(s.d().ngroups, 0.0);
  double dparams[4] = {c.df_penalty, c.df_offset, 0.0, 0.0};
  int iparams[6] = {s.d().ngroups, s.d().ncoef, 1, 4, 1, 0};
  const int modes[2] = {crit_kind, 0};
  const double reserved = 0.0;
  qsbart(dparams, iparams, d.xs.data(), s.grouped_y.data(), w.data(),
         s.d().knots.data(), r.coefs.data(), r.fitted.data(), r.leverage.data(),
         modes, &reserved, work.data());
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
  every,      // every group abscissa a knot: runs of one group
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
  if (kind == knot_kind::chosen || kind == knot_kind::every) {
    kavor::fit_options o;
    if (kind == knot_kind::every) o.knots = kavor::knot_placement::all;
    return kavor::detail::choose_knots(g.xs, o);
  }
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
  v.push_back({"every_abscissa_a_knot", tied_sine(700, 53), knot_kind::every});
  return v;
}

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class ExactSearch : public ::testing::TestWithParam<search_case> {};

// The assembled system of a case, its weights scaled before the grouping
// (which derives sums from them).
fit_system system_for(const search_case& sc) {
  data_set d = sc.data;
  if (d.w.empty()) d.w.assign(d.x.size(), 1.0);
  for (double& w : d.w) w *= sc.weight_scale;
  grouped_data g = kavor::detail::group_observations(
      d.x, d.y, d.w, kavor::fit_options{}.tie_tolerance);
  std::vector<double> knots = knots_for(g, sc.knots);
  return kavor::detail::set_up(std::move(g), std::move(knots));
}

TEST_P(ExactSearch, IsQsbartsSearchBitForBit) {
  const search_case& sc = GetParam();
  const fit_system s = system_for(sc);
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
    const double lambda =
        kavor::detail::lambda_from_spar(s.d().trace_ratio, 0.5);
    EXPECT_EQ(kavor::detail::fit_at_lambda(s, c, lambda).status, 0);
  }
}

// The fit at one lambda, made in one pass over the groups, is sslvrg_'s on
// the stored set-up bit for bit, and its sums are those of its results.
TEST_P(ExactSearch, FitAtOneLambdaIsSslvrgsWithItsSums) {
  const fit_system s = system_for(GetParam());
  const struct {
    kavor::criterion kind;
    double df_offset;
  } settings[] = {{kavor::criterion::gcv, 0.0},
                  {kavor::criterion::cv, 0.0},
                  {kavor::criterion::df, 9.0}};
  const std::size_t nc = std::size_t(s.d().ncoef),
                    n = std::size_t(s.d().ngroups);
  for (const auto& st : settings) {
    for (double spar : {0.1, 0.6, 1.4}) {
      SCOPED_TRACE(std::to_string(int(st.kind)) + " spar " +
                   std::to_string(spar));
      criterion_settings c;
      c.kind = st.kind;
      c.df_offset = st.df_offset;
      group_fit want;
      want.lambda = kavor::detail::lambda_from_spar(s.d().trace_ratio, spar);
      want.coefs.assign(nc, 0.0);
      want.fitted.assign(n, 0.0);
      want.leverage.assign(n, 0.0);
      std::vector<double> band(4 * nc), inv_band(4 * nc), inv_full(nc);
      const double* bwb[4] = {s.d().bwb_diagonal(0), s.d().bwb_diagonal(1),
                              s.d().bwb_diagonal(2), s.d().bwb_diagonal(3)};
      const double* pen[4] = {s.d().pen_diagonal(0), s.d().pen_diagonal(1),
                              s.d().pen_diagonal(2), s.d().pen_diagonal(3)};
      const int kind = kavor::detail::core_code(c.kind), ld = 4, ldfull = 1;
      sslvrg_(&c.df_penalty, &c.df_offset, s.d().data.xs.data(),
              s.grouped_y.data(), s.d().root_weights(), &s.d().ngroups,
              s.d().knots.data(), &s.d().ncoef, want.coefs.data(),
              want.fitted.data(), want.leverage.data(), &want.criterion, &kind,
              &want.lambda, s.bwy(), bwb, pen, band.data(), inv_band.data(),
              inv_full.data(), &ld, &ldfull, &want.status);
      const group_fit got = kavor::detail::fit_at_lambda(s, c, want.lambda);
      expect_same(got, want);
      if (want.status != 0) continue;
      ASSERT_TRUE(got.sums.has_value());
      double df = 0.0, rss = 0.0;
      bool finite = true;
      for (std::size_t i = 0; i < n; ++i) {
        finite = finite && std::isfinite(got.fitted[i]) &&
                 std::isfinite(got.leverage[i]);
        df = df + got.leverage[i];
        const double r =
            (s.grouped_y[i] - got.fitted[i]) * s.d().root_weights()[i];
        rss = rss + r * r;
      }
      EXPECT_TRUE(same_bits(got.sums->df, df));
      EXPECT_TRUE(same_bits(got.sums->rss, rss));
      // The extremes count where every leverage is finite (unclamped knots
      // leave some NaN).
      EXPECT_EQ(got.sums->finite, finite);
      if (!finite) continue;
      EXPECT_EQ(got.sums->leverage_min,
                *std::min_element(got.leverage.begin(), got.leverage.end()));
      EXPECT_EQ(got.sums->leverage_max,
                *std::max_element(got.leverage.begin(), got.leverage.end()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExactSearch, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<search_case>& info) {
                           return info.param.name;
                         });

}  // namespace
