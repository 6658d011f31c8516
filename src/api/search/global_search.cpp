// The default search of lambda: a scan of the criterion over the smoothing
// exponent wide enough to hold its global minimum, refinement of the best
// local minima, and for a df target a root of df(lambda) = target.
#include "api/search/global_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/search/exact_search.hpp"
#include "api/search/fast_search.hpp"
#include "api/search/gcv_slope.hpp"
#include "api/search/reml.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/stable/reml_parts.hpp"
#include "api/stable/stable_fit.hpp"
#include "api/stable/stable_system.hpp"
#include "api/support/route_counts.hpp"
#include "fit/exponent_search.hpp"

namespace kavor::detail {

namespace {

// The exponent s maps to lambda = trace_ratio * 256^(3 s - 1): a step of
// 0.05 multiplies lambda by 2.3.
constexpr double inner_step = 0.1;    // over [0, 1.5]
constexpr double outer_step = 0.1;    // beyond it
constexpr double outer_reach = 12.0;  // at most this far beyond either end
constexpr double end_df_margin = 0.01;
// The scan goes on towards the straight line until df is this close to 2:
// the criterion is monotone there but can still fall (pure noise), and the
// line is then the minimum.
constexpr double line_df_margin = 1e-10;
constexpr double refine_tol = 2e-5;
// The most rounding a trial's trace from the band inverse may carry,
// relative to what the criterion divides it by, before it is taken from the
// leverages.
constexpr double trace_tolerance = 1e-9;
// Or, for a df target, this share of the trial's distance from it.
constexpr double far_trial_share = 1e-2;
constexpr int refined_minima = 3;
// A df target is met to this relative tolerance by the accurate fit.
constexpr double df_target_tol = 1e-8;
// Up to this pivot ratio the normal equations' trace is accurate enough for
// REML's slope.
constexpr double slope_pivot_limit = 1e4;

// The criterion at an exponent in O(ncoef) (GCV and the df match: trace and
// residual sum of squares) or O(groups) (CV: every leverage): on the banded
// normal equations where their condition number lets them be accurate, else
// on the stable route, whose accuracy does not depend on where lambda lies.
// The stable route starts from the factor of B'WB in the straight lines'
// coordinates where that is as accurate (reduce_from_gram: no pass over the
// groups), else from the rows' reduction.
class scan_criterion : public exponent_criterion {
 public:
  scan_criterion(const fit_system& s, const criterion_settings& c)
      : s_(s), c_(c), top_(reachable_df(s)), fast_(s, c) {}

  double lambda(double e) const override {
    return lambda_from_spar(s_.d().trace_ratio, e);
  }
  double top_df() const override { return top_; }
  double groups() const override { return s_.d().ngroups; }

