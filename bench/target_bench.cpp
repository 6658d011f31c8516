// Performance targets, each timed against its peer in the same benchmark: the
// two run alternately, one pair per repetition, so that the load of a busy
// machine falls on both; the counters hold the medians ("before" the peer,
// "after" ours), the median of the per-pair ratios and the target for that
// ratio, which bench/table.py prints.
//   target/exact_fit     kavor::fit with the exact search against the same
//                        pipeline searching through qsbart (whole fits, ms)
//   target/exact_search  the search alone on one assembled system (ms)
//   target/evaluate      smoothing_spline::evaluate(span) on sorted points
//                        against bvalues on the same spline (ns per point)
//   target/choose_knots  the knots of the automatic placement against sknot
//                        into a zero-filled n-sized buffer, each call on
//                        memory the process has not touched yet (ms; the
//                        counters *_faults count the page faults per call)
//   target/fast_fit      kavor::fit with the fast search on sorted data, on
//                        fresh memory; the bound is on the time itself (ms),
//                        no peer
//   target/fast_shuffled the same fit of the same data in a shuffled order
//                        against the sorted fit, both on fresh memory
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <kavor/smoothing_spline.hpp>
#include <utility>
#include <vector>

#include "api/prepare/knots.hpp"
#include "api/prepare/validate.hpp"
#include "api/result/make_spline.hpp"
#include "api/search/exact_search.hpp"
#include "api/stable/accurate_fit.hpp"
#include "kavor.h"
#include "problems.hpp"

