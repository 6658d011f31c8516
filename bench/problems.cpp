/*
 * Supplies the benchmarks with reproducible noisy sine data and with smoothing problems already
 * assembled and solved on them, and registers benchmark bodies over a range of sizes. A body asks
 * for its data by size, or for a problem by size and knot placement; the first request builds it
 * and later ones get the same object from a cache. Building a problem first fetches the sample of
 * that size, so both views always describe the same points.
 */
#include "problems.hpp"

#include <kavor.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <utility>

namespace kavor_bench {
namespace {

// splitmix64: a small generator whose stream is the same on every platform
// (the standard distributions are not specified bit for bit).
class generator {
 public:
  explicit generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state advances by a fixed odd step and wraps modulo 2^64, which unsigned arithmetic
    // defines.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform on [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Standard normal by Box-Muller (one of the pair; simple and deterministic).
  double normal() {
    // Separate statements fix which draw becomes u and which v; within one expression the compiler
    // could choose the order, and the data would differ between builds.
    const double u = 1.0 - uniform();  // (0, 1]: log stays finite
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t seed = 20240601;
constexpr double noise_sd = 0.3;

std::unique_ptr<sample> make_sample(int n) {
  auto s = std::make_unique<sample>();
  // Adding n gives each size its own stream, so a small sample is not a prefix of a larger one.
  generator g(seed + static_cast<std::uint64_t>(n));
  s->x_drawn.resize(n);
  s->y_drawn.resize(n);
  for (int i = 0; i < n; ++i) {
    // Each point takes three draws, one for x and two for the noise. Changing their order or
    // number changes all the data that follow.
    const double x = g.uniform();
    s->x_drawn[i] = x;
    s->y_drawn[i] =
        std::sin(2.0 * std::numbers::pi * x) + noise_sd * g.normal();
  }
  // Sorting indices instead of values keeps each y with its x and leaves the drawn order intact
  // for the random-access runs.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return s->x_drawn[a] < s->x_drawn[b]; });
  s->x.resize(n);
  s->y.resize(n);
  for (int i = 0; i < n; ++i) {
    s->x[i] = s->x_drawn[order[i]];
    s->y[i] = s->y_drawn[order[i]];
  }
  s->w.assign(n, 1.0);
  return s;
}

std::unique_ptr<problem> make_problem(int n, knots_kind kind) {
  const sample& d = data(n);
  auto p = std::make_unique<problem>();
  p->n = n;
  // Upper bound for the knot sequence: one knot per point and three more at each end. With n =
  // 1000 that is 1006 knots, hence 1002 coefficients.
  p->knots.resize(static_cast<std::size_t>(n) + 6);
  int nknots = 0;
  const int all = kind == knots_kind::all ? 1 : 0;
  sknot(d.x.data(), &n, p->knots.data(), &nknots, &all);
  p->knots.resize(nknots);
  p->ncoef = nknots - 4;
  const int nc = p->ncoef;
  // ncoef has to be set by now, since the blocks of the work array are sized by it.
  p->work.assign(p->layout().length(), 0.0);
  std::vector<double>& wk = p->work;
  sgram_(p->pen(wk, 0), p->pen(wk, 1), p->pen(wk, 2), p->pen(wk, 3),
         p->knots.data(), &nc);
  stxwx_(d.x.data(), d.y.data(), d.w.data(), &n, p->knots.data(), &nc,
         p->bwy(wk), p->bwb(wk, 0), p->bwb(wk, 1), p->bwb(wk, 2),
         p->bwb(wk, 3));
  // Reads the penalty and B'WB from the work array, so both assemblies must come first.
  p->trace_ratio = kavor::detail::trace_ratio(wk.data(), nc);
  // Smoothing exponent 0.5 on the search's scale, lambda = ratio * 16: a
  // moderate amount of smoothing. The cost of a fit does not depend on it.
  p->lambda = kavor::detail::lambda_from_spar(p->trace_ratio, 0.5);

  // These point into the work array, which must not be resized while they are in use.
  const double* bwb[4] = {p->bwb(wk, 0), p->bwb(wk, 1), p->bwb(wk, 2),
                          p->bwb(wk, 3)};
  const double* pen[4] = {p->pen(wk, 0), p->pen(wk, 1), p->pen(wk, 2),
                          p->pen(wk, 3)};
  p->coefs.resize(nc);
  std::vector<double> fitted(n), leverage(n);
  double criterion = 0, df_penalty = 1, df_offset = 0;
  // Criterion 0 computes coefficients and fitted values alone. Only the coefficients are kept, for
  // the evaluation benchmarks.
  int crit_kind = 0, status = 0;
  sslvrg_(&df_penalty, &df_offset, d.x.data(), d.y.data(), d.w.data(), &n,
          p->knots.data(), &nc, p->coefs.data(), fitted.data(), leverage.data(),
          &criterion, &crit_kind, &p->lambda, p->bwy(wk), bwb, pen, p->band(wk),
          p->inv_band(wk), p->inv_full(wk), &p->ldband, &p->ldfull, &status);
  if (status != 0) {
    std::fprintf(stderr, "kavor_bench: factorisation failed at column %d\n",
                 status);
    // Without valid coefficients the benchmarks would time meaningless input, so the whole run
    // ends.
    std::abort();
  }
  return p;
}

}  // namespace

const sample& data(int n) {
  static std::map<int, std::unique_ptr<sample>> cache;
  // Creates an empty slot for a new size. The sample lives behind a pointer, so references handed
  // out earlier stay valid as the map grows.
  auto& slot = cache[n];
  if (!slot) slot = make_sample(n);
  return *slot;
}

const char* name_of(knots_kind kind) {
  return kind == knots_kind::all ? "all" : "auto";
}

const problem& fit_problem(int n, knots_kind kind) {
  static std::map<std::pair<int, knots_kind>, std::unique_ptr<problem>> cache;
  auto& slot = cache[{n, kind}];
  if (!slot) slot = make_problem(n, kind);
  return *slot;
}

void register_sized(const std::string& name,
                    void (*body)(benchmark::State&, int, knots_kind),
                    knots_kind kind, int max_n) {
  for (int n : sizes) {
    // Leaving at the first size above the limit relies on sizes being in ascending order.
    if (n > max_n) break;
    // Captures by value, because the body runs long after this function has returned.
    auto* b = benchmark::RegisterBenchmark(
        name.c_str(), [body, kind](benchmark::State& state) {
          body(state, static_cast<int>(state.range(0)), kind);
        });
    b->ArgName("n")->Arg(n)->Unit(benchmark::kMillisecond);
    // Few iterations at the large sizes keep the whole suite to minutes.
    if (n >= 10'000'000) {
      b->Iterations(1);
    } else if (n >= 1'000'000) {
      b->Iterations(3);
    } else {
      // Below a million points the library picks the iteration count itself, to fill at least 0.2
      // s.
      b->MinTime(0.2);
    }
  }
}

void register_both(const std::string& name,
                   void (*body)(benchmark::State&, int, knots_kind)) {
  register_sized(name + "/knots:auto", body, knots_kind::automatic);
  // With a knot at every abscissa the number of coefficients grows with n, so this placement stops
  // at a smaller size.
  register_sized(name + "/knots:all", body, knots_kind::all, all_points_max);
}

}  // namespace kavor_bench
