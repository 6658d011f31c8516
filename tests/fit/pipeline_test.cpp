// The host's pipeline on generated data: the search against a grid of fits at
// fixed lambda, degrees-of-freedom matching, and collapsing tied abscissae
// before the fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kavor.h"
#include "support/fit_problem.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::data_set;
using kavor::test::fit_call;
using kavor::test::knots_for;
using kavor::test::noisy_sine;
using kavor::test::same_bits;
using kavor::test::unit_uniform;

double lambda_of(double ratio, double s) {
  return ratio * std::pow(16.0, s * 6.0 - 2.0);
}
double spar_of(double ratio, double lambda) {
  return (std::log(lambda / ratio) / std::log(16.0) + 2.0) / 6.0;
}

double sum_of(const std::vector<double>& v) {
  double s = 0.0;
  for (double e : v) s += e;
  return s;
}

// The criterion recomputed from the fit's own outputs (w the rooted weights).
double criterion_from(const fit_call& c) {
  const double n = c.n;
  if (c.crit_kind == 1) {
    double rss = 0.0;
    for (int i = 0; i < c.n; ++i) {
      const double r = (c.data.y[i] - c.fitted[i]) * c.w[i];
      rss += r * r;
    }
    const double q =
        1.0 - (c.df_offset + c.df_penalty * sum_of(c.leverage)) / n;
    return (rss / n) / (q * q);
  }
  if (c.crit_kind == 2) {
    double s = 0.0;
    for (int i = 0; i < c.n; ++i) {
      const double r =
          ((c.data.y[i] - c.fitted[i]) * c.w[i]) / (1.0 - c.leverage[i]);
      s += r * r;
    }
    return s / n;
  }
  const double d = c.df_offset - sum_of(c.leverage);
  return d * d + 3.0;
}

// The search's spar against the criterion on a grid of s with spacing 0.005
// over [0, 1.5], each grid point a fit at fixed lambda on the same set-up.
class SearchAgainstGrid : public ::testing::TestWithParam<int> {};

TEST_P(SearchAgainstGrid, ReturnedSparMinimisesTheCriterion) {
  data_set d = noisy_sine(120, 2024, 0.3);
  fit_call c(d, knots_for(d.x));
  c.crit_kind = GetParam();
  c.lambda_given = 0;
  c.sbart();
  ASSERT_EQ(c.status, 0);
  const double ratio = c.trace_ratio();
  const double spar = spar_of(ratio, c.lambda);
  const double found = c.criterion;
  EXPECT_TRUE(same_bits(found, criterion_from(c)));

  double grid_best = INFINITY, grid_spar = -1.0;
  for (int k = 0; k <= 300; ++k) {
    const double s = 0.005 * k;
    c.refit_at(lambda_of(ratio, s));
    if (c.criterion < grid_best) grid_best = c.criterion, grid_spar = s;
  }
  // Within the search tolerance of the grid minimiser (plus the spacing), and
  // no grid point meaningfully better.
  EXPECT_NEAR(spar, grid_spar, 0.005 + 0.002);
  EXPECT_LE(found, grid_best * (1.0 + 1e-6))
      << "grid minimum at s = " << grid_spar;
}

INSTANTIATE_TEST_SUITE_P(GcvAndCv, SearchAgainstGrid,
                         ::testing::Values(KAVOR_CRIT_GCV, KAVOR_CRIT_CV),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == KAVOR_CRIT_GCV ? "gcv" : "cv";
                         });

// Matching a target number of degrees of freedom: the leverages of the
// returned fit sum to the target.
TEST(Pipeline, DegreesOfFreedomMatching) {
  for (const double target : {4.0, 8.0, 15.0}) {
    data_set d = noisy_sine(120, 77, 0.3);
    fit_call c(d, knots_for(d.x));
    c.crit_kind = 3;
    c.df_offset = target;
    c.lambda_given = 0;
    c.sbart();
    const double tr = sum_of(c.leverage);
    EXPECT_NEAR(tr, target, 0.01) << "target " << target;
    EXPECT_TRUE(same_bits(c.criterion, criterion_from(c)));
  }
}

