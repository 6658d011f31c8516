// One assembly per data set, then fits on the stored normal equations:
// searches as qsbart searches, single fits through sslvrg_.
#include <cmath>
#include <string>

#include "api/exact_search.hpp"
#include "api/pipeline.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

constexpr int ldband = 4;
constexpr int ldfull = 1;

}  // namespace

fit_system set_up(const grouped_data& data, std::vector<double> knots) {
  fit_system s;
  s.data = &data;
  s.ngroups = static_cast<int>(data.xs.size());
  s.ncoef = static_cast<int>(knots.size()) - 4;
  s.knots = std::move(knots);
  const std::size_t nc = std::size_t(s.ncoef);
  s.work.assign(9 * nc + 2 * ldband * nc + ldfull * nc + 1, 0.0);
  // The set-up blocks of qsbart's work area, assembled as its set-up does
  // (the penalty, then B'Wy and B'WB from the weights replaced by their
  // square roots), so that every later call with setup_flag 1 reuses them:
  // bwy at work(1), bwb0..bwb3 from work(ncoef + 2), pen0..pen3 from
  // work(5 ncoef + 2). Assembling directly avoids the fit a set-up call of
  // qsbart would make and discard.
  {
    double* wk = s.work.data();
    const int nb = s.ncoef;
    sgram_(wk + 5 * nc + 1, wk + 6 * nc + 1, wk + 7 * nc + 1, wk + 8 * nc + 1,
           s.knots.data(), &nb);
    bool unit = true;
    for (double v : data.w) unit = unit && v == 1.0;
    if (!unit) {
      s.root_w = data.w;
      for (double& v : s.root_w)
        if (v > 0.0) v = std::sqrt(v);
    }
    const int ng = s.ngroups;
    stxwx_(data.xs.data(), data.y.data(), s.root_weights(), &ng, s.knots.data(),
           &nb, wk, wk + nc + 1, wk + 2 * nc + 1, wk + 3 * nc + 1,
           wk + 4 * nc + 1);
  }
  // trace_ratio from the interior diagonals, i = 3 .. ncoef - 3, summed in
  // increasing i as the search forms it. bwb0(i) is work(ncoef + 1 + i),
  // pen0(i) is work(5 ncoef + 1 + i), 1-based.
  double t1 = 0.0, t2 = 0.0;
  for (std::size_t i = 3; i + 3 <= nc; ++i) t1 = t1 + s.work[nc + i];
  for (std::size_t i = 3; i + 3 <= nc; ++i) t2 = t2 + s.work[5 * nc + i];
  s.trace_ratio = t1 / t2;
  if (!(std::isfinite(s.trace_ratio) && s.trace_ratio > 0.0)) {
    // The penalty grows like 1 / width^3 of a knot interval: knots very close
    // together compared with the data range overflow it.
    bool penalty_finite = true;
    for (std::size_t i = 5 * nc + 1; i < 9 * nc + 1; ++i)
      penalty_finite = penalty_finite && std::isfinite(s.work[i]);
    if (!penalty_finite) {
      std::size_t j = 0;  // the narrowest non-empty knot interval
      for (std::size_t i = 1; i + 1 < s.knots.size(); ++i)
        if (s.knots[i + 1] > s.knots[i] &&
            (j == 0 ||
             s.knots[i + 1] - s.knots[i] < s.knots[j + 1] - s.knots[j]))
          j = i;
      throw error("the roughness penalty overflows: the knots at x = " +
                  number(data.x_min + s.knots[j] * data.range) + " and x = " +
                  number(data.x_min + s.knots[j + 1] * data.range) +
                  " are too close together for the data range; merge nearby "
                  "abscissae with tie_tolerance, or use fewer knots");
    }
    throw error("the assembled normal equations are degenerate (trace ratio " +
                number(s.trace_ratio) + ")");
  }
  return s;
}

criterion_settings settings_for(const fit_options& o) {
  criterion_settings c;
  c.df_penalty = o.df_penalty;
  if (o.df) {
    c.kind = criterion::df;
    c.crit_kind = 3;
    c.df_offset = *o.df;
  } else {
    c.kind = o.selection;
    c.crit_kind = o.selection == criterion::cv ? 2 : 1;
    c.df_offset = o.df_offset;
  }
  return c;
}

group_fit fit_at_lambda(const fit_system& s, const criterion_settings& c,
                        double lambda) {
  const grouped_data& d = *s.data;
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
  sslvrg_(&c.df_penalty, &c.df_offset, d.xs.data(), d.y.data(),
          s.root_weights(), &s.ngroups, s.knots.data(), &s.ncoef,
          r.coefs.data(), r.fitted.data(), r.leverage.data(), &r.criterion,
          &c.crit_kind, &r.lambda, s.work.data(), bwb, pen, band.data(),
          inv_band.data(), inv_full.data(), &ldband, &ldfull, &r.status);
  return r;
}

group_fit search_lambda(const fit_system& s, const criterion_settings& c) {
  // qsbart's search, bit for bit, with the basis values of the groups
  // evaluated once for all its trials.
  group_fit searched = exact_search(s, c, basis_cache(s));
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

double lambda_for_spar(double trace_ratio, double spar) {
  // trace_ratio * 256^(3 spar - 1), formed as the search forms it,
  // trace_ratio * 16^(6 spar - 2), so a spar found by the search maps to the
  // very lambda the search used.
  const double base = 16.0, exponent = spar * 6.0 - 2.0;
  return trace_ratio * pow_dd(&base, &exponent);
}

double spar_for_lambda(double trace_ratio, double lambda) {
  return (std::log(lambda / trace_ratio) / std::log(256.0) + 1.0) / 3.0;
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
  auto finite = [](const std::vector<double>& v) {
    for (double e : v)
      if (!std::isfinite(e)) return false;
    return true;
  };
  if (!finite(f.coefs) || !finite(f.fitted) || !finite(f.leverage))
    throw error("the fit at lambda = " + number(f.lambda) +
                " produced non-finite values");
}

}  // namespace kavor::detail
