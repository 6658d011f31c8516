// The steps of a fit, each a small function so that other front ends (a
// faster search, batches of fits) can reuse them:
//   validate_data / validate_options  ->  group_observations
//   -> validate_for_groups -> choose_knots -> set_up
//   -> fit_at_lambda or search_lambda -> check_fit -> make_spline.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// --- validation ------------------------------------------------------------

// Sizes, finiteness of x and y, weights finite and >= 0. An empty w means
// unit weights.
void validate_data(std::span<const double> x, std::span<const double> y,
                   std::span<const double> w);
// Everything about the options that does not depend on the data.
void validate_options(const fit_options& options);
// The df target and the knot count against the number of groups.
void validate_for_groups(const fit_options& options, std::size_t ngroups);

// --- grouping --------------------------------------------------------------

struct grouped_data {
  // Per group, in increasing abscissa: the abscissa on the original scale,
  // the same mapped to [0, 1], the weighted mean response, the summed weight.
  std::vector<double> x, xs, y, w;
  // Per observation in the caller's order: its 0-based group, or -1 for an
  // observation of weight 0 (not part of the fit).
  std::vector<int> group;
  // The observations of positive weight in canonical order (sorted by
  // abscissa, response, weight): sums over observations run in this order so
  // that they do not depend on the order the caller passed.
  std::vector<std::size_t> order;
  double x_min = 0.0, x_max = 0.0, range = 0.0;
};

grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                double tie_tolerance);

// --- knots -----------------------------------------------------------------

// The clamped knot sequence on the mapped group abscissae.
std::vector<double> choose_knots(std::span<const double> xs,
                                 const fit_options& options);

// --- set-up and fits -------------------------------------------------------

// The assembled normal equations of one data set and knot sequence, kept in
// the work area of qsbart between calls.
struct fit_system {
  const grouped_data* data = nullptr;
  std::vector<double> knots;
  int ngroups = 0;
  int ncoef = 0;
  std::vector<double> work;
  double trace_ratio = 0.0;
};

// Runs the assembly once (one qsbart call with setup_flag 0) and reads
// trace_ratio from the stored diagonals.
fit_system set_up(const grouped_data& data, std::vector<double> knots);

// How the criterion is computed: qsbart's crit_kind (1 GCV, 2 CV, 3 df
// match) and the two df settings.
struct criterion_settings {
  kavor::criterion kind = kavor::criterion::gcv;
  int crit_kind = 1;
  double df_offset = 0.0;
  double df_penalty = 1.0;
};
criterion_settings settings_for(const fit_options& options);

struct group_fit {
  double lambda = 0.0;
  double criterion = 0.0;
  int status = 0;
  std::vector<double> coefs, fitted, leverage;  // leverage per group
};

// One fit at lambda on the stored set-up (lambda_given 1, setup_flag 1).
group_fit fit_at_lambda(const fit_system& system, const criterion_settings& c,
                        double lambda);
// The search of lambda by the criterion, then a fit at the lambda found (the
// search leaves the arrays of its last trial, which need not be the best).
group_fit search_lambda(const fit_system& system, const criterion_settings& c);

double lambda_for_spar(double trace_ratio, double spar);
double spar_for_lambda(double trace_ratio, double lambda);

// Throws kavor::error for a failed factorisation or non-finite results.
void check_fit(const group_fit& fit);

// The result object: maps group results back to the observations.
smoothing_spline make_spline(std::span<const double> x,
                             std::span<const double> y,
                             std::span<const double> w,
                             const grouped_data& data, const fit_system& system,
                             const criterion_settings& c, const group_fit& fit,
                             bool searched);

// "1.5" style formatting for messages: shortest round-trip form.
std::string number(double v);

}  // namespace kavor::detail
