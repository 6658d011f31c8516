// The selection criteria, each defined once: its code in the core routines,
// its name as an option value and its label, what it needs from a fit, the
// term each group adds to it and its final formula. The core's fit at one
// lambda, the C++ API's passes over the groups, its stable route and its
// searches all form a criterion through these, so that each performs the
// same operations in the same order.
//
// A criterion is a sum over the groups, in increasing group order, of terms
// in the group's weighted residual e = (y - fitted) w^1/2 and its leverage h
// (or 1 - h where that is known more accurately), then a formula of the sums
// and the number of groups n.
#pragma once

#include "kavor.h"

namespace kavor::detail {

// The two df settings of a criterion (for the df match df_offset holds the
// target).
struct criterion_params {
  double df_penalty = 1.0;
  double df_offset = 0.0;
};

// The sums a criterion accumulates over the groups, each from +0.
struct criterion_sums {
  double rss = 0.0;  // sum of e^2
  double tr = 0.0;   // the trace of the smoother, the sum of h
  double cv = 0.0;   // sum of (e / (1 - h))^2
};

// Generalised cross-validation:
//   (rss / n) / (1 - (df_offset + df_penalty tr) / n)^2.
struct gcv_criterion {
  static constexpr int code = KAVOR_CRIT_GCV;
  static constexpr const char* name = "gcv";
  static constexpr const char* label = "GCV";
  // Every leverage, or only their sum (the trace); a log-determinant of the
  // penalised system.
  static constexpr bool needs_every_leverage = false;
  static constexpr bool needs_log_determinant = false;
  // A target to meet rather than a minimum to find.
  static constexpr bool matches_target = false;
  // Whether its terms read the residuals (otherwise term() is not called),
  // and whether its sums hold both the rss and the trace of the fit.
  static constexpr bool uses_residuals = true;
  static constexpr bool sums_rss_and_trace = true;
  // Quadratic in the responses: scaling y by 2^k scales it by 4^k.
  static constexpr bool quadratic_in_y = true;
  // Falls towards 0 as the fit approaches interpolation, a limit that is
  // not a minimum to take.
  static constexpr bool vanishes_at_interpolation = true;

  static double term(double e, double /*one_minus_h*/) { return e * e; }
  static void add(criterion_sums& s, double term, double h) {
    s.rss = s.rss + term;
    s.tr = s.tr + h;
  }
  static double denominator_root(const criterion_params& p, double n,
                                 double tr) {
    return 1.0 - (p.df_offset + p.df_penalty * tr) / n;
  }
  static double value(const criterion_params& p, double n,
                      const criterion_sums& s) {
    const double q = denominator_root(p, n, s.tr);
    return (s.rss / n) / (q * q);
  }
  // Whether the formula is defined at this trace (its denominator positive).
  static bool defined_at(const criterion_params& p, double n, double tr) {
    return denominator_root(p, n, tr) > 0.0;
  }
};

// Ordinary (leave-one-out) cross-validation: sum (e / (1 - h))^2 / n.
struct cv_criterion {
  static constexpr int code = KAVOR_CRIT_CV;
  static constexpr const char* name = "cv";
  static constexpr const char* label = "CV";
  static constexpr bool needs_every_leverage = true;
  static constexpr bool needs_log_determinant = false;
  static constexpr bool matches_target = false;
  static constexpr bool uses_residuals = true;
  static constexpr bool sums_rss_and_trace = false;
  static constexpr bool quadratic_in_y = true;
  static constexpr bool vanishes_at_interpolation = false;

  static double term(double e, double one_minus_h) {
    const double r = e / one_minus_h;
    return r * r;
  }
  static void add(criterion_sums& s, double term, double /*h*/) {
    s.cv = s.cv + term;
  }
  static double value(const criterion_params&, double n,
                      const criterion_sums& s) {
    return s.cv / n;
  }
  static bool defined_at(const criterion_params&, double, double) {
    return true;
  }
};

// The match of df_offset degrees of freedom: (df_offset - tr)^2 + 3.
struct df_match_criterion {
  static constexpr int code = KAVOR_CRIT_DF_MATCH;
  static constexpr const char* name = "df";
  static constexpr const char* label = "df match";
  static constexpr bool needs_every_leverage = false;
  static constexpr bool needs_log_determinant = false;
  static constexpr bool matches_target = true;
  static constexpr bool uses_residuals = false;
  static constexpr bool sums_rss_and_trace = false;
  static constexpr bool quadratic_in_y = false;
  static constexpr bool vanishes_at_interpolation = false;

  static double term(double, double) { return 0.0; }
  static void add(criterion_sums& s, double /*term*/, double h) {
    s.tr = s.tr + h;
  }
  static double value(const criterion_params& p, double,
                      const criterion_sums& s) {
    return (p.df_offset - s.tr) * (p.df_offset - s.tr) + 3.0;
  }
  static bool defined_at(const criterion_params&, double, double) {
    return true;
  }
};

// Calls f with the criterion of the core's crit_kind `code` (not
// KAVOR_CRIT_NONE): every code beyond the listed ones is a df match, as the
// core routines document.
template <class F>
decltype(auto) with_criterion(int code, F&& f) {
  if (code == gcv_criterion::code) return f(gcv_criterion{});
  if (code == cv_criterion::code) return f(cv_criterion{});
  return f(df_match_criterion{});
}

// The term of one group and its addition to the sums: e the weighted
// residual (read only by criteria that use residuals), h the leverage and
// one_minus_h its complement.
template <class K>
inline void add_group(criterion_sums& s, double y, double fitted, double w,
                      double h, double one_minus_h) {
  double term = 0.0;
  if constexpr (K::uses_residuals)
    term = K::term((y - fitted) * w, one_minus_h);
  K::add(s, term, h);
}

// The same from the group's weighted leave-one-out residual r = e / (1 - h)
// where that is formed directly, from neither e nor 1 - h (near h = 1 both
// are rounding): the term of residual r at 1 - h = 1. For the criteria that
// need every leverage, whose terms read e only as e / (1 - h).
template <class K>
inline void add_group_leave_one_out(criterion_sums& s, double r, double h) {
  static_assert(K::needs_every_leverage,
                "a leave-one-out residual is the term of CV-like criteria");
  K::add(s, K::term(r, 1.0), h);
}

// The criterion of code from its sums over n groups.
inline double criterion_from_sums(int code, const criterion_params& p, double n,
                                  const criterion_sums& s) {
  return with_criterion(code, [&](auto k) { return k.value(p, n, s); });
}

}  // namespace kavor::detail
