// The parts of the restricted likelihood criterion from a fit's factor.
#include "api/stable/reml_parts.hpp"

#include <cmath>
#include <cstddef>

#include "api/stable/accurate_fit.hpp"
#include "api/stable/stable_system.hpp"

namespace kavor::detail {

double bordered_log_det(const stable_system& s, const bordered_factor& f) {
  double sum = 0.0;
  // Summing logs avoids the overflow of a long product. Signs drop out because only the squared
  // determinant is wanted.
  for (int k = 0; k < f.nband; ++k)
    sum = sum + std::log(std::fabs(f.row(k)[0]));
  sum = sum + std::log(std::fabs(f.r22[0]));
  sum = sum + std::log(std::fabs(f.r22[2]));
  const double det_t = s.greville.back() - s.greville.front();
  // With logs summing to 3 and det_t = 0.5 this gives 2 (3 + 0.693) = 7.386.
  return 2.0 * (sum - std::log(std::fabs(det_t)));
}

reml_parts stable_reml_parts(const stable_system& s,
                             const stable_solution& sol) {
  reml_parts parts;
  parts.log_det = bordered_log_det(s, sol.factor);
  parts.penalised = s.data.residual + sol.factor.residual;
  // The bracket is the residual of the reduced data rows alone. With data residual 2, factor
  // residual 5 and rss 3, penalised is 7 and penalty 5 - (3 - 2) = 4, so rss + penalty =
  // penalised.
  parts.penalty = sol.factor.residual - (sol.rss - s.data.residual);
  return parts;
}

reml_parts reml_parts_of_fit(const fit_system& system, double lambda,
                             const std::vector<double>& coefs, double rss) {
  reml_parts parts;
  if (normal_equations_accurate(system, lambda)) {
    std::vector<double> band(compact_ldband * std::size_t(system.d().ncoef),
                             0.0);
    // A failed factorisation is not an error here: control falls through to the stable route,
    // which solves anew and ignores `coefs` and `rss`.
    if (system.d().factor(lambda, band.data()) == 0) {
      parts.log_det = system.d().log_determinant(band.data());
      parts.penalty = lambda * penalty_form(system.d(), coefs);
      parts.penalised = rss + parts.penalty;
      return parts;
    }
  }
  const stable_system& st = stable_system_of(system);
  const stable_solution sol = stable_solve(st, lambda);
  if (!sol.ok) {
    // Callers see the failed solve as a NaN log_det.
    parts.log_det = std::nan("");
    return parts;
  }
  return stable_reml_parts(st, sol);
}

reml_parts set_reml_criterion(const fit_system& system,
                              const criterion_settings& c, group_fit& fit) {
  // Sums already kept with the fit spare another pass over the groups.
  const double rss = fit.sums ? fit.sums->rss : sum_fit(system, fit).rss;
  const reml_parts parts =
      reml_parts_of_fit(system, fit.lambda, fit.coefs, rss);
  fit.criterion = reml_value(c, system.d().ncoef, fit.lambda, parts);
  return parts;
}

}  // namespace kavor::detail