  scan_trial at(double e) const override {
    scan_trial t;
    t.s = e;
    const double lam = lambda(e);
    if (!(std::isfinite(lam) && lam >= 0.0)) return t;
    double rss = 0.0;
    bool per_group = needs_leverages(c_.kind);
    bool normal = false;
    reml_parts reml;  // REML's log det and penalised rss, by the same route
    if (per_group) {
      // Every leverage costs a pass over the groups: that of the normal
      // equations, as the accurate fit takes it, where their condition
      // number estimate allows it, the fit is possible and no leverage comes
      // so near 1 that its term would be taken from both sides of its group
      // (the stable route needs that for fewer groups). Only on data whose
      // B'WB is well conditioned (the stable route then starts from its
      // factor): elsewhere the attempt seldom succeeds.
      if (scan_system().residual_rounding > 0.0 &&
          normal_equations_accurate(s_, lam)) {
        group_fit f = fit_at_lambda(s_, c_, lam);
        if (f.status == 0 && implausibility(s_, f).empty() &&
            f.sums->leverage_max < 1.0 - cv_leverage_margin) {
          ++route_statistics.normal_trials;
          ++route_statistics.leverage_trials;
          return with_leverages(t, f);
        }
      }
    } else {
      // The scan decides by the pivots of the factor, a lower bound of the
      // condition number that comes free; the fit at the lambda found makes
      // the full estimate.
      const fast_trial ft = fast_.at(lam);
      normal = ft.status == 0 && ft.pivot_ratio <= normal_condition_limit;
      t.df = ft.trace;
      rss = ft.rss;
      reml = ft.reml;
      if (normal) ++route_statistics.normal_trials;
    }
    // The stable route's solve, which the fit over the groups below takes
    // over where it is on the same rows.
    stable_solution sol;
    const stable_system* solved_on = nullptr;
    if (!per_group && !normal) {
      const stable_system* st = &scan_system();
      sol = stable_solve(*st, lam);
      // A data residual formed as a difference: where its rounding could
      // reach 1e-9 of the rss, the rows' reduction instead.
      if (sol.ok && !(sol.rss >= 1e9 * st->residual_rounding)) {
        st = &stable_system_of(s_);
        sol = stable_solve(*st, lam);
      }
      ++(st->residual_rounding > 0.0 ? route_statistics.gram_trials
                                     : route_statistics.row_trials);
      if (!sol.ok) return t;
      solved_on = st;
      double magnitude = 0.0;
      t.df = stable_trace(s_.d(), *st, sol.factor, &magnitude);
      rss = sol.rss;
      if (needs_log_determinant(c_.kind)) reml = stable_reml_parts(*st, sol);
      // Where its terms cancel (weights over very many decades) beyond what
      // the criterion can bear, the trace is taken from the leverages
      // instead. GCV moves by 2 d(df) / (n - df) relative, a df target by
      // d(df) / df; but a df target's root finder reads a trial far from
      // the target for its side and, loosely, its distance, which a
      // hundredth of that distance keeps.
      const bool target = criterion_matches_target(c_.kind);
      const double scale = target ? t.df : double(s_.d().ngroups) - t.df;
      const double far =
          target ? far_trial_share * std::fabs(t.df - c_.df_offset) : 0.0;
      per_group = !(1e-15 * magnitude <=
                    std::max(trace_tolerance * std::max(1.0, scale), far));
    }
    // Nor is a trace outside its possible range taken as it is.
    if (!per_group)
      per_group =
          !(t.df >= 2.0 - end_df_margin && t.df <= top_ + end_df_margin);
    if (per_group) {
      const stable_system& rows = stable_system_of(s_);
      const group_fit f =
          stable_fit_at(s_, rows, c_, lam, false, false, nullptr,
                        solved_on == &rows ? &sol : nullptr);
      ++route_statistics.row_trials;
      ++route_statistics.leverage_trials;
      if (f.status != 0) return t;
      t.df = 0.0;
      for (double h : f.leverage) t.df = t.df + h;
      t.crit = f.criterion;
    }
    const double n = static_cast<double>(s_.d().ngroups);
    if (refused_trial(c_, n, s_.d().ncoef, t)) return t;
    if (needs_log_determinant(c_.kind)) {
      t.crit = reml_value(c_, s_.d().ncoef, lam, reml);
      t.slope = reml_slope(c_, t.df, reml);
    } else if (!per_group) {
      criterion_sums sums;
      sums.rss = rss;
      sums.tr = t.df;
      t.crit = criterion_value(c_, sums, n);
    }
    t.valid = std::isfinite(t.crit) && std::isfinite(t.df);
    return t;
  }

  // REML's slope reads df to digits that the trace of the normal equations
  // holds only while they are well conditioned (pivot ratio up to
  // slope_pivot_limit, a rounding of about 1e4 eps); beyond, the trial is
  // taken on the stable route.
  scan_trial accurate_at(double e) const override {
    const double lam = lambda(e);
    if (c_.kind == criterion::gcv) return gcv_accurate_at(e);
    if (!needs_log_determinant(c_.kind) || !(std::isfinite(lam) && lam > 0.0))
      return at(e);
    const fast_trial ft = fast_.at(lam);
    if (ft.status == 0 && ft.pivot_ratio <= slope_pivot_limit) return at(e);
    const stable_system& st = stable_system_of(s_);
    const stable_solution sol = stable_solve(st, lam);
    if (!sol.ok) return at(e);
    double magnitude = 0.0;
    scan_trial t;
    t.s = e;
    t.df = stable_trace(s_.d(), st, sol.factor, &magnitude);
    if (!(1e-15 * magnitude <= trace_tolerance * std::max(1.0, t.df)))
      return at(e);
    const reml_parts reml = stable_reml_parts(st, sol);
    t.crit = reml_value(c_, s_.d().ncoef, lam, reml);
    t.slope = reml_slope(c_, t.df, reml);
    t.valid = std::isfinite(t.crit) && std::isfinite(t.df);
    return t;
  }

  scan_trial slope_at(double e) const override {
    return slope_trial(*this, c_, e);
  }

