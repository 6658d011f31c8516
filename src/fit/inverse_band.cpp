// From R S = (R')^-1, whose right side is lower triangular with diagonal
// 1/R(j, j):
//   S(j, k) = -(1/R(j, j)) sum_{l = j+1..j+3} R(j, l) S(l, k)          (k > j)
//   S(j, j) = 1/R(j, j)^2 - (1/R(j, j)) sum_{l = j+1..j+3} R(j, l) S(l, j)
// so the band of S follows column by column from the last one backwards, each
// step needing only the 3 x 3 block of S below and to the right of it.
#include "fit/inverse_band.hpp"

#include "kavor.h"

namespace kavor::detail {

void inverse_band(const double* band, int ldband, int ncoef, double* inv_band,
                  double* inv_full, int ldfull, int full) {
  auto r = [band, ldband](int row, int col) {
    return band[static_cast<long long>(col - 1) * ldband + (row - 1)];
  };
  auto s = [inv_band, ldband](int row, int col) -> double& {
    return inv_band[static_cast<long long>(col - 1) * ldband + (row - 1)];
  };
  // S entries of the 3 x 3 block below column j: h11 = S(j+1, j+1),
  // h12 = S(j+1, j+2), h13 = S(j+1, j+3), h22 = S(j+2, j+2), h23 = S(j+2, j+3),
  // h33 = S(j+3, j+3); zero outside the matrix.
  double h11 = 0.0, h12 = 0.0, h13 = 0.0, h22 = 0.0, h23 = 0.0, h33 = 0.0;
  for (int j = ncoef; j >= 1; --j) {
    const double c = 1.0 / r(4, j);
    double a1, a2, a3;  // R(j, j + d) / R(j, j)
    if (j <= ncoef - 3) {
      a3 = r(1, j + 3) * c;
      a2 = r(2, j + 2) * c;
      a1 = r(3, j + 1) * c;
    } else if (j == ncoef - 2) {
      a3 = 0.0;
      a2 = r(2, j + 2) * c;
      a1 = r(3, j + 1) * c;
    } else if (j == ncoef - 1) {
      a3 = 0.0;
      a2 = 0.0;
      a1 = r(3, j + 1) * c;
    } else {
      a3 = a2 = a1 = 0.0;
    }
    s(1, j) = 0.0 - ((a3 * h33 + a2 * h23) + a1 * h13);
    s(2, j) = 0.0 - ((a3 * h23 + a2 * h22) + a1 * h12);
    s(3, j) = 0.0 - ((a3 * h13 + a2 * h12) + a1 * h11);
    s(4, j) = c * c + (a3 * a3) * h33 + ((a3 * 2.0) * a2) * h23 +
              ((a3 * 2.0) * a1) * h13 + (a2 * a2) * h22 +
              ((a2 * 2.0) * a1) * h12 + (a1 * a1) * h11;
    h33 = h22;
    h23 = h12;
    h13 = s(2, j);
    h22 = h11;
    h12 = s(3, j);
    h11 = s(4, j);
  }
  if (full == 0) return;

  auto f = [inv_full, ldfull](int row, int col) -> double& {
    return inv_full[static_cast<long long>(col - 1) * ldfull + (row - 1)];
  };
  for (int j = ncoef; j >= 1; --j)
    for (int d = 0; d <= 3 && j + d <= ncoef; ++d) f(j, j + d) = s(4 - d, j);
  // Rows above the band, each from the three final entries below it.
  for (int k = ncoef; k >= 1; --k) {
    for (int i = k - 4; i >= 1; --i) {
      const double c = 1.0 / r(4, i);
      const double a3 = r(1, i + 3) * c;
      const double a2 = r(2, i + 2) * c;
      const double a1 = r(3, i + 1) * c;
      f(i, k) =
          0.0 - ((a3 * f(i + 3, k) + a2 * f(i + 2, k)) + a1 * f(i + 1, k));
    }
  }
}

}  // namespace kavor::detail

extern "C" int sinerp_(const double* band, const int* ldband, const int* ncoef,
                       double* inv_band, double* inv_full, const int* ldfull,
                       const int* full_flag) {
  // The band of the inverse needs four rows, the full triangle ncoef: with
  // less nothing is read or written (minus the argument's position).
  if (*ldband < 4) return -2;
  if (*full_flag != 0 && *ldfull < *ncoef) return -6;
  kavor::detail::inverse_band(band, *ldband, *ncoef, inv_band, inv_full,
                              *ldfull, *full_flag);
  return 0;
}
