// The restricted likelihood criterion: the observations it reads and its
// formula (the derivation is in reml.hpp).
#include "api/search/reml.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace kavor::detail {

void set_reml_data(criterion_settings& c, const fit_system& system,
                   std::span<const double> y, std::span<const double> w) {
  if (c.kind != criterion::reml) return;
  const grouped_data& d = system.data;
  const std::size_t m = d.order.empty() ? y.size() : d.order.size();
  double within = 0.0;
  if (!d.one_to_one()) {
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t i = d.order.empty() ? k : d.order[k];
      const int g = d.group_of(i);
      if (g < 0) continue;
      const double r = std::ldexp(y[i], -d.y_exponent) - d.y[std::size_t(g)];
      within = within + weight_at(w, i) * (r * r);
    }
  }
  c.observations = static_cast<double>(m);
  c.within_ss = within;
  c.sum_wyy = d.sums.wyy + within;
}

double reml_sigma2(const criterion_settings& c, const reml_parts& parts) {
  return (parts.penalised + c.within_ss) / (c.observations - 2.0);
}

double reml_value(const criterion_settings& c, int ncoef, double lambda,
                  const reml_parts& parts) {
  if (!(lambda > 0.0)) return std::numeric_limits<double>::infinity();
  // Data on a straight line leave no residual at any lambda, only rounding
  // (eps^2 y'Wy times the size of the penalty rows). Below a floor far
  // above that rounding, a noise of 1e-10 of the responses, sigma2 is taken
  // as the floor: the criterion then falls towards the line, which is the
  // fit.
  const double floor = std::fmax(1e-20 * c.sum_wyy / (c.observations - 2.0),
                                 std::numeric_limits<double>::min());
  const double sigma2 = std::fmax(reml_sigma2(c, parts), floor);
  return ((c.observations - 2.0) * std::log(sigma2) + parts.log_det) -
         double(ncoef - 2) * std::log(lambda);
}

double penalty_form(const fit_system& system, const std::vector<double>& c) {
  // c'Omega c = sum_j c_j (pen0_j c_j + 2 sum_{d=1..3} pen_d(j) c_{j+d}).
  // Used where the normal equations are accurate enough to fit on: its
  // rounding is then far below the residual sum (the stable route has the
  // penalised sum as a sum of squares instead).
  const int nc = system.ncoef;
  const double* p0 = system.pen_diagonal(0);
  const double* p1 = system.pen_diagonal(1);
  const double* p2 = system.pen_diagonal(2);
  const double* p3 = system.pen_diagonal(3);
  auto at = [&](int j) { return j < nc ? c[std::size_t(j)] : 0.0; };
  double sum = 0.0;
  for (int j = 0; j < nc; ++j) {
    const double cj = at(j);
    sum = sum +
          cj * (p0[j] * cj + 2.0 * ((p1[j] * at(j + 1) + p2[j] * at(j + 2)) +
                                    p3[j] * at(j + 3)));
  }
  return sum;
}

}  // namespace kavor::detail
