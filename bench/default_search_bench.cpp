// The default search against the fast one on well-conditioned data (uniform
// and clustered abscissae, default knots), run alternately one pair per
// repetition so that the load of a busy machine falls on both: the medians
// ("before" the fast search, "after" the default, ms per fit), the median
// ratio and its target, and the fraction of the default search's trials on
// each route (normal equations; stable route from the factor of B'WB or
// from the rows' reduction), with the passes over the groups it took to
// reduce the rows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <kavor/smoothing_spline.hpp>
#include <random>
#include <vector>

#include "api/support/route_counts.hpp"
#include "problems.hpp"

namespace kavor_bench {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr int repetitions = 7;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// x uniform on [0, 1], or 80 % in three narrow clusters (0.15, 0.5, 0.85,
// sd 0.03) and the rest uniform; y a noisy sine.
struct draw {
  std::vector<double> x, y;
};
draw make(bool clustered, int n) {
  std::mt19937 g(31u + unsigned(n) + (clustered ? 1u : 0u));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 0.3), spread(0.0, 0.03);
  const double centre[3] = {0.15, 0.5, 0.85};
  draw d;
  for (int i = 0; i < n; ++i) {
    double x = u(g);
    if (clustered && u(g) < 0.8)
      x = std::clamp(centre[i % 3] + spread(g), 0.0, 1.0);
    d.x.push_back(x);
  }
  std::sort(d.x.begin(), d.x.end());
  for (double x : d.x) d.y.push_back(std::sin(6.283185307179586 * x) + e(g));
  return d;
}

double seconds(const draw& d, const kavor::fit_options& o) {
  const auto start = clock_type::now();
  benchmark::DoNotOptimize(kavor::fit(d.x, d.y, {}, o).lambda());
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void default_against_fast(benchmark::State& state, bool clustered, int n) {
  const draw d = make(clustered, n);
  kavor::fit_options fast, global;
  fast.search = kavor::search_method::fast;
  std::vector<double> tb, ta, ratio;
  kavor::detail::route_counts& counts = kavor::detail::route_statistics;
  for (auto _ : state) {
    for (int r = 0; r < repetitions; ++r) {
      double b = 0.0, a = 0.0;
      if (r % 2 == 0) {
        b = seconds(d, fast);
        counts = {};
        a = seconds(d, global);
      } else {
        counts = {};
        a = seconds(d, global);
        b = seconds(d, fast);
      }
      tb.push_back(b);
      ta.push_back(a);
      ratio.push_back(a / b);
    }
  }
  // The routes of the last default fit (every repetition takes the same).
  const kavor::detail::route_counts c = counts;
  const double trials = double(c.normal_trials + c.gram_trials + c.row_trials);
  state.counters["before"] = median(tb) * 1e3;
  state.counters["after"] = median(ta) * 1e3;
  state.counters["ratio"] = median(ratio);
  state.counters["target"] = 1.5;
  state.counters["normal_trials"] = double(c.normal_trials) / trials;
  state.counters["gram_trials"] = double(c.gram_trials) / trials;
  state.counters["row_trials"] = double(c.row_trials) / trials;
  state.counters["row_reductions"] = double(c.row_reductions);
  state.SetLabel(
      "ms per fit; before: search=fast; trial fractions by route (default)");
}

[[maybe_unused]] const bool registered = [] {
  for (bool clustered : {false, true})
    for (int n : {100'000, 1'000'000})
      benchmark::RegisterBenchmark(clustered ? "target/default_search/clustered"
                                             : "target/default_search/uniform",
                                   [clustered, n](benchmark::State& s) {
                                     default_against_fast(s, clustered, n);
                                   })
          ->ArgName("n")
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
