// The fast search of lambda against the exact one (a whole GCV fit through
// kavor::fit), and batch fitting of many series on one thread and on all of
// them (the ratio of the two is the speed-up).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <kavor/batch.hpp>
#include <kavor/smoothing_spline.hpp>
#include <random>
#include <thread>
#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

template <kavor::search_method Method>
void fit_search(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  kavor::fit_options o;
  o.search = Method;
  for (auto _ : state) {
    kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, o);
    benchmark::DoNotOptimize(s.lambda());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// 1000 series of 10000 points: the abscissae of data(10000), each series its
// own noise.
struct batch_data {
  std::vector<std::vector<double>> y;
  std::vector<kavor::series> series;
};

const batch_data& batch() {
  static const batch_data b = [] {
    constexpr int count = 1000, n = 10'000;
    const sample& d = data(n);
    batch_data r;
    r.y.resize(count);
    std::mt19937_64 g(2024);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (int k = 0; k < count; ++k) {
      r.y[k].resize(n);
      for (int i = 0; i < n; ++i)
        r.y[k][i] = std::sin(6.283185307179586 * d.x[i]) + noise(g);
    }
    for (int k = 0; k < count; ++k) r.series.push_back({d.x, r.y[k], {}, {}});
    return r;
  }();
  return b;
}

void fit_batch(benchmark::State& state) {
  const batch_data& b = batch();
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    std::vector<kavor::batch_result> r = kavor::fit_batch(b.series, threads);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(b.series.size()));
  state.counters["threads"] =
      threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                   : threads;
}

[[maybe_unused]] const bool registered = [] {
  register_sized("api_search/gcv/exact",
                 fit_search<kavor::search_method::exact>, knots_kind::automatic,
                 1'000'000);
  register_sized("api_search/gcv/fast", fit_search<kavor::search_method::fast>,
                 knots_kind::automatic, 1'000'000);
  // threads 0: every hardware thread.
  benchmark::RegisterBenchmark("api_batch/1000x10000", fit_batch)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
