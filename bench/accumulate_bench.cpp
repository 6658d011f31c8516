// kavor::accumulator: rows per second added in chunks (sorted within the
// chunk or not), the merge of two accumulators, and the GCV fit from one,
// against kavor::fit of the same rows on the same knots.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <kavor/accumulator.hpp>
#include <kavor/knot_summary.hpp>
#include <kavor/smoothing_spline.hpp>
#include <random>
#include <vector>

namespace kavor_bench {
namespace {

struct rows {
  std::vector<double> x, y, knots;
};

// n rows of a noisy sine at uniform abscissae in random order, and the
// automatic knots for them (about 300 at 1e7).
const rows& data(std::size_t n) {
  static std::vector<std::pair<std::size_t, rows>> made;
  for (const auto& [size, r] : made)
    if (size == n) return r;
  rows r;
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 0.3);
  for (std::size_t i = 0; i < n; ++i) {
    r.x.push_back(10.0 * u(g));
    r.y.push_back(std::sin(r.x.back()) + e(g));
  }
  kavor::knot_summary k;
  k.add(r.x);
  r.knots = k.knots();
  made.push_back({n, std::move(r)});
  return made.back().second;
}

void add_chunks(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const std::size_t chunk = std::size_t(state.range(1));
  const rows& d = data(n);
  for (auto _ : state) {
    kavor::accumulator a(d.knots);
    for (std::size_t i = 0; i < n; i += chunk) {
      const std::size_t m = std::min(chunk, n - i);
      a.add(std::span(d.x).subspan(i, m), std::span(d.y).subspan(i, m));
    }
    benchmark::DoNotOptimize(a.observations());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(add_chunks)
    ->Args({1'000'000, 100'000})
    ->Args({1'000'000, 1'000})
    ->Args({1'000'000, 10})
    ->Unit(benchmark::kMillisecond);

void summary_pass(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const rows& d = data(n);
  for (auto _ : state) {
    kavor::knot_summary k;
    for (std::size_t i = 0; i < n; i += 100'000)
      k.add(std::span(d.x).subspan(i, std::min<std::size_t>(100'000, n - i)));
    benchmark::DoNotOptimize(k.count());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(summary_pass)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void fit_accumulated(benchmark::State& state) {
  const rows& d = data(1'000'000);
  kavor::accumulator a(d.knots);
  a.add(d.x, d.y);
  for (auto _ : state) benchmark::DoNotOptimize(a.fit().lambda());
}
BENCHMARK(fit_accumulated)->Unit(benchmark::kMillisecond);

void merge_two(benchmark::State& state) {
  const rows& d = data(1'000'000);
  kavor::accumulator a(d.knots), b(d.knots);
  a.add(std::span(d.x).first(500'000), std::span(d.y).first(500'000));
  b.add(std::span(d.x).last(500'000), std::span(d.y).last(500'000));
  for (auto _ : state) {
    kavor::accumulator c = a;
    c.merge(b);
    benchmark::DoNotOptimize(c.observations());
  }
}
BENCHMARK(merge_two)->Unit(benchmark::kMillisecond);

// The in-memory fit of the same rows on the same knots, for comparison:
// every row its own group, as the accumulator fits them (a tolerance would
// merge the end abscissae into groups inside the end knots).
void fit_in_memory(benchmark::State& state) {
  const rows& d = data(1'000'000);
  kavor::fit_options o;
  o.knot_positions = d.knots;
  o.tie_tolerance = 0.0;
  for (auto _ : state)
    benchmark::DoNotOptimize(kavor::fit(d.x, d.y, {}, o).lambda());
}
BENCHMARK(fit_in_memory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavor_bench
