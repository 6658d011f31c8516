// The default search against the criterion itself and against the truth,
// and the reproducers of the trustworthy-fits issue as regression cases:
// - the default GCV search is no worse than the best point of a fine grid of
//   spar values (the criterion from kavor::criterion_curve), on noisy sines,
//   pure noise and a step, with the default knots and every abscissa a knot;
// - with every abscissa a knot at n = 1e4 the GCV fit is as close to the
//   true curve as the default-knot GCV fit (mean squared error within 1.5
//   times);
// - the data files of tests/data: each is refused with a clear error or
//   fitted possibly (possible_fit.hpp), as the issue demands of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "possible_fit.hpp"
#include "support/fit_problem.hpp"
#include "support/test_names.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::unit_uniform;

// Standard normal deviates by Box-Muller from the raw engine output.
double normal(std::mt19937& g) {
  const double u = unit_uniform(g), v = unit_uniform(g);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

enum class signal { sine, noise, step };

// n observations at uniform random abscissae in (0, 1) (distinct with
// probability 1), unit weights.
data_set make(signal kind, int n, std::uint32_t seed) {
  std::mt19937 g(seed);
  data_set d;
  for (int i = 0; i < n; ++i) {
    const double x = unit_uniform(g);
    double y = 0.0;
    switch (kind) {
      case signal::sine:
        y = std::sin(2.0 * std::numbers::pi * x) + 0.3 * normal(g);
        break;
      case signal::noise:
        y = normal(g);
        break;
      case signal::step:
        y = (x > 0.5 ? 1.0 : 0.0) + 0.2 * normal(g);
        break;
    }
    d.x.push_back(x);
    d.y.push_back(y);
    d.w.push_back(1.0);
  }
  return d;
}

struct search_case {
  std::string name;
  signal kind;
  int n;
  kavor::knot_placement knots;
};

std::vector<search_case> search_cases() {
  const int sizes[] = {50, 150, 400, 1000};
  const std::pair<const char*, signal> kinds[] = {
      {"sine", signal::sine}, {"noise", signal::noise}, {"step", signal::step}};
  std::vector<search_case> v;
  for (int n : sizes)
    for (const auto& [name, kind] : kinds)
      for (const auto kp :
           {kavor::knot_placement::automatic, kavor::knot_placement::all})
        v.push_back({std::string(name) + " n " + std::to_string(n) +
                         (kp == kavor::knot_placement::all ? " every knot"
                                                           : " default knots"),
                     kind, n, kp});
  return v;
}

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class GlobalSearch : public ::testing::TestWithParam<search_case> {};

// The grid spans spar -1 .. 3, lambda from 256^-4 to 256^8 times the trace
// ratio: from fits next to interpolation (or the least-squares spline) to
// fits indistinguishable from the straight line on these data. Near
// interpolation (df above groups - 1, with at least as
// many coefficients as groups) GCV tends to its limit as df -> groups; that
// limit is not a minimum, so those grid points do not count. The df of each
// grid point is read from the df-match criterion, (target - df)^2 + 3, with
// the target just above the smallest df, 2.
TEST_P(GlobalSearch, IsNoWorseThanTheBestPointOfAFineGrid) {
  const search_case& c = GetParam();
  const data_set d = make(
      c.kind, c.n, 4000u + std::uint32_t(c.n) + 100u * std::uint32_t(c.kind));
  kavor::fit_options o;
  o.knots = c.knots;
  // Every abscissa its own group, as the checks below count them (the
  // default tolerance merges the closest of 1000 uniform abscissae).
  o.tie_tolerance = 0.0;
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  EXPECT_EQ(kavor::test::impossibility(s, d.x, d.y, d.w).why, "");

  std::vector<double> spars(301);
  for (std::size_t i = 0; i < spars.size(); ++i)
    spars[i] = -1.0 + 4.0 * double(i) / double(spars.size() - 1);
  const std::vector<kavor::criterion_point> gcv =
      kavor::criterion_curve(d.x, d.y, d.w, o, spars);
  kavor::fit_options match = o;
  const double low = 2.0 + 1e-9;
  match.df = low;
  const std::vector<kavor::criterion_point> dfs =
      kavor::criterion_curve(d.x, d.y, d.w, match, spars);
  const double groups = double(s.groups());
  const bool interpolating = double(s.coefficients().size()) >= groups;

  double best = std::numeric_limits<double>::infinity(), best_spar = 0.0;
  int unknown = 0, excluded = 0;
  double unknown_lo = 0.0, unknown_hi = 0.0;
  for (std::size_t i = 0; i < spars.size(); ++i) {
    if (std::isnan(gcv[i].value) || std::isnan(dfs[i].value)) {
      if (unknown++ == 0) unknown_lo = spars[i];
      unknown_hi = spars[i];
      continue;
    }
    const double df = low + std::sqrt(std::max(0.0, dfs[i].value - 3.0));
    if (interpolating && df > groups - 1.0) {
      ++excluded;
      continue;
    }
    if (gcv[i].value < best) {
      best = gcv[i].value;
      best_spar = spars[i];
    }
  }
  ASSERT_TRUE(std::isfinite(best));
  const double margin = (best - s.criterion_value()) / best;
  // The straight-line limit (df 2) of GCV, for comparison: the abscissae
  // are distinct, so every observation is its own group.
  const double line_gcv =
      double(kavor::test::least_squares_line(d.x, d.y, d.w).rss) / groups /
      ((1.0 - 2.0 / groups) * (1.0 - 2.0 / groups));
  std::printf(
      "[ search   ] %-26s spar %8.5f GCV %.12g; grid best spar %6.3f GCV "
      "%.12g; margin %+.3e; line GCV %.12g; %d near interpolation, %d "
      "without a value (spar %.3f .. %.3f)\n",
      c.name.c_str(), s.spar(), s.criterion_value(), best_spar, best, margin,
      line_gcv, excluded, unknown, unknown_lo, unknown_hi);
  const bool no_worse = s.criterion_value() <= best * (1.0 + 1e-9);
  EXPECT_TRUE(no_worse) << "the search's GCV " << s.criterion_value()
                        << " exceeds the grid's " << best << " at spar "
                        << best_spar;
}

INSTANTIATE_TEST_SUITE_P(Table, GlobalSearch,
                         ::testing::ValuesIn(search_cases()),
                         [](const auto& info) {
                           return kavor::test::test_name(info.param.name);
                         });

// Every abscissa a knot at n = 1e4 (the knots are then dense, and the
// spar range that suits the default knots would leave the fit rough): the
// GCV fit is as close to sin(2 pi x) as the GCV fit on the default knots.
TEST(GlobalSearch, EveryKnotAtTenThousandIsAsGoodAsTheDefaultKnots) {
  const int n = 10000;
  const data_set d = make(signal::sine, n, 11);
  auto mse = [&](kavor::knot_placement kp) {
    kavor::fit_options o;
    o.knots = kp;
    const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
    double sum = 0.0;
    for (std::size_t i = 0; i < d.x.size(); ++i) {
      const double e =
          s.fitted()[i] - std::sin(2.0 * std::numbers::pi * d.x[i]);
      sum += e * e;
    }
    std::printf(
        "[ truth    ] n %d %s: spar %.5f lambda %.6g df %.4f MSE %.6g\n", n,
        kp == kavor::knot_placement::all ? "every knot" : "default knots",
        s.spar(), s.lambda(), s.df(), sum / double(d.x.size()));
    return sum / double(d.x.size());
  };
  const double every = mse(kavor::knot_placement::all);
  const double automatic = mse(kavor::knot_placement::automatic);
  std::printf("[ truth    ] MSE ratio every knot / default knots %.4f\n",
              every / automatic);
  EXPECT_LE(every, 1.5 * automatic);
}

// The default search never returns a larger criterion than the fast or the
// core's (exact) search on the same data, where those give a fit: on steps
// and noise with every abscissa a knot, log-spaced and near-tied abscissae,
// for GCV (both rivals) and CV (the exact search). Each rival's criterion is
// that of the accurate fit at its lambda.
struct rival_case {
  const char* name;
  int sets;
  data_set (*make)(std::uint32_t seed);
};
void PrintTo(const rival_case& c, std::ostream* os) { *os << c.name; }

data_set step_every_knot(std::uint32_t seed) {
  return make(signal::step, 40 + int(seed % 40), 7000u + seed);
}
data_set log_spaced_abscissae(std::uint32_t seed) {
  data_set d = make(signal::sine, 20 + int(seed % 40), 7100u + seed);
  for (double& x : d.x) x = std::pow(10.0, -6.0 + 10.0 * x);
  return d;
}
data_set near_tied_abscissae(std::uint32_t seed) {
  data_set d = make(signal::sine, 24 + int(seed % 30), 7200u + seed);
  std::mt19937 g(seed);
  // Clusters of three, 1e-12 .. 1e-7 of the range apart.
  const double step = std::pow(10.0, -12.0 + 5.0 * unit_uniform(g));
  for (std::size_t i = 0; i < d.x.size(); ++i)
    if (i % 3 != 0) d.x[i] = d.x[i - i % 3] + step * double(i % 3);
  return d;
}

class NoWorseThanSimplerSearches : public ::testing::TestWithParam<rival_case> {
};

TEST_P(NoWorseThanSimplerSearches, OnHardFamilies) {
  const rival_case& c = GetParam();
  int compared = 0;
  for (int k = 0; k < c.sets; ++k) {
    const data_set d = c.make(std::uint32_t(k));
    for (auto crit : {kavor::criterion::gcv, kavor::criterion::cv}) {
      kavor::fit_options o;
      o.knots = kavor::knot_placement::all;
      o.selection = crit;
      double found = 0.0;
      try {
        found = kavor::fit(d.x, d.y, d.w, o).criterion_value();
      } catch (const kavor::error&) {
        continue;
      }
      for (auto m : {kavor::search_method::exact, kavor::search_method::fast}) {
        if (crit == kavor::criterion::cv && m == kavor::search_method::fast)
          continue;  // the fast search of CV is the exact one
        kavor::fit_options r = o;
        r.search = m;
        double rival = 0.0;
        try {
          kavor::fit_options at = o;
          at.lambda = kavor::fit(d.x, d.y, d.w, r).lambda();
          rival = kavor::fit(d.x, d.y, d.w, at).criterion_value();
        } catch (const kavor::error&) {
          continue;
        }
        ++compared;
        EXPECT_LE(found, rival * (1.0 + 1e-9))
            << c.name << " set " << k << ", " << kavor::criterion_label(crit)
            << " against the "
            << (m == kavor::search_method::exact ? "exact" : "fast")
            << " search";
      }
    }
  }
  std::printf("[ rivals   ] %s: %d comparisons\n", c.name, compared);
}

INSTANTIATE_TEST_SUITE_P(
    Families, NoWorseThanSimplerSearches,
    ::testing::Values(rival_case{"step_every_knot", 40, step_every_knot},
                      rival_case{"log_spaced", 40, log_spaced_abscissae},
                      rival_case{"near_tied", 40, near_tied_abscissae}),
    [](const auto& info) { return std::string(info.param.name); });

// The data files of the issue, as written in tests/data.
data_set read_csv(const std::string& name) {
  const std::string path = std::string(KAVOR_TEST_DATA_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  data_set d;
  std::string line;
  std::getline(in, line);  // the header: x,y or x,y,w
  const bool weighted = line.find(",w") != std::string::npos;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string f;
    std::vector<double> v;
    while (std::getline(fields, f, ','))
      v.push_back(std::strtod(f.c_str(), nullptr));
    if (v.size() != (weighted ? 3u : 2u))
      throw std::runtime_error(path + ": bad line " + line);
    d.x.push_back(v[0]);
    d.y.push_back(v[1]);
    d.w.push_back(weighted ? v[2] : 1.0);
  }
  return d;
}

TEST(IssueReproducers, LambdaZeroOnFourPointsHasNoUniqueSolution) {
  const data_set d = read_csv("lambda0_four_points.csv");
  kavor::fit_options o;
  o.lambda = 0.0;
  try {
    const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
    ADD_FAILURE() << "fitted with df " << s.df();
  } catch (const kavor::error& e) {
    EXPECT_NE(std::string(e.what()).find("not unique"), std::string::npos)
        << e.what();
  }
}

TEST(IssueReproducers, NearLineAtSpar2p5IsNoWorseThanTheLine) {
  const data_set d = read_csv("near_line.csv");
  kavor::fit_options o;
  o.spar = 2.5;
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  EXPECT_GE(s.df(), 2.0 - 1e-6);
  EXPECT_EQ(kavor::test::impossibility(s, d.x, d.y, d.w).why, "");
}

// A step with every abscissa a knot: the scan stepped over the GCV minimum
// (0.0033469 at df 36.8) that the exact and fast searches find, and returned
// 0.0033666 at df 23.5.
TEST(IssueReproducers, StepEveryKnotFindsTheNarrowGcvMinimum) {
  const data_set d = read_csv("step_gcv_miss.csv");
  kavor::fit_options o;
  o.knots = kavor::knot_placement::all;
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  o.lambda = 6.91e-8;
  const double there = kavor::fit(d.x, d.y, d.w, o).criterion_value();
  EXPECT_LE(s.criterion_value(), there * (1.0 + 1e-9));
}

// Abscissae 2.2e-15 of the range apart near the top of the data, every one
// a knot, lambda 1.07e-14: mapping x onto [0, 1] rounds their spacing, and
// the fit moved by 0.118 max|y| (fitted 6.9135 at observation 5 where the
// exact value, from a 240-digit solve, is 7.0231846). The same data
// mirrored, x -> -x, put those abscissae near 0, where the map keeps their
// spacing: that fit is exact. Either is refused naming the near-tied
// abscissae and the tie_tolerance that merges them, or fitted exactly.
TEST(IssueReproducers, NearTiedAbscissaeFitExactlyOrAreRefusedByName) {
  for (const char* name :
       {"near_tie_mapping.csv", "near_tie_mapping_mirrored.csv"}) {
    SCOPED_TRACE(name);
    const data_set d = read_csv(name);
    kavor::fit_options o;
    o.knots = kavor::knot_placement::all;
    o.tie_tolerance = 0.0;
    o.lambda = 1.0684044394578898e-14;
    try {
      const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
      double ymax = 0.0;
      for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
      EXPECT_NEAR(s.fitted()[5], 7.0231846, 1e-6 * ymax);
    } catch (const kavor::error& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("nearly tied"), std::string::npos) << m;
      // The tolerance the message names merges the pair: the fit with it
      // has fewer groups and is accurate.
      const std::size_t at = m.find("tie_tolerance = ");
      ASSERT_NE(at, std::string::npos) << m;
      kavor::fit_options merged = o;
      merged.tie_tolerance = std::stod(m.substr(at + 16));
      const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, merged);
      EXPECT_LT(s.groups(), d.x.size()) << m;
    }
  }
  // Fitted by default: the tolerance merges them.
  const data_set d = read_csv("near_tie_mapping.csv");
  kavor::fit_options o;
  o.knots = kavor::knot_placement::all;
  o.lambda = 1.0684044394578898e-14;
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  EXPECT_LT(s.groups(), d.x.size());
}

class WideWeightReproducer : public ::testing::TestWithParam<std::string> {};

TEST_P(WideWeightReproducer, IsRefusedOrFittedPossibly) {
  const data_set d = read_csv(GetParam());
  kavor::fit_options exact_ties;
  exact_ties.tie_tolerance = 0.0;  // the abscissae as the issue gave them
  try {
    const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, exact_ties);
    std::printf("[ fitted   ] %s: df %.9g, lambda %.6g, %zu groups\n",
                GetParam().c_str(), s.df(), s.lambda(), s.groups());
    EXPECT_EQ(kavor::test::impossibility(s, d.x, d.y, d.w).why, "");
  } catch (const kavor::error& e) {
    std::printf("[ refused  ] %s: %s\n", GetParam().c_str(), e.what());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WideWeightReproducer,
                         ::testing::Values("clustered_weights.csv",
                                           "weights_1e-100_1e100.csv"),
                         [](const auto& info) {
                           return kavor::test::test_name(info.param);
                         });

}  // namespace
