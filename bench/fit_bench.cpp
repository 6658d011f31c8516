// The fit: one sslvrg_ solve per criterion at a fixed lambda, and a whole GCV
// search through qsbart (set-up included).
#include <kavor.h>

#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

// crit_kind 0: coefficients and fitted values only; 1 GCV, 2 CV, 3 df match
// (these add the band of the inverse and the leverages).
template <int Crit>
void one_lambda(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  const sample& d = data(n);
  std::vector<double> wk = p.work;  // band and inv_band are scratch
  const double* bwb[4] = {p.bwb(wk, 0), p.bwb(wk, 1), p.bwb(wk, 2),
                          p.bwb(wk, 3)};
  const double* pen[4] = {p.pen(wk, 0), p.pen(wk, 1), p.pen(wk, 2),
                          p.pen(wk, 3)};
  std::vector<double> coefs(p.ncoef), fitted(n), leverage(n);
  const double df_penalty = 1, df_offset = Crit == 3 ? 10.0 : 0.0;
  double criterion = 0;
  int status = 0;
  const int crit_kind = Crit;
  for (auto _ : state) {
    sslvrg_(&df_penalty, &df_offset, d.x.data(), d.y.data(), d.w.data(), &n,
            p.knots.data(), &p.ncoef, coefs.data(), fitted.data(),
            leverage.data(), &criterion, &crit_kind, &p.lambda, p.bwy(wk), bwb,
            pen, p.band(wk), p.inv_band(wk), p.inv_full(wk), &p.ldband,
            &p.ldfull, &status);
    benchmark::DoNotOptimize(criterion);
    benchmark::ClobberMemory();
  }
  if (status != 0) state.SkipWithError("factorisation failed");
  state.SetItemsProcessed(state.iterations() * n);
}

// Set-up and GCV search from scratch in every iteration.
void gcv_search(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  const sample& d = data(n);
  std::vector<double> wk(p.work.size());
  std::vector<double> w(d.w), coefs(p.ncoef), fitted(n), leverage(n);
  double dparams[4] = {};
  int iparams[6] = {};
  const int modes[2] = {1, 0};  // GCV, lambda searched
  const double reserved[1] = {0};
  for (auto _ : state) {
    dparams[0] = 1;  // df_penalty
    dparams[1] = 0;  // df_offset
    iparams[0] = n;
    iparams[1] = p.ncoef;
    iparams[2] = 0;  // assemble
    iparams[3] = p.ldband;
    iparams[4] = p.ldfull;
    qsbart(dparams, iparams, d.x.data(), d.y.data(), w.data(), p.knots.data(),
           coefs.data(), fitted.data(), leverage.data(), modes, reserved,
           wk.data());
    benchmark::DoNotOptimize(dparams);
    benchmark::ClobberMemory();
  }
  if (iparams[5] != 0) state.SkipWithError("factorisation failed");
  state.SetItemsProcessed(state.iterations() * n);
}

[[maybe_unused]] const bool registered = [] {
  register_both("sslvrg_/crit:0", one_lambda<0>);
  register_both("sslvrg_/crit:1", one_lambda<1>);
  register_both("sslvrg_/crit:2", one_lambda<2>);
  register_both("sslvrg_/crit:3", one_lambda<3>);
  register_both("qsbart/gcv", gcv_search);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
