// Brent's minimisation without derivatives (golden-section steps combined
// with successive parabolic interpolation) of a function of one variable on
// a bracket: the core's search of the smoothing exponent s over [0, 1.5]
// (tolerance 0.001 on s) and the API's refinement of a scanned minimum both
// take their steps here.
#pragma once

#include <climits>
#include <cmath>

#include "kernels/sign_power.hpp"

namespace kavor::detail {

struct exponent_search_result {
  double best;       // the exponent with the lowest criterion found
  double best_crit;  // its criterion
};

// Where a minimisation looks and when it stops.
struct brent_settings {
  double lo = 0.0, hi = 0.0;  // the bracket
  double tol = 0.0;           // absolute tolerance on the argument
  double rel_prec = 0.0;      // relative tolerance on it
  int max_iterations = INT_MAX;
  // When the last trial was worse than the best point, evaluate the best
  // point once more, so that what the last evaluation left belongs to the
  // result.
  bool revisit_best = false;
};

// A point of the bracket whose value is known already, to start from.
struct brent_start {
  double at, value;
};

// The square root of the relative machine precision as the core forms it:
// halve until 1 + r == 1.
inline double halving_rel_prec() {
  double r = 1.0;
  do {
    r = r / 2.0;
  } while (1.0 + r > 1.0);
  return std::sqrt(r);
}

// `evaluate(s)` returns the value at s. Without `start` the search makes one
// evaluation before its loop (at the golden-section point of the bracket),
// then one per iteration.
// Every comparison fails on a NaN, as the ordering of the tests below relies
// on: a NaN value never beats the best point by being compared "greater".
template <class Evaluate>
exponent_search_result minimise_brent(Evaluate&& evaluate,
                                      const brent_settings& settings,
                                      const brent_start* start = nullptr) {
  const double search_tol = settings.tol;
  double lo = settings.lo;
  double hi = settings.hi;
  const double golden = (3.0 - std::sqrt(5.0)) * 0.5;
  const double rel_prec = settings.rel_prec;

  double third = start ? start->at : lo + golden * (hi - lo);
  double second = third;
  double best = third;
  double prev_step = 0.0;
  double step = 0.0;
  double older_step = 0.0;
  double trial = best;
  double best_crit = start ? start->value : evaluate(best);
  double third_crit = best_crit;
  double second_crit = best_crit;
  bool last_was_best = true;

  for (int iteration = 0; iteration < settings.max_iterations; ++iteration) {
    const double mid = (lo + hi) * 0.5;
    const double step_tol = rel_prec * std::fabs(best) + search_tol / 3.0;
    const double stop_tol = step_tol * 2.0;
    if (!(std::fabs(best - mid) > stop_tol - (hi - lo) * 0.5)) break;

    bool golden_step = true;
    if (!(std::fabs(prev_step) <= step_tol)) {
      // Parabola through (best, second, third).
      const double aux = (best - second) * (best_crit - third_crit);
      double den = (best - third) * (best_crit - second_crit);
      double num = (best - third) * den - (best - second) * aux;
      den = (den - aux) * 2.0;
      if (den > 0.0) num = -num;
      den = std::fabs(den);
      older_step = prev_step;
      prev_step = step;
      // Take the parabolic step only when it is shorter than half the step
      // before last and lands inside the bracket. Written as the conditions
      // for acceptance, so that a step formed from a NaN (an infinite
      // criterion gives 0 * inf) is refused: taken, it would make every later
      // trial NaN and the bracket would never shrink.
      if (std::fabs(num) < std::fabs((den * 0.5) * older_step) &&
          num > den * (lo - best) && num < den * (hi - best)) {
        golden_step = false;
        step = num / den;
        trial = best + step;
        if (trial - lo < stop_tol) step = sign_of(step_tol, mid - best);
        if (hi - trial < stop_tol) step = sign_of(step_tol, mid - best);
      }
    }
    if (golden_step) {
      if (best >= mid) prev_step = lo - best;
      if (best < mid) prev_step = hi - best;
      step = golden * prev_step;
    }

    // A step shorter than step_tol is lengthened to it. (A NaN step passes
    // neither test and leaves the trial of the parabolic step.)
    if (std::fabs(step) >= step_tol) trial = best + step;
    if (std::fabs(step) < step_tol) trial = best + sign_of(step_tol, step);
    const double trial_crit = evaluate(trial);

    if (!(trial_crit > best_crit)) {
      if (trial >= best) lo = best;
      if (trial < best) hi = best;
      third = second;
      third_crit = second_crit;
      second = best;
      second_crit = best_crit;
      best = trial;
      best_crit = trial_crit;
      last_was_best = true;
    } else {
      if (trial < best) lo = trial;
      if (trial >= best) hi = trial;
      if (trial_crit <= second_crit || second == best) {
        third = second;
        third_crit = second_crit;
        second = trial;
        second_crit = trial_crit;
      } else if (trial_crit <= third_crit || third == best || third == second) {
        third = trial;
        third_crit = trial_crit;
      }
      last_was_best = false;
    }
  }
  if (settings.revisit_best && !last_was_best) evaluate(best);
  return {best, best_crit};
}

// The core's search: `evaluate(s)` fits at exponent s and returns the
// criterion of that fit; the best point is evaluated again at the end where
// the last trial was worse.
template <class Evaluate>
exponent_search_result search_exponent(Evaluate&& evaluate) {
  brent_settings settings;
  settings.lo = 0.0;
  settings.hi = 1.5;
  settings.tol = 0.001;
  settings.rel_prec = halving_rel_prec();
  settings.revisit_best = true;
  return minimise_brent(evaluate, settings);
}

}  // namespace kavor::detail
