/*
 * Recomputes the criterion of a finished fit when some leverages are too close to 1. A first pass
 * lists those groups, two_sided_leverages gives their leave-one-out residuals, and a second pass
 * sums every group afresh into the new criterion.
 */
#include "api/stable/loo_criterion.hpp"

#include <cmath>
#include <vector>

#include "api/stable/stable_fit.hpp"
#include "api/stable/two_sided_leverage.hpp"

namespace kavor::detail {

void correct_cv_near_one(const fit_system& s, const criterion_settings& c,
                         group_fit& f) {
  if (!needs_leverages(c.kind) || f.status != 0) return;
  std::vector<int> near_one;
  // The negated test also lists a NaN leverage. Indices go in ascending, which the single cursor
  // `next` below relies on.
  for (std::size_t i = 0; i < f.leverage.size(); ++i)
    if (!(1.0 - f.leverage[i] >= cv_leverage_margin))
      near_one.push_back(static_cast<int>(i));
  if (near_one.empty()) return;
  // A copy takes the recomputed leverages, so f.leverage stays unchanged.
  std::vector<double> leverage(f.leverage.begin(), f.leverage.end()), loo;
  two_sided_leverages(s, stable_system_of(s), f.lambda, near_one, leverage,
                      &loo, false, true);
  const double* root_w = s.d().root_weights();
  criterion_sums sums;
  with_criterion(c, [&](auto kind) {
    using K = decltype(kind);
    std::size_t next = 0;
    for (std::size_t i = 0; i < f.leverage.size(); ++i) {
      const double h = f.leverage[i];
      if (next < near_one.size() && near_one[next] == static_cast<int>(i)) {
        const double r = loo[next++];
        if constexpr (K::needs_every_leverage) {
          // A residual that is not finite falls through to the ordinary quotient.
          if (std::isfinite(r)) {
            add_group_leave_one_out<K>(sums, r, h);
            continue;
          }
        }
      }
      add_group<K>(sums, s.y.values[i], f.fitted[i], root_w[i], h, 1.0 - h);
    }
  });
  f.criterion = criterion_value(c, sums, double(s.d().ngroups));
}

}  // namespace kavor::detail
