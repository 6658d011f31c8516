#pragma once

namespace kavor::detail {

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
