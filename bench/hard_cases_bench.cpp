// The cost outliers of the accurate route: the data on which fits leave the
// normal equations for the stable route, check the mapping of near-tied
// abscissae against the mirrored data, take CV terms from both sides of
// groups whose leverage nears 1, or refine a df target on full fits. Each
// next to the ordinary data of the same size, so the ratio shows. The worst
// cases at 1e4 and 1e5 observations, where nearly every fit is retried in
// extended precision, are timed once each.
#include <cmath>
#include <kavor/smoothing_spline.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/support/route_counts.hpp"
#include "problems.hpp"

namespace kavor_bench {
namespace {

struct hard_sample {
  std::vector<double> x, y;
};

// n abscissae in clusters of four, 1e-15, 1e-12 and 1e-9 relative apart, or
// log-spaced over ten decades, or uniform; y a noisy sine.
enum class spacing { uniform, near_tied, log_spaced };

hard_sample make(spacing kind, int n) {
  std::mt19937 g(20270101u + unsigned(n) + 7u * unsigned(kind));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 0.3);
  hard_sample d;
  const double step[4] = {0.0, 1e-15, 1e-12, 1e-9};
  double base = 0.0;
  for (int i = 0; i < n; ++i) {
    double x = u(g);
    if (kind == spacing::near_tied) {
      if (i % 4 == 0) base = x;
      x = base * (1.0 + step[i % 4]);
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
    case spacing::log_spaced:
      return "log_spaced";
    default:
      return "uniform";
  }
}

// A fit with every abscissa a knot and exact ties only, at a fixed lambda
// when one is given; a refusal counts as a fit (its cost is what is timed).
void fit_hard(benchmark::State& state, spacing kind, int n, kavor::criterion c,
              double df, std::optional<double> lambda) {
  const hard_sample d = make(kind, n);
  kavor::fit_options o;
  o.knots = kavor::knot_placement::all;
  o.tie_tolerance = 0.0;
  o.selection = c;
  if (df > 0.0) o.df = df * n;
  o.lambda = lambda;
  kavor::detail::route_counts& counts = kavor::detail::route_statistics;
  for (auto _ : state) {
    counts = {};
    try {
      kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, o);
      benchmark::DoNotOptimize(s.lambda());
    } catch (const kavor::error&) {
      state.counters["refused"] = 1;
    }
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
  for (spacing kind :
       {spacing::uniform, spacing::near_tied, spacing::log_spaced}) {
    for (int n : {200, 2000}) {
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
  // The worst: near-tied abscissae at a fixed lambda and under GCV, and CV
  // on log-spaced ones (refused), at sizes where a fit takes seconds.
  const auto worst = [](const char* what, spacing kind, int n,
                        kavor::criterion c, std::optional<double> lambda) {
    std::string v = "hard_worst/";
    v.append(what).append("/").append(name_of(kind));
    v.append("/").append(std::to_string(n));
    benchmark::RegisterBenchmark(v.c_str(), fit_hard, kind, n, c, 0.0, lambda)
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  };
  for (int n : {10000, 100000}) {
    worst("lambda", spacing::near_tied, n, kavor::criterion::gcv, 0.43);
    worst("gcv", spacing::near_tied, n, kavor::criterion::gcv, std::nullopt);
    worst("cv", spacing::log_spaced, n, kavor::criterion::cv, std::nullopt);
  }
  return true;
}();

}  // namespace
}  // namespace kavor_bench
