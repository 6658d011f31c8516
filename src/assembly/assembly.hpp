// Assembly of the normal equations of the penalised least-squares fit, each
// matrix in four-diagonal form: d0(i) = M(i, i), dk(i) = M(i, i + k).
#pragma once

#include <climits>

namespace kavor::detail {

// 0 when the assembly routines can work with ncoef, else -6 (ncoef is their
// 6th argument): a negative count, or one so large that knots(ncoef + 4)
// could not be addressed. With ncoef = 0 there is nothing to assemble.
inline int assembly_ncoef_error(int ncoef) {
  return ncoef < 0 || ncoef > INT_MAX - 4 ? -6 : 0;
}

// Roughness penalty Omega, (j, k) = integral of B_j'' B_k''.
void penalty_gram(double* pen0, double* pen1, double* pen2, double* pen3,
                  const double* knots, int ncoef);

// bwy = B'W y and B'W B with W = diag(w^2).
void cross_products(const double* x, const double* y, const double* w, int n,
                    const double* knots, int ncoef, double* bwy, double* bwb0,
                    double* bwb1, double* bwb2, double* bwb3);

}  // namespace kavor::detail
