#include "fit/fit_one_lambda.hpp"

#include <limits>

#include "bspline/bspline_basis.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "fit/inverse_band.hpp"
#include "kavor.h"
#include "kernels/band_cholesky.hpp"

namespace kavor::detail {

void fit_one_lambda(const lambda_fit& fit, double lambda) {
  const int nb = fit.ncoef;
  const int ld = fit.ldband;
  auto band = [&fit, ld](int row, int col) -> double& {
    return fit.band[static_cast<long long>(col - 1) * ld + (row - 1)];
  };
  const double* b0 = fit.bwb[0];
  const double* b1 = fit.bwb[1];
  const double* b2 = fit.bwb[2];
  const double* b3 = fit.bwb[3];
  const double* p0 = fit.pen[0];
  const double* p1 = fit.pen[1];
  const double* p2 = fit.pen[2];
  const double* p3 = fit.pen[3];

  for (int i = 0; i < nb; ++i) fit.coefs[i] = fit.bwy[i];
  // A = B'WB + lambda Omega in band storage, diagonal in row 4.
  for (int i = 1; i <= nb; ++i) band(4, i) = b0[i - 1] + lambda * p0[i - 1];
  for (int i = 1; i <= nb - 1; ++i)
    band(3, i + 1) = b1[i - 1] + lambda * p1[i - 1];
  for (int i = 1; i <= nb - 2; ++i)
    band(2, i + 2) = b2[i - 1] + lambda * p2[i - 1];
  for (int i = 1; i <= nb - 3; ++i)
    band(1, i + 3) = b3[i - 1] + lambda * p3[i - 1];

  *fit.status = band_factor(fit.band, ld, nb, 3);
  if (*fit.status != 0) return;
  band_solve(fit.band, ld, nb, 3, fit.coefs);

  const int np = fit.n;
  const double* knots = fit.knots;
  const double* x = fit.x;
  // Fitted values: the spline at each abscissa, its interval found among all
  // nb + 4 knots as the spline evaluation does.
  interval_finder spline_intervals(knots, nb + 4, np);
  if (fit.crit_kind == KAVOR_CRIT_NONE) {
    for (int i = 0; i < np; ++i)
      fit.fitted[i] =
          cubic_value(spline_intervals, knots, fit.coefs, nb, x[i], 0);
    return;
  }

  inverse_band(fit.band, ld, nb, fit.inv_band, fit.inv_full, fit.ldfull, 0);
  auto inv = [&fit, ld](int row, int col) {
    return fit.inv_band[static_cast<long long>(col - 1) * ld + (row - 1)];
  };

  // One pass over the points: fitted value, leverage and the terms of the
  // criterion, each sum accumulated in increasing i as it would be in a pass
  // of its own. Leverage: w^2 g'Sg, g the four B-spline values at the point
  // and S the 4 x 4 block of A^-1 on their indices j..j+3; the point's
  // interval is found among the first nb + 1 knots, with points outside them
  // moved just inside.
  const double* y = fit.y;
  const double* w = fit.w;
  double* fitted = fit.fitted;
  double* lev = fit.leverage;
  const int crit = fit.crit_kind;
  interval_finder basis_intervals(knots, nb + 1, np);
  double g[4];
  double right[3], left[3];
  bool evaluated = false;
  double rss = 0.0;  // GCV
  double tr = 0.0;   // GCV and df matching
  double cv = 0.0;   // CV
  for (int i = 0; i < np; ++i) {
    fitted[i] = cubic_value(spline_intervals, knots, fit.coefs, nb, x[i], 0);

    double xv = x[i];
    int interval;
    int position;
    basis_intervals.locate(xv, interval, position);
    if (position == -1) {
      interval = 4;
      xv = knots[3] + 1e-11;
    }
    if (position == 1) {
      interval = nb;
      xv = knots[nb] - 1e-11;
    }
    if (interval < 4 || interval > nb) {
      // No four basis functions inside the fit (a NaN abscissa, or a point
      // between knots(1) and knots(4) when those differ).
      lev[i] = std::numeric_limits<double>::quiet_NaN();
    } else {
      cubic_basis(knots, xv, interval, g, right, left);
      evaluated = true;
      const int j = interval - 3;
      const double sum =
          inv(4, j) * (g[0] * g[0]) + ((inv(3, j) * 2.0) * g[0]) * g[1] +
          ((inv(2, j) * 2.0) * g[0]) * g[2] +
          ((inv(1, j) * 2.0) * g[0]) * g[3] + inv(4, j + 1) * (g[1] * g[1]) +
          ((inv(3, j + 1) * 2.0) * g[1]) * g[2] +
          ((inv(2, j + 1) * 2.0) * g[1]) * g[3] +
          inv(4, j + 2) * (g[2] * g[2]) +
          ((inv(3, j + 2) * 2.0) * g[2]) * g[3] + inv(4, j + 3) * (g[3] * g[3]);
      lev[i] = sum * (w[i] * w[i]);
    }

    if (crit == KAVOR_CRIT_GCV) {
      const double r = (y[i] - fitted[i]) * w[i];
      rss = rss + r * r;
      tr = tr + lev[i];
    } else if (crit == KAVOR_CRIT_CV) {
      const double r = ((y[i] - fitted[i]) * w[i]) / (1.0 - lev[i]);
      cv = cv + r * r;
    } else {
      tr = tr + lev[i];
    }
  }
  // The continuation state as evaluating every point through bsplvd_ leaves it.
  if (evaluated) store_cubic_basis_state(thread_basis_state(), right, left);

  const double dn = static_cast<double>(np);
  if (crit == KAVOR_CRIT_GCV) {
    const double q = 1.0 - (fit.df_offset + fit.df_penalty * tr) / dn;
    *fit.criterion = (rss / dn) / (q * q);
  } else if (crit == KAVOR_CRIT_CV) {
    *fit.criterion = cv / dn;
  } else {
    *fit.criterion = (fit.df_offset - tr) * (fit.df_offset - tr) + 3.0;
  }
}

}  // namespace kavor::detail

extern "C" int sslvrg_(const double* df_penalty, const double* df_offset,
                       const double* x, const double* y, const double* w,
                       const int* n, const double* knots, const int* ncoef,
                       double* coefs, double* fitted, double* leverage,
                       double* criterion, const int* crit_kind,
                       const double* lambda, const double* bwy,
                       const double* const* bwb, const double* const* pen,
                       double* band, double* inv_band, double* inv_full,
                       const int* ldband, const int* ldfull, int* status) {
  // A size the fit cannot work with: nothing read or written but status,
  // minus the position of the argument (ncoef is 8th, ldband 21st).
  if (!kavor::detail::fit_ncoef_valid(*ncoef)) return *status = -8;
  if (!kavor::detail::fit_ldband_valid(*ldband)) return *status = -21;
  const kavor::detail::lambda_fit fit{
      *df_penalty, *df_offset, x,       y,      w,        *n,
      knots,       *ncoef,     coefs,   fitted, leverage, criterion,
      *crit_kind,  bwy,        bwb,     pen,    band,     inv_band,
      inv_full,    *ldband,    *ldfull, status};
  kavor::detail::fit_one_lambda(fit, *lambda);
  return 0;
}
