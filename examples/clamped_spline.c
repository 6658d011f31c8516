/*
 * The C routines of libkavor, called as a host would: build a clamped cubic
 * knot sequence with sknot, fit a smoothing spline at a fixed lambda with
 * qsbart, and print the spline, its first and its second derivative on a grid
 * with bvalues.
 */
#include <kavor.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#define N 12

int main(void) {
  /* Distinct increasing abscissae on [0, 1] (the fit expects them sorted),
   * y = x^3 - x plus a small alternating perturbation, unit weights. */
  double x[N], y[N], w[N];
  for (int i = 0; i < N; ++i) {
    x[i] = (double)i / (N - 1);
    y[i] = x[i] * x[i] * x[i] - x[i] + ((i % 2) ? 0.01 : -0.01);
    w[i] = 1.0;
  }

  /* Clamped knots: x(1) and x(n) four times each, every abscissa once. */
  const int n = N, all_points = 1;
  double knots[N + 6];
  int nknots = 0;
  sknot(x, &n, knots, &nknots, &all_points);
  const int ncoef = nknots - 4;

  /* qsbart settings: df_penalty, df_offset, criterion, lambda;
   * n, ncoef, setup_flag, ldband, ldfull, status; crit_kind, lambda_given. */
  double dparams[4] = {1.0, 0.0, 0.0, 1e-3};
  int iparams[6] = {n, ncoef, 0, 4, 1, 0};
  const int modes[2] = {KAVOR_CRIT_GCV, 1}; /* GCV reported, lambda given */
  const double reserved = 0.0;
  double *work =
      calloc((size_t)(9 * ncoef + 2 * 4 * ncoef + ncoef + 1), sizeof(double));
  double coefs[N + 2], fitted[N], leverage[N];
  if (work == NULL) return 1;
  qsbart(dparams, iparams, x, y, w, knots, coefs, fitted, leverage, modes,
         &reserved, work);
  free(work);
  if (iparams[5] != 0) {
    fprintf(stderr, "factorisation failed at column %d\n", iparams[5]);
    return 1;
  }
  double df = 0.0;
  for (int i = 0; i < N; ++i) df += leverage[i];
  printf("ncoef %d  lambda %g  df %.4f  GCV %.6g\n", ncoef, dparams[3], df,
         dparams[2]);

  /* Values and derivatives on a grid of 11 points over [0, 1]. */
  enum { M = 11 };
  double grid[M], value[M], d1[M], d2[M];
  for (int k = 0; k < M; ++k) grid[k] = (double)k / (M - 1);
  const int m = M, deriv0 = 0, deriv1 = 1, deriv2 = 2;
  bvalues(&m, knots, coefs, &ncoef, grid, value, &deriv0);
  bvalues(&m, knots, coefs, &ncoef, grid, d1, &deriv1);
  bvalues(&m, knots, coefs, &ncoef, grid, d2, &deriv2);
  printf("%6s %11s %11s %11s %11s\n", "x", "s(x)", "s'(x)", "s''(x)",
         "x^3 - x");
  for (int k = 0; k < M; ++k)
    printf("%6.2f %11.6f %11.6f %11.6f %11.6f\n", grid[k], value[k], d1[k],
           d2[k], grid[k] * grid[k] * grid[k] - grid[k]);
  return 0;
}