 private:
  // GCV's trial with the rss and roughness its slope differences: on the
  // normal equations while their trace is accurate to about 1e4 eps (pivot
  // ratio up to slope_pivot_limit), else on the rows' stable route where its
  // trace is accurate enough (trace_accurate_for_slope). Elsewhere the
  // scan's trial, which carries neither.
  scan_trial gcv_accurate_at(double e) const {
    const double lam = lambda(e);
    if (!(std::isfinite(lam) && lam > 0.0)) return at(e);
    const double n = static_cast<double>(s_.d().ngroups);
    scan_trial t;
    t.s = e;
    // The stencil's trials lie close to one that was refused: where the
    // bound on its pivot ratio refuses them too, they skip the factor.
    fast_trial ft;
    ft.status = 1;
    if (!refused_by_bound(lam)) {
      ft = fast_.at(lam);
      if (ft.status == 0 && !(ft.pivot_ratio <= slope_pivot_limit)) {
        refused_lambda_ = lam;
        refused_ratio_ = ft.pivot_ratio;
      }
    }
    if (ft.status == 0 && ft.pivot_ratio <= slope_pivot_limit) {
      t.df = ft.trace;
      t.rss = ft.rss;
      t.roughness = fast_.roughness();
      // Rounding grows with the condition number, of which the pivot ratio
      // is a lower bound.
      t.trace_rounding = std::numeric_limits<double>::epsilon() *
                         ft.pivot_ratio * std::max(1.0, ft.trace);
    } else {
      const stable_system& st = stable_system_of(s_);
      const stable_solution sol = stable_solve(st, lam);
      if (!sol.ok) return at(e);
      double magnitude = 0.0;
      t.df = stable_trace(s_.d(), st, sol.factor, &magnitude);
      if (!set_slope_parts(t, n, st, sol.factor, sol.rss, magnitude))
        return at(e);
    }
    if (!(t.df >= 2.0 - end_df_margin && t.df <= top_ + end_df_margin))
      return at(e);
    if (refused_trial(c_, n, s_.d().ncoef, t)) return t;
    criterion_sums sums;
    sums.rss = t.rss;
    sums.tr = t.df;
    t.crit = criterion_value(c_, sums, n);
    t.valid = std::isfinite(t.crit) && std::isfinite(t.df);
    return t;
  }

  // Whether A = B'WB + lambda Omega has a pivot ratio above
  // slope_pivot_limit by that of the last lambda refused for it. Each pivot
  // (a Schur complement of the pencil) and each diagonal entry is
  // nondecreasing and concave in lambda, and >= 0 at 0, so between lambda
  // and mu both change by at most the factor mu / lambda; the ratio then
  // falls by at most that factor. The margin covers the pivots' rounding.
  bool refused_by_bound(double lam) const {
    if (!(refused_lambda_ > 0.0)) return false;
    const double change =
        std::max(lam / refused_lambda_, refused_lambda_ / lam);
    return refused_ratio_ / change > 1.01 * slope_pivot_limit;
  }

  // The trial of a fit over the groups: df the sum of its leverages, its
  // criterion.
  scan_trial with_leverages(scan_trial t, const group_fit& f) const {
    t.df = 0.0;
    for (double h : f.leverage) t.df = t.df + h;
    t.crit = f.criterion;
    if (refused_trial(c_, double(s_.d().ngroups), s_.d().ncoef, t)) return t;
    t.valid = std::isfinite(t.crit) && std::isfinite(t.df);
    return t;
  }
  // The stable route's start: the rows' reduction where it is already made,
  // else that from B'WB where accurate, else the rows' (made on first use).
  const stable_system& scan_system() const {
    if (!scan_system_) {
      if (!s_.stable_cache) scan_system_ = reduce_from_gram(s_);
      if (!scan_system_)
        scan_system_ = std::shared_ptr<const stable_system>(
            std::shared_ptr<const stable_system>(), &stable_system_of(s_));
    }
    return *scan_system_;
  }

