// The restricted likelihood criterion: the observations it reads and its
// formula (the derivation is in reml.hpp).
#include "api/search/reml.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace kavor::detail {

namespace {

// The parts of a grouping set_reml_data reads that belong to its response.
struct reml_response {
  const double* group_y;  // the group means
  std::span<const std::uint32_t> order;
  double y_offset;
  int y_exponent;
  double sum_wyy;
};

// set_reml_data on the groups of d with the response parts r.
void set_reml_data(criterion_settings& c, const grouped_data& d,
                   const reml_response& r, std::span<const double> y,
                   std::span<const double> w) {
  if (c.kind != criterion::reml) return;
  const std::size_t m = r.order.empty() ? y.size() : r.order.size();
  double within = 0.0;
  if (!d.one_to_one()) {
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t i = r.order.empty() ? k : r.order[k];
      const int g = d.group_of(i);
      if (g < 0) continue;
      // The group means are of the responses as the grouping enters them:
      // less y_offset, then scaled.
      const double e =
          std::ldexp(y[i] - r.y_offset, -r.y_exponent) - r.group_y[g];
      within = within + weight_at(w, i) * (e * e);
    }
  }
  c.observations = static_cast<double>(m);
  c.within_ss = within;
  c.sum_wyy = r.sum_wyy + within;
}

}  // namespace

void set_reml_data(criterion_settings& c, const fit_system& system,
                   std::span<const double> y, std::span<const double> w) {
  const response_grouping& g = system.grouping;
  set_reml_data(c, system.d().data,
                {system.y.values, g.order, g.y_offset, g.y_exponent, g.sum_wyy},
                y, w);
}

void set_reml_data(criterion_settings& c, const grouped_data& d,
                   std::span<const double> y, std::span<const double> w) {
  set_reml_data(
      c, d, {d.y.data(), d.order, d.y_offset, d.y_exponent, d.sums.wyy}, y, w);
}

double reml_sigma2(const criterion_settings& c, const reml_parts& parts) {
  return reml_criterion::sigma2(c.observations, c.within_ss, parts.penalised);
}

double reml_value(const criterion_settings& c, int ncoef, double lambda,
                  const reml_parts& parts) {
  return reml_criterion::value_of_parts(c.observations, c.within_ss, c.sum_wyy,
                                        ncoef, lambda, parts.log_det,
                                        parts.penalised);
}

double reml_slope(const criterion_settings& c, double df,
                  const reml_parts& parts) {
  return reml_criterion::slope_of_parts(c.observations, c.within_ss, c.sum_wyy,
                                        df, parts.penalty, parts.penalised);
}

double penalty_form(const design& system, const std::vector<double>& c) {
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
