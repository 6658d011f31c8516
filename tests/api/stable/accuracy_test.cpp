// Fits at a given lambda against the exact minimiser of the same objective
// on the same knots, computed densely in extended precision: from
// interpolation-like fits to the straight-line limit, with every abscissa a
// knot or the default knots, clustered abscissae and weights over many decades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

struct accuracy_case {
  std::string name;
  data_set data;  // distinct abscissae
  kavor::knot_placement knots;
};
void PrintTo(const accuracy_case& c, std::ostream* os) { *os << c.name; }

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

// The fit of a case at lambda against a reference solution of the same
// problem: the largest gaps in fitted values (relative to max |y|) and in
// leverages, and the reference's df.
struct gaps {
  double fitted = 0.0, leverage = 0.0, df = 0.0, reference_df = 0.0;
};

// The abscissae as the fit maps them to [0, 1], sorted with their data;
// idx[k] is the observation at sorted position k.
struct mapped_data {
  std::vector<std::size_t> idx;
  std::vector<double> xs, ys, ws;
};

mapped_data mapped(const data_set& d) {
  mapped_data m;
  m.idx.resize(d.x.size());
  for (std::size_t i = 0; i < m.idx.size(); ++i) m.idx[i] = i;
  std::sort(m.idx.begin(), m.idx.end(),
            [&](std::size_t a, std::size_t b) { return d.x[a] < d.x[b]; });
  const double xmin = d.x[m.idx.front()], xmax = d.x[m.idx.back()];
  for (std::size_t i : m.idx) {
    m.xs.push_back((d.x[i] - xmin) / (xmax - xmin));
    m.ys.push_back(d.y[i]);
    m.ws.push_back(d.w[i]);
  }
  return m;
}

template <class Reference>
gaps against(const accuracy_case& c, double lambda, Reference reference) {
  const data_set& d = c.data;
  double ymax = 0.0;
  for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
  const mapped_data m = mapped(d);
  const std::vector<std::size_t>& idx = m.idx;
  kavor::fit_options o;
  o.knots = c.knots;
  o.lambda = lambda;
  o.tie_tolerance = 0.0;  // the reference takes every abscissa as it is
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  const std::vector<double> knots(s.knots().begin(), s.knots().end());
  const kavor::test::extended::solution ref =
      reference(knots, m.xs, m.ys, m.ws, lambda);
  gaps out;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const std::size_t i = idx[k];
    out.fitted = std::max(out.fitted, std::fabs(s.fitted()[i] - ref.fitted[k]));
    out.leverage =
        std::max(out.leverage, std::fabs(s.leverages()[i] - ref.leverage[k]));
  }
  out.fitted = out.fitted / ymax;
  out.df = s.df();
  out.reference_df = ref.df;
  return out;
}

// Fitted values within 1e-6 max|y|, leverages within 1e-6, df within 1e-6
// relative.
void expect_accurate(const gaps& g) {
  EXPECT_LE(g.fitted, 1e-6);
  EXPECT_LE(g.leverage, 1e-6);
  EXPECT_NEAR(g.df, g.reference_df, 1e-6 * g.reference_df);
}

class Accuracy : public ::testing::TestWithParam<accuracy_case> {};

