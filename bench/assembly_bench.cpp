// Assembly of the normal equations: B'WB and B'Wy over the points, and the
// penalty Gram matrix over the knot intervals.
#include <kavor.h>

#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

void cross_products(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  const sample& d = data(n);
  std::vector<double> out(5 * static_cast<std::size_t>(p.ncoef));
  double* const bwy = out.data();
  double* const bwb0 = bwy + p.ncoef;
  double* const bwb1 = bwb0 + p.ncoef;
  double* const bwb2 = bwb1 + p.ncoef;
  double* const bwb3 = bwb2 + p.ncoef;
  for (auto _ : state) {
    stxwx_(d.x.data(), d.y.data(), d.w.data(), &n, p.knots.data(), &p.ncoef,
           bwy, bwb0, bwb1, bwb2, bwb3);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The penalty depends on the knots alone: its time is per coefficient, and
// with automatic knots ncoef grows only slowly with n.
void penalty_gram(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  std::vector<double> out(4 * static_cast<std::size_t>(p.ncoef));
  double* const pen0 = out.data();
  double* const pen1 = pen0 + p.ncoef;
  double* const pen2 = pen1 + p.ncoef;
  double* const pen3 = pen2 + p.ncoef;
  for (auto _ : state) {
    sgram_(pen0, pen1, pen2, pen3, p.knots.data(), &p.ncoef);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * p.ncoef);
  state.SetLabel("per coefficient, ncoef=" + std::to_string(p.ncoef));
}

[[maybe_unused]] const bool registered = [] {
  register_both("stxwx_", cross_products);
  register_both("sgram_", penalty_gram);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
