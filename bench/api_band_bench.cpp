// Standard errors against the fit they belong to: a fit at a given lambda,
// and the standard errors of that fit at every observation (the band's
// cost). The target: the band adds less than 30 % to the fit at n = 1e6.
#include <kavor/smoothing_spline.hpp>
#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

kavor::fit_options at_lambda(knots_kind kind) {
  kavor::fit_options o;
  o.lambda = 1e-4;
  if (kind == knots_kind::all) o.knots = kavor::knot_placement::all;
  return o;
}

void fit_at_lambda(benchmark::State& state, int n, knots_kind kind) {
  const sample& d = data(n);
  const kavor::fit_options o = at_lambda(kind);
  for (auto _ : state) {
    kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, o);
    benchmark::DoNotOptimize(s.df());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void band_at_observations(benchmark::State& state, int n, knots_kind kind) {
  const sample& d = data(n);
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, at_lambda(kind));
  for (auto _ : state) {
    std::vector<double> se = s.standard_error(d.x);
    benchmark::DoNotOptimize(se.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

[[maybe_unused]] const bool registered = [] {
  register_sized("api_fit/lambda", fit_at_lambda, knots_kind::automatic);
  register_sized("api_band/standard_error", band_at_observations,
                 knots_kind::automatic);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
