/*
 * Evaluates a spline or one of its derivatives, at one point for orders 1 to 20 or at many points
 * for order 4. The single-point path searches the knots afresh on each call, while the batch path
 * shares one finder that remembers the last interval. Both end in the same cubic code when the
 * order is 4.
 */
#include "bspline/spline_eval.hpp"

#include <climits>

#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "kavor.h"

namespace kavor::detail {

double spline_value(const double* knots, const double* coefs, int ncoef,
                    int order, double xv, int deriv) {
  const int k = order;
  const int n = ncoef;
  if (deriv >= k) return 0.0;
  if (deriv < 0 || k < 1 || k > max_spline_order || n < 1) return 0.0;
  if (n > INT_MAX - k) return 0.0;  // knots(ncoef + order) not addressable

  auto t = [knots](int i) { return knots[i - 1]; };

  // Knot interval; the right end of a clamped sequence belongs to the last
  // interval rather than lying outside.
  int i;
  // The search alone would report position 1 here: with n = k = 4 and knots 0,0,0,0,1,1,1,1, xv =
  // 1 matches t(5) and t(8), so i = 4.
  if (xv == t(n + 1) && t(n + 1) == t(n + k)) {
    i = n;
  } else {
    int position;
    interval_search(knots, n + k, xv, i, position);
    if (position != 0) return 0.0;
  }
  // Only deriv 0 gets here for order 1, and spline_value_in needs k >= 2.
  if (k == 1) return coefs[i - 1];
  if (k == 4) return cubic_value_in(knots, coefs, n, xv, deriv, i);
  return spline_value_in<max_spline_order>(knots, coefs, n, k, xv, deriv, i);
}

}  // namespace kavor::detail

extern "C" double bvalue_(const double* knots, const double* coefs,
                          const int* ncoef, const int* order, const double* xv,
                          const int* deriv) {
  return kavor::detail::spline_value(knots, coefs, *ncoef, *order, *xv, *deriv);
}

extern "C" void bvalues(const int* npoints, const double* knots,
                        const double* coefs, const int* ncoef,
                        const double* points, double* results,
                        const int* deriv) {
  const int np = *npoints;
  const int nc = *ncoef;
  const int dv = *deriv;
  if (np <= 0) return;
  // The last test keeps nc + 4 below from overflowing.
  if (dv >= 4 || dv < 0 || nc < 1 || nc > INT_MAX - 4) {
    for (int i = 0; i < np; ++i) results[i] = 0.0;
    return;
  }
  // One interval finder for all points: sorted points walk the knots.
  kavor::detail::interval_finder finder(knots, nc + 4, np);
  for (int i = 0; i < np; ++i)
    results[i] =
        kavor::detail::cubic_value(finder, knots, coefs, nc, points[i], dv);
}