namespace kavor_bench {
namespace {

using namespace kavor::detail;
using clock_type = std::chrono::steady_clock;

constexpr int repetitions = 7;

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// One timed call: seconds elapsed and page faults taken.
struct timed {
  double seconds = 0.0;
  double faults = 0.0;
};

timed time_call(const std::function<void()>& f) {
  const long faults = minor_faults();
  const auto start = clock_type::now();
  f();
  const auto stop = clock_type::now();
  return {std::chrono::duration<double>(stop - start).count(),
          static_cast<double>(minor_faults() - faults)};
}

// Runs before() and after() alternately `repetitions` times per benchmark
// iteration (fresh_memory: after returning the free memory to the system,
// so that each call pays for the pages it touches) and reports the medians
// in `unit` seconds per `per` items.
void side_by_side(benchmark::State& state, const char* label,
                  const std::function<void()>& before,
                  const std::function<void()>& after, double target,
                  double unit, double per, bool fresh_memory = false) {
  std::vector<double> tb, ta, ratio, fb, fa;
  for (auto _ : state) {
    for (int r = 0; r < repetitions; ++r) {
      // The order alternates too: neither always runs on a warm cache.
      for (int k = 0; k < 2; ++k) {
        const bool peer = (r + k) % 2 == 0;
        if (fresh_memory) malloc_trim(0);
        const timed t = time_call(peer ? before : after);
        (peer ? tb : ta).push_back(t.seconds);
        (peer ? fb : fa).push_back(t.faults);
      }
      ratio.push_back(ta.back() / tb.back());
    }
  }
  state.counters["before"] = median(tb) / unit / per;
  state.counters["after"] = median(ta) / unit / per;
  state.counters["ratio"] = median(ratio);
  state.counters["target"] = target;
  state.SetLabel(label);
  if (fresh_memory) {
    state.counters["before_faults"] = median(fb);
    state.counters["after_faults"] = median(fa);
  }
}

// Runs f `repetitions` times per benchmark iteration on fresh memory and
// reports the median in `unit` seconds against an absolute bound, with the
// median page faults per call.
void alone(benchmark::State& state, const char* label,
           const std::function<void()>& f, double bound, double unit) {
  std::vector<double> t, faults;
  for (auto _ : state) {
    for (int r = 0; r < repetitions; ++r) {
      malloc_trim(0);
      const timed c = time_call(f);
      t.push_back(c.seconds);
      faults.push_back(c.faults);
    }
  }
  state.counters["after"] = median(t) / unit;
  state.counters["target"] = bound;
  state.counters["absolute"] = 1;
  state.counters["after_faults"] = median(faults);
  state.SetLabel(label);
}

// The exact search as kavor::fit made it through qsbart: on a copy of the
// assembled work area (setup_flag 1) and of the weights, which qsbart
// replaces by their square roots.
group_fit qsbart_search(const fit_system& s, const criterion_settings& c) {
  const grouped_data& d = s.d().data;
  std::vector<double> work = s.work_area();
  group_fit r;
  r.coefs.assign(s.d().ncoef, 0.0);
  r.fitted.assign(s.d().ngroups, 0.0);
  r.leverage.assign(s.d().ngroups, 0.0);
  std::vector<double> w(d.w.begin(), d.w.end());
  double dparams[4] = {c.df_penalty, c.df_offset, 0.0, 0.0};
  int iparams[6] = {s.d().ngroups,  s.d().ncoef,    1,
                    compact_ldband, compact_ldfull, 0};
  const int modes[2] = {core_code(c.kind), 0};
  const double reserved = 0.0;
  qsbart(dparams, iparams, d.xs.data(), s.y.values, w.data(),
         s.d().knots.data(), r.coefs.data(), r.fitted.data(), r.leverage.data(),
         modes, &reserved, work.data());
  r.criterion = dparams[2];
  r.lambda = dparams[3];
  r.status = iparams[5];
  return r;
}

// kavor::fit's steps for a GCV fit with the exact search, the search made by
// qsbart_search.
kavor::smoothing_spline fit_through_qsbart(std::span<const double> x,
                                           std::span<const double> y,
                                           const kavor::fit_options& o) {
  validate_data(x, y, {});
  validate_options(o);
  grouped_data data = group_observations(x, y, {}, o.tie_tolerance);
  validate_for_groups(o, data.xs.size());
  std::vector<double> knots = choose_knots(data.xs, o);
  fit_system system = set_up(std::move(data), std::move(knots));
  validate_df_target(o, system);
  const criterion_settings c = settings_for(o);
  group_fit r = qsbart_search(system, c);
  if (!(r.status == 0 && implausibility(system, r).empty()))
    r = fit_accurately(system, c, r.lambda);
  check_fit(r);
  return make_spline(x, y, {}, std::move(system), c, std::move(r), true,
                     o.sigma, o.units);
}

kavor::fit_options exact_options() {
  kavor::fit_options o;
  o.search = kavor::search_method::exact;
  return o;
}

void exact_fit(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  const kavor::fit_options o = exact_options();
  double a = 0.0, b = 0.0;
  side_by_side(
      state, "ms per fit; before: the same steps searching through qsbart",
      [&] { b = fit_through_qsbart(d.x, d.y, o).lambda(); },
      [&] { a = kavor::fit(d.x, d.y, {}, o).lambda(); }, 0.6, 1e-3, 1.0);
  if (a != b) state.SkipWithError("the two searches chose different lambdas");
}

void exact_search_only(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  const kavor::fit_options o = exact_options();
  grouped_data g = group_observations(d.x, d.y, {}, o.tie_tolerance);
  std::vector<double> knots = choose_knots(g.xs, o);
  const fit_system s = set_up(std::move(g), std::move(knots));
  const criterion_settings c = settings_for(o);
  double a = 0.0, b = 0.0;
  side_by_side(
      state, "ms per search; before: qsbart on the same assembled system",
      [&] { b = qsbart_search(s, c).lambda; },
      [&] { a = exact_search(s, c, basis_cache(s), core_code(c.kind)).lambda; },
      0.6, 1e-3, 1.0);
  if (a != b) state.SkipWithError("the two searches chose different lambdas");
}

void evaluate_span(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y);
  // bvalues on the spline's knots and coefficients at the mapped abscissae,
  // into an existing array.
  const std::span<const double> knots = s.knots();
  std::vector<double> coefs(s.coefficients().begin(), s.coefficients().end());
  std::vector<double> t(d.x.size()), v(d.x.size());
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = (d.x[i] - s.x_min()) / (s.x_max() - s.x_min());
  const int npoints = n, ncoef = static_cast<int>(coefs.size()), deriv = 0;
  side_by_side(
      state, "ns per point, sorted; before: bvalues on the same spline",
      [&] {
        bvalues(&npoints, knots.data(), coefs.data(), &ncoef, t.data(),
                v.data(), &deriv);
        benchmark::DoNotOptimize(v.data());
      },
      [&] {
        std::vector<double> e = s.evaluate(d.x);
        benchmark::DoNotOptimize(e.data());
      },
      1.5, 1e-9, n);
}

void knots_on_fresh_memory(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  const kavor::fit_options o;
  side_by_side(
      state,
      "ms per call on fresh memory; before: sknot into a zero-filled n-sized "
      "buffer",
      [&] {
        std::vector<double> k(std::size_t(n) + 6);
        int nknots = 0;
        const int all_points = 0;
        sknot(d.x.data(), &n, k.data(), &nknots, &all_points);
        k.resize(nknots);
        benchmark::DoNotOptimize(k.data());
      },
      [&] {
        std::vector<double> k = choose_knots(d.x, o);
        benchmark::DoNotOptimize(k.data());
      },
      1.0, 1e-3, 1.0, true);
}

kavor::fit_options fast_options() {
  kavor::fit_options o;
  o.search = kavor::search_method::fast;
  return o;
}

void fast_fit(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  const kavor::fit_options o = fast_options();
  alone(
      state, "ms per fit, sorted, fresh memory",
      [&] { benchmark::DoNotOptimize(kavor::fit(d.x, d.y, {}, o).lambda()); },
      65.0, 1e-3);
}

// The same fit on 1 and on 8 threads (fit_options::threads), sorted and
// shuffled; the bounds are on the time itself: 0.7 and 0.3 times the 34 ms
// of the fit on one thread before threads (the same machine, 2027-01-01).
void fast_on_threads(benchmark::State& state, int n, unsigned threads,
                     bool shuffled) {
  const sample& d = data(n);
  kavor::fit_options o = fast_options();
  o.threads = threads;
  const std::vector<double>& x = shuffled ? d.x_drawn : d.x;
  const std::vector<double>& y = shuffled ? d.y_drawn : d.y;
  alone(
      state,
      shuffled ? "ms per fit, shuffled, fresh memory"
               : "ms per fit, sorted, fresh memory",
      [&] { benchmark::DoNotOptimize(kavor::fit(x, y, {}, o).lambda()); },
      (threads == 1 ? 0.7 : 0.3) * 34.0 * (shuffled ? 1.5 : 1.0), 1e-3);
  state.counters["threads"] = threads;
}

void fast_shuffled(benchmark::State& state, int n, knots_kind) {
  const sample& d = data(n);
  const kavor::fit_options o = fast_options();
  double a = 0.0, b = 0.0;
  side_by_side(
      state, "ms per fit, fresh memory; before: the same data sorted",
      [&] { b = kavor::fit(d.x, d.y, {}, o).lambda(); },
      [&] { a = kavor::fit(d.x_drawn, d.y_drawn, {}, o).lambda(); }, 2.0, 1e-3,
      1.0, true);
  if (a != b) state.SkipWithError("the two orders gave different lambdas");
}

void register_target(const char* name,
                     void (*body)(benchmark::State&, int, knots_kind), int n) {
  benchmark::RegisterBenchmark(name,
                               [body, n](benchmark::State& state) {
                                 body(state, n, knots_kind::automatic);
                               })
      ->ArgName("n")
      ->Arg(n)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

[[maybe_unused]] const bool registered = [] {
  register_target("target/exact_fit", exact_fit, 1'000'000);
  register_target("target/exact_search", exact_search_only, 1'000'000);
  register_target("target/evaluate", evaluate_span, 1'000'000);
  register_target("target/choose_knots", knots_on_fresh_memory, 1'000'000);
  register_target("target/fast_fit", fast_fit, 1'000'000);
  register_target("target/fast_shuffled", fast_shuffled, 1'000'000);
  for (const bool shuffled : {false, true})
    for (const unsigned threads : {1u, 8u})
      benchmark::RegisterBenchmark(
          shuffled ? "target/fast_threads_shuffled" : "target/fast_threads",
          [threads, shuffled](benchmark::State& state) {
            fast_on_threads(state, 1'000'000, threads, shuffled);
          })
          ->ArgName("threads")
          ->Arg(threads)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
