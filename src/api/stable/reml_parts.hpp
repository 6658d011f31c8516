// The parts of the restricted likelihood criterion (search/reml.hpp) that a
// fit's factor gives: log det A and the penalised residual sum, from the band
// Cholesky factor where the normal equations are accurate, from the stable
// route's factor otherwise.
//
// On the stable route the system is solved in the coordinates (b, a) of
// stable_fit.hpp, c = T (b, a), whose normal matrix is T'A T = R'R: det A =
// det(R)^2 / det(T)^2 with det T = +-(t*_p - t*_1) (subtracting the line
// part leaves the 2 x 2 block [1, t*_1; 1, t*_p]).
#pragma once

#include <vector>

#include "api/design/fit_system.hpp"
#include "api/search/reml.hpp"
#include "api/stable/stable_fit.hpp"

namespace kavor::detail {

double bordered_log_det(const stable_system& s, const bordered_factor& f);
// The parts from a stable-route solution of s at its lambda: log det A, and
// the penalised residual sum, all that the rotations moved out of the
// stacked problem (the data rows' reduction and the factor's): a sum of
// squares; the penalty is what the factor's rotations moved out beyond the
// residuals of the reduced data rows.
reml_parts stable_reml_parts(const stable_system& s,
                             const stable_solution& sol);

// The parts of the fit at lambda whose coefficients are `coefs` and whose
// rss over the groups is `rss`.
reml_parts reml_parts_of_fit(const fit_system& system, double lambda,
                             const std::vector<double>& coefs, double rss);

// The parts of a final fit, from its coefficients and its sums over the
// groups; its criterion becomes REML's value.
reml_parts set_reml_criterion(const fit_system& system,
                              const criterion_settings& c, group_fit& fit);

}  // namespace kavor::detail
