// Fits the API can vouch for: the choice between the banded normal equations
// and the stable route, and the checks every returned fit passes.
#include "api/stable/accurate_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "api/prepare/validate.hpp"
#include "api/stable/condition_estimate.hpp"
#include "api/stable/loo_criterion.hpp"
#include "api/stable/reml_parts.hpp"
#include "api/stable/stable_fit.hpp"
#include "api/stable/two_sided_leverage.hpp"
#include "api/support/route_counts.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

// normal_condition_limit: up to it the normal equations lose at most about
// 1e8 * eps ~ 2e-8 relative in the coefficients, inside the accuracy the API
// promises (the accuracy tests hold with it), so the fit keeps the core's bits.

// Rounding allowances of the checks.
constexpr double leverage_slack = 1e-6;
constexpr double df_slack = 1e-6;

// The stable route is stable row by row, but where the B-splines are nearly
// dependent and the weights span very many decades its rounding still moves
// the fit. Factorising the same rows in the reverse order rounds
// differently; where the two solutions disagree by more than this fraction
// of max |y| in a fitted value the fit is refused. The gap is an estimate,
// not a bound: on the hardest random data sets of the tests (near-tied
// abscissae with weights over 60 decades, checked against their exact
// solutions) a limit of 5e-7 let a few fits through 1.7e-6 max|y| off, and
// this one none of about 800 accepted.
constexpr double disagreement_limit = 1e-7;
constexpr double swing_limit = 1e6;
// In wide_real only the coefficients' rounding to double and the evaluation
// in double remain, some 1e-16 of the swing each.
constexpr double extended_swing_limit = 1e8;

// In double the penalty rows of a knot interval narrower than this (on
// [0, 1]) are differences of second derivatives of order 1 / width^2 and
// keep few digits; both factorisations then solve the same wrong rows and
// agree (near-tied abscissae 1e-14 apart, weights over 10 decades: fits
// 0.5 max|y| off that two sweeps in double held to 1e-8). Such fits are
// made from rows formed in wide_real.
constexpr double narrow_interval = 1e-8;

bool has_narrow_interval(const fit_system& s) {
  const std::vector<double>& t = s.d().knots;
  for (std::size_t k = 4; k + 4 < t.size(); ++k) {
    const double width = t[k + 1] - t[k];
    if (width > 0.0 && width < narrow_interval) return true;
  }
  return false;
}

// `extended`: r is the fit in wide_real, compared with the sweep from the
// right in wide_real (`from_right`, where the fit made it already).
std::string disagreement(const fit_system& s, const stable_system& st,
                         double lambda, const group_fit& r, bool extended,
                         std::vector<double> from_right = {}) {
  const std::vector<double> other =
      from_right.empty()
          ? sweep_coefficients(s, st, lambda, {.extended = extended})
          : std::move(from_right);
  const int ng = s.d().ngroups, nc = s.d().ncoef, deriv = 0;
  if (other.size() != std::size_t(nc)) return "the system is singular";
  std::vector<double> fitted(static_cast<std::size_t>(ng));
  bvalues(&ng, s.d().knots.data(), other.data(), &nc, s.d().data.xs.data(),
          fitted.data(), &deriv);
  double gap = 0.0, ymax = 0.0, fmax = 0.0;
  for (int i = 0; i < ng; ++i) {
    gap = std::max(
        gap, std::fabs(fitted[std::size_t(i)] - r.fitted[std::size_t(i)]));
    ymax = std::max(ymax, std::fabs(s.y.values[i]));
    fmax = std::max(fmax, std::fabs(r.fitted[std::size_t(i)]));
  }
  // A fit that swings far beyond the data (light groups between near-tied
  // heavy ones) holds its values to a few units of rounding of the swing,
  // which is no longer 1e-6 max |y|.
  if (!(fmax <= (extended ? extended_swing_limit : swing_limit) * ymax))
    return "its fitted values reach " + number(fmax / ymax) +
           " max|y|, too far beyond the data to be held to 1e-6 max|y|";
  if (gap <= disagreement_limit * ymax) return "";
  return "two factorisations of it disagree by " + number(gap / ymax) +
         " max|y| in a fitted value";
}

}  // namespace

