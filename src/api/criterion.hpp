// The selection criteria of a search, in one place: the table in
// criterion.cpp gives each its code in the core routines, its label, its
// name as an option value and how it is formed, and criterion_value() is the
// one formula. A new criterion is a row there and a case in the formula.
#pragma once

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
};
criterion_settings settings_for(const fit_options& options);

// crit_kind of sslvrg_ and qsbart for the criterion.
int core_code(kavor::criterion kind);
// Whether the criterion needs every leverage (CV) or follows from the
// residual sum of squares and the trace of the smoother alone.
bool needs_leverages(kavor::criterion kind);

// The criterion over n groups from the sums of one pass: rss, the trace of
// the smoother and the sum of squared leave-one-out residuals (read by CV
// only):
//   GCV  (rss / n) / (1 - (df_offset + df_penalty trace) / n)^2
//   CV   cv_sum / n
//   df   (target - trace)^2 + 3
// REML needs a log-determinant besides: reml_value() in reml.hpp forms it,
// and this gives NaN.
double criterion_value(const criterion_settings& c, double rss, double trace,
                       double cv_sum, double n);

// A GCV or CV value of a fit on the scaled responses, on the caller's scale
// (times 4^y_exponent); REML's plus (m - 2) log 4^y_exponent; the df match is
// returned as it is.
double criterion_on_data_scale(const criterion_settings& c, int y_exponent,
                               double value);

}  // namespace kavor::detail