TEST_P(Accuracy, MatchesTheExactMinimiserAtEveryLambda) {
  for (double lambda :
       {1e-8, 1e-6, 1e-4, 1e-2, 1.0, 1e2, 1e4, 1e6, 1e8, 1e10, 1e12}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    expect_accurate(
        against(GetParam(), lambda, kavor::test::extended::fit<wide>));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Accuracy, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Weights over 60 decades: groups of huge weight have leverages within
// 1e-29 of 1, which the inverse of the whole system loses to cancellation,
// so the fit must keep them accurate by other means. The normal equations
// of the reference itself would lose every digit here; its orthogonal
// factorisation does not.
std::vector<accuracy_case> extreme_cases() {
  using kp = kavor::knot_placement;
  auto extreme = [](int n, std::uint32_t seed) {
    data_set d = sine_data(n, seed, false, false);
    std::mt19937 g(seed + 100u);
    for (double& w : d.w) w = std::pow(10.0, -30.0 + 60.0 * unit_uniform(g));
    return d;
  };
  return {
      {"every_knot", extreme(24, 7), kp::all},
      {"every_knot_other_weights", extreme(30, 8), kp::all},
      {"default_knots", extreme(70, 9), kp::automatic},
  };
}

class ExtremeWeights : public ::testing::TestWithParam<accuracy_case> {};

TEST_P(ExtremeWeights, MatchTheOrthogonalReferenceAtEveryLambda) {
  for (double lambda : {1e-10, 1e-6, 1e-2, 1.0, 1e4}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    expect_accurate(
        against(GetParam(), lambda, kavor::test::extended::qr_fit<wide>));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExtremeWeights,
                         ::testing::ValuesIn(extreme_cases()),
                         [](const auto& info) { return info.param.name; });

// The two references agree where both are accurate (13 decades of weights,
// clustered abscissae): a check of the orthogonal one.
TEST(Reference, OrthogonalAgreesWithNormalEquations) {
  for (const accuracy_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const data_set& d = c.data;
    kavor::fit_options o;
    o.knots = c.knots;
    o.lambda = 1e-2;
    o.tie_tolerance = 0.0;
    const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
    const std::vector<double> knots(s.knots().begin(), s.knots().end());
    const mapped_data m = mapped(d);
    const auto a =
        kavor::test::extended::fit<wide>(knots, m.xs, m.ys, m.ws, 1e-2);
    const auto b =
        kavor::test::extended::qr_fit<wide>(knots, m.xs, m.ys, m.ws, 1e-2);
    for (std::size_t k = 0; k < m.xs.size(); ++k) {
      EXPECT_NEAR(a.fitted[k], b.fitted[k], 1e-12);
      EXPECT_NEAR(a.leverage[k], b.leverage[k], 1e-12);
    }
  }
}

// CV where leverages come within 1e-30 of 1: log-spaced abscissae over ten
// decades, every one a knot, lambda from near interpolation to smooth, and
// the same data with x negated (the dense end then maps near 1, the far end
// to 0). The criterion is the mean weighted square of the leave-one-out
// residuals; the reference refits without each observation in turn (the
// orthogonal reference with that weight 0) and takes its prediction there,
// so it never divides by 1 - h. Within 1e-6 from lambda 1e-14 on; nearer
// interpolation the prediction of the far end from the rest extrapolates
// along what only the penalty rows determine, and the rows as double holds
// them move it by up to about 1e-4 (the criterion there is twenty times its
// minimum). The CV search is not refused and finds a criterion no larger
// than the reference's at any of these lambdas.
TEST(CrossValidation, MatchesLeaveOneOutRefitsWhereLeveragesNearOne) {
  for (const double orientation : {1.0, -1.0}) {
    SCOPED_TRACE(orientation > 0 ? "x" : "x negated");
    std::mt19937 g(31);
    const int n = 26;
    data_set d;
    for (int i = 0; i < n; ++i) {
      const double u = (i + 0.5 * unit_uniform(g)) / n;
      d.x.push_back(orientation * std::pow(10.0, -6.0 + 10.0 * u));
      d.y.push_back(std::sin(6.0 * u) + kavor::test::noise(g, 0.3));
      d.w.push_back(1.0);
    }
    const mapped_data m = mapped(d);
    double best = std::numeric_limits<double>::infinity();
    for (double lambda : {1e-26, 1e-20, 1e-14, 1e-8, 1e-2, 1e2}) {
      char label[32];
      std::snprintf(label, sizeof label, "lambda %g", lambda);
      SCOPED_TRACE(label);
      kavor::fit_options o;
      o.knots = kavor::knot_placement::all;
      o.selection = kavor::criterion::cv;
      o.tie_tolerance = 0.0;  // the dense end would merge by default
      o.lambda = lambda;
      const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
      const std::vector<double> knots(s.knots().begin(), s.knots().end());
      wide sum = 0;
      for (std::size_t k = 0; k < m.xs.size(); ++k) {
        std::vector<double> without = m.ws;
        without[k] = 0.0;
        const auto ref = kavor::test::extended::qr_fitted<wide>(
            knots, m.xs, m.ys, without, lambda);
        const wide r = wide(m.ys[k]) - wide(ref.fitted[k]);
        sum += wide(m.ws[k]) * r * r;
      }
      const double cv = static_cast<double>(sum / n);
      EXPECT_NEAR(s.criterion_value(), cv, (lambda < 1e-14 ? 1e-3 : 1e-6) * cv);
      best = std::min(best, cv);
    }
    kavor::fit_options o;
    o.knots = kavor::knot_placement::all;
    o.selection = kavor::criterion::cv;
    o.tie_tolerance = 0.0;
    const kavor::smoothing_spline searched = kavor::fit(d.x, d.y, d.w, o);
    EXPECT_LE(searched.criterion_value(), best * (1.0 + 1e-6));
  }
}

// Every fit that returns is accurate, also where double precision cannot
// deliver it everywhere: small random data sets with abscissae a few units
// of rounding to 1e-6 apart (every one a knot) and weights over 60 decades,
// at lambda from near interpolation to smooth. Each fit either throws
// kavor::error or matches the orthogonal reference; the refusals are
// counted and printed.
struct hard_shape {
  const char* name;
  bool near_ties, wide_weights;
};
void PrintTo(const hard_shape& h, std::ostream* os) { *os << h.name; }

data_set hard_data(const hard_shape& h, std::uint32_t seed) {
  std::mt19937 g(seed);
  const int n = 6 + static_cast<int>(g() % 25);
  const double step = std::pow(10.0, -15.0 + 9.0 * unit_uniform(g));
  data_set d;
  for (int i = 0; i < n; ++i) {
    // Near ties: triples of abscissae `step` apart (relative).
    const double u = h.near_ties ? (i / 3) * 3.0 / n : (i + 0.5) / n;
    d.x.push_back(h.near_ties ? u * (1.0 + step * (i % 3)) : u);
    d.y.push_back(std::sin(6.0 * u) + kavor::test::noise(g, 0.2));
    d.w.push_back(
        h.wide_weights ? std::pow(10.0, -30.0 + 60.0 * unit_uniform(g)) : 1.0);
  }
  return d;
}

class EverySuccessIsAccurate : public ::testing::TestWithParam<hard_shape> {};

TEST_P(EverySuccessIsAccurate, AgainstTheOrthogonalReference) {
  const hard_shape& h = GetParam();
  const int sets = kavor::test::sanitized_build ? 4 : 48;
  int tried = 0, refused = 0;
  for (int k = 0; k < sets; ++k) {
    const std::uint32_t seed = 500u + static_cast<std::uint32_t>(k);
    const data_set d = hard_data(h, seed);
    double ymax = 0.0;
    for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
    const mapped_data m = mapped(d);
    for (double lambda : {1e-10, 1e-6, 1e-2, 1.0}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", lambda " +
                   std::to_string(lambda));
      ++tried;
      kavor::fit_options o;
      o.knots = kavor::knot_placement::all;
      o.lambda = lambda;
      o.tie_tolerance = 0.0;  // the near ties are the point
      std::optional<kavor::smoothing_spline> s;
      try {
        s.emplace(kavor::fit(d.x, d.y, d.w, o));
      } catch (const kavor::error&) {
        ++refused;
        continue;
      }
      const std::vector<double> knots(s->knots().begin(), s->knots().end());
      const auto ref =
          kavor::test::extended::qr_fit<wide>(knots, m.xs, m.ys, m.ws, lambda);
      // Exactly tied abscissae are one group: compare by position.
      for (std::size_t q = 0; q < m.idx.size(); ++q) {
        const std::size_t i = m.idx[q];
        EXPECT_NEAR(s->fitted()[i], ref.fitted[q], 1e-6 * ymax);
        EXPECT_NEAR(s->leverages()[i], ref.leverage[q], 1e-6);
      }
    }
  }
  std::printf("[ refused  ] %s: %d of %d fits\n", h.name, refused, tried);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EverySuccessIsAccurate,
    ::testing::Values(hard_shape{"near_ties", true, false},
                      hard_shape{"near_ties_weights_over_60_decades", true,
                                 true},
                      hard_shape{"weights_over_60_decades", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
