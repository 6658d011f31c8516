// The grouping of a fit's observations at n = 1e6 (distinct uniform
// abscissae, sine plus noise), sorted and shuffled, on 1 and 8 threads: the
// canonical sort and the gather that shuffled input adds to the pass over
// sorted input. Run with --benchmark_repetitions and compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "api/prepare/grouping.hpp"

namespace {

struct observations {
  std::vector<double> x, y;
};

const observations& data(bool shuffled) {
  static const auto make = [](bool shuffle) {
    constexpr std::size_t n = 1'000'000;
    std::mt19937_64 g(31);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.1);
    observations d;
    for (std::size_t i = 0; i < n; ++i) d.x.push_back(u(g));
    std::sort(d.x.begin(), d.x.end());
    if (shuffle) std::shuffle(d.x.begin(), d.x.end(), g);
    for (const double xi : d.x) d.y.push_back(std::sin(6.0 * xi) + noise(g));
    return d;
  };
  static const observations sorted = make(false), drawn = make(true);
  return shuffled ? drawn : sorted;
}

void grouping(benchmark::State& state, bool shuffled) {
  const observations& d = data(shuffled);
  const unsigned threads = unsigned(state.range(0));
  for (auto _ : state) {
    const kavor::detail::grouped_data g =
        kavor::detail::group_observations(d.x, d.y, {}, std::nullopt, threads);
    benchmark::DoNotOptimize(g.sums.wy);
  }
}

BENCHMARK_CAPTURE(grouping, sorted, false)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grouping, shuffled, true)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
