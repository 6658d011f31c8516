// The cost of knot_placement::adaptive beside the automatic knots and every
// abscissa as a knot: on the benchmark's sine (the automatic knots suffice,
// so adaptive is the one automatic fit) and on a long seasonal series (60
// periods of a sine on a trend), where the automatic knots cap the fit and
// adaptive fits two or three doubled counts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <kavor/smoothing_spline.hpp>
#include <map>
#include <numbers>
#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

// The benchmark's sorted x with y = 3 sin(120 pi x) + 2 x + the sample's
// noise: 60 periods over the range.
const std::vector<double>& seasonal_y(int n) {
  static std::map<int, std::vector<double>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    const sample& d = data(n);
    std::vector<double> y(d.x.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double noise = d.y[i] - std::sin(2.0 * std::numbers::pi * d.x[i]);
      y[i] = 3.0 * std::sin(120.0 * std::numbers::pi * d.x[i]) + 2.0 * d.x[i] +
             noise / 3.0;
    }
    it = cache.emplace(n, std::move(y)).first;
  }
  return it->second;
}

template <kavor::knot_placement Knots, bool Seasonal>
void fit(benchmark::State& state) {
  const int n = int(state.range(0));
  const sample& d = data(n);
  const std::vector<double>& y = Seasonal ? seasonal_y(n) : d.y;
  kavor::fit_options o;
  o.knots = Knots;
  std::size_t counts = 0;
  for (auto _ : state) {
    kavor::smoothing_spline s = kavor::fit(d.x, y, {}, o);
    counts = s.knot_counts_tried().size();
    benchmark::DoNotOptimize(s.lambda());
  }
  state.counters["counts_tried"] = double(counts);
  state.SetItemsProcessed(state.iterations() * n);
}

using kavor::knot_placement;
BENCHMARK(fit<knot_placement::automatic, false>)
    ->Name("api_knots/sine/automatic")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fit<knot_placement::adaptive, false>)
    ->Name("api_knots/sine/adaptive")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fit<knot_placement::automatic, true>)
    ->Name("api_knots/seasonal/automatic")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fit<knot_placement::adaptive, true>)
    ->Name("api_knots/seasonal/adaptive")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fit<knot_placement::all, true>)
    ->Name("api_knots/seasonal/all")
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavor_bench
