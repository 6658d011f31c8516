#pragma once

#include <climits>

namespace kavor::detail {

// The sizes a fit can be carried out with: at least one coefficient, few
// enough that knots(ncoef + 4) is addressable, and band storage with its
// diagonal in row 4. Other values would address the work blocks, the knots
// or the band outside their arrays.
inline bool fit_ncoef_valid(int ncoef) {
  return ncoef >= 1 && ncoef <= INT_MAX - 4;
}
inline bool fit_ldband_valid(int ldband) { return ldband >= 4; }

// Everything the fit at one lambda reads and writes; the scalars that the
// routine only reads are held by value.
struct lambda_fit {
  double df_penalty;
  double df_offset;
  const double* x;
  const double* y;
  const double* w;  // square roots of the weights
  int n;
  const double* knots;
  int ncoef;
  double* coefs;
  double* fitted;
  double* leverage;
  double* criterion;
  int crit_kind;
  const double* bwy;
  const double* const* bwb;  // bwb0..bwb3, four-diagonal form
  const double* const* pen;  // pen0..pen3
  double* band;
  double* inv_band;
  double* inv_full;
  int ldband;
  int ldfull;
  int* status;
};

// Solve (B'WB + lambda Omega) c = B'Wy, then the fitted values and, when
// crit_kind != 0, the leverages and the criterion.
void fit_one_lambda(const lambda_fit& fit, double lambda);

}  // namespace kavor::detail
