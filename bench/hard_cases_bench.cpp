// The cost outliers of the accurate route: the data on which fits leave the
// normal equations for the stable route, check the mapping of near-tied
// abscissae against the mirrored data, take CV terms from both sides of
// groups whose leverage nears 1, or refine a df target on full fits. Each
// next to the ordinary data of the same size and criterion, run first, so
// the ratio shows (the counter vs_uniform: the time over the uniform
// data's). The worst cases at 1e4 and 1e5 observations, where nearly every
// fit is made in extended precision, are timed once each.
#include <chrono>
#include <cmath>
#include <kavor/smoothing_spline.hpp>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "api/support/route_counts.hpp"
#include "problems.hpp"

namespace kavor_bench {
namespace {

struct hard_sample {
  std::vector<double> x, y;
};

// n abscissae uniform on [0, 1]; or in clusters of four, 1e-15, 1e-12 and
// 1e-9 relative apart (near_tied: some so close near 0 that the mirrored
// data cannot be grouped, refused whatever lambda); or in clusters 1e-13,
// 1e-11 and 1e-9 relative apart on [0.25, 1], which the mirror keeps apart,
// so that the search runs (near_tied_fitted); or log-spaced over ten
// decades. y a noisy sine. (The order fixes each kind's seed.)
enum class spacing { uniform, near_tied, log_spaced, near_tied_fitted };

hard_sample make(spacing kind, int n) {
  std::mt19937 g(20270101u + unsigned(n) + 7u * unsigned(kind));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 0.3);
  hard_sample d;
  const double close[4] = {0.0, 1e-15, 1e-12, 1e-9};
  const double kept[4] = {0.0, 1e-13, 1e-11, 1e-9};
  double base = 0.0;
  for (int i = 0; i < n; ++i) {
    double x = u(g);
    if (kind == spacing::near_tied || kind == spacing::near_tied_fitted) {
      const bool fitted = kind == spacing::near_tied_fitted;
      if (i % 4 == 0) base = fitted ? 0.25 + 0.75 * x : x;
      const double* offsets = fitted ? kept : close;
      x = base * (1.0 + offsets[i % 4]);
    } else if (kind == spacing::log_spaced) {
      x = std::pow(10.0, -6.0 + 10.0 * x);
    }
    d.x.push_back(x);
    d.y.push_back(std::sin(6.0 * u(g)) + e(g));
  }
  return d;
}

const char* name_of(spacing kind) {
  switch (kind) {
    case spacing::near_tied:
      return "near_tied";
    case spacing::near_tied_fitted:
      return "near_tied_fitted";
    case spacing::log_spaced:
      return "log_spaced";
    default:
      return "uniform";
  }
}

// The time of a fit on uniform data by its criterion, lambda and size,
// which the others are shown against.
using case_key = std::tuple<int, double, int>;
std::map<case_key, double>& uniform_times() {
  static std::map<case_key, double> times;
  return times;
}

// A fit with every abscissa a knot and exact ties only, at a fixed lambda
// when one is given; a refusal counts as a fit (its cost is what is timed).
void fit_hard(benchmark::State& state, spacing kind, int n, kavor::criterion c,
              double df, std::optional<double> lambda) {
  const case_key key{int(c), lambda.value_or(-1.0), n};
  const hard_sample d = make(kind, n);
  kavor::fit_options o;
  o.knots = kavor::knot_placement::all;
  o.tie_tolerance = 0.0;
  o.selection = c;
  if (df > 0.0) o.df = df * n;
  o.lambda = lambda;
  kavor::detail::route_counts& counts = kavor::detail::route_statistics;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    counts = {};
    try {
      kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, o);
      benchmark::DoNotOptimize(s.lambda());
    } catch (const kavor::error&) {
      state.counters["refused"] = 1;
    }
  }
  const double per_fit =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count() /
      double(state.iterations());
  if (kind == spacing::uniform) {
    uniform_times()[key] = per_fit;
  } else if (const auto u = uniform_times().find(key);
             u != uniform_times().end()) {
    state.counters["vs_uniform"] = per_fit / u->second;
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The routes of the last fit's search: the fraction of its trials on the
  // stable route, and the passes over the groups that reduced the rows.
  const kavor::detail::route_counts last = counts;
  const double trials =
      double(last.normal_trials + last.gram_trials + last.row_trials);
  if (trials > 0.0)
    state.counters["stable_trials"] =
        double(last.gram_trials + last.row_trials) / trials;
  state.counters["row_reductions"] = double(last.row_reductions);
}

[[maybe_unused]] const bool registered = [] {
  constexpr spacing kinds[] = {spacing::uniform, spacing::near_tied,
                               spacing::near_tied_fitted, spacing::log_spaced};
  for (int n : {200, 2000}) {
    for (spacing kind : kinds) {
      const auto name = [&](const char* what) {
        std::string v = "hard_fit/";
        v.append(what).append("/").append(name_of(kind));
        v.append("/").append(std::to_string(n));
        return v;
      };
      benchmark::RegisterBenchmark(name("gcv").c_str(), fit_hard, kind, n,
                                   kavor::criterion::gcv, 0.0, std::nullopt)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(name("cv").c_str(), fit_hard, kind, n,
                                   kavor::criterion::cv, 0.0, std::nullopt)
          ->Unit(benchmark::kMillisecond);
      // A df target near interpolation: 98 % of the groups.
      benchmark::RegisterBenchmark(name("df98").c_str(), fit_hard, kind, n,
                                   kavor::criterion::df, 0.98, std::nullopt)
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The worst: near-tied abscissae at a fixed lambda, under GCV, CV and a
  // df target, and CV on log-spaced ones, at sizes where a fit takes
  // seconds; each after the uniform data of its size.
  struct worst_case {
    const char* what;
    kavor::criterion c;
    double df;
    std::optional<double> lambda;
    std::vector<spacing> kinds;
  };
  const std::vector<worst_case> worst = {
      {"lambda",
       kavor::criterion::gcv,
       0.0,
       0.43,
       {spacing::uniform, spacing::near_tied, spacing::near_tied_fitted}},
      {"gcv",
       kavor::criterion::gcv,
       0.0,
       std::nullopt,
       {spacing::uniform, spacing::near_tied, spacing::near_tied_fitted}},
      {"cv",
       kavor::criterion::cv,
       0.0,
       std::nullopt,
       {spacing::uniform, spacing::near_tied_fitted, spacing::log_spaced}},
      {"df98",
       kavor::criterion::df,
       0.98,
       std::nullopt,
       {spacing::uniform, spacing::near_tied_fitted}},
  };
  for (int n : {10000, 100000}) {
    for (const worst_case& w : worst) {
      for (spacing kind : w.kinds) {
        std::string v = "hard_worst/";
        v.append(w.what).append("/").append(name_of(kind));
        v.append("/").append(std::to_string(n));
        benchmark::RegisterBenchmark(v.c_str(), fit_hard, kind, n, w.c, w.df,
                                     w.lambda)
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace kavor_bench
