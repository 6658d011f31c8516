// The steps of a fit, each a small function so that other front ends (a
// faster search, batches of fits) can reuse them:
//   validate_data / validate_options  ->  group_observations
//   -> validate_for_groups -> choose_knots -> set_up
//   -> fit_at_lambda or search_lambda -> check_fit -> make_spline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Per group, in increasing abscissa: the abscissa mapped to [0, 1], the
  // weighted mean response, the summed weight.
  std::vector<double> xs, y, w;
  // Per observation in the caller's order: its 0-based group, or -1 for an
  // observation of weight 0 (not part of the fit). Empty when observation i
  // is group i for every i (sorted, untied, every weight positive).
  std::vector<int> group;
  // The observations of positive weight in canonical order (sorted by
  // abscissa, response, weight): sums over observations run in this order so
  // that they do not depend on the order the caller passed. Empty when that
  // order is the caller's (sorted input, every weight positive).
  // 32-bit indices: the fit takes its counts as 32-bit integers anyway.
  // Both arrays are left empty where they can be, because for large n each
  // would be a pass over fresh memory.
  std::vector<std::uint32_t> order;
  double x_min = 0.0, x_max = 0.0, range = 0.0;
  // y holds the group means of the responses times 2^-y_exponent, which puts
  // the largest |response| of positive weight in [1, 2): the fit runs on
  // moderate magnitudes and make_spline scales back exactly.
  int y_exponent = 0;

  bool one_to_one() const { return group.empty(); }
  int group_of(std::size_t i) const {
    return group.empty() ? static_cast<int>(i) : group[i];
  }
};

// The weight of observation i: w[i], or 1 when w is empty.
inline double weight_at(std::span<const double> w, std::size_t i) {
  return w.empty() ? 1.0 : w[i];
}

// The canonical order of observations: by abscissa (-0 as +0), then
// response, then weight; by value, never by position, so that a permutation
// of the input gives the same sequence.
inline bool canonically_before(std::span<const double> x,
                               std::span<const double> y,
                               std::span<const double> w, std::size_t a,
                               std::size_t b) {
  const double xa = x[a] + 0.0, xb = x[b] + 0.0;
  if (xa != xb) return xa < xb;
  if (y[a] != y[b]) return y[a] < y[b];
  return weight_at(w, a) < weight_at(w, b);
}

// The observations of positive weight in canonical order (grouped_data::
// order). Linear
// in n (a radix sort on the abscissae); the input must be finite.
std::vector<std::uint32_t> canonical_order(std::span<const double> x,
                                           std::span<const double> y,
                                           std::span<const double> w);

grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                double tie_tolerance);

// --- knots -----------------------------------------------------------------

// The clamped knot sequence on the mapped group abscissae.
std::vector<double> choose_knots(std::span<const double> xs,
                                 const fit_options& options);

// --- set-up and fits -------------------------------------------------------

struct stable_system;
struct line_fit;

// The assembled normal equations of one data set and knot sequence, kept in
// the work area of qsbart between calls.
struct fit_system {
  const grouped_data* data = nullptr;
  std::vector<double> knots;
  int ngroups = 0;
  int ncoef = 0;
  std::vector<double> work;
  double trace_ratio = 0.0;
  // The square roots of the group weights, as the fit takes them (qsbart
  // forms them in place from the weights): kept for the fits at one lambda,
  // which call sslvrg_ directly on the stored assembly. Left empty when
  // every weight is 1, its own root: root_weights() are then the weights.
  std::vector<double> root_w;
  const double* root_weights() const {
    return root_w.empty() ? data->w.data() : root_w.data();
  }
  // Diagonal d (0..3) of B'WB and of the penalty in four-diagonal form, where
  // qsbart keeps them: bwb0 at work(ncoef + 2), 1-based, then ncoef apart, and
  // pen0 four blocks further on.
  const double* bwb_diagonal(int d) const {
    return work.data() + std::size_t(1 + d) * std::size_t(ncoef) + 1;
  }
  const double* pen_diagonal(int d) const {
    return work.data() + std::size_t(5 + d) * std::size_t(ncoef) + 1;
  }
  // The reduced data of the stable route and the weighted least-squares line
  // of the groups, each formed on first use (one pass over the groups).
  const stable_system& stable() const;
  const line_fit& line() const;
  mutable std::shared_ptr<const stable_system> stable_cache;
  mutable std::shared_ptr<const line_fit> line_cache;
};

// Assembles the normal equations once, into the blocks of the work area where
// qsbart with setup_flag 1 finds them, and reads trace_ratio from the stored
// diagonals.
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

