#pragma once

#include <climits>

#include "bspline/interval_search.hpp"
#include "kavor.h"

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

// The parts of that fit which other passes over the same system share, so
// that they perform the very same operations.

// A = B'WB + lambda Omega from the four diagonals of each, into band storage
// with the diagonal in row 4 (leading dimension ld, nb columns).
inline void penalised_band(const double* const* bwb, const double* const* pen,
                           double lambda, double* band, int ld, int nb) {
  auto at = [band, ld](int row, int col) -> double& {
    return band[static_cast<long long>(col - 1) * ld + (row - 1)];
  };
  const double* b0 = bwb[0];
  const double* b1 = bwb[1];
  const double* b2 = bwb[2];
  const double* b3 = bwb[3];
  const double* p0 = pen[0];
  const double* p1 = pen[1];
  const double* p2 = pen[2];
  const double* p3 = pen[3];
  for (int i = 1; i <= nb; ++i) at(4, i) = b0[i - 1] + lambda * p0[i - 1];
  for (int i = 1; i <= nb - 1; ++i)
    at(3, i + 1) = b1[i - 1] + lambda * p1[i - 1];
  for (int i = 1; i <= nb - 2; ++i)
    at(2, i + 2) = b2[i - 1] + lambda * p2[i - 1];
  for (int i = 1; i <= nb - 3; ++i)
    at(1, i + 3) = b3[i - 1] + lambda * p3[i - 1];
}

// Where the leverage of the point xv takes its four B-spline values: the
// interval among the first nb + 1 knots that holds it (`finder` searches
// those), points outside them moved just inside, xv updated. False when no
// four basis functions lie inside the fit there (a NaN abscissa, or a point
// between knots(1) and knots(4) when those differ): the leverage is then NaN.
inline bool leverage_point(interval_finder& finder, const double* knots, int nb,
                           double& xv, int& interval) {
  int position;
  finder.locate(xv, interval, position);
  if (position == -1) {
    interval = 4;
    xv = knots[3] + 1e-11;
  }
  if (position == 1) {
    interval = nb;
    xv = knots[nb] - 1e-11;
  }
  return !(interval < 4 || interval > nb);
}

// g'Sg for the four B-spline values g on interval j + 3 and S the 4 x 4 block
// of A^-1 on the indices j..j+3, inv(row, col) reading the inverse-band
// layout: the leverage of the point is this times its squared root weight.
template <class Inv>
inline double leverage_form(const Inv& inv, int j, const double* g) {
  return inv(4, j) * (g[0] * g[0]) + ((inv(3, j) * 2.0) * g[0]) * g[1] +
         ((inv(2, j) * 2.0) * g[0]) * g[2] + ((inv(1, j) * 2.0) * g[0]) * g[3] +
         inv(4, j + 1) * (g[1] * g[1]) + ((inv(3, j + 1) * 2.0) * g[1]) * g[2] +
         ((inv(2, j + 1) * 2.0) * g[1]) * g[3] + inv(4, j + 2) * (g[2] * g[2]) +
         ((inv(3, j + 2) * 2.0) * g[2]) * g[3] + inv(4, j + 3) * (g[3] * g[3]);
}

}  // namespace kavor::detail
