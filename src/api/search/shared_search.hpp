// One lambda for many responses: the minimiser of the sum of their criteria.
#pragma once

#include <span>
#include <vector>

#include "api/search/criterion.hpp"
#include "api/search/fast_search.hpp"
#include "api/support/chunk_pool.hpp"

namespace kavor::detail {

// A response of the shared search: centred on designs[design] (normally
// the one design of all responses; a response whose ties group in another
// order has its own), with the exponent of its scaling.
struct shared_response {
  centred_response y;
  int y_exponent = 0;
  std::size_t design = 0;
  // For REML: the criterion's sums of this response's observations
  // (set_reml_data), its own sigma2 at every trial.
  criterion_settings reml;
};

// The exponents to fit, best first (as the default search orders them): the
// refined local minima of the sum over the responses of their criteria,
// each on the scale of its data, then the other points of the scan. Each
// trial factors every design once (its trace shared by its responses) and
// solves once per response; a trial whose normal equations are not
// accurate enough to fit on (condition estimate above
// normal_condition_limit) is not taken. GCV, the df match and REML (the
// sum of the responses' REML criteria: log det A shared, each its own
// sigma2), not CV.
// The responses of a trial are taken on the threads of `pool` (kept for
// the whole search: a trial of many small responses takes less time than
// starting its threads would); the result does not depend on their number.
std::vector<double> shared_exponents(std::span<const design* const> designs,
                                     std::span<const shared_response> rs,
                                     const criterion_settings& c,
                                     chunk_pool& pool);

}  // namespace kavor::detail
