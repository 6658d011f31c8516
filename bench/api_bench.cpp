// The C++ API end to end: kavor::fit with lambda by GCV (validation, sorting,
// grouping, knots, assembly, search, diagnostics), and evaluation of the
// fitted curve.
#include <kavor/smoothing_spline.hpp>
#include <map>
#include <utility>
#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

kavor::fit_options options_for(knots_kind kind) {
  kavor::fit_options o;
  if (kind == knots_kind::all) o.knots = kavor::knot_placement::all;
  return o;
}

// Sorted input, or the same pairs in draw order (the API sorts them).
template <bool Sorted>
void fit_gcv(benchmark::State& state, int n, knots_kind kind) {
  const sample& d = data(n);
  const std::vector<double>& x = Sorted ? d.x : d.x_drawn;
  const std::vector<double>& y = Sorted ? d.y : d.y_drawn;
  const kavor::fit_options o = options_for(kind);
  for (auto _ : state) {
    kavor::smoothing_spline s = kavor::fit(x, y, {}, o);
    benchmark::DoNotOptimize(s.lambda());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <bool Sorted>
void evaluate(benchmark::State& state, int n, knots_kind kind) {
  const sample& d = data(n);
  // One fit per size and placement, shared by the sorted and random runs.
  static std::map<std::pair<int, knots_kind>, kavor::smoothing_spline> fits;
  auto it = fits.find({n, kind});
  if (it == fits.end()) {
    it = fits.emplace(std::pair{n, kind},
                      kavor::fit(d.x, d.y, {}, options_for(kind)))
             .first;
  }
  const kavor::smoothing_spline& fitted = it->second;
  const std::vector<double>& at = Sorted ? d.x : d.x_drawn;
  for (auto _ : state) {
    std::vector<double> v = fitted.evaluate(at);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

[[maybe_unused]] const bool registered = [] {
  register_both("api_fit/gcv/sorted", fit_gcv<true>);
  register_both("api_fit/gcv/random", fit_gcv<false>);
  register_both("api_evaluate/sorted", evaluate<true>);
  register_both("api_evaluate/random", evaluate<false>);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
