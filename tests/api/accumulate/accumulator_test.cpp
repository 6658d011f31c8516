// kavor::accumulator against the in-memory fit on the same knots, over
// lambda from 1e-8 to 1e12, clustered abscissae and weights over 20
// decades, chunks of 1, 7 and 1000 observations merged in random trees.
#include "kavor/accumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api_data.hpp"
#include "support/fit_problem.hpp"

namespace kavor {
namespace {

using test::data_set;
using test::noise;
using test::unit_uniform;

// Distinct abscissae in a few tight clusters on [0, 10] (shuffled), a
// noisy curve, and weights either 1 or log-uniform over 20 decades.
data_set clustered(int n, std::uint32_t seed, bool wide_weights) {
  std::mt19937 g(seed);
  data_set d;
  const double centres[] = {0.0, 1.0, 1.05, 4.0, 7.5, 10.0};
  for (int i = 0; i < n; ++i) {
    const double c = centres[i % 6];
    double x = c + 0.05 * (unit_uniform(g) - 0.5);
    if (x < 0.0) x = -x;  // reflected into [0, 10]: no ties at the ends
    if (x > 10.0) x = 20.0 - x;
    d.x.push_back(x);
    d.y.push_back(std::sin(x) + 0.3 * x + noise(g, 0.2));
    d.w.push_back(wide_weights ? std::pow(10.0, 20.0 * unit_uniform(g) - 10.0)
                               : 1.0);
  }
  return d;
}

// One accumulator per chunk of `chunk` observations, merged in a random
// binary tree.
accumulator accumulate(const data_set& d, const std::vector<double>& knots,
                       std::size_t chunk, std::uint32_t seed) {
  std::vector<accumulator> parts;
  for (std::size_t i = 0; i < d.x.size(); i += chunk) {
    const std::size_t m = std::min(chunk, d.x.size() - i);
    accumulator a(knots);
    a.add(std::span(d.x).subspan(i, m), std::span(d.y).subspan(i, m),
          std::span(d.w).subspan(i, m));
    parts.push_back(std::move(a));
  }
  std::mt19937 g(seed);
  while (parts.size() > 1) {
    const std::size_t i = g() % parts.size();
    std::size_t j = g() % (parts.size() - 1);
    if (j >= i) ++j;
    parts[i].merge(parts[j]);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
  }
  return std::move(parts.front());
}

double max_abs(std::span<const double> v) {
  double m = 0.0;
  for (double e : v) m = std::max(m, std::fabs(e));
  return m;
}

// |a - b| relative to the largest |b|, elementwise.
double relative_gap(std::span<const double> a, std::span<const double> b) {
  double gap = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    gap = std::max(gap, std::fabs(a[i] - b[i]));
  return gap / max_abs(b);
}

struct accuracy_case {
  std::size_t chunk;
  bool wide_weights;
  int n = 0;  // observations (0: 600 in chunks of 1, else 3000)
};

class AccumulatedAccuracy : public ::testing::TestWithParam<accuracy_case> {};

TEST_P(AccumulatedAccuracy, EqualsInMemoryFitOnSameKnots) {
  const accuracy_case p = GetParam();
  const data_set d = clustered(p.n            ? p.n
                               : p.chunk == 1 ? 600
                                              : 3000,
                               11, p.wide_weights);
  const int count = 30;
  const std::vector<double> knots = test::count_rule_knots(d.x, count);
  const accumulator acc = accumulate(d, knots, p.chunk, 5);
  EXPECT_EQ(acc.observations(), d.x.size());
  for (double lambda : {1e-8, 1e-4, 1.0, 1e4, 1e8, 1e12}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    fit_options o;
    o.lambda = lambda;
    const smoothing_spline a = acc.fit(o);
    o.knots = knot_placement::count;
    o.knot_count = count;
    o.tie_tolerance = 0.0;  // every abscissa its own group, as accumulated
    const smoothing_spline m = fit(d.x, d.y, d.w, o);
    EXPECT_EQ(a.lambda(), m.lambda());
    EXPECT_LE(relative_gap(a.evaluate(d.x), m.fitted()), 1e-9);
    // The sums of many terms carry more rounding than the curve.
    EXPECT_NEAR(a.df(), m.df(), 1e-8 * m.df());
    EXPECT_NEAR(a.rss(), m.rss(), 1e-8 * m.rss());
    const std::vector<double> h = a.leverages(d.x, d.w);
    for (std::size_t i = 0; i < h.size(); ++i)
      ASSERT_NEAR(h[i], m.leverages()[i], 1e-9) << "observation " << i;
    EXPECT_NEAR(a.standard_error(3.0), m.standard_error(3.0),
                1e-9 * m.standard_error(3.0));
    // REML's value at this lambda: log det from the accumulated factor, the
    // in-memory one from the band Cholesky factor or the stable route's.
    fit_options r;
    r.lambda = lambda;
    r.selection = criterion::reml;
    const double ra = acc.fit(r).criterion_value();
    r.knots = knot_placement::count;
    r.knot_count = count;
    r.tie_tolerance = 0.0;
    const double rm = fit(d.x, d.y, d.w, r).criterion_value();
    EXPECT_NEAR(ra, rm, 1e-9 * std::fabs(rm));
  }
  // Searched: GCV over the observations (every abscissa its own group), a
  // df target and REML. The in-memory search takes its trials from the
  // normal equations where they are well conditioned, the accumulator from
  // the stable route: their criteria differ in the last digits, which on
  // GCV's flat minimum would move lambda by up to 1e-6; both searches end
  // at the root of the criterion's slope, which both resolve far below
  // 1e-9.
  struct search_case {
    const char* what;
    fit_options o;
    double tolerance, fit_tolerance;
  };
  std::vector<search_case> searches(3);
  searches[0] = {"GCV", {}, 1e-9, 1e-9};
  searches[1] = {"df target", {}, 1e-9, 1e-9};
  searches[1].o.df = 8.0;
  searches[2] = {"REML", {}, 1e-9, 1e-9};
  searches[2].o.selection = criterion::reml;
  for (search_case& q : searches) {
    SCOPED_TRACE(q.what);
    fit_options& o = q.o;
    const smoothing_spline a = acc.fit(o);
    o.knots = knot_placement::count;
    o.knot_count = count;
    o.tie_tolerance = 0.0;  // every abscissa its own group, as accumulated
    const smoothing_spline m = fit(d.x, d.y, d.w, o);
    const double tol = q.tolerance;
    EXPECT_NEAR(a.lambda(), m.lambda(), tol * m.lambda());
    EXPECT_LE(relative_gap(a.evaluate(d.x), m.fitted()), q.fit_tolerance);
    EXPECT_NEAR(a.criterion_value(), m.criterion_value(),
                tol * std::fabs(m.criterion_value()));
    EXPECT_NEAR(a.sigma(), m.sigma(), tol * m.sigma());
  }
}

INSTANTIATE_TEST_SUITE_P(
    ChunksAndWeights, AccumulatedAccuracy,
    ::testing::Values(accuracy_case{1, false}, accuracy_case{7, false},
                      accuracy_case{1000, false}, accuracy_case{1, true},
                      accuracy_case{7, true}, accuracy_case{1000, true},
                      accuracy_case{1000, false, 20000},
                      accuracy_case{1000, true, 20000}));

// GCV searched with weights log-uniform over 20 decades: the band trace's
// terms cancel by many digits there, and the accumulator and the in-memory
// fit reach the criterion's slope root on different routes (its trials from
// the accumulated factor, the in-memory ones from the rows' reduction or the
// leverages). Both reach the same root, so the same lambda and curve.
struct wide_case {
  int n;
  std::uint32_t seed;
};

class AccumulatedWideWeightGcv : public ::testing::TestWithParam<wide_case> {};

TEST_P(AccumulatedWideWeightGcv, SameLambdaAndCurveAsInMemory) {
  const wide_case p = GetParam();
  const data_set d = clustered(p.n, p.seed, true);
  const int count = 30;
  const accumulator acc =
      accumulate(d, test::count_rule_knots(d.x, count), 7, p.seed);
  const smoothing_spline a = acc.fit();
  fit_options o;
  o.knots = knot_placement::count;
  o.knot_count = count;
  o.tie_tolerance = 0.0;
  const smoothing_spline m = fit(d.x, d.y, d.w, o);
  EXPECT_NEAR(a.lambda(), m.lambda(), 1e-9 * m.lambda());
  EXPECT_LE(relative_gap(a.evaluate(d.x), m.fitted()), 1e-9);
}

std::vector<wide_case> wide_cases() {
  std::vector<wide_case> cases;
  for (int n : {300, 600})
    for (std::uint32_t seed = 0; seed < 12; ++seed) cases.push_back({n, seed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, AccumulatedWideWeightGcv,
                         ::testing::ValuesIn(wide_cases()),
                         [](const auto& info) {
                           std::string name = "n";
                           name += std::to_string(info.param.n);
                           name += "_seed";
                           name += std::to_string(info.param.seed);
                           return name;
                         });

// With tied abscissae the coefficients at a lambda are those of the
// in-memory fit (the weighted group means are sufficient for them), but GCV
// counts observations, not groups: (rss / n) / (1 - df / n)^2 with RSS over
// the observations and n the observations of positive weight.
TEST(AccumulatedTies, SameCurveGcvOverObservations) {
  data_set d = clustered(900, 3, false);
  for (std::size_t i = 0; i < d.x.size(); i += 3) d.x[i + 1] = d.x[i];
  d.w[4] = 0.0;  // tied with x[3]: the groups and knots stay
  const std::vector<double> knots = test::count_rule_knots(d.x, 20);
  accumulator acc(knots);
  acc.add(d.x, d.y, d.w);
  fit_options o;
  o.lambda = 1e-3;
  const smoothing_spline a = acc.fit(o);
  o.knots = knot_placement::count;
  o.knot_count = 20;
  o.tie_tolerance = 0.0;  // exact ties only: the groups of the tied pairs
  const smoothing_spline m = fit(d.x, d.y, d.w, o);
  EXPECT_LE(relative_gap(a.evaluate(d.x), m.fitted()), 1e-9);
  EXPECT_NEAR(a.rss(), m.rss(), 1e-9 * m.rss());
  EXPECT_NEAR(a.df(), m.df(), 1e-9 * m.df());
  const double n = double(d.x.size() - 1);
  EXPECT_EQ(a.groups(), d.x.size() - 1);
  const double gcv = (a.rss() / n) / std::pow(1.0 - a.df() / n, 2);
  EXPECT_NEAR(a.criterion_value(), gcv, 1e-12 * gcv);
  EXPECT_GT(std::fabs(a.criterion_value() - m.criterion_value()), 1e-3 * gcv);
  // REML counts observations in memory too (m of positive weight, the
  // within-group scatter in its residual sum): the same criterion at a given
  // lambda, and the same minimum.
  for (bool given : {true, false}) {
    SCOPED_TRACE(given ? "REML at lambda 1e-3" : "REML searched");
    fit_options r;
    r.selection = criterion::reml;
    if (given) r.lambda = 1e-3;
    const smoothing_spline ra = acc.fit(r);
    r.knots = knot_placement::count;
    r.knot_count = 20;
    r.tie_tolerance = 0.0;
    const smoothing_spline rm = fit(d.x, d.y, d.w, r);
    EXPECT_NEAR(ra.criterion_value(), rm.criterion_value(),
                1e-12 * std::fabs(rm.criterion_value()));
    EXPECT_NEAR(ra.sigma(), rm.sigma(), 1e-9 * rm.sigma());
    EXPECT_NEAR(ra.lambda(), rm.lambda(), 1e-9 * rm.lambda());
    EXPECT_LE(relative_gap(ra.evaluate(d.x), rm.fitted()), 1e-9);
  }
}

// Responses 1e12 + z, z on a grid of 2^-10 (so that every 1e12 + z is
// exact): the penalty leaves constants alone, so the fit is 1e12 plus the
// fit of z, whose in-memory fit on the same knots is the reference. The
// accumulator centres the responses on its first one; one accumulator per
// chunk of 500, merged in a random tree, moves each to the offset of the
// one it merges into. The curve must match to a few units in the last place
// of 1e12 (2^-13), where uncentred rows would lose the digits of z to the
// rotations.
TEST(AccumulatedOffset, LargeCommonOffsetKeepsTheNoise) {
  data_set z = clustered(3000, 5, false);
  for (double& v : z.y) v = std::ldexp(std::round(std::ldexp(v, 10)), -10);
  data_set d = z;
  const double offset = 1e12;
  for (double& v : d.y) v = offset + v;
  const int count = 30;
  const std::vector<double> knots = test::count_rule_knots(d.x, count);
  const accumulator acc = accumulate(d, knots, 500, 3);
  const double ulp = std::ldexp(1.0, -13);  // of 1e12
  for (std::optional<double> lambda :
       {std::optional(1e-4), std::optional(1.0), std::optional<double>()}) {
    SCOPED_TRACE(lambda ? "lambda " + std::to_string(*lambda) : "GCV");
    fit_options o;
    o.lambda = lambda;
    const smoothing_spline a = acc.fit(o);
    o.knots = knot_placement::count;
    o.knot_count = count;
    o.tie_tolerance = 0.0;
    const smoothing_spline m = fit(z.x, z.y, z.w, o);
    EXPECT_NEAR(a.lambda(), m.lambda(), 1e-9 * m.lambda());
    const std::vector<double> got = a.evaluate(d.x);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i] - offset, m.fitted()[i], 2.0 * ulp) << i;
    EXPECT_NEAR(a.df(), m.df(), 1e-8 * m.df());
    EXPECT_NEAR(a.rss(), m.rss(), 1e-8 * m.rss());
  }
  // The offset survives the bytes.
  const std::vector<std::uint8_t> bytes = acc.to_bytes();
  const accumulator back = accumulator::from_bytes(bytes);
  EXPECT_EQ(back.fit().evaluate(5.0), acc.fit().evaluate(5.0));
}

// A straight line carries no penalty: at every lambda the fit reproduces it.
TEST(AccumulatedLine, ReproducedAtEveryLambda) {
  data_set d;
  for (int i = 0; i < 500; ++i) {
    d.x.push_back(i * 0.02);
    d.y.push_back(3.0 - 2.0 * d.x.back());
  }
  const std::vector<double> knots = test::count_rule_knots(d.x, 12);
  accumulator acc(knots);
  for (std::size_t i = 0; i < d.x.size(); i += 64) {
    const std::size_t m = std::min<std::size_t>(64, d.x.size() - i);
    acc.add(std::span(d.x).subspan(i, m), std::span(d.y).subspan(i, m));
  }
  for (double lambda : {1e-6, 1.0, 1e12}) {
    fit_options o;
    o.lambda = lambda;
    const smoothing_spline s = acc.fit(o);
    for (double x : {0.0, 1.3, 9.98})
      EXPECT_NEAR(s.evaluate(x), 3.0 - 2.0 * x, 1e-12);
  }
}

TEST(AccumulatorBytes, RoundTripKeepsEveryBit) {
  const data_set d = clustered(400, 7, true);
  const std::vector<double> knots = test::count_rule_knots(d.x, 15);
  accumulator acc(knots);
  acc.add(d.x, d.y, d.w);
  const std::vector<std::uint8_t> bytes = acc.to_bytes();
  const accumulator back = accumulator::from_bytes(bytes);
  EXPECT_EQ(back.to_bytes(), bytes);
  EXPECT_EQ(back.observations(), acc.observations());
  const smoothing_spline a = acc.fit(), b = back.fit();
  EXPECT_EQ(a.lambda(), b.lambda());
  EXPECT_EQ(a.evaluate(5.0), b.evaluate(5.0));
  // The same chunks in the same order give the same bits.
  accumulator again(knots);
  again.add(d.x, d.y, d.w);
  EXPECT_EQ(again.to_bytes(), bytes);
}

TEST(AccumulatorBytes, DamagedBytesRefused) {
  const data_set d = clustered(100, 8, false);
  accumulator acc(test::count_rule_knots(d.x, 6));
  acc.add(d.x, d.y, d.w);
  const std::vector<std::uint8_t> good = acc.to_bytes();
  struct damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  std::vector<damage> cases;
  cases.push_back({"empty", {}, "header"});
  auto magic = good;
  magic[0] = 'X';
  cases.push_back({"magic", magic, "header"});
  auto version = good;
  version[8] = 9;
  cases.push_back({"version", version, "version 9"});
  auto truncated = good;
  truncated.pop_back();
  cases.push_back({"truncated", truncated, "do not hold"});
  auto huge = good;
  huge[12 + 7] = 0x7f;  // knot count near 2^63
  cases.push_back({"knot count", huge, "do not hold"});
  auto counts = good;
  counts[28] = 0xff;  // positive count above the count
  cases.push_back({"counts", counts, "positive weight"});
  auto nan = good;
  const std::size_t last = nan.size() - 8;
  for (int k = 0; k < 8; ++k) nan[last + std::size_t(k)] = 0xff;  // NaN
  cases.push_back({"NaN", nan, "B'WB"});
  auto knot = good;
  for (int k = 0; k < 8; ++k) knot[36 + std::size_t(k)] = 0;  // knot 0 = 0
  knot[36 + 8 + 7] = 0x80;  // knot 1 = -0: not increasing
  cases.push_back({"knots", knot, "increase"});
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)accumulator::from_bytes(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
  }
}

TEST(AccumulatorErrors, SayWhatIsWrong) {
  const std::vector<double> knots = {0.0, 1.0, 2.0, 3.0, 4.0};
  accumulator acc(knots);
  const std::vector<double> x = {0.5, 4.5}, y = {1.0, 2.0};
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_NE(message([&] { acc.add(x, y); }).find("x[1] = 4.5"),
            std::string::npos);
  EXPECT_EQ(acc.observations(), 0u);  // the chunk added nothing
  EXPECT_NE(message([&] {
              accumulator(std::vector<double>{0.0, 1.0, 1.0, 2.0});
            }).find("knots[2]"),
            std::string::npos);
  accumulator other(std::vector<double>{0.0, 1.0, 2.0, 3.0});
  EXPECT_NE(message([&] { acc.merge(other); }).find("different knots"),
            std::string::npos);
  data_set d = clustered(200, 1, false);
  for (double& v : d.x) v = v * 0.4;
  acc.add(d.x, d.y);
  fit_options cv;
  cv.selection = criterion::cv;
  const std::string refused = message([&] { (void)acc.fit(cv); });
  EXPECT_NE(refused.find("every leverage"), std::string::npos) << refused;
  EXPECT_NE(refused.find("GCV"), std::string::npos) << refused;
}

}  // namespace
}  // namespace kavor
