// The data side of the normal equations of a fit.
#pragma once

namespace kavor::detail {

// What stxwx_ computes, bit for bit: bwy = B'W y and B'WB in four-diagonal
// form, W = diag(w^2), for n points on ncoef >= 1 coefficients of the
// nondecreasing knots. Fastest where the points increase.
void cross_products_in_runs(const double* x, const double* y, const double* w,
                            int n, const double* knots, int ncoef, double* bwy,
                            double* bwb0, double* bwb1, double* bwb2,
                            double* bwb3);

}  // namespace kavor::detail
