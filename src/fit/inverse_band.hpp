#pragma once

namespace kavor::detail {

// The band of S = A^-1 from the band Cholesky factor R of A (three
// super-diagonals, band storage, diagonal in row 4), into inv_band in the
// inverse-band layout: inv_band(4 - d, j) = S(j, j + d), +0 outside the matrix.
// With full != 0 the whole upper triangle of S goes into inv_full as well.
void inverse_band(const double* band, int ldband, int ncoef, double* inv_band,
                  double* inv_full, int ldfull, int full);

}  // namespace kavor::detail