// One fit at lambda on the stored set-up: what qsbart computes with
// lambda_given 1 and setup_flag 1.
group_fit fit_at_lambda(const fit_system& system, const criterion_settings& c,
                        double lambda);
// The search of lambda by the criterion. The core's search ends with its
// outputs describing the lambda it returns (it refits the best point when the
// last trial was worse), so they are the result as they stand.
group_fit search_lambda(const fit_system& system, const criterion_settings& c);

// --- fast search -----------------------------------------------------------

// The GCV or df-match criterion at one lambda from the set-up alone, in
// O(ncoef): with A = B'WB + lambda Omega and c = A^-1 B'W y,
//   tr(S) = tr(A^-1 B'WB), which needs only the band of A^-1,
//   rss   = y'Wy - 2 c'B'Wy + c'B'WB c,
// with y centred by its weighted mean so that the three terms stay of the
// size of the residuals rather than of the data. Where they still cancel by
// more than six digits the rss is summed over the groups instead.
struct fast_trial {
  double trace = 0.0, rss = 0.0, criterion = 0.0;
  int status = 0;  // 0, or the column at which the factorisation failed
};

class fast_criterion {
 public:
  fast_criterion(const fit_system& system, const criterion_settings& c);
  fast_trial at(double lambda);

 private:
  double exact_rss();

  const fit_system* system_;
  criterion_settings c_;
  double ybar_ = 0.0;        // weighted mean response
  std::vector<double> bwy_;  // B'W (y - ybar)
  double ywy_ = 0.0;         // (y - ybar)' W (y - ybar)
  double rss_scale_ = 0.0;   // the size of the rounding in the rss estimate
  std::vector<double> band_, inv_band_, coefs_, fitted_;
};

// The search of search_lambda over the same exponents and lambda map, with
// fast_criterion trials, then one exact fit at the lambda found. CV needs
// every leverage at every trial: it takes search_lambda.
group_fit search_lambda_fast(const fit_system& system,
                             const criterion_settings& c);

double lambda_for_spar(double trace_ratio, double spar);
double spar_for_lambda(double trace_ratio, double lambda);

// Throws kavor::error for a failed factorisation or non-finite results.
void check_fit(const group_fit& fit);

// --- accuracy --------------------------------------------------------------

// The weighted least-squares line through the groups: its residual sum of
// squares and the total sum of squares about the weighted mean response.
struct line_fit {
  double rss = 0.0, syy = 0.0, sum_wyy = 0.0;
};

// What makes a fit impossible, or "" when it is possible: every leverage in
// [0, 1], 2 <= df <= min(groups, ncoef), and a residual sum of squares no
// larger than the least-squares line's, each within rounding. The exact
// minimiser satisfies all three, so a violation means lost accuracy. On
// success leverages within rounding of [0, 1] are moved onto it.
std::string implausibility(const fit_system& system, group_fit& fit);

// An estimate of the 1-norm condition number of B'WB + lambda Omega as the
// fit at one lambda assembles it (+inf when it cannot be factored).
double normal_condition(const fit_system& system, double lambda);

// The fit at lambda >= 0 that the API returns: the fit on the banded normal
// equations (the core's bits) where their condition number lets it be
// accurate and the result is possible, otherwise the stable route. Throws
// kavor::error when neither gives a possible fit, or for lambda 0 when the
// least-squares spline is not unique.
group_fit fit_accurately(const fit_system& system, const criterion_settings& c,
                         double lambda);

// The default search: the global minimum of the criterion over the smoothing
// exponent, on a range that reaches from near interpolation (or the
// least-squares spline) to near the straight line; for a df target, the
// lambda at which df meets it. Ends with fit_accurately at the lambda found.
group_fit search_lambda_global(const fit_system& system,
                               const criterion_settings& c);

// The largest df a fit on this system can reach, min(groups, ncoef); a df
// target must lie strictly between 2 and it.
double reachable_df(const fit_system& system);
void validate_df_target(const fit_options& options, const fit_system& system);

// A GCV or CV value of a fit on the scaled responses, on the caller's scale
// (times 4^y_exponent); the df match is returned as it is.
double criterion_on_data_scale(const criterion_settings& c, int y_exponent,
                               double value);

// The result object: maps group results back to the observations. Where
// each observation is its own group the fit's fitted values and leverages
// become the observations' (scaled in place), so fit is consumed.
smoothing_spline make_spline(std::span<const double> x,
                             std::span<const double> y,
                             std::span<const double> w,
                             const grouped_data& data, const fit_system& system,
                             const criterion_settings& c, group_fit&& fit,
                             bool searched);

// "1.5" style formatting for messages: shortest round-trip form.
std::string number(double v);

}  // namespace kavor::detail
