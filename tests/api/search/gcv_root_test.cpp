// The GCV search ends at the exact minimiser: the root of the criterion's
// slope in log lambda, found here from a dense evaluation in a type wider
// than double of the slope's closed form,
//
//   d log GCV / d log lambda = lambda RSS' / RSS + 2 lambda tr' / (n - tr),
//   lambda RSS' = 2 lambda^2 c'Omega K^-1 Omega c,
//   lambda tr'  = -(tr(Z) - tr(Z^2)),   Z = lambda K^-1 Omega,
//
// K = B'WB + lambda Omega, c = K^-1 B'Wy (the library forms neither K^-1
// Omega nor c'Omega K^-1 Omega c: it differences accurate trials, and the
// slope so formed is checked against the closed form on either route). The
// fit in memory and the fit from an
// accumulator on the same knots both reach that root to far below 1e-9 in
// lambda: GCV's minimum is so flat that its values alone fix lambda only
// to about 1e-6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api/search/fast_search.hpp"
#include "api/search/gcv_slope.hpp"
#include "api/stable/stable_fit.hpp"
#include "fit/work_layout.hpp"
#include "kavor/accumulator.hpp"
#include "kavor/smoothing_spline.hpp"
#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace kavor {
namespace {

using real = test::extended::widest;
using test::data_set;
using test::noise;
using test::unit_uniform;

// The slope of log GCV in log lambda of the fit at lambda on the clamped
// knot sequence `knots`, x in [0, 1], in the coordinates (a_1, a_2, b) of
// the reference (lines exact, the penalty on b alone).
double reference_slope(const std::vector<double>& knots, const data_set& d,
                       double lambda) {
  const int m = static_cast<int>(knots.size()) - 4;
  const int n = static_cast<int>(d.x.size());
  std::vector<real> t;
  for (double v : knots) t.push_back(real(v));
  const std::vector<real> omega = test::extended::penalty_matrix<real>(t, m);
  // P: Omega on b, 0 on the line part.
  std::vector<real> p(std::size_t(m) * m, real(0));
  for (int j = 2; j < m; ++j)
    for (int k = 2; k < m; ++k)
      p[std::size_t(j) * m + k] = omega[std::size_t(j) * m + k];
  const std::vector<std::vector<real>> rows =
      test::extended::line_coordinate_rows(t, m, d.x);
  std::vector<real> k(std::size_t(m) * m, real(0)),
      rhs(static_cast<std::size_t>(m));
  for (int i = 0; i < n; ++i) {
    const real w = d.w[std::size_t(i)];
    const std::vector<real>& r = rows[std::size_t(i)];
    for (int a = 0; a < m; ++a) {
      rhs[std::size_t(a)] += w * r[std::size_t(a)] * real(d.y[std::size_t(i)]);
      for (int b = 0; b < m; ++b)
        k[std::size_t(a) * m + b] += w * r[std::size_t(a)] * r[std::size_t(b)];
    }
  }
  const real lam = lambda;
  for (std::size_t q = 0; q < k.size(); ++q) k[q] += lam * p[q];
  test::extended::ldl_factor(k, m);
  const std::vector<real> theta = test::extended::ldl_solve(k, m, rhs);
  real rss = 0;
  for (int i = 0; i < n; ++i) {
    real f = 0;
    for (int a = 0; a < m; ++a)
      f += rows[std::size_t(i)][std::size_t(a)] * theta[std::size_t(a)];
    const real e = real(d.y[std::size_t(i)]) - f;
    rss += real(d.w[std::size_t(i)]) * e * e;
  }
  // Z = lambda K^-1 P column by column; P theta.
  std::vector<real> z(std::size_t(m) * m);  // z[j m + i] = Z(i, j)
  for (int j = 0; j < m; ++j) {
    std::vector<real> col(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i)
      col[std::size_t(i)] = lam * p[std::size_t(i) * m + j];
    col = test::extended::ldl_solve(k, m, col);
    for (int i = 0; i < m; ++i) z[std::size_t(j) * m + i] = col[std::size_t(i)];
  }
  std::vector<real> pt(std::size_t(m), real(0));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      pt[std::size_t(i)] += p[std::size_t(i) * m + j] * theta[std::size_t(j)];
  const std::vector<real> kpt = test::extended::ldl_solve(k, m, pt);
  real quad = 0, tr_z = 0, tr_z2 = 0;
  for (int i = 0; i < m; ++i) {
    quad += pt[std::size_t(i)] * kpt[std::size_t(i)];
    tr_z += z[std::size_t(i) * m + i];
    for (int j = 0; j < m; ++j)
      tr_z2 += z[std::size_t(j) * m + i] * z[std::size_t(i) * m + j];
  }
  const real tr = real(m) - tr_z;
  const real slope = real(2) * lam * lam * quad / rss -
                     real(2) * (tr_z - tr_z2) / (real(n) - tr);
  return static_cast<double>(slope);
}

// The root of reference_slope in log lambda, bracketed around lambda0 and
// narrowed by bisection in log lambda to 1e-13.
double exact_minimiser(const std::vector<double>& knots, const data_set& d,
                       double lambda0) {
  double lo = std::log(lambda0) - 1e-3, hi = std::log(lambda0) + 1e-3;
  const double s_lo = reference_slope(knots, d, std::exp(lo));
  const double s_hi = reference_slope(knots, d, std::exp(hi));
  EXPECT_LT(s_lo, 0.0);
  EXPECT_GT(s_hi, 0.0);
  while (hi - lo > 1e-13) {
    const double mid = 0.5 * (lo + hi);
    (reference_slope(knots, d, std::exp(mid)) < 0.0 ? lo : hi) = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

struct root_case {
  const char* name;
  int n;
  double decades;  // weights log-uniform over this many decades (0: all 1)
  bool clustered;  // abscissae in five tight clusters, else spread
  // Of lambda relative to the exact minimiser (Brent's minimum of the
  // values stops about 1e-6 off). With clustered abscissae and weights over
  // 20 decades the trials' rounding, amplified by the difference that forms
  // the slope, leaves the root about 1e-9 off.
  double tolerance = 1e-10;
};

// n distinct abscissae from 0 to 1 (both ends present, so that the fit's
// map to [0, 1] is the identity), a noisy curve.
data_set make_data(const root_case& c) {
  std::mt19937 g(17);
  data_set d;
  for (int i = 0; i < c.n; ++i) {
    double x = double(i) / double(c.n - 1);
    if (c.clustered && i > 0 && i < c.n - 1)
      x = 0.2 * double(i % 5) + 0.1 + 0.02 * (unit_uniform(g) - 0.5);
    d.x.push_back(x);
  }
  std::sort(d.x.begin(), d.x.end());
  for (double x : d.x) {
    d.y.push_back(std::sin(6.0 * x) + x + noise(g, 0.2));
    d.w.push_back(std::pow(10.0, c.decades * (unit_uniform(g) - 0.5)));
  }
  return d;
}

class GcvRoot : public ::testing::TestWithParam<root_case> {};

TEST_P(GcvRoot, InMemoryAndAccumulatedReachTheExactMinimiser) {
  const data_set d = make_data(GetParam());
  fit_options o;
  o.knots = knot_placement::count;
  o.knot_count = 25;
  o.tie_tolerance = 0.0;
  const smoothing_spline m = fit(d.x, d.y, d.w, o);
  const std::vector<double> knots(m.knots().begin(), m.knots().end());
  const double exact = exact_minimiser(knots, d, m.lambda());
  const double tol = GetParam().tolerance;
  EXPECT_NEAR(m.lambda(), exact, tol * exact);

  // From chunks of 7 on the same knots.
  const std::vector<double> given(knots.begin() + 3, knots.end() - 3);
  accumulator acc(given);
  for (std::size_t i = 0; i < d.x.size(); i += 7) {
    const std::size_t len = std::min<std::size_t>(7, d.x.size() - i);
    acc.add(std::span(d.x).subspan(i, len), std::span(d.y).subspan(i, len),
            std::span(d.w).subspan(i, len));
  }
  const smoothing_spline a = acc.fit();
  EXPECT_NEAR(a.lambda(), exact, tol * exact);
}

// The slope from differences of trials (gcv_slope_trial) on either route
// against its closed form, at lambdas around the minimum and away from it.
// The trials as the default search's slope takes them: the trace, rss and
// roughness of the normal equations (fast_criterion) or of the rows'
// stable route.
class route_trials : public detail::exponent_criterion {
 public:
  route_trials(const data_set& d, const fit_options& o, bool stable)
      : data_(detail::group_observations(d.x, d.y, d.w, o.tie_tolerance)),
        system_(detail::set_up(data_, detail::choose_knots(data_.xs, o))),
        settings_(detail::settings_for(o)),
        fast_(system_, settings_),
        stable_(stable) {}
  const std::vector<double>& knots() const { return system_.d().knots; }
  double lambda(double e) const override {
    return detail::lambda_from_spar(system_.d().trace_ratio, e);
  }
  double top_df() const override { return system_.d().ncoef; }
  double groups() const override { return system_.d().ngroups; }
  detail::scan_trial at(double e) const override {
    detail::scan_trial t;
    t.s = e;
    const double lam = lambda(e);
    if (stable_) {
      const detail::stable_system& st = detail::stable_system_of(system_);
      const detail::stable_solution sol = detail::stable_solve(st, lam);
      double magnitude = 0.0;
      t.df = detail::stable_trace(system_.d(), st, sol.factor, &magnitude);
      t.valid = detail::set_slope_parts(t, groups(), st, sol.factor, sol.rss,
                                        magnitude);
    } else {
      const detail::fast_trial ft = fast_.at(lam);
      t.df = ft.trace;
      t.rss = ft.rss;
      t.roughness = fast_.roughness();
      // As the search takes them: up to a pivot ratio of 1e4, beyond which
      // it takes the stable route.
      t.valid = ft.status == 0 && ft.pivot_ratio <= 1e4;
    }
    t.crit = 0.0;
    return t;
  }

 private:
  detail::grouped_data data_;
  detail::fit_system system_;
  detail::criterion_settings settings_;
  mutable detail::fast_criterion fast_;
  bool stable_;
};

TEST(GcvSlope, DifferencesOfTrialsMatchTheClosedForm) {
  const data_set d = make_data({"unit_weights", 300, 0.0, false});
  fit_options o;
  o.knots = knot_placement::count;
  o.knot_count = 25;
  o.tie_tolerance = 0.0;
  for (bool stable : {false, true}) {
    SCOPED_TRACE(stable ? "stable route" : "normal equations");
    const route_trials f(d, o, stable);
    for (double e : {0.5, 0.7, 0.9, 1.1}) {
      SCOPED_TRACE("spar " + std::to_string(e));
      const detail::scan_trial t = detail::gcv_slope_trial(f, {1.0, 0.0}, e);
      // Only the normal equations stop short (here beyond spar 0.8).
      ASSERT_EQ(std::isnan(t.slope), !stable && e > 0.8);
      if (std::isnan(t.slope)) continue;
      const double want = reference_slope(f.knots(), d, f.lambda(e));
      // The slope's two terms are each of the size of df / n; their
      // difference is formed to about 1e-11 of that.
      EXPECT_NEAR(t.slope, want, 1e-9 * (f.top_df() / f.groups()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Data, GcvRoot,
    ::testing::Values(
        root_case{"unit_weights", 300, 0.0, false},
        root_case{"weights_over_6_decades", 300, 6.0, false},
        root_case{"weights_over_20_decades", 300, 20.0, false},
        root_case{"clustered_weights_over_20_decades", 300, 20.0, true, 5e-9},
        root_case{"clustered_weights_over_20_decades_600", 600, 20.0, true,
                  5e-9},
        root_case{"clustered", 300, 0.0, true},
        root_case{"clustered_weights_over_3_decades", 400, 3.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavor
