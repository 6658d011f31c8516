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

#include <cmath>
#include <limits>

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

// The restricted likelihood (REML; the derivation is in
// src/api/search/reml.hpp): over the m observations of positive weight,
//   (m - 2) log sigma2 + log det(B'WB + lambda Omega) - (p - 2) log lambda,
//   sigma2 = (RSS + lambda c'Omega c) / (m - 2),
// RSS over the observations (the groups' weighted residual sum plus the
// within-group sum of squares about the group means), p the number of
// coefficients.
//
// It is more than a sum of per-group terms, and so the core routines have no
// code for it: its pass over the groups is GCV's (the rss of the groups and
// the trace, which the searches' checks read), and value() from those sums
// alone is NaN. Its final formula, value_of_parts() below, reads besides the
// groups' rss what the C++ API gives it: the penalty's quadratic form
// c'Omega c of the coefficients (with rss as the penalised sum), the
// log-determinant from the fit's triangular factor (2 sum log diag of the
// band Cholesky factor, or the stable route's factor), both at the lambda of
// the fit, and from the observations m and the within-group sum of squares,
// which no group's term carries.
struct reml_criterion {
  static constexpr int code = KAVOR_CRIT_GCV;  // the groups' pass only
  static constexpr const char* name = "reml";
  static constexpr const char* label = "REML";
  static constexpr bool needs_every_leverage = false;
  static constexpr bool needs_log_determinant = true;
  static constexpr bool matches_target = false;
  static constexpr bool uses_residuals = true;
  static constexpr bool sums_rss_and_trace = true;
  // log sigma2 moves by (m - 2) log 4^k when y is scaled by 2^k
  // (shift_on_data_scale).
  static constexpr bool quadratic_in_y = false;
  // It tends to a finite limit at interpolation.
  static constexpr bool vanishes_at_interpolation = false;

  static double term(double e, double one_minus_h) {
    return gcv_criterion::term(e, one_minus_h);
  }
  static void add(criterion_sums& s, double term, double h) {
    gcv_criterion::add(s, term, h);
  }
  static double value(const criterion_params&, double, const criterion_sums&) {
    return __builtin_nan("");
  }
  static bool defined_at(const criterion_params&, double, double) {
    return true;
  }

  // sigma2 over the m observations from the groups' penalised residual sum
  // (RSS over the groups + lambda c'Omega c) and the within-group sum.
  static double sigma2(double m, double within_ss, double penalised) {
    return (penalised + within_ss) / (m - 2.0);
  }
  // The criterion at lambda with p coefficients from the log-determinant and
  // the penalised sum of the fit; sum_wyy is the observations' sum of w y^2.
  // lambda 0 gives +inf: the prior is then flat in every direction.
  static double value_of_parts(double m, double within_ss, double sum_wyy,
                               int p, double lambda, double log_det,
                               double penalised) {
    if (!(lambda > 0.0)) return std::numeric_limits<double>::infinity();
    // Data on a straight line leave no residual at any lambda, only rounding
    // (eps^2 y'Wy times the size of the penalty rows). Below a floor far
    // above that rounding, a noise of 1e-10 of the responses, sigma2 is
    // taken as the floor: the criterion then falls towards the line, which
    // is the fit.
    const double floor = std::fmax(1e-20 * sum_wyy / (m - 2.0),
                                   std::numeric_limits<double>::min());
    const double s2 = std::fmax(sigma2(m, within_ss, penalised), floor);
    return ((m - 2.0) * std::log(s2) + log_det) -
           double(p - 2) * std::log(lambda);
  }
  // Its derivative in log lambda from the same parts, with df the trace of
  // the smoother and penalty = lambda c'Omega c (the part of penalised the
  // penalty holds): d log det A / d log lambda = lambda tr(A^-1 Omega) =
  // p - df, and d penalised / d lambda = c'Omega c (c minimises it), so
  //   (m - 2) penalty / (m - 2) sigma2 + 2 - df.
  // Its terms are of the size of df and carry no cancellation: its root
  // locates the minimum far more finely than the criterion's values do,
  // whose rounding grows with m. NaN where sigma2 is held at the floor.
  static double slope_of_parts(double m, double within_ss, double sum_wyy,
                               double df, double penalty, double penalised) {
    const double floor = std::fmax(1e-20 * sum_wyy / (m - 2.0),
                                   std::numeric_limits<double>::min());
    const double s2 = sigma2(m, within_ss, penalised);
    if (!(s2 > floor)) return __builtin_nan("");
    return penalty / s2 + (2.0 - df);
  }
  // The value on the responses' scale from the value on y scaled by
  // 2^-y_exponent.
  static double on_data_scale(double m, int y_exponent, double value) {
    return value + (m - 2.0) * (2.0 * y_exponent) * std::log(2.0);
  }
};

// Calls f with the criterion of the core's crit_kind `code` (not
// KAVOR_CRIT_NONE): every code beyond the listed ones is a df match, as the
// core routines document. REML has no code of the core routines; the C++
// API's with_criterion() (src/api/search/criterion.hpp) dispatches it.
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
