// kavor::fit is the core's fit of the grouped data: sorting the observations
// of positive weight by (abscissa, response, weight), reducing tied abscissae
// with suff, mapping the group abscissae to [0, 1] and scaling the responses
// by a power of two, then calling qsbart, gives every output of the interface
// bit for bit, for the exact search and for a fit at a given lambda.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "api_data.hpp"
#include "kavor.h"
#include "kavor/smoothing_spline.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::same_bits;

// What qsbart returns for the grouped data, and the grouping itself.
struct core_fit {
  std::vector<int> group_of;       // per observation, -1 for weight 0
  std::vector<std::size_t> order;  // canonical order, weight 0 left out
  std::vector<double> group_w, group_y, coefs, fitted, leverage;
  double lambda = 0.0, criterion = 0.0;
  int exponent = 0, status = -1;
};

// search: qsbart's search by crit_kind; otherwise one fit at lambda.
// df_offset: the df target for crit_kind 3.
core_fit core_reference(const data_set& d, const std::vector<double>& knots,
                        int crit_kind, double df_offset, bool search,
                        double lambda) {
  const std::size_t n = d.x.size();
  auto wt = [&](std::size_t i) { return d.w.empty() ? 1.0 : d.w[i]; };
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i)
    if (wt(i) > 0.0) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (d.x[a] != d.x[b]) return d.x[a] < d.x[b];
    if (d.y[a] != d.y[b]) return d.y[a] < d.y[b];
    return wt(a) < wt(b);
  });
  const int m = static_cast<int>(order.size());

  core_fit r;
  double ymax = 0.0;
  for (std::size_t i : order) ymax = std::max(ymax, std::fabs(d.y[i]));
  r.exponent = std::ilogb(ymax);
  std::vector<double> xo(m), yo(m), wo(m);
  std::vector<int> gid(m);
  r.group_of.assign(n, -1);
  int ngroups = 0;
  for (int k = 0; k < m; ++k) {
    const std::size_t i = order[k];
    xo[k] = d.x[i];
    yo[k] = std::ldexp(d.y[i], -r.exponent);
    wo[k] = wt(i);
    if (k == 0 || xo[k] != xo[k - 1]) ++ngroups;
    gid[k] = ngroups;
    r.group_of[i] = ngroups - 1;
  }
  std::vector<double> gx(ngroups), gy(ngroups), scratch(m);
  r.group_w.resize(ngroups);
  suff(&m, &ngroups, gid.data(), xo.data(), yo.data(), wo.data(), gx.data(),
       gy.data(), r.group_w.data(), scratch.data());
  r.order = order;
  r.group_y = gy;
  const double range = gx.back() - gx.front();
  std::vector<double> xs(ngroups);
  for (int k = 0; k < ngroups; ++k) xs[k] = (gx[k] - gx.front()) / range;

  const int ncoef = static_cast<int>(knots.size()) - 4;
  // work: 9 ncoef + 2 ldband ncoef + ldfull ncoef + 1.
  std::vector<double> work(18 * std::size_t(ncoef) + 1), w = r.group_w;
  r.coefs.resize(ncoef);
  r.fitted.resize(ngroups);
  r.leverage.resize(ngroups);
  double dparams[4] = {1.0, df_offset, 0.0, lambda};
  int iparams[6] = {ngroups, ncoef, 0, 4, 1, 0};
  const int modes[2] = {crit_kind, search ? 0 : 1};
  const double reserved = 0.0;
  qsbart(dparams, iparams, xs.data(), gy.data(), w.data(), knots.data(),
         r.coefs.data(), r.fitted.data(), r.leverage.data(), modes, &reserved,
         work.data());
  r.criterion = dparams[2];
  r.lambda = dparams[3];
  r.status = iparams[5];
  return r;
}

void expect_same_fit(const kavor::smoothing_spline& s, const core_fit& c,
                     const data_set& d) {
  ASSERT_EQ(c.status, 0);
  const int e = c.exponent;
  EXPECT_TRUE(same_bits(s.lambda(), c.lambda));
  // GCV and CV are quadratic in the responses, the df match free of them.
  const bool df_match = s.selection() == kavor::criterion::df;
  EXPECT_TRUE(
      same_bits(s.criterion_value(),
                df_match ? c.criterion : std::ldexp(c.criterion, 2 * e)));
  ASSERT_EQ(s.coefficients().size(), c.coefs.size());
  for (std::size_t j = 0; j < c.coefs.size(); ++j)
    ASSERT_TRUE(same_bits(s.coefficients()[j], std::ldexp(c.coefs[j], e)))
        << "coefficient " << j;
  double df = 0.0;
  for (double h : c.leverage) df = df + h;
  EXPECT_TRUE(same_bits(s.df(), df));
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const int g = c.group_of[i];
    if (g < 0) {
      EXPECT_EQ(s.leverages()[i], 0.0) << i;
      continue;
    }
    const double wi = d.w.empty() ? 1.0 : d.w[i];
    ASSERT_TRUE(same_bits(s.fitted()[i], std::ldexp(c.fitted[g], e)))
        << "fitted " << i;
    ASSERT_TRUE(
        same_bits(s.leverages()[i], c.leverage[g] * (wi / c.group_w[g])))
        << "leverage " << i;
  }
  // The residuals, their weighted sum of squares in canonical order, and
  // sigma from the sum over the groups (square roots of the group weights).
  double rss = 0.0;
  for (std::size_t i : c.order) {
    const double r = d.y[i] - std::ldexp(c.fitted[c.group_of[i]], e);
    rss = rss + (d.w.empty() ? 1.0 : d.w[i]) * (r * r);
  }
  for (std::size_t i = 0; i < d.x.size(); ++i)
    ASSERT_TRUE(same_bits(s.residuals()[i], d.y[i] - s.fitted()[i])) << i;
  EXPECT_TRUE(same_bits(s.rss(), rss));
  double group_rss = 0.0;
  for (std::size_t g = 0; g < c.group_w.size(); ++g) {
    const double r = (c.group_y[g] - c.fitted[g]) * std::sqrt(c.group_w[g]);
    group_rss = group_rss + r * r;
  }
  const double dof = double(c.group_w.size()) - df;
  ASSERT_GT(dof, 1e-6 * double(c.group_w.size()));
  EXPECT_TRUE(same_bits(s.sigma(), std::ldexp(std::sqrt(group_rss / dof), e)));
}

