// The selection criteria of the C++ API: each kavor::criterion is one entry
// of the table in criterion.cpp, made from its definition in
// fit/criteria.hpp (code, name, label, needs, terms and formula).
#pragma once

#include "fit/criteria.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// How the criterion is computed: which one, and the two df settings (for
// the df match df_offset holds the target).
struct criterion_settings {
  kavor::criterion kind = kavor::criterion::gcv;
  double df_offset = 0.0;
  double df_penalty = 1.0;
  // For REML, from the observations (set_reml_data in reml.hpp): how many
  // have positive weight, the within-group sum of squares of their scaled
  // responses, and their sum of w y^2.
  double observations = 0.0;
  double within_ss = 0.0;
  double sum_wyy = 0.0;
  criterion_params params() const { return {df_penalty, df_offset}; }
};
criterion_settings settings_for(const fit_options& options);

// crit_kind of sslvrg_ and qsbart for the criterion.
int core_code(kavor::criterion kind);
// Whether the criterion needs every leverage (CV) or follows from the
// residual sum of squares and the trace of the smoother alone.
bool needs_leverages(kavor::criterion kind);
// Whether its value is formed from the fit's factor and coefficients beyond
// the sums over the groups (REML: log det, c'Omega c; reml.hpp).
bool needs_log_determinant(kavor::criterion kind);

// Calls f with the definition of the criterion (gcv_criterion, ...,
// reml_criterion).
template <class F>
decltype(auto) with_criterion(const criterion_settings& c, F&& f) {
  if (c.kind == kavor::criterion::reml) return f(reml_criterion{});
  return with_criterion(core_code(c.kind), static_cast<F&&>(f));
}

// The criterion over n groups from its sums (each criterion reads its own).
double criterion_value(const criterion_settings& c, const criterion_sums& sums,
                       double n);

// A criterion value of a fit on the scaled responses, on the caller's scale:
// times 4^y_exponent for a criterion quadratic in y (GCV, CV), plus
// (m - 2) log 4^y_exponent for REML, as it is otherwise (the df match).
double criterion_on_data_scale(const criterion_settings& c, int y_exponent,
                               double value);

}  // namespace kavor::detail