const line_fit& least_squares_line(const fit_system& s) {
  if (!s.y.line_cache) {
    const grouped_data& d = s.d().data;
    const std::size_t n = d.xs.size();
    const double xbar = s.d().xbar, ybar = s.y.ybar;
    const double sxx = s.d().sxx, sxy = s.y.sxy, syy = s.y.syy;
    const double slope = sxx > 0.0 ? sxy / sxx : 0.0;
    double rss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = (s.y.values[i] - ybar) - slope * (d.xs[i] - xbar);
      rss = rss + d.w[i] * (r * r);
    }
    line_fit l;
    l.rss = rss;
    l.syy = syy;
    l.sum_wyy = s.grouping.sum_wyy;
    s.y.line_cache = std::make_shared<const line_fit>(l);
  }
  return *s.y.line_cache;
}

double reachable_df(const fit_system& s) {
  return double(std::min(s.d().ngroups, s.d().ncoef));
}

void validate_df_target(const fit_options& o, const fit_system& s) {
  if (!o.df) return;
  const double top = reachable_df(s);
  if (!(*o.df > 2.0 && *o.df < top))
    throw error("df = " + number(*o.df) +
                " cannot be reached: df runs over (2, " + number(top) +
                ") as lambda runs over (infinity, 0) for " +
                std::to_string(s.d().ngroups) + " distinct abscissae and " +
                std::to_string(s.d().ncoef) +
                " coefficients (2 is the straight line, " + number(top) +
                (s.d().ncoef >= s.d().ngroups ? " interpolation"
                                              : " the least-squares spline") +
                ")");
}

std::string implausibility(const fit_system& s, group_fit& f) {
  const grouped_data& d = s.d().data;
  // The sums of the fit, from the pass that made it where it formed them;
  // the leverages are searched one by one only when their extremes (or a
  // non-finite value) show one outside the range.
  if (!f.sums) f.sums = sum_fit(s, f);
  const fit_sums& sums = *f.sums;
  if (!(sums.finite && sums.leverage_min >= -leverage_slack &&
        sums.leverage_max <= 1.0 + leverage_slack))
    for (std::size_t i = 0; i < f.leverage.size(); ++i) {
      const double h = f.leverage[i];
      if (!(h >= -leverage_slack && h <= 1.0 + leverage_slack))
        return "the leverage of the group at x' = " + number(d.xs[i]) + " is " +
               number(h) + ", outside [0, 1]";
    }
  const double df = sums.df;
  const double top = reachable_df(s);
  if (!(df >= 2.0 - df_slack && df <= top + df_slack * std::max(1.0, top)))
    return "df = " + number(df) + " lies outside [2, " + number(top) + "]";
  const double rss = sums.rss;
  const line_fit& line = least_squares_line(s);
  const double allowed =
      line.rss * (1.0 + 1e-8) + 1e-12 * line.syy + 1e-24 * line.sum_wyy;
  if (!(rss <= allowed))
    return "its residual sum of squares " + number(rss) +
           " exceeds the least-squares line's " + number(line.rss);
  if (sums.leverage_min < 0.0 || sums.leverage_max > 1.0) {
    for (double& h : f.leverage) h = std::clamp(h, 0.0, 1.0);
    f.sums = sum_fit(s, f);
  }
  return "";
}

double normal_condition(const fit_system& s, double lambda) {
  const int nc = s.d().ncoef;
  std::vector<double> band(compact_ldband * std::size_t(nc), 0.0);
  s.d().penalised_band(lambda, band.data());
  // ||A||_1: the largest column sum of |A(i, k)|, |k - i| <= 3.
  double norm = 0.0;
  for (int k = 0; k < nc; ++k) {
    double col = 0.0;
    for (int d = -band_width; d <= band_width; ++d) {
      const int i = k + d;
      if (i < 0 || i >= nc) continue;
      const int lo = std::min(i, k), hi = std::max(i, k);
      col = col + std::fabs(band[std::size_t(band_width - (hi - lo)) +
                                 compact_ldband * std::size_t(hi)]);
    }
    norm = std::max(norm, col);
  }
  if (!std::isfinite(norm)) return std::numeric_limits<double>::infinity();
  if (s.d().factor_band(band.data()) != 0)
    return std::numeric_limits<double>::infinity();

  // ||A^-1||_1 from solves with the factor.
  const double estimate = inverse_norm1_estimate(
      std::size_t(nc),
      [&](std::vector<double>& v) { s.d().solve(band.data(), v.data()); });
  const double kappa = norm * estimate;
  return std::isfinite(kappa) ? kappa : std::numeric_limits<double>::infinity();
}

