// Assembly of the normal equations of the penalised least-squares fit, each
// matrix in four-diagonal form: d0(i) = M(i, i), dk(i) = M(i, i + k).
#pragma once

namespace kavor::detail {

// Roughness penalty Omega, (j, k) = integral of B_j'' B_k''.
void penalty_gram(double* pen0, double* pen1, double* pen2, double* pen3,
                  const double* knots, int ncoef);

// bwy = B'W y and B'W B with W = diag(w^2).
void cross_products(const double* x, const double* y, const double* w, int n,
                    const double* knots, int ncoef, double* bwy, double* bwb0,
                    double* bwb1, double* bwb2, double* bwb3);

}  // namespace kavor::detail
