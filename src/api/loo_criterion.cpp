/*
 * Recomputes a fit's criterion when some leverage h is so near 1 that 1 - h keeps few correct
 * digits, taking those groups' leave-one-out residuals from two_sided_leverages instead of the
 * quotient.
 */
#include "api/loo_criterion.hpp"

#include <cmath>
#include <vector>

#include "api/stable_fit.hpp"
#include "api/two_sided_leverage.hpp"

namespace kavor::detail {

void correct_cv_near_one(const fit_system& s, const criterion_settings& c,
                         group_fit& f) {
  if (!needs_leverages(c.kind) || f.status != 0) return;
  std::vector<int> near_one;
  // The negated test also picks up a NaN leverage. Indices are stored in ascending order, which
  // the single cursor next relies on below.
  for (std::size_t i = 0; i < f.leverage.size(); ++i)
    if (!(1.0 - f.leverage[i] >= cv_leverage_margin))
      near_one.push_back(static_cast<int>(i));
  if (near_one.empty()) return;
  // A copy, so f.leverage and the trace summed from it stay as the fit left them.
  std::vector<double> leverage(f.leverage.begin(), f.leverage.end()), loo;
  two_sided_leverages(s, s.stable(), f.lambda, near_one, leverage, &loo);
  const grouped_data& d = s.data;
  const double* root_w = s.root_weights();
  double rss = 0.0, trace = 0.0, cv = 0.0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.leverage.size(); ++i) {
    const double res = (d.y[i] - f.fitted[i]) * root_w[i];
    rss = rss + res * res;
    trace = trace + f.leverage[i];
    double term = res / (1.0 - f.leverage[i]);
    if (next < near_one.size() && near_one[next] == static_cast<int>(i)) {
      // A non-finite replacement leaves the plain quotient in place.
      if (std::isfinite(loo[next])) term = loo[next];
      ++next;
    }
    cv = cv + term * term;
  }
  f.criterion = criterion_value(c, rss, trace, cv, double(s.ngroups));
}

}  // namespace kavor::detail
