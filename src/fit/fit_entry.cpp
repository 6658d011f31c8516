// The fit driver: lays out the caller's work area, roots the weights,
// assembles the normal equations once per data set, then fits at the given
// lambda or searches the smoothing exponent for the lambda that minimises the
// criterion.
#include <cmath>

#include "assembly/assembly.hpp"
#include "fit/exponent_search.hpp"
#include "fit/fit_one_lambda.hpp"
#include "fit/work_layout.hpp"
#include "kavor.h"

namespace {

int fit_driver(const double* df_penalty, const double* df_offset,
               const double* x, const double* y, double* w, const int* n,
               const double* knots, const int* ncoef, double* coefs,
               double* fitted, double* leverage, double* criterion,
               const int* crit_kind, double* lambda, const int* lambda_given,
               int* setup_flag, double* work, const int* ldband,
               const int* ldfull, int* status) {
  using namespace kavor::detail;
  // A size the fit cannot work with: nothing read or written but status,
  // minus the position of the argument (ncoef is 8th, ldband 18th).
  if (!fit_ncoef_valid(*ncoef)) return *status = -8;
  if (!fit_ldband_valid(*ldband)) return *status = -18;
  const work_layout at{*ncoef, *ldband, *ldfull};
  double* bwy = work + at.bwy();
  double* bwb0 = work + at.bwb(0);
  double* bwb1 = work + at.bwb(1);
  double* bwb2 = work + at.bwb(2);
  double* bwb3 = work + at.bwb(3);
  double* pen0 = work + at.pen(0);
  double* pen1 = work + at.pen(1);
  double* pen2 = work + at.pen(2);
  double* pen3 = work + at.pen(3);
  double* band = work + at.band();
  double* inv_band = work + at.inv_band();
  double* inv_full = work + at.inv_full();
  const double* bwb[4] = {bwb0, bwb1, bwb2, bwb3};
  const double* pen[4] = {pen0, pen1, pen2, pen3};

  const int np = *n;
  for (int i = 0; i < np; ++i)
    if (w[i] > 0.0) w[i] = std::sqrt(w[i]);

  if (*setup_flag == 0) {
    penalty_gram(pen0, pen1, pen2, pen3, knots, *ncoef);
    cross_products(x, y, w, np, knots, *ncoef, bwy, bwb0, bwb1, bwb2, bwb3);
    *setup_flag = 1;
  }

  const lambda_fit fit{*df_penalty, *df_offset, x,          y,        w,
                       np,          knots,      *ncoef,     coefs,    fitted,
                       leverage,    criterion,  *crit_kind, bwy,      bwb,
                       pen,         band,       inv_band,   inv_full, *ldband,
                       *ldfull,     status};
  if (*lambda_given == 1) {
    fit_one_lambda(fit, *lambda);
    return 0;
  }

  // The same sums as the set-up would form, so that a reused set-up searches
  // exactly as a fresh one.
  const double ratio = trace_ratio(work, *ncoef);
  const exponent_search_result found = search_exponent([&](double s) {
    *lambda = lambda_from_spar(ratio, s);
    fit_one_lambda(fit, *lambda);
    return *criterion;
  });
  *lambda = lambda_from_spar(ratio, found.best);
  *criterion = found.best_crit;
  return 0;
}

}  // namespace

extern "C" int sbart_(const double* df_penalty, const double* df_offset,
                      const double* x, const double* y, double* w, const int* n,
                      const double* knots, const int* ncoef, double* coefs,
                      double* fitted, double* leverage, double* criterion,
                      const int* crit_kind, double* lambda,
                      const int* lambda_given, int* setup_flag, double* work,
                      const int* ldband, const int* ldfull, int* status) {
  return fit_driver(df_penalty, df_offset, x, y, w, n, knots, ncoef, coefs,
                    fitted, leverage, criterion, crit_kind, lambda,
                    lambda_given, setup_flag, work, ldband, ldfull, status);
}

extern "C" void qsbart(double* dparams, int* iparams, const double* x,
                       const double* y, double* w, const double* knots,
                       double* coefs, double* fitted, double* leverage,
                       const int* modes, const double* /*reserved*/,
                       double* work) {
  fit_driver(&dparams[0], &dparams[1], x, y, w, &iparams[0], knots, &iparams[1],
             coefs, fitted, leverage, &dparams[2], &modes[0], &dparams[3],
             &modes[1], &iparams[2], work, &iparams[3], &iparams[4],
             &iparams[5]);
}
