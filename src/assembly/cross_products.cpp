// The data side of the normal equations: bwy = B'W y and B'W B in
// four-diagonal form, B(i, j) the cubic B-spline j at x(i), W = diag(w(i)^2).
#include "assembly/assembly.hpp"
#include "bspline/bspline_basis.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "kavor.h"

namespace kavor::detail {

void cross_products(const double* x, const double* y, const double* w, int n,
                    const double* knots, int ncoef, double* bwy, double* bwb0,
                    double* bwb1, double* bwb2, double* bwb3) {
  const int np = n;
  const int nb = ncoef;
  for (int j = 0; j < nb; ++j)
    bwy[j] = bwb0[j] = bwb1[j] = bwb2[j] = bwb3[j] = 0.0;
  double* upper[4] = {nullptr, bwb1, bwb2, bwb3};

  // The B-spline values of each point come from the fixed-order recurrence;
  // the thread's continuation state is set once, from the last point, to what
  // evaluating every point through bsplvd_ would have left.
  double v[4];
  double right[3], left[3];
  bool evaluated = false;
  const double right_end = knots[nb];  // knots(nb + 1)
  interval_finder finder(knots, nb + 1, np);
  for (int i = 0; i < np; ++i) {
    const double xv = x[i];
    int interval;
    int position;
    finder.locate(xv, interval, position);
    if (position == 1) {
      // At or just beyond the last knot: the last interval's polynomials.
      // Further right the point is skipped and the others still count.
      if (!(xv <= right_end + 1e-10)) continue;
      interval = interval - 1;
    }
    // Left of knots(4) (or a NaN abscissa) the point has no four basis
    // functions inside the fit: skip it.
    if (interval < 4) continue;

    cubic_basis(knots, xv, interval, v, right, left);
    evaluated = true;
    const double q = w[i] * w[i];
    const int j0 = interval - 4;  // position a is basis function j0 + a
    for (int a = 1; a <= 4; ++a) {
      const int j = j0 + a - 1;  // 0-based
      bwy[j] = bwy[j] + (q * y[i]) * v[a - 1];
      bwb0[j] = bwb0[j] + q * (v[a - 1] * v[a - 1]);
      for (int d = 1; d <= 4 - a; ++d)
        upper[d][j] = upper[d][j] + (q * v[a - 1]) * v[a - 1 + d];
    }
  }
  if (evaluated) store_cubic_basis_state(thread_basis_state(), right, left);
}

}  // namespace kavor::detail

extern "C" int stxwx_(const double* x, const double* y, const double* w,
                      const int* n, const double* knots, const int* ncoef,
                      double* bwy, double* bwb0, double* bwb1, double* bwb2,
                      double* bwb3) {
  // Without coefficients there is nothing to assemble and nothing is read:
  // the last knot, knots(ncoef + 1), would lie before the array.
  if (const int bad = kavor::detail::assembly_ncoef_error(*ncoef)) return bad;
  if (*ncoef == 0) return 0;
  kavor::detail::cross_products(x, y, w, *n, knots, *ncoef, bwy, bwb0, bwb1,
                                bwb2, bwb3);
  return 0;
}
