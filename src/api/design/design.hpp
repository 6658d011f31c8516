// The design of a fit: everything its normal equations take from the
// abscissae, the weights and the knots alone, none of it from a response.
// One design serves every response on the same observations (response.hpp).
#pragma once

#include <memory>
#include <vector>

#include "api/prepare/grouping.hpp"
#include "api/support/big_vector.hpp"
#include "fit/work_layout.hpp"

namespace kavor::detail {

struct shared_stable_rows;
class trial_cache;

struct design {
  // The groups (abscissae mapped to [0, 1], summed weights) and the map of
  // every observation to its group. data.y is empty (the responses belong
  // to a response, response.hpp), and a design reads none of data's moments
  // of the responses.
  grouped_data data;
  std::vector<double> knots;
  int ngroups = 0;
  int ncoef = 0;
  // B'WB and the penalty in four-diagonal form, at their places in qsbart's
  // work area (work_layout); its B'Wy block is left to a response (+0).
  std::vector<double> gram;
  double trace_ratio = 0.0;
  // The square roots of the group weights, as the fit takes them (qsbart
  // forms them in place from the weights). Left empty when every weight is
  // 1, its own root: root_weights() are then the weights.
  big_vector<double> root_w;
  const double* root_weights() const {
    return root_w.empty() ? data.w.data() : root_w.data();
  }
  // The weighted mean abscissa xbar = sums.wx / sums.w and the sum of
  // w (x - xbar)^2 over the groups, from +0 in increasing order.
  double xbar = 0.0, sxx = 0.0;

  // The stable route's reduced data rows where many responses share the
  // design (share_stable_rows, stable_system.hpp), formed on first use by
  // whichever of them needs them first; null for a design of one response,
  // whose rows are reduced with the response.
  std::shared_ptr<shared_stable_rows> shared_rows;
  // The same for the searches' trials at a lambda (share_trials,
  // fast_search.hpp): the factor, pivot ratio and trace kept by lambda.
  std::shared_ptr<trial_cache> shared_trials;

  work_layout layout() const { return work_layout{ncoef}; }
  // Diagonal d (0..3) of B'WB and of the penalty in four-diagonal form.
  const double* bwb_diagonal(int d) const {
    return gram.data() + layout().bwb(d);
  }
  const double* pen_diagonal(int d) const {
    return gram.data() + layout().pen(d);
  }

  // At one lambda. A = B'WB + lambda Omega in band storage (compact_ldband
  // rows, entry (i, i + d) at row 3 - d of column i + d, 0-based), each
  // entry formed as the fit at one lambda forms it.
  void penalised_band(double lambda, double* band) const;
  // A formed and factored (A = R'R) in band; the factorisation's status
  // (0, or the column at which it failed). factor_band factors an A
  // already formed in band.
  int factor(double lambda, double* band) const;
  int factor_band(double* band) const;
  // From that factor: x = A^-1 x in place; the band of A^-1 into inv_band
  // (inv_full: ncoef * compact_ldfull scratch), from which the leverages
  // and the trace follow; log det A = 2 sum log R(j, j).
  void solve(const double* factor, double* x) const;
  void inverse_band(const double* factor, double* inv_band,
                    double* inv_full) const;
  double log_determinant(const double* factor) const;
};

// The design of the groups of `data` on `knots`: the penalty, B'WB, the
// abscissa moments and the trace ratio (throws kavor::error where the
// penalty overflows or the equations are degenerate).
design make_design(grouped_data data, std::vector<double> knots);
// The same in steps: everything but B'WB (left +0; and sxx unless
// with_sxx, for set_moments_and_sxx to form in the pass over a response),
// then, once B'WB is assembled (add_groups, or with a response in one pass),
// the trace ratio and its checks.
design prepare_design(grouped_data data, std::vector<double> knots,
                      bool with_sxx = true);
void finish_design(design& d);

// B'WB of the groups [first, first + count) of d added into its sums, in
// increasing group order, with every operation of one pass over all groups:
// chunks of groups added in order give the bits of one assembly.
void add_groups(design& d, int first, int count);
// Adds the B'WB of `other`, a design of other groups on the same knots, to
// that of d, entry by entry (the sum of two partial assemblies).
void merge_gram(design& d, const design& other);

}  // namespace kavor::detail