struct equivalence_case {
  std::string name;
  data_set data;
};

// d in a random order, every seventeenth observation given weight 0.
data_set shuffled_with_zero_weights(const data_set& d, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<std::size_t> p(d.x.size());
  std::iota(p.begin(), p.end(), 0);
  std::shuffle(p.begin(), p.end(), g);
  data_set s;
  for (std::size_t k = 0; k < p.size(); ++k) {
    s.x.push_back(d.x[p[k]]);
    s.y.push_back(d.y[p[k]]);
    s.w.push_back(k % 17 == 0 ? 0.0 : d.w[p[k]]);
  }
  return s;
}

// Each observation its own group, in order (the interface then skips its
// index arrays), with and without weights and with responses that need
// scaling; tied data in order (no sort, but a map to the groups); and
// shuffled data with weights of 0, tied or not, small and large.
std::vector<equivalence_case> cases() {
  std::vector<equivalence_case> v;
  v.push_back({"sorted_unit_weights", kavor::test::noisy_sine(400, 41, 0.2)});
  v.back().data.w.clear();
  v.push_back({"sorted_weighted", kavor::test::noisy_sine(300, 42, 0.2)});
  data_set scaled = kavor::test::noisy_sine(250, 43, 0.3);
  for (double& y : scaled.y) y *= 1e6;
  v.push_back({"sorted_scaled_responses", scaled});
  data_set tied = kavor::test::tied_sine(500, 44);
  // Sorted with ties: the caller's order is canonical, the groups are not.
  std::vector<std::size_t> by_value(tied.x.size());
  std::iota(by_value.begin(), by_value.end(), 0);
  std::sort(by_value.begin(), by_value.end(),
            [&](std::size_t a, std::size_t b) {
              if (tied.x[a] != tied.x[b]) return tied.x[a] < tied.x[b];
              if (tied.y[a] != tied.y[b]) return tied.y[a] < tied.y[b];
              return tied.w[a] < tied.w[b];
            });
  data_set sorted_tied;
  for (std::size_t i : by_value) {
    sorted_tied.x.push_back(tied.x[i]);
    sorted_tied.y.push_back(tied.y[i]);
    sorted_tied.w.push_back(tied.w[i]);
  }
  v.push_back({"tied_sorted", sorted_tied});
  v.push_back(
      {"tied_shuffled_zero_weights", shuffled_with_zero_weights(tied, 45)});
  // Enough observations for the radix sort of the interface's ordering.
  v.push_back(
      {"large_tied_shuffled",
       shuffled_with_zero_weights(kavor::test::tied_sine(9000, 46), 47)});
  v.push_back(
      {"large_distinct_shuffled",
       shuffled_with_zero_weights(kavor::test::noisy_sine(6000, 48, 0.2), 49)});
  return v;
}

void PrintTo(const equivalence_case& c, std::ostream* os) { *os << c.name; }

class CoreEquivalence : public ::testing::TestWithParam<equivalence_case> {};

TEST_P(CoreEquivalence, SearchesAndSingleFitsAreTheCoresFits) {
  const data_set& d = GetParam().data;
  struct selection {
    int crit_kind;
    kavor::fit_options options;
  };
  std::vector<selection> selections(3);
  // qsbart's own search: the exact search method.
  for (selection& sel : selections)
    sel.options.search = kavor::search_method::exact;
  selections[0].crit_kind = 1;
  selections[1].crit_kind = 2;
  selections[1].options.selection = kavor::criterion::cv;
  selections[2].crit_kind = 3;
  selections[2].options.df = 9.0;
  for (const selection& sel : selections) {
    SCOPED_TRACE("crit_kind " + std::to_string(sel.crit_kind));
    const kavor::smoothing_spline searched =
        kavor::fit(d.x, d.y, d.w, sel.options);
    const std::vector<double> knots(searched.knots().begin(),
                                    searched.knots().end());
    expect_same_fit(searched,
                    core_reference(d, knots, sel.crit_kind,
                                   sel.options.df.value_or(0.0), true, 0.0),
                    d);

    // At a given lambda the criterion reported is the selection's (a df
    // target cannot be combined with a lambda: GCV then).
    kavor::fit_options at = sel.options;
    at.df.reset();
    at.lambda = 3.0 * searched.lambda();
    const int at_kind = sel.crit_kind == 3 ? 1 : sel.crit_kind;
    expect_same_fit(kavor::fit(d.x, d.y, d.w, at),
                    core_reference(d, knots, at_kind, 0.0, false, *at.lambda),
                    d);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreEquivalence, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<equivalence_case>& info) {
      return info.param.name;
    });

}  // namespace
