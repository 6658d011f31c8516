// How the trials of the default search and the accurate fits chose their
// route, counted per thread for the benchmarks (bench/ prints the
// fractions); nothing in the library reads them.
#pragma once

namespace kavor::detail {

struct route_counts {
  // Trials of the default search's scan: on the banded normal equations;
  // on the stable route from the factor of B'WB (reduce_from_gram) or from
  // the rows' reduction; and of all those, the ones that took every
  // leverage (a fit over the groups).
  long long normal_trials = 0, gram_trials = 0, row_trials = 0;
  long long leverage_trials = 0;
  // Reductions of the rows (a pass over the groups each) and of B'WB.
  long long row_reductions = 0, gram_reductions = 0;
  // Accurate fits on the normal equations and on the stable route.
  long long normal_fits = 0, stable_fits = 0;
};

inline thread_local route_counts route_statistics;

}  // namespace kavor::detail
