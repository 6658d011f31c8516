// The exact search of lambda with the per-group work that does not depend on
// lambda done once: the knot intervals of the groups and the B-spline values
// of their leverages are found and evaluated before the search, and every
// trial reuses them. The results are qsbart's search on the stored set-up,
// bit for bit: each trial performs the operations of the core's fit at one
// lambda on the same values, in the same order.
#pragma once

#include <cstddef>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/design/group_pass.hpp"

namespace kavor::detail {

// What every trial of a search would otherwise recompute from the group
// abscissae and the knots alone, found and evaluated as the core's fit at one
// lambda finds and evaluates it.
class basis_cache {
 public:
  explicit basis_cache(const fit_system& system);

  const std::vector<group_run>& runs() const { return runs_; }
  // B-spline q (0..3) of the four on the run's basis interval, per group
  // (0 where the leverage is NaN).
  const double* basis(int q) const {
    return basis_.data() + std::size_t(q) * groups_;
  }

 private:
  std::size_t groups_ = 0;
  big_vector<double> basis_;  // four blocks of `groups_`
  std::vector<group_run> runs_;
};

// qsbart's search of lambda by crit_kind (the core's code of the criterion,
// core_code(c.kind) for the API's) on the set-up stored in
// system.work (setup_flag 1, the weights replaced by their square roots):
// lambda and criterion of the best exponent found; coefficients, fitted
// values, leverages and status as the last trial left them.
group_fit exact_search(const fit_system& system, const criterion_settings& c,
                       const basis_cache& cache, int crit_kind);

// The core's search (search_method::exact), bit for bit qsbart's; where its
// fit at the lambda it chose lost its accuracy, the accurate fit there.
group_fit search_lambda(const fit_system& system, const criterion_settings& c);

}  // namespace kavor::detail