// Observations on a coarse grid of abscissae, several per abscissa, collapsed
// with suff, knots from the unique abscissae, a GCV fit, and the results
// carried back to the observations.
TEST(Pipeline, TiedAbscissaeCollapsedBeforeTheFit) {
  std::mt19937 g(99);
  const int nobs = 400, levels = 90;
  struct obs {
    double x, y, w;
  };
  std::vector<obs> data(nobs);
  for (obs& o : data) {
    o.x = std::floor(unit_uniform(g) * levels) / levels;
    o.y = std::cos(3.0 * o.x) + kavor::test::noise(g, 0.2);
    o.w = 0.5 + unit_uniform(g);
  }
  std::stable_sort(data.begin(), data.end(),
                   [](const obs& a, const obs& b) { return a.x < b.x; });
  std::vector<double> x, y, w;
  std::vector<int> group;
  for (const obs& o : data) {
    if (x.empty() || o.x != x.back())
      group.push_back(group.empty() ? 1 : group.back() + 1);
    else
      group.push_back(group.back());
    x.push_back(o.x);
    y.push_back(o.y);
    w.push_back(o.w);
  }
  const int ngroups = group.back();
  ASSERT_LT(ngroups, nobs);
  ASSERT_GE(ngroups, 50);  // so that sknot selects a subset

  std::vector<double> xg(ngroups), yg(ngroups), wg(ngroups), scratch(nobs);
  suff(&nobs, &ngroups, group.data(), x.data(), y.data(), w.data(), xg.data(),
       yg.data(), wg.data(), scratch.data());
  for (int i = 0; i < nobs; ++i) ASSERT_EQ(xg[group[i] - 1], x[i]);

  const std::vector<double> knots = knots_for(xg);
  ASSERT_LT(int(knots.size()) - 6, ngroups);
  const int ncoef = int(knots.size()) - 4;
  std::vector<double> coefs(ncoef), fitted(ngroups + 1), leverage(ngroups);
  std::vector<double> work(std::size_t(9 + 2 * 4 + 1) * ncoef + 1);
  std::vector<double> wroot = wg;
  double dparams[4] = {1.0, 0.0, 0.0, 0.0};
  int iparams[6] = {ngroups, ncoef, 0, 4, 1, -99};
  const int modes[2] = {1, 0};
  qsbart(dparams, iparams, xg.data(), yg.data(), wroot.data(), knots.data(),
         coefs.data(), fitted.data(), leverage.data(), modes, nullptr,
         work.data());
  ASSERT_EQ(iparams[5], 0);
  const double lambda = dparams[3];

  // The fitted values are the spline evaluated at the unique abscissae.
  std::vector<double> at_groups(ngroups);
  const int zero = 0;
  bvalues(&ngroups, knots.data(), coefs.data(), &ncoef, xg.data(),
          at_groups.data(), &zero);
  for (int gi = 0; gi < ngroups; ++gi)
    EXPECT_TRUE(same_bits(at_groups[gi], fitted[gi])) << gi + 1;

  // Back to the observations.
  std::vector<double> per_obs(nobs, -1.0);
  unpack_(&nobs, &ngroups, group.data(), fitted.data(), per_obs.data());
  for (int i = 0; i < nobs; ++i)
    EXPECT_EQ(per_obs[i], fitted[group[i] - 1]) << i + 1;

  // Tied points with weights summing to W and weighted mean ybar contribute
  // to B'WB and B'Wy what one point (W, ybar) does, so at the same lambda the
  // ungrouped data give the same spline.
  data_set all{x, y, w};
  fit_call ungrouped(all, knots);
  ungrouped.crit_kind = 0;
  ungrouped.lambda = lambda;
  ungrouped.sbart();
  data_set grouped{xg, yg, wg};
  fit_call collapsed(grouped, knots);
  collapsed.crit_kind = 0;
  collapsed.lambda = lambda;
  collapsed.sbart();
  ASSERT_EQ(ungrouped.status, 0);
  for (int j = 0; j < ncoef; ++j) {
    EXPECT_TRUE(same_bits(collapsed.coefs[j], coefs[j])) << j + 1;
    EXPECT_TRUE(close_rel(ungrouped.coefs[j], coefs[j], 1e-10)) << j + 1;
  }
}

}  // namespace
