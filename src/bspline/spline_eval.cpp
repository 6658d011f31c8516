#include "bspline/spline_eval.hpp"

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

  auto t = [knots](int i) { return knots[i - 1]; };
  auto c = [coefs](int j) { return coefs[j - 1]; };
  // a(1..k) working coefficients, dl/dr(1..k-1) distances to the knots.
  double aw[max_spline_order];
  double dlw[max_spline_order];
  double drw[max_spline_order];
  auto a = [&aw](int j) -> double& { return aw[j - 1]; };
  auto dl = [&dlw](int j) -> double& { return dlw[j - 1]; };
  auto dr = [&drw](int j) -> double& { return drw[j - 1]; };

  // Knot interval; the right end of a clamped sequence belongs to the last
  // interval rather than lying outside.
  int i;
  if (xv == t(n + 1) && t(n + 1) == t(n + k)) {
    i = n;
  } else {
    int position;
    interval_search(knots, n + k, xv, i, position);
    if (position != 0) return 0.0;
  }
  const int km1 = k - 1;
  if (km1 <= 0) return c(i);
  if (k == 4) return cubic_value_in(knots, coefs, n, xv, deriv, i);

  // Gather the k coefficients acting on the interval, with 0 for those whose
  // index falls outside 1..n and the end knots standing in for missing ones.
  int jmin = 1;
  const int s = i - k;
  if (s < 0) {
    jmin = 1 - s;
    for (int j = 1; j <= i; ++j) dl(j) = xv - t(i + 1 - j);
    for (int j = i; j <= km1; ++j) {
      a(k - j) = 0.0;
      dl(j) = dl(i);
    }
  } else {
    for (int j = 1; j <= km1; ++j) dl(j) = xv - t(i + 1 - j);
  }
  int jmax = k;
  const int r = n - i;
  if (r < 0) {
    jmax = k + r;
    for (int j = 1; j <= jmax; ++j) dr(j) = t(i + j) - xv;
    for (int j = jmax; j <= km1; ++j) {
      a(j + 1) = 0.0;
      dr(j) = dr(jmax);
    }
  } else {
    for (int j = 1; j <= km1; ++j) dr(j) = t(i + j) - xv;
  }
  for (int j = jmin; j <= jmax; ++j) a(j) = c(s + j);

  // Difference deriv times, then reduce to one value.
  for (int j = 1; j <= deriv; ++j) {
    const int m = k - j;
    const double f = static_cast<double>(m);
    int l = m;
    for (int q = 1; q <= m; ++q) {
      a(q) = ((a(q + 1) - a(q)) / (dl(l) + dr(q))) * f;
      l = l - 1;
    }
  }
  for (int j = deriv + 1; j <= km1; ++j) {
    const int m = k - j;
    int l = m;
    for (int q = 1; q <= m; ++q) {
      a(q) = (a(q + 1) * dl(l) + a(q) * dr(q)) / (dl(l) + dr(q));
      l = l - 1;
    }
  }
  return a(1);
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
  if (dv >= 4 || dv < 0 || nc < 1) {
    for (int i = 0; i < np; ++i) results[i] = 0.0;
    return;
  }
  // One interval finder for all points: sorted points walk the knots.
  kavor::detail::interval_finder finder(knots, nc + 4, np);
  for (int i = 0; i < np; ++i)
    results[i] =
        kavor::detail::cubic_value(finder, knots, coefs, nc, points[i], dv);
}
