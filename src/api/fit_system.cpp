// One assembly per data set, then fits on the stored normal equations:
// searches as qsbart searches, single fits through sslvrg_.
#include "api/fit_system.hpp"

#include <cmath>
#include <string>

#include "api/accurate_fit.hpp"
#include "api/exact_search.hpp"
#include "api/validate.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

constexpr int ldband = compact_ldband;
constexpr int ldfull = compact_ldfull;

}  // namespace

fit_system set_up(grouped_data data, std::vector<double> knots) {
  fit_system s;
  s.data = std::move(data);
  s.ngroups = static_cast<int>(s.data.xs.size());
  s.ncoef = static_cast<int>(knots.size()) - 4;
  s.knots = std::move(knots);
  const work_layout at = s.layout();
  s.work.assign(std::size_t(at.length()), 0.0);
  // The set-up blocks of qsbart's work area, assembled as its set-up does
  // (the penalty, then B'Wy and B'WB from the weights replaced by their
  // square roots), so that every later call with setup_flag 1 reuses them.
  // Assembling directly avoids the fit a set-up call of qsbart would make
  // and discard.
  {
    double* wk = s.work.data();
    const int nb = s.ncoef;
    sgram_(wk + at.pen(0), wk + at.pen(1), wk + at.pen(2), wk + at.pen(3),
           s.knots.data(), &nb);
    bool unit = true;
    for (double v : s.data.w) unit = unit && v == 1.0;
    if (!unit) {
      s.root_w = s.data.w;
      for (double& v : s.root_w)
        if (v > 0.0) v = std::sqrt(v);
    }
    const int ng = s.ngroups;
    stxwx_(s.data.xs.data(), s.data.y.data(), s.root_weights(), &ng,
           s.knots.data(), &nb, wk + at.bwy(), wk + at.bwb(0), wk + at.bwb(1),
           wk + at.bwb(2), wk + at.bwb(3));
  }
  s.trace_ratio = trace_ratio(s.work.data(), s.ncoef);
  const std::size_t nc = std::size_t(s.ncoef);
  if (!(std::isfinite(s.trace_ratio) && s.trace_ratio > 0.0)) {
    // The penalty grows like 1 / width^3 of a knot interval: knots very close
    // together compared with the data range overflow it.
    bool penalty_finite = true;
    for (std::size_t i = 0; i < 4 * nc; ++i)
      penalty_finite =
          penalty_finite && std::isfinite(s.work[std::size_t(at.pen(0)) + i]);
    if (!penalty_finite) {
      std::size_t j = 0;  // the narrowest non-empty knot interval
      for (std::size_t i = 1; i + 1 < s.knots.size(); ++i)
        if (s.knots[i + 1] > s.knots[i] &&
            (j == 0 ||
             s.knots[i + 1] - s.knots[i] < s.knots[j + 1] - s.knots[j]))
          j = i;
      throw error(
          "the roughness penalty overflows: the knots at x = " +
          number(s.data.x_min + s.knots[j] * s.data.range) +
          " and x = " + number(s.data.x_min + s.knots[j + 1] * s.data.range) +
          " are too close together for the data range; merge nearby "
          "abscissae with tie_tolerance, or use fewer knots");
    }
    throw error("the assembled normal equations are degenerate (trace ratio " +
                number(s.trace_ratio) + ")");
  }
  return s;
}

void fit_system::penalised_band(double lambda, double* band) const {
  for (int d = 0; d <= 3; ++d) {
    const double* b = bwb_diagonal(d);
    const double* p = pen_diagonal(d);
    for (int i = 0; i + d < ncoef; ++i)
      band[std::size_t(3 - d) + ldband * std::size_t(i + d)] =
          b[i] + lambda * p[i];
  }
}

group_fit fit_at_lambda(const fit_system& s, const criterion_settings& c,
                        double lambda) {
  const grouped_data& d = s.data;
  const std::size_t nc = std::size_t(s.ncoef);
  const double* bwb[4] = {s.bwb_diagonal(0), s.bwb_diagonal(1),
                          s.bwb_diagonal(2), s.bwb_diagonal(3)};
  const double* pen[4] = {s.pen_diagonal(0), s.pen_diagonal(1),
                          s.pen_diagonal(2), s.pen_diagonal(3)};
  std::vector<double> band(ldband * nc), inv_band(ldband * nc),
      inv_full(ldfull * nc);
  group_fit r;
  r.lambda = lambda;
  r.coefs.assign(nc, 0.0);
  r.fitted.assign(s.ngroups, 0.0);
  r.leverage.assign(s.ngroups, 0.0);
  const int kind = core_code(c.kind);
  sslvrg_(&c.df_penalty, &c.df_offset, d.xs.data(), d.y.data(),
          s.root_weights(), &s.ngroups, s.knots.data(), &s.ncoef,
          r.coefs.data(), r.fitted.data(), r.leverage.data(), &r.criterion,
          &kind, &r.lambda, s.work.data(), bwb, pen, band.data(),
          inv_band.data(), inv_full.data(), &ldband, &ldfull, &r.status);
  r.inverse.band = std::move(inv_band);
  return r;
}

group_fit search_lambda(const fit_system& s, const criterion_settings& c) {
  // qsbart's search, bit for bit, with the basis values of the groups
  // evaluated once for all its trials.
  group_fit searched = exact_search(s, c, basis_cache(s), core_code(c.kind));
  if (!std::isfinite(searched.lambda))
    throw error("the search for lambda failed (lambda " +
                number(searched.lambda) + ")");
  // The core's fit at the lambda it chose, unless that fit lost its
  // accuracy: then the accurate fit at the same lambda.
  if (!(searched.status == 0 && implausibility(s, searched).empty()))
    searched = fit_accurately(s, c, searched.lambda);
  if (c.kind == criterion::df) {
    double df = 0.0;
    for (double h : searched.leverage) df = df + h;
    if (!(std::fabs(df - c.df_offset) <= 1e-3 * c.df_offset))
      throw error("the exact search did not meet df = " + number(c.df_offset) +
                  " (its fit has df " + number(df) +
                  "); the default search meets every reachable target");
  }
  return searched;
}

void check_fit(const group_fit& f) {
  if (!std::isfinite(f.lambda))
    throw error("lambda = " + number(f.lambda) +
                " is not finite (a spar too large for the data?)");
  if (f.status != 0)
    throw error("the penalised system is not positive definite at lambda = " +
                number(f.lambda) + " (band factorisation failed at column " +
                std::to_string(f.status) +
                "): the penalty or the data dominate the system so far that it "
                "is singular to working precision; try a spar nearer the "
                "middle of [0, 1.5] or fewer knots");
  auto finite = [](const auto& v) {
    for (double e : v)
      if (!std::isfinite(e)) return false;
    return true;
  };
  if (!finite(f.coefs) || !finite(f.fitted) || !finite(f.leverage))
    throw error("the fit at lambda = " + number(f.lambda) +
                " produced non-finite values");
}

}  // namespace kavor::detail
