// The scan of a criterion over the smoothing exponent and the refinement of
// its best local minima, for any criterion F with
//   trial at(double e) const;  double top_df() const;  int groups() const;
// (the default search's, and the shared lambda of many responses').
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "api/prepare/validate.hpp"
#include "fit/exponent_search.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail::scan {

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
constexpr int refined_minima = 3;

struct trial {
  double s = 0.0, crit = 0.0, df = 0.0;
  bool valid = false;
  bool interpolating = false;  // refused as the GCV limit at interpolation
};

// Brent's minimisation on [a, b] from the scan point `best` inside it, to
// refine_tol. A trial that fails counts as +inf.
template <class F>
trial refine(const F& f, double a, double b, trial best) {
  const double inf = std::numeric_limits<double>::infinity();
  auto value = [&](const trial& t) { return t.valid ? t.crit : inf; };
  std::vector<trial> trials;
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
  for (const trial& t : trials)
    if (t.s == found.best && t.valid) best = t;
  return best;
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
template <class F>
void refine_where_df_jumps(const F& f, std::vector<trial>& grid) {
  const double limit = std::max(df_jump, df_jump_fraction * f.top_df());
  const int budget = f.groups() <= df_jump_large_groups ? df_jump_budget
                                                        : df_jump_budget_large;
  for (int added = 0; added < budget; ++added) {
    std::size_t widest = grid.size();
    double jump = limit;
    for (std::size_t k = 0; k + 1 < grid.size(); ++k) {
      const trial& a = grid[k];
      const trial& b = grid[k + 1];
      if (!(a.valid && b.valid && b.s - a.s > 1e-3)) continue;
      if (std::fabs(a.df - b.df) > jump) {
        jump = std::fabs(a.df - b.df);
        widest = k;
      }
    }
    if (widest == grid.size()) return;
    const trial mid = f.at(0.5 * (grid[widest].s + grid[widest + 1].s));
    grid.insert(grid.begin() + std::ptrdiff_t(widest) + 1, mid);
  }
}

// The exponents to fit, best first: the refined local minima of the scan,
// then the other points of the scan by their criterion. The first whose fit
// is accurate is the result; the others stand by for a minimum at which the
// fit cannot be computed accurately (a lambda so small that the leverages
// are lost to rounding).
template <class F>
std::vector<double> minimise_criterion(const F& f) {
  std::vector<trial> grid;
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

  std::vector<trial> refined;
  for (std::size_t k : minima) {
    const double a = k > 0 ? grid[k - 1].s : grid[k].s;
    const double b = k + 1 < grid.size() ? grid[k + 1].s : grid[k].s;
    refined.push_back(a < b ? refine(f, a, b, grid[k]) : grid[k]);
  }
  auto by_criterion = [](const trial& a, const trial& b) {
    return a.valid && (!b.valid || a.crit < b.crit);
  };
  std::stable_sort(refined.begin(), refined.end(), by_criterion);
  std::vector<trial> rest;
  for (const trial& t : grid)
    if (t.valid) rest.push_back(t);
  std::stable_sort(rest.begin(), rest.end(), by_criterion);
  std::vector<double> order;
  for (const trial& t : refined)
    if (t.valid) order.push_back(t.s);
  for (const trial& t : rest) order.push_back(t.s);
  return order;
}

}  // namespace kavor::detail::scan
