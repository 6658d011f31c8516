// The B-spline routines: interval search, basis values and derivatives, and
// spline evaluation, each over the n data points of a fitted problem.
#include <kavor.h>

#include <span>
#include <string>
#include <vector>

#include "problems.hpp"

namespace kavor_bench {
namespace {

// The view points into the sample that data() caches for the whole run, so it outlives the
// benchmark that asks for it. Both orders hold the same abscissae, which leaves the access pattern
// as the only difference between a sorted and a random run.
std::span<const double> points(int n, bool sorted) {
  const sample& d = data(n);
  return sorted ? std::span<const double>(d.x)
                : std::span<const double>(d.x_drawn);
}

// interv_ among the first ncoef + 1 knots, as the assembly and fit use it.
template <bool Sorted>
void interval_search(benchmark::State& state, int n, knots_kind kind) {
  // The problem is built, or found in the cache, before the timing loop starts, so knots, assembly
  // and fit never enter the measured time.
  const problem& p = fit_problem(n, kind);
  const std::span<const double> xs = points(n, Sorted);
  const int count = p.ncoef + 1;
  for (auto _ : state) {
    // Adding up the intervals uses every result, so the compiler cannot drop the calls.
    long sum = 0;
    for (const double& xv : xs) {
      // Both start at 0 again for each point: nothing found for one point is handed to the search
      // for the next.
      int interval = 0, position = 0;
      interv_(p.knots.data(), &count, &xv, &interval, &position);
      sum += interval;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// bvalue_ called once per point.
template <bool Sorted, int Deriv>
void value_per_point(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  const std::span<const double> xs = points(n, Sorted);
  // Allocated once outside the loop, so that only the evaluation is timed.
  std::vector<double> out(n);
  const int order = 4, deriv = Deriv;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      out[i] = bvalue_(p.knots.data(), p.coefs.data(), &p.ncoef, &order, &xs[i],
                       &deriv);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// bvalues over all points in one call.
template <bool Sorted, int Deriv>
void values_batch(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  const std::span<const double> xs = points(n, Sorted);
  std::vector<double> out(n);
  const int deriv = Deriv;
  for (auto _ : state) {
    bvalues(&n, p.knots.data(), p.coefs.data(), &p.ncoef, xs.data(), out.data(),
            &deriv);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// bsplvd_ at the sorted points, intervals located beforehand so that only the
// basis is timed.
template <int Nderiv>
void basis_derivs(benchmark::State& state, int n, knots_kind kind) {
  const problem& p = fit_problem(n, kind);
  const std::vector<double>& xs = data(n).x;
  const int count = p.ncoef + 1;
  std::vector<int> intervals(n);
  for (int i = 0; i < n; ++i) {
    int position = 0;
    interv_(p.knots.data(), &count, &xs[i], &intervals[i], &position);
    // The ncoef + 1 knots searched bound ncoef intervals, counted from 1, so ncoef is the highest
    // number bsplvd_ may be given here.
    if (position == 1) intervals[i] = p.ncoef;  // the last point: last interval
  }
  const int order = 4, nderiv = Nderiv;
  // Room for order times nderiv values, at most 4 x 3 = 12 in the cases registered below.
  double coefwork[16], derivs[16];
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      bsplvd_(p.knots.data(), &order, &xs[i], &intervals[i], coefwork, derivs,
              &nderiv);
      sum += derivs[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The derivative is a template argument because register_both takes a plain function pointer,
// which cannot carry an extra value. A resulting name is "bvalues/random/deriv:2/knots:auto".
template <int Deriv>
void register_values() {
  const std::string d = "/deriv:" + std::to_string(Deriv);
  register_both("bvalue_/sorted" + d, value_per_point<true, Deriv>);
  register_both("bvalue_/random" + d, value_per_point<false, Deriv>);
  register_both("bvalues/sorted" + d, values_batch<true, Deriv>);
  register_both("bvalues/random" + d, values_batch<false, Deriv>);
}

// The initialiser runs during static initialisation and only registers names and bodies; samples
// and problems are built when a body first asks for them.
[[maybe_unused]] const bool registered = [] {
  register_both("interv_/sorted", interval_search<true>);
  register_both("interv_/random", interval_search<false>);
  register_values<0>();
  register_values<1>();
  register_values<2>();
  register_values<3>();
  register_both("bsplvd_/nderiv:1", basis_derivs<1>);
  register_both("bsplvd_/nderiv:3", basis_derivs<3>);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