bool normal_equations_accurate(const fit_system& s, double lambda) {
  return normal_condition(s, lambda) <= normal_condition_limit;
}

group_fit fit_accurately(const fit_system& s, const criterion_settings& c,
                         double lambda) {
  if (normal_equations_accurate(s, lambda)) {
    group_fit r = fit_at_lambda(s, c, lambda);
    if (r.status == 0 && implausibility(s, r).empty()) {
      correct_cv_near_one(s, c, r);
      if (needs_log_determinant(c.kind)) set_reml_criterion(s, c, r);
      ++route_statistics.normal_fits;
      return r;
    }
  }
  ++route_statistics.stable_fits;
  const stable_system& st = stable_system_of(s);
  if (lambda == 0.0) {
    // The least-squares spline is unique only when W^1/2 B has full column
    // rank: every diagonal entry of its triangular factor clearly nonzero
    // against its column.
    const int nband = st.data.nband;
    for (int k = 0; k < nband + 2; ++k) {
      const double diag =
          k < nband ? st.data.row(k)[0] : st.data.r22[k == nband ? 0 : 2];
      if (!(diag > 1e-9 * st.column_norm[std::size_t(k)]))
        throw error(
            "lambda = 0 asks for the least-squares spline, which is not unique "
            "here: " +
            std::to_string(s.d().ncoef) + " coefficients on " +
            std::to_string(s.d().ngroups) +
            " distinct abscissae do not determine them; give lambda > 0, or "
            "fewer "
            "knots (knot_placement::count)");
    }
  }
  // Rows of a narrow interval keep few digits in double: those fits are
  // made in wide_real at once.
  const bool narrow = has_narrow_interval(s);
  std::vector<double> right;
  group_fit r = stable_fit_at(s, st, c, lambda, true, narrow, &right);
  if (r.status != 0)
    throw error("the penalised least-squares problem at lambda = " +
                number(lambda) + " is singular");
  check_fit(r);
  std::string gap = disagreement(s, st, lambda, r, narrow, std::move(right));
  bool in_wide = narrow;
  if (!gap.empty() && !narrow) {
    // Double precision leaves the fit to its rounding: the rows and
    // rotations in wide_real, kept where the sweep from the other side
    // agrees with them.
    group_fit e = stable_fit_at(s, st, c, lambda, true, true, &right);
    bool finite = e.status == 0;
    if (finite) try {
        check_fit(e);
      } catch (const error&) {
        finite = false;
      }
    if (finite) {
      const std::string wide_gap =
          disagreement(s, st, lambda, e, true, std::move(right));
      if (wide_gap.empty()) r = std::move(e);
      gap = wide_gap;
      in_wide = true;
    }
  }
  if (!gap.empty() && in_wide) gap += " (in extended precision)";
  if (!gap.empty())
    throw error("the fit at lambda = " + number(lambda) +
                " cannot be computed accurately: " + gap +
                " (the problem is too ill-conditioned for double precision: "
                "abscissae nearly tied, weights over very many decades); "
                "choose a larger lambda, fewer knots or a larger "
                "tie_tolerance");
  const std::string problem = implausibility(s, r);
  if (!problem.empty())
    throw error("the fit at lambda = " + number(lambda) +
                " cannot be computed accurately: " + problem +
                "; choose a lambda nearer the middle of its range or fewer "
                "knots");
  if (needs_log_determinant(c.kind)) set_reml_criterion(s, c, r);
  return r;
}

}  // namespace kavor::detail
