// The restricted (marginal) likelihood criterion, REML.
//
// The smoothing spline is the posterior mean of a mixed model: y = B c + e,
// e ~ N(0, sigma^2 W^-1) over the m observations of positive weight, with
// the prior density of c proportional to exp(-lambda c'Omega c / (2
// sigma^2)). Omega has the straight lines as its null space (dimension 2),
// on which the prior is flat (improper): the likelihood of y is taken
// marginally over c, and over the line part the restricted likelihood is
// the one that remains. Integrating the Gaussian in c (A = B'WB + lambda
// Omega, c_hat = A^-1 B'W y, y'Wy - c_hat'B'Wy = RSS + lambda c_hat'Omega
// c_hat) gives, up to terms that depend on neither lambda nor sigma,
//
//   -2 log L = (m - 2) log sigma^2 + log det A - log det+(lambda Omega)
//              + (RSS + lambda c'Omega c) / sigma^2,
//
// det+ the product of the p - 2 nonzero eigenvalues, so log det+(lambda
// Omega) = (p - 2) log lambda + log det+ Omega, a constant that is dropped.
// Minimising over sigma^2 gives sigma2 = (RSS + lambda c'Omega c) / (m - 2)
// and the criterion
//
//   (m - 2) log sigma2 + log det A - (p - 2) log lambda
//
// (the constant m - 2 is dropped as well). RSS is over the observations:
// with tied abscissae it is the groups' weighted residual sum of squares
// plus the within-group sum of squares about the group means. Its
// derivative in lambda is ((m - 2) c'Omega c / (RSS + lambda c'Omega c) +
// (2 - df) / lambda), df the trace of the smoother, so at its minimum
// lambda c'Omega c / sigma2 = df - 2.
//
// log det A comes from the triangular factor of the fit: 2 sum log R_jj of
// the band Cholesky factor of A (design::log_determinant), or on the stable
// route from its own factor (stable/reml_parts.hpp).
#pragma once

#include <span>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/search/criterion.hpp"

namespace kavor::detail {

// What the criterion needs of a fit at one lambda beyond the data.
struct reml_parts {
  double log_det = 0.0;    // log det(B'WB + lambda Omega)
  double penalised = 0.0;  // RSS over the groups + lambda c'Omega c
  double penalty = 0.0;    // lambda c'Omega c
};

// The observation counts of a REML criterion: m, the observations of
// positive weight, and the within-group sum of squares of the scaled
// responses about their group means (0 without ties), summed in canonical
// order; set into c for criterion::reml, left as they are otherwise.
void set_reml_data(criterion_settings& c, const fit_system& system,
                   std::span<const double> y, std::span<const double> w);
// The same from the grouping of the responses alone (with its group means
// d.y).
void set_reml_data(criterion_settings& c, const grouped_data& d,
                   std::span<const double> y, std::span<const double> w);

// The criterion from the parts of a fit at lambda > 0 (lambda 0 gives
// +inf: the prior is then flat in every direction).
double reml_value(const criterion_settings& c, int ncoef, double lambda,
                  const reml_parts& parts);
// Its derivative in log lambda at a fit of trace df (NaN where it is not
// defined).
double reml_slope(const criterion_settings& c, double df,
                  const reml_parts& parts);
// sigma2 = (RSS + lambda c'Omega c) / (m - 2) over the observations.
double reml_sigma2(const criterion_settings& c, const reml_parts& parts);

// c'Omega c from the assembled penalty diagonals.
double penalty_form(const design& system, const std::vector<double>& c);

}  // namespace kavor::detail
