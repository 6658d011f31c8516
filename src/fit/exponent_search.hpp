// Brent's minimisation without derivatives (golden-section steps combined
// with successive parabolic interpolation) of a criterion over the smoothing
// exponent s in [0, 1.5], tolerance 0.001 on s.
#pragma once

#include <cmath>

#include "kernels/sign_power.hpp"

namespace kavor::detail {

struct exponent_search_result {
  double best;       // the exponent with the lowest criterion found
  double best_crit;  // its criterion
};

// `evaluate(s)` fits at exponent s and returns the criterion of that fit. The
// search makes one evaluation before its loop and one per iteration; when the
// last trial was worse than the best point it evaluates the best point once
// more, so that what the last evaluation left always belongs to the result.
// Every comparison fails on a NaN, as the ordering of the tests below relies
// on: a NaN criterion never beats the best point by being compared "greater".
template <class Evaluate>
exponent_search_result search_exponent(Evaluate&& evaluate) {
  const double search_tol = 0.001;
  double lo = 0.0;
  double hi = 1.5;
  const double golden = (3.0 - std::sqrt(5.0)) * 0.5;
  // Square root of the relative machine precision: halve until 1 + r == 1.
  double r = 1.0;
  do {
    r = r / 2.0;
  } while (1.0 + r > 1.0);
  const double rel_prec = std::sqrt(r);

  double third = lo + golden * (hi - lo);
  double second = third;
  double best = third;
  double prev_step = 0.0;
  double step = 0.0;
  double older_step = 0.0;
  double trial = best;
  double best_crit = evaluate(best);
  double third_crit = best_crit;
  double second_crit = best_crit;
  bool last_was_best = true;

  for (;;) {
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
  if (!last_was_best) evaluate(best);
  return {best, best_crit};
}

}  // namespace kavor::detail
