// The assembled normal equations of one data set, and the fits on them
// through the core routines.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "api/design/inverse_form.hpp"
#include "api/prepare/grouping.hpp"
#include "api/search/criterion.hpp"
#include "fit/work_layout.hpp"

namespace kavor::detail {

struct stable_system;
struct line_fit;

// The grouped data of one fit and its normal equations, assembled once into
// the blocks of qsbart's work area (work_layout) so that qsbart with
// setup_flag 1 reuses them.
struct fit_system {
  grouped_data data;
  std::vector<double> knots;
  int ngroups = 0;
  int ncoef = 0;
  std::vector<double> work;
  double trace_ratio = 0.0;
  // The square roots of the group weights, as the fit takes them (qsbart
  // forms them in place from the weights): kept for the fits at one lambda,
  // which call sslvrg_ directly on the stored assembly. Left empty when
  // every weight is 1, its own root: root_weights() are then the weights.
  big_vector<double> root_w;
  const double* root_weights() const {
    return root_w.empty() ? data.w.data() : root_w.data();
  }
  // Sums over the groups about the weighted means xbar = sums.wx / sums.w
  // and ybar = sums.wy / sums.w (grouped_data::moments), each from +0 in
  // increasing order, formed in one pass by set_up: w dx^2, w dx dy and
  // w dy^2 of the least-squares line, and (dy root_w)^2 of the fast search.
  struct centred_sums {
    double xbar = 0.0, ybar = 0.0;
    double sxx = 0.0, sxy = 0.0, syy = 0.0, ywy = 0.0;
  } centred;
  work_layout layout() const { return work_layout{ncoef}; }
  // Diagonal d (0..3) of B'WB and of the penalty in four-diagonal form.
  const double* bwb_diagonal(int d) const {
    return work.data() + layout().bwb(d);
  }
  const double* pen_diagonal(int d) const {
    return work.data() + layout().pen(d);
  }
  // A = B'WB + lambda Omega in band storage (compact_ldband rows, entry
  // (i, i + d) at row 3 - d of column i + d, 0-based), each entry formed as
  // the fit at one lambda forms it.
  void penalised_band(double lambda, double* band) const;
  // The reduced data of the stable route (stable_system_of) and the weighted
  // least-squares line of the groups (least_squares_line), each formed on
  // first use (one pass over the groups) and kept here.
  mutable std::shared_ptr<const stable_system> stable_cache;
  mutable std::shared_ptr<const line_fit> line_cache;
};

// Takes the grouped data, assembles the normal equations once and reads
// trace_ratio from the stored diagonals.
fit_system set_up(grouped_data data, std::vector<double> knots);

// What the checks of a fit and its result object read from every group,
// each summed as they sum it (from +0, in increasing group order), so that
// the pass that makes a fit can form them and later ones need not.
struct fit_sums {
  double df = 0.0;   // the sum of the leverages
  double rss = 0.0;  // the sum of ((y - fitted) root_w)^2
  // Every fitted value and leverage finite, and the extremes of the
  // leverages (meaningful when they are).
  bool finite = true;
  double leverage_min = std::numeric_limits<double>::infinity();
  double leverage_max = -std::numeric_limits<double>::infinity();
};
// The sums of the fitted values and leverages of `fit`, in one pass.
struct group_fit;
fit_sums sum_fit(const fit_system& system, const group_fit& fit);

struct group_fit {
  double lambda = 0.0;
  double criterion = 0.0;
  int status = 0;
  std::vector<double> coefs;
  big_vector<double> fitted, leverage;  // per group
  // Those of fitted and leverage as they stand, where known.
  std::optional<fit_sums> sums;
  // The inverse of the system the fit solved, as far as one point needs it:
  // from the factorisation that gave the coefficients.
  inverse_form inverse;
};

// One fit at lambda on the stored set-up: what qsbart computes with
// lambda_given 1 and setup_flag 1, with the sums of the fit.
group_fit fit_at_lambda(const fit_system& system, const criterion_settings& c,
                        double lambda);

// Throws kavor::error for a failed factorisation or non-finite results.
void check_fit(const group_fit& fit);

}  // namespace kavor::detail