  const fit_system& s_;
  criterion_settings c_;
  double top_;
  mutable fast_criterion fast_;
  mutable std::shared_ptr<const stable_system> scan_system_;
  // The last lambda whose pivot ratio refused GCV's slope trial on the
  // normal equations, and that ratio.
  mutable double refused_lambda_ = 0.0, refused_ratio_ = 0.0;
};

// Brent's minimum and, where it has them, the valid trials nearest to it on
// either side (else invalid trials).
struct refined_minimum {
  scan_trial best, left, right;
};

// Brent's minimisation on [a, b] from the scan point `best` inside it, to
// refine_tol. A trial that fails counts as +inf.
refined_minimum refine(const exponent_criterion& f, double a, double b,
                       scan_trial best) {
  const double inf = std::numeric_limits<double>::infinity();
  auto value = [&](const scan_trial& t) { return t.valid ? t.crit : inf; };
  std::vector<scan_trial> trials;
  brent_settings settings;
  settings.lo = a;
  settings.hi = b;
  settings.tol = refine_tol;
  settings.rel_prec = std::sqrt(std::numeric_limits<double>::epsilon());
  settings.max_iterations = 100;
  const brent_start start{best.s, value(best)};
  const exponent_search_result found = minimise_brent(
      [&](double e) {
        trials.push_back(f.at(e));
        return value(trials.back());
      },
      settings, &start);
  // The best point is the start or a trial that improved on it, which was
  // then valid (a failed trial never beats the finite start).
  for (const scan_trial& t : trials)
    if (t.s == found.best && t.valid) best = t;
  refined_minimum out{best, scan_trial(), scan_trial()};
  for (const scan_trial& t : trials) {
    if (!t.valid) continue;
    scan_trial& side = t.s < best.s ? out.left : out.right;
    if (t.s != best.s &&
        (!side.valid || std::fabs(t.s - best.s) < std::fabs(side.s - best.s)))
      side = t;
  }
  return out;
}

// Between scan points whose df differ by more than this many degrees of
// freedom (or this fraction of the reachable df) the criterion can hide a
// minimum the scan steps over (every abscissa a knot, log-spaced or
// near-tied abscissae): midpoints are added there, the largest jump first,
// up to the budget (a few trials where each costs a pass over many groups).
constexpr double df_jump = 1.0;
constexpr double df_jump_fraction = 0.02;
constexpr int df_jump_budget = 12;
constexpr int df_jump_budget_large = 4;
constexpr int df_jump_large_groups = 20000;

// Adds scan points where df changes fast: the step follows the change of
// df, not only of the exponent.
void refine_where_df_jumps(const exponent_criterion& f,
                           std::vector<scan_trial>& grid) {
  const double limit = std::max(df_jump, df_jump_fraction * f.top_df());
  const int budget = f.groups() <= df_jump_large_groups ? df_jump_budget
                                                        : df_jump_budget_large;
  for (int added = 0; added < budget; ++added) {
    std::size_t widest = grid.size();
    double jump = limit;
    for (std::size_t k = 0; k + 1 < grid.size(); ++k) {
      const scan_trial& a = grid[k];
      const scan_trial& b = grid[k + 1];
      if (!(a.valid && b.valid && b.s - a.s > 1e-3)) continue;
      if (std::fabs(a.df - b.df) > jump) {
        jump = std::fabs(a.df - b.df);
        widest = k;
      }
    }
    if (widest == grid.size()) return;
    const scan_trial mid = f.at(0.5 * (grid[widest].s + grid[widest + 1].s));
    grid.insert(grid.begin() + std::ptrdiff_t(widest) + 1, mid);
  }
}

// A bracket [lo, hi] of the root of a falling function, f(lo) > 0 >= f(hi),
// narrowed by regula falsi with the Illinois modification: the end that
// stays twice in a row has its value halved.
struct falling_bracket {
  double lo, hi, f_lo, f_hi;
  int side = 0;
  // The next point: the secant's root, or the midpoint where that falls
  // outside.
  double next() const {
    const double e = hi - f_hi * (hi - lo) / (f_hi - f_lo);
    return e > lo && e < hi ? e : 0.5 * (lo + hi);
  }
  void take(double e, double fe) {
    if (fe > 0.0) {
      lo = e;
      f_lo = fe;
      if (side == -1) f_hi = f_hi * 0.5;
      side = -1;
    } else {
      hi = e;
      f_hi = fe;
      if (side == 1) f_lo = f_lo * 0.5;
      side = 1;
    }
  }
};

// Where the trials carry the criterion's slope (REML), the minimum is the
// root of the slope. Brent's minimiser resolves the exponent only as far as
// the rounding of the criterion's values lets them differ (for REML,
// rounding of m eps against a curvature of order 1: about 1e-6 relative in
// lambda, and another summation order lands elsewhere within that); the
// slope's terms are of the size of df, and its root is resolved to near
// their rounding. Regula falsi on the scan points either side of the
// refined minimum (their slopes of opposite signs); the root replaces the
// refined point when its criterion is within rounding of it.
constexpr double slope_root_tol = 1e-13;       // in the exponent
constexpr double slope_root_allowance = 1e-9;  // relative, in the criterion
// Where a trial's slope is within its rounding and the secant through it
// and the trial before puts the root within ten times the tolerance, the
// steps left would only follow the rounding.
bool settled(const scan_trial& before, const scan_trial& t) {
  const double step = t.slope * (t.s - before.s) / (t.slope - before.slope);
  return std::fabs(t.slope) <= t.slope_rounding &&
         std::fabs(step) <= 10.0 * slope_root_tol;
}

// Newton's step for the slope's root from the refined minimum: the slope's
// derivative in the exponent from the curvature of the parabola through
// Brent's trials nearest the minimum. Their criterion values differ by some
// 1e-10 of the criterion where they lie Brent's tolerance apart against a
// rounding of about 1e-15, so the curvature holds some four digits and the
// step lands within about 1e-4 of the minimum's distance from the root.
// NaN where the trials do not give a positive curvature.
double newton_exponent(const exponent_criterion& f, const refined_minimum& m,
                       const scan_trial& best) {
  const scan_trial &a = m.left, &c = m.best, &b = m.right;
  if (!(a.valid && b.valid && c.crit > 0.0)) return std::nan("");
  // d^2 crit / ds^2, and with d log crit / ds = slope dL/ds at the
  // minimum, d slope / ds = ((crit'' / crit) - (slope dL/ds)^2) / (dL/ds).
  const double second =
      2.0 *
      ((b.crit - c.crit) / (b.s - c.s) - (c.crit - a.crit) / (c.s - a.s)) /
      (b.s - a.s);
  const double dl_ds = std::log(f.lambda(c.s + 1.0) / f.lambda(c.s));
  const double g = best.slope * dl_ds;
  const double d_slope = (second / c.crit - g * g) / dl_ds;
  if (!(d_slope > 0.0 && std::isfinite(d_slope))) return std::nan("");
  return best.s - best.slope / d_slope;
}

scan_trial end_at_slope_root(const exponent_criterion& f,
                             const scan_trial& left_point,
                             const scan_trial& right_point,
                             const refined_minimum& refined) {
  const scan_trial& best_point = refined.best;
  // Trials whose slope is not formed with their value (GCV's) take it here.
  const bool on_demand = std::isnan(best_point.slope);
  auto with_slope = [&](const scan_trial& t) {
    return t.valid && std::isnan(t.slope) ? f.slope_at(t.s) : t;
  };
  scan_trial best = with_slope(best_point);
  if (!(best.valid && std::isfinite(best.slope) && best.slope != 0.0))
    return best_point;
  const double allowed =
      best_point.crit +
      slope_root_allowance * std::max(1.0, std::fabs(best_point.crit));
  auto result = [&](const scan_trial& root) {
    return root.crit <= allowed ? root : best_point;
  };
  // Where slopes are formed on demand, each costs several trials: first
  // Newton's step from the minimum, which ends the search where it settles
  // the root, else is the bracket's other end where it crossed the root,
  // or its near end where it fell short (the other end then sought from it,
  // a step of up to twice Newton's beyond).
  scan_trial newton;
  double first_step = 2.0 * refine_tol;
  if (on_demand) {
    const double e = newton_exponent(f, refined, best);
    if (std::isfinite(e) && e != best.s && std::fabs(e - best.s) < inner_step) {
      newton = f.slope_at(e);
      const bool short_of_root =
          (newton.slope > 0.0) == (best.slope > 0.0) &&
          std::fabs(newton.slope) < std::fabs(best.slope);
      if (!(newton.valid && std::isfinite(newton.slope))) {
        newton = scan_trial();
      } else if (settled(best, newton) &&
                 std::fabs(newton.slope) <= std::fabs(best.slope)) {
        return result(newton);
      } else if (short_of_root) {
        first_step = std::min(first_step, 2.0 * std::fabs(e - best.s));
        best = newton;
      }
    }
  }
  // The other end of the bracket: where slopes are formed on demand, Newton's
  // point where it lies across the root, else points stepping from best
  // towards the scan's neighbour (the root lies within a few of Brent's
  // tolerances of best: a near end needs fewer steps, and a far one may lie
  // where the slope cannot be formed, or the neighbour be no valid trial),
  // then the neighbour itself.
  auto other_end = [&](const scan_trial& neighbour, double dir) {
    if (on_demand) {
      if (newton.valid && (newton.s - best.s) * dir > 0.0 &&
          (newton.slope > 0.0) != (best.slope > 0.0))
        return newton;
      const double reach =
          neighbour.valid ? std::fabs(neighbour.s - best.s) : inner_step;
      for (double d = first_step; d < reach; d = 8.0 * d) {
        const scan_trial t = f.slope_at(best.s + dir * d);
        if (!(t.valid && std::isfinite(t.slope))) break;
        if ((t.slope > 0.0) != (best.slope > 0.0)) return t;
      }
    }
    return with_slope(neighbour);
  };
  const scan_trial left =
      best.slope < 0.0 ? scan_trial() : other_end(left_point, -1.0);
  const scan_trial right =
      best.slope < 0.0 ? other_end(right_point, 1.0) : scan_trial();
  const scan_trial& lo = best.slope < 0.0 ? best : left;
  const scan_trial& hi = best.slope < 0.0 ? right : best;
  if (!(lo.valid && hi.valid && lo.s < hi.s && lo.slope < 0.0 &&
        hi.slope > 0.0))
    return best_point;
  // -slope falls through the root.
  falling_bracket br{lo.s, hi.s, -lo.slope, -hi.slope};
  scan_trial root = best;
  scan_trial last = best;
  // The slopes at the bracket's ends (br holds them halved at times).
  double lo_slope = lo.slope, hi_slope = hi.slope;
  for (int iter = 0; iter < 100 && br.hi - br.lo > slope_root_tol; ++iter) {
    const double e = br.next();
    if (!(e > br.lo && e < br.hi)) break;  // adjacent exponents
    const scan_trial t = f.slope_at(e);
    if (!(t.valid && std::isfinite(t.slope))) return best_point;
    if (std::fabs(t.slope) <= std::fabs(root.slope)) root = t;
    if (t.slope == 0.0) break;
    if (settled(last, t)) break;
    // Where slopes are formed on demand, the slope rises through the
    // bracket: one outside its ends' slopes is their rounding, larger than
    // their difference, and the steps left would only follow it.
    if (on_demand && !(t.slope >= lo_slope && t.slope <= hi_slope)) break;
    (t.slope < 0.0 ? lo_slope : hi_slope) = t.slope;
    last = t;
    br.take(e, -t.slope);
  }
  return result(root);
}

}  // namespace

bool refused_trial(const criterion_settings& c, double n, int ncoef,
                   scan_trial& t) {
  return with_criterion(c, [&](auto kind) {
    using K = decltype(kind);
    if (!K::defined_at(c.params(), n, t.df)) return true;
    if (K::vanishes_at_interpolation && ncoef >= n && t.df > n - 1.0)
      t.interpolating = true;
    return t.interpolating;
  });
}

std::vector<double> minimise_criterion(const exponent_criterion& f) {
  std::vector<scan_trial> grid;
  for (int k = 0; k <= 15; ++k) grid.push_back(f.at(inner_step * k));
  // Extend the scan until it reaches the straight line (df near 2) above and
  // interpolation or the least-squares spline below, so that the range holds
  // the minimum whatever the knots.
  // Beyond [0, 1.5] the steps grow (0.1, 0.1, 0.2, 0.4, ...): far out the
  // criterion changes slowly and its limits are approached geometrically.
  for (double step = outer_step, k = 0;
       grid.back().valid && grid.back().df > 2.0 + line_df_margin &&
       grid.back().s < 1.5 + outer_reach;
       step = ++k < 2 ? step : 2.0 * step)
    grid.push_back(f.at(grid.back().s + step));
  for (double step = outer_step, k = 0;
       grid.front().valid && grid.front().df < f.top_df() - end_df_margin &&
       grid.front().s > -outer_reach;
       step = ++k < 2 ? step : 2.0 * step)
    grid.insert(grid.begin(), f.at(grid.front().s - step));

  refine_where_df_jumps(f, grid);

  // The local minima of the scan, best first. A minimum next to the points
  // refused as interpolation is the criterion still falling towards that
  // limit: taken only when there is no other.
  std::vector<std::size_t> minima, edge;
  const double inf = std::numeric_limits<double>::infinity();
  auto value = [&](std::size_t k) {
    return grid[k].valid ? grid[k].crit : inf;
  };
  for (std::size_t k = 0; k < grid.size(); ++k) {
    if (!grid[k].valid) continue;
    const double left = k > 0 ? value(k - 1) : inf;
    const double right = k + 1 < grid.size() ? value(k + 1) : inf;
    if (!(grid[k].crit <= left && grid[k].crit <= right)) continue;
    (k > 0 && grid[k - 1].interpolating ? edge : minima).push_back(k);
  }
  if (minima.empty()) minima = edge;
  if (minima.empty())
    throw error(
        "the selection criterion could not be evaluated at any lambda (the "
        "fit is singular or the criterion not finite over the whole range)");
  std::sort(minima.begin(), minima.end(), [&](std::size_t a, std::size_t b) {
    return grid[a].crit < grid[b].crit;
  });
  if (minima.size() > std::size_t(refined_minima))
    minima.resize(refined_minima);

  std::vector<scan_trial> refined;
  for (std::size_t k : minima) {
    const double a = k > 0 ? grid[k - 1].s : grid[k].s;
    const double b = k + 1 < grid.size() ? grid[k + 1].s : grid[k].s;
    if (!(a < b)) {
      refined.push_back(grid[k]);
      continue;
    }
    const scan_trial none;
    refined.push_back(end_at_slope_root(
        f, k > 0 ? grid[k - 1] : none, k + 1 < grid.size() ? grid[k + 1] : none,
        refine(f, a, b, grid[k])));
  }
  auto by_criterion = [](const scan_trial& a, const scan_trial& b) {
    return a.valid && (!b.valid || a.crit < b.crit);
  };
  std::stable_sort(refined.begin(), refined.end(), by_criterion);
  std::vector<scan_trial> rest;
  for (const scan_trial& t : grid)
    if (t.valid) rest.push_back(t);
  std::stable_sort(rest.begin(), rest.end(), by_criterion);
  std::vector<double> order;
  for (const scan_trial& t : refined)
    if (t.valid) order.push_back(t.s);
  for (const scan_trial& t : rest) order.push_back(t.s);
  return order;
}

double solve_df(const exponent_criterion& f, double target) {
  auto excess = [&](double e) {
    const scan_trial t = f.at(e);
    return t.df - target;  // NaN when the trial failed
  };
  double lo = 0.75, hi = 0.75;
  double f_lo = excess(lo), f_hi = f_lo;
  const double step = 0.5;
  if (f_lo > 0.0) {
    while (f_hi > 0.0 && hi < 1.5 + outer_reach) {
      lo = hi;
      f_lo = f_hi;
      hi = hi + step;
      f_hi = excess(hi);
    }
  } else {
    while (f_lo <= 0.0 && lo > -outer_reach) {
      hi = lo;
      f_hi = f_lo;
      lo = lo - step;
      f_lo = excess(lo);
    }
  }
  if (!(f_lo > 0.0 && f_hi <= 0.0))
    throw error("df = " + number(target) +
                " could not be bracketed: the degrees of freedom could not be "
                "computed accurately far enough towards the target");
  falling_bracket br{lo, hi, f_lo, f_hi};
  for (int iter = 0; iter < 200; ++iter) {
    if (std::fabs(br.f_hi) <= 1e-10 * target) return br.hi;
    if (br.hi - br.lo <= 1e-13) break;
    const double e = br.next();
    const double fe = excess(e);
    if (!std::isfinite(fe)) {
      // Shrink towards the side that evaluated.
      br.hi = 0.5 * (br.lo + br.hi);
      br.f_hi = excess(br.hi);
      continue;
    }
    br.take(e, fe);
  }
  return std::fabs(br.f_lo) < std::fabs(br.f_hi) ? br.lo : br.hi;
}

namespace {

// The sum of the leverages of a fit, as the result reports df.
double df_of(const group_fit& r) {
  double df = 0.0;
  for (double h : r.leverage) df = df + h;
  return df;
}

// The accurate fit whose df meets the target to df_target_tol relative,
// from the exponent the scan's root gave. The scan's df comes from the
// trace of the smoother in O(ncoef) (or the stable route's), which can
// differ from the sum of the leverages of the accurate fit by more than
// the tolerance near interpolation; so the root is bracketed again and
// refined on the accurate fits themselves (df falls monotonically as the
// exponent grows), a few fits more. Where df cannot be resolved further (the
// bracket shrinks to adjacent exponents) the closest fit is returned.
group_fit meet_df(const fit_system& s, const criterion_settings& c,
                  const scan_criterion& f, double e0) {
  const double target = c.df_offset;
  auto at = [&](double e) { return fit_accurately(s, c, f.lambda(e)); };
  group_fit best = at(e0);
  double f_best = df_of(best) - target;
  auto met = [&](double excess) {
    return std::fabs(excess) <= df_target_tol * target;
  };
  if (met(f_best)) return best;
  // Bracket: df(lo) > target >= df(hi), stepping away from e0.
  double lo = e0, hi = e0, f_lo = f_best, f_hi = f_best;
  double step = 1e-6;
  for (int k = 0; k < 60 && !(f_lo > 0.0 && f_hi <= 0.0); ++k, step *= 2.0) {
    if (f_hi > 0.0) {
      lo = hi;
      f_lo = f_hi;
      hi = e0 + step;
      f_hi = df_of(at(hi)) - target;
    } else {
      hi = lo;
      f_hi = f_lo;
      lo = e0 - step;
      f_lo = df_of(at(lo)) - target;
    }
  }
  if (!(f_lo > 0.0 && f_hi <= 0.0)) return best;
  falling_bracket br{lo, hi, f_lo, f_hi};
  for (int iter = 0; iter < 100; ++iter) {
    const double e = br.next();
    if (!(e > br.lo && e < br.hi)) break;  // adjacent exponents
    group_fit r = at(e);
    const double fe = df_of(r) - target;
    if (std::fabs(fe) < std::fabs(f_best)) {
      best = std::move(r);
      f_best = fe;
    }
    if (met(fe)) break;
    br.take(e, fe);
  }
  return best;
}

// Up to this many groups the core's search costs at most about as much as
// the scan, and is tried as a rival of it.
constexpr int exact_rival_groups = 20000;

// The fit of the default search, or that of the fast or the core's search
// where one of those found a smaller criterion: a scan, however dense, can
// step over a narrow minimum that their golden-section searches land in.
// Each rival's lambda gets an accurate fit, so the criteria compared are
// those of fits the search may return.
group_fit best_of_simpler_searches(const fit_system& s,
                                   const criterion_settings& c,
                                   group_fit best) {
  // The fast search ends with the accurate fit at its lambda, which is
  // taken as it is; the core's search's fit is made accurate here.
  // GCV's search ends at the root of its slope, which its value, rounded
  // to about 1e-15 relative, does not resolve: a rival near the same
  // minimum can come out lower by that rounding alone. It is taken only
  // where it is lower by more (another minimum).
  const double margin = c.kind == criterion::gcv
                            ? slope_root_allowance * std::fabs(best.criterion)
                            : 0.0;
  auto take = [&](group_fit r) {
    if (r.criterion < best.criterion - margin) best = std::move(r);
  };
  // The fast search's trials are its own for a criterion of the rss and the
  // trace (for one that needs every leverage it is the core's search, the
  // next rival).
  if (!needs_leverages(c.kind)) {
    try {
      group_fit r = search_lambda_fast(s, c);
      if (std::isfinite(r.lambda) && r.lambda != best.lambda)
        take(std::move(r));
    } catch (const error&) {
      // A search that fails, or no accurate fit at its lambda: no rival.
    }
  }
  if (s.d().ngroups <= exact_rival_groups) {
    try {
      const double lam = search_lambda(s, c).lambda;
      if (std::isfinite(lam) && lam != best.lambda)
        take(fit_accurately(s, c, lam));
    } catch (const error&) {
      // As above.
    }
  }
  return best;
}

}  // namespace

group_fit search_lambda_global(const fit_system& s,
                               const criterion_settings& c) {
  const scan_criterion f(s, c);
  if (criterion_matches_target(c.kind)) {
    const double e = solve_df(f, c.df_offset);
    const double lam = f.lambda(e);
    if (!std::isfinite(lam))
      throw error("the search for lambda failed (lambda " + number(lam) + ")");
    group_fit r = meet_df(s, c, f, e);
    const double df = df_of(r);
    if (!(std::fabs(df - c.df_offset) <= 1e-3 * c.df_offset))
      throw error("df = " + number(c.df_offset) +
                  " could not be met accurately (the closest fit has df " +
                  number(df) + ")");
    return r;
  }
  const std::vector<double> candidates = minimise_criterion(f);
  constexpr std::size_t attempts = 40;
  std::string first_problem;
  for (std::size_t k = 0; k < candidates.size() && k < attempts; ++k) {
    const double lam = f.lambda(candidates[k]);
    if (!std::isfinite(lam)) continue;
    try {
      group_fit r = fit_accurately(s, c, lam);
      if (!std::isfinite(r.criterion))
        throw error("the " + std::string(criterion_label(c.kind)) +
                    " criterion is not finite at the lambda found (" +
                    number(r.criterion) +
                    "): the weighted residuals overflow; scale the weights "
                    "or responses down");
      return best_of_simpler_searches(s, c, std::move(r));
    } catch (const error& e) {
      if (first_problem.empty()) first_problem = e.what();
    }
  }
  throw error(
      "no lambda near the minimum of the criterion gives an accurate "
      "fit; at the minimum: " +
      first_problem);
}

}  // namespace kavor::detail
