#include "fit/fit_one_lambda.hpp"

#include <limits>

#include "bspline/bspline_basis.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "fit/criteria.hpp"
#include "fit/inverse_band.hpp"
#include "fit/work_layout.hpp"
#include "kavor.h"
#include "kernels/band_cholesky.hpp"

namespace kavor::detail {

void fit_one_lambda(const lambda_fit& fit, double lambda) {
  const int nb = fit.ncoef;
  const int ld = fit.ldband;

  for (int i = 0; i < nb; ++i) fit.coefs[i] = fit.bwy[i];
  penalised_band(fit.bwb, fit.pen, lambda, fit.band, ld, nb);

  *fit.status = band_factor(fit.band, ld, nb, band_width);
  if (*fit.status != 0) return;
  band_solve(fit.band, ld, nb, band_width, fit.coefs);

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

  // One pass over the points: fitted value, leverage and the criterion's
  // term (fit/criteria.hpp), each sum accumulated in increasing i as it
  // would be in a pass of its own. Leverage: w^2 g'Sg, g the four B-spline
  // values at the point and S the 4 x 4 block of A^-1 on their indices
  // j..j+3; the point's interval is found among the first nb + 1 knots, with
  // points outside them moved just inside.
  const double* y = fit.y;
  const double* w = fit.w;
  double* fitted = fit.fitted;
  double* lev = fit.leverage;
  interval_finder basis_intervals(knots, nb + 1, np);
  // The loop for the one criterion of the fit; its sums are its own locals,
  // which no store through fitted or lev can reach.
  const criterion_sums sums = with_criterion(fit.crit_kind, [&](auto kind) {
    using K = decltype(kind);
    criterion_sums t;
    double g[4];
    double right[3], left[3];
    bool evaluated = false;
    for (int i = 0; i < np; ++i) {
      fitted[i] = cubic_value(spline_intervals, knots, fit.coefs, nb, x[i], 0);

      double xv = x[i];
      int interval;
      if (!leverage_point(basis_intervals, knots, nb, xv, interval)) {
        lev[i] = std::numeric_limits<double>::quiet_NaN();
      } else {
        cubic_basis(knots, xv, interval, g, right, left);
        evaluated = true;
        const double sum = leverage_form(inv, interval - 3, g);
        lev[i] = sum * (w[i] * w[i]);
      }
      add_group<K>(t, y[i], fitted[i], w[i], lev[i], 1.0 - lev[i]);
    }
    // The continuation state as evaluating every point through bsplvd_
    // leaves it.
    if (evaluated) store_cubic_basis_state(thread_basis_state(), right, left);
    return t;
  });

  *fit.criterion =
      criterion_from_sums(fit.crit_kind, {fit.df_penalty, fit.df_offset},
                          static_cast<double>(np), sums);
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
