/*
 * kavor: cubic smoothing splines.
 *
 * The C interface. Every routine takes its arguments by address (a pointer to
 * an int, a double, or the first element of an array), Fortran style, so a host
 * statistical environment can call it directly; the only exceptions are the
 * element counts of ddot and daxpy, which are passed by value.
 *
 * Conventions used in the comments below:
 *   - arrays are described 1-based, a(1) ... a(m); a two-dimensional array a
 *     with leading dimension ld holds a(i, j) at position (j - 1) * ld + i;
 *   - "four-diagonal form": a symmetric band matrix M of order ncoef with three
 *     super-diagonals held as d0(i) = M(i, i), d1(i) = M(i, i + 1),
 *     d2(i) = M(i, i + 2), d3(i) = M(i, i + 3), zero outside the matrix;
 *   - "band storage" (m super-diagonals, ldband >= m + 1 rows): element (i, k),
 *     i <= k <= i + m, at band(m + 1 + i - k, k); the diagonal is row m + 1;
 *   - "inverse-band layout": inv_band(4 - d, j) holds entry (j, j + d) of the
 *     inverse, d = 0 ... 3; positions with j + d > ncoef hold +0.
 *
 * The routines allocate nothing, print nothing and keep no state between
 * calls, apart from the per-thread continuation state of bsplvb_. Sizes,
 * leading dimensions and the order of knots are the caller's responsibility;
 * where a value would otherwise make a routine read or write outside the
 * arrays described here, the routine's comment says what it does instead.
 * A routine returning int that refuses an argument reads and writes nothing
 * (apart from its status argument, if it has one) and returns minus the
 * position of that argument, as the status does; otherwise it returns 0.
 * All arithmetic is IEEE binary64 in a fixed order of operations, so results
 * are reproducible bit for bit.
 */
#ifndef KAVOR_H
#define KAVOR_H

#if defined(_WIN32)
#if defined(KAVOR_BUILDING_LIBRARY)
#define KAVOR_API __declspec(dllexport)
#else
#define KAVOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KAVOR_API __attribute__((visibility("default")))
#else
#define KAVOR_API
#endif

/*
 * The version of this header (the CMake project version; a configure step
 * checks that they agree). kavor_version() gives that of the library loaded
 * at run time, "MAJOR.MINOR.PATCH": a program can compare the two. The
 * MAJOR number is the shared library's SONAME version.
 */
#define KAVOR_VERSION_MAJOR 1
#define KAVOR_VERSION_MINOR 0
#define KAVOR_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* kavor_version: the library's version, a static string. */
KAVOR_API const char *kavor_version(void);

/* ------------------------------------------------------------------------ */
/* Smoothing-spline fit                                                     */
/* ------------------------------------------------------------------------ */

/*
 * The values of crit_kind (sbart_, sslvrg_, and modes(1) of qsbart). The
 * argument stays an int: any other non-zero value matches degrees of freedom
 * as KAVOR_CRIT_DF_MATCH does.
 */
enum kavor_crit_kind {
  KAVOR_CRIT_NONE = 0,    /* no leverages and no criterion */
  KAVOR_CRIT_GCV = 1,     /* generalised cross-validation */
  KAVOR_CRIT_CV = 2,      /* ordinary (leave-one-out) cross-validation */
  KAVOR_CRIT_DF_MATCH = 3 /* (df_offset - tr)^2 + 3: match df_offset */
};

/*
 * qsbart: sbart_ with its scalar settings packed into three arrays.
 *   dparams: (1) df_penalty, (2) df_offset, (3) criterion, (4) lambda
 *   iparams: (1) n, (2) ncoef, (3) setup_flag, (4) ldband, (5) ldfull,
 *            (6) status
 *   modes:   (1) crit_kind, (2) lambda_given
 *   reserved is neither read nor written.
 * What sbart_ writes into criterion, lambda, setup_flag and status lands in
 * dparams(3), dparams(4), iparams(3) and iparams(6); so iparams(6) = -8 or
 * -18 when sbart_ refuses ncoef or ldband.
 */
KAVOR_API void qsbart(double *dparams, int *iparams, const double *x,
                      const double *y, double *w, const double *knots,
                      double *coefs, double *fitted, double *leverage,
                      const int *modes, const double *reserved, double *work);

/*
 * sbart_: fit a cubic smoothing spline, at a given lambda or with lambda
 * chosen by the criterion crit_kind (KAVOR_CRIT_GCV, KAVOR_CRIT_CV, any other
 * non-zero value: match df_offset degrees of freedom; KAVOR_CRIT_NONE: no
 * criterion).
 *   w         in/out: every positive weight is replaced by its square root,
 *             on every call.
 *   lambda    read when lambda_given is exactly 1; otherwise the smoothing
 *             exponent s in [0, 1.5] is searched, lambda = trace_ratio *
 *             16^(6 s - 2), and the chosen lambda is written back.
 *   setup_flag exactly 0: assemble the normal equations into work and set it
 *             to 1; any other value: reuse what work holds (the search then
 *             recomputes trace_ratio from the stored diagonals).
 *   work      at least 9 ncoef + 2 ldband ncoef + ldfull ncoef + 1 doubles:
 *             bwy at work(1), one unused element, bwb0..bwb3 and pen0..pen3
 *             from work(ncoef + 2) on, ncoef each, then band and inv_band
 *             (ldband x ncoef each) and inv_full (ldfull x ncoef, never
 *             written by the fit).
 *   status    0, or the column at which the band factorisation failed.
 * After a search, coefs, fitted, leverage, status and the work blocks
 * describe the returned lambda and criterion. Returns 0.
 * With ncoef outside 1..INT_MAX - 4 or ldband < 4 the work blocks and the
 * band would lie outside the arrays: nothing is read or written (w is not
 * rooted; setup_flag, lambda and criterion keep their values) but status,
 * set to -8 (ncoef) or -18 (ldband) and returned.
 */
KAVOR_API int sbart_(const double *df_penalty, const double *df_offset,
                     const double *x, const double *y, double *w, const int *n,
                     const double *knots, const int *ncoef, double *coefs,
                     double *fitted, double *leverage, double *criterion,
                     const int *crit_kind, double *lambda,
                     const int *lambda_given, int *setup_flag, double *work,
                     const int *ldband, const int *ldfull, int *status);

/*
 * sslvrg_: the smoothing spline at one lambda from assembled normal equations.
 * Solves (B'WB + lambda Omega) coefs = bwy in band storage, writes the fitted
 * values and, when crit_kind != KAVOR_CRIT_NONE, the leverages and the
 * criterion:
 *   KAVOR_CRIT_GCV: (rss / n) / (1 - (df_offset + df_penalty tr) / n)^2;
 *   KAVOR_CRIT_CV: sum(((y - fitted) w / (1 - leverage))^2) / n;
 *   other: (df_offset - tr)^2 + 3, tr the sum of the leverages.
 *   w          square roots of the weights.
 *   bwb, pen   each the address of four addresses: bwb0..bwb3, pen0..pen3.
 *   band       scratch: the system matrix, then its Cholesky factor.
 *   inv_band   band of the inverse (written only when crit_kind != 0).
 *   inv_full   never written.
 *   status     0, or the failing column: coefs then holds bwy and fitted,
 *              leverage, criterion and inv_band keep what they held.
 * A point outside the knot range is left out of B'WB by stxwx_, but scored
 * here like any other: its fitted value is the spline at x itself (0 left of
 * knots(1) or right of knots(ncoef + 4)), its leverage that of the basis at
 * knots(4) + 1e-11 (left of knots(1)) or at knots(ncoef + 1) - 1e-11 (at or
 * right of knots(ncoef + 1), where the largest abscissa of sknot's knots
 * lies), and both enter the criterion, which stays finite. Keep abscissae
 * within the knots to keep them out of the criterion. A point whose interval
 * for the leverage would fall outside 4..ncoef (a NaN abscissa, or one
 * between knots(1) and knots(4) when those differ) gets a NaN leverage, so
 * the criterion becomes NaN; nothing outside the band is read. Returns 0.
 * With ncoef outside 1..INT_MAX - 4 or ldband < 4 nothing is read or
 * written but status, set to -8 (ncoef) or -21 (ldband) and returned.
 */
KAVOR_API int sslvrg_(const double *df_penalty, const double *df_offset,
                      const double *x, const double *y, const double *w,
                      const int *n, const double *knots, const int *ncoef,
                      double *coefs, double *fitted, double *leverage,
                      double *criterion, const int *crit_kind,
                      const double *lambda, const double *bwy,
                      const double *const *bwb, const double *const *pen,
                      double *band, double *inv_band, double *inv_full,
                      const int *ldband, const int *ldfull, int *status);

/*
 * sinerp_: the entries within the band of the inverse of a matrix whose band
 * Cholesky factor R (three super-diagonals, as dpbfa_ leaves it) is in band.
 *   inv_band  written in the inverse-band layout, rows 1..4 only.
 *   inv_full  when full_flag != 0: its upper triangle receives the whole upper
 *             triangle of the inverse (ldfull >= ncoef); otherwise untouched.
 * Returns 0. For ldband < 4 it returns -2, and for ldfull < ncoef with
 * full_flag != 0 it returns -6, reading and writing nothing.
 */
KAVOR_API int sinerp_(const double *band, const int *ldband, const int *ncoef,
                      double *inv_band, double *inv_full, const int *ldfull,
                      const int *full_flag);

/* ------------------------------------------------------------------------ */
/* Normal-equation assembly                                                 */
/* ------------------------------------------------------------------------ */

/*
 * sgram_: the roughness penalty, entry (j, k) the integral of the product of
 * the second derivatives of cubic B-splines j and k, in four-diagonal form.
 * The quadratic term of the per-interval integral is weighted 0.333.
 *   knots  ncoef + 4 knots; the domain is a nondecreasing sequence whose first
 *          three knots are equal and with knots(ncoef) < knots(ncoef + 1).
 * Outside that domain nothing before knots(1) or after knots(ncoef + 4) is
 * read and nothing past pen*(ncoef) is written: an interval whose index would
 * be below 3 or above ncoef adds nothing. Nothing is written for ncoef <= 0.
 * Returns 0, or -6 without reading or writing anything for ncoef < 0 or
 * ncoef > INT_MAX - 4 (knots(ncoef + 4) would not be an int index).
 */
KAVOR_API int sgram_(double *pen0, double *pen1, double *pen2, double *pen3,
                     const double *knots, const int *ncoef);

/*
 * stxwx_: bwy = B'W y and B'W B in four-diagonal form, B the cubic B-spline
 * basis at x and W the diagonal of w(i)^2 (each weight enters squared).
 * A point at or beyond knots(ncoef + 1) but within 1e-10 of it is evaluated
 * with the last interval's polynomials. A point further right, one whose
 * interval would lie below 4 (left of knots(4)) or a NaN abscissa is
 * skipped; every other point is accumulated. Returns 0. With ncoef = 0 there
 * is nothing to assemble: nothing is read or written. ncoef < 0 or ncoef >
 * INT_MAX - 4 (no last knot knots(ncoef + 1) inside an array) reads and
 * writes nothing and returns -6.
 */
KAVOR_API int stxwx_(const double *x, const double *y, const double *w,
                     const int *n, const double *knots, const int *ncoef,
                     double *bwy, double *bwb0, double *bwb1, double *bwb2,
                     double *bwb3);

/* ------------------------------------------------------------------------ */
/* B-spline basis and evaluation                                            */
/* ------------------------------------------------------------------------ */

/*
 * interv_: locate xv in the nondecreasing breaks(1..count).
 *   position -1, interval 1      when xv < breaks(1);
 *   position  0, interval i      when breaks(i) <= xv < breaks(i + 1);
 *   position +1, interval count  when xv >= breaks(count).
 * A NaN xv gives (1, 0) for count >= 2 and (1, -1) for count = 1. With
 * count <= 0 nothing is read and the result is (1, -1). Returns 0.
 */
KAVOR_API int interv_(const double *breaks, const int *count, const double *xv,
                      int *interval, int *position);

/*
 * bsplvb_: values at xv of the order_to B-splines of order order_to that can
 * be nonzero on knot interval `interval` (numbers interval - order_to + 1 ..
 * interval), by the Cox-de Boor recurrence, into basis(1..J), J the order
 * the call reaches.
 *   mode  2: continue raising from the order this thread's previous call
 *         reached (always at least one step); any other value: start at 1.
 * The continuation state is per thread. The order never rises beyond 21 (the
 * difference lists hold 20 entries): a call that would go further stops at
 * order 21. So J = max(1, min(order_to, 21)) in mode 1 (order_to <= 1 writes
 * basis(1) = 1) and, in mode 2, min(max(order_to, J0 + 1), 21) with J0 the
 * order reached before; basis needs room for J entries.
 * Raising to J reads knots(interval - J + 2 .. interval + J - 1), nothing for
 * J = 1. The routine is not told the number of knots, so the caller ensures
 * the last of them exists; an interval whose range would start before
 * knots(1) (interval < J - 1) or end past INT_MAX is refused: nothing read or
 * written, the thread's state kept, and -5 returned. Otherwise returns 0.
 */
KAVOR_API int bsplvb_(const double *knots, const int *order_to, const int *mode,
                      const double *xv, const int *interval, double *basis);

/*
 * bsplvd_: values and derivatives at xv of the order B-splines of order
 * `order` that can be nonzero on knot interval `interval`.
 *   derivs   order x ncols, ncols = max(1, min(nderiv, order)); derivs(i, m)
 *            is the (m - 1)-th derivative of B-spline interval - order + i.
 *   coefwork order x order scratch, written only when ncols >= 2.
 * Reads knots(interval - order + 2 .. interval + order - 1); the caller
 * ensures the last exists. Returns 0. An order outside 1..21 (the limit of
 * bsplvb_) returns -2, and, for order >= 2, an interval < order - 1 (knots
 * before knots(1)) or > INT_MAX - order + 1 returns -4; either way nothing is
 * read or written.
 */
KAVOR_API int bsplvd_(const double *knots, const int *order, const double *xv,
                      const int *interval, double *coefwork, double *derivs,
                      const int *nderiv);

/*
 * bvalue_: the deriv-th derivative at xv of the spline sum coefs(j) B(j) of
 * order `order` on knots(1..ncoef + order). Right-continuous, except that
 * xv = knots(ncoef + 1) = knots(ncoef + order) takes the value of the last
 * interval. Returns 0 outside [knots(1), knots(ncoef + order)), for
 * deriv >= order, and, without touching anything, for a negative deriv, an
 * order outside 1..20, ncoef < 1 or ncoef > INT_MAX - order.
 */
KAVOR_API double bvalue_(const double *knots, const double *coefs,
                         const int *ncoef, const int *order, const double *xv,
                         const int *deriv);

/*
 * bvalues: results(i) = bvalue_(knots, coefs, ncoef, 4, points(i), deriv) for
 * i = 1..npoints; a cubic spline evaluated at many points in any order.
 * Writes only results, nothing when npoints <= 0.
 */
KAVOR_API void bvalues(const int *npoints, const double *knots,
                       const double *coefs, const int *ncoef,
                       const double *points, double *results, const int *deriv);

/* ------------------------------------------------------------------------ */
/* Data preparation                                                         */
/* ------------------------------------------------------------------------ */

/*
 * sknot: the clamped knot sequence for the sorted distinct abscissae x(1..n):
 * nsel abscissae at evenly spaced indices (all of them when n < 50 or
 * all_points != 0; otherwise a count growing slowly with n), with x(1) and
 * x(n) repeated to make four equal knots at each end.
 *   knots   n + 6 entries always suffice; nknots = nsel + 6 are written.
 * For n < 2 nothing is written but nknots = 0, and so when every abscissa
 * is used and n > INT_MAX - 6 (nknots would not be an int). Indices are
 * formed in 64-bit arithmetic, so large n is safe.
 */
KAVOR_API void sknot(const double *x, const int *n, double *knots, int *nknots,
                     const int *all_points);

/*
 * suff: per group g of observations (group(i) in 1..ngroups): xgroup(g) the
 * abscissa, wsum(g) the summed weight, ymean(g) the weighted mean response
 * (0 when wsum(g) is not positive). scratch(i) is left holding y(i) w(i).
 * An observation whose group index lies outside 1..ngroups is skipped.
 */
KAVOR_API void suff(const int *n, const int *ngroups, const int *group,
                    const double *x, const double *y, const double *w,
                    double *xgroup, double *ymean, double *wsum,
                    double *scratch);

/*
 * pack_: sums(g) = sum of values(i) over the observations with group(i) = g,
 * accumulated in increasing i. An index outside 1..ngroups is skipped.
 * Returns 0.
 */
KAVOR_API int pack_(const int *n, const int *ngroups, const int *group,
                    const double *values, double *sums);

/*
 * unpack_: ovalues(i) = gvalues(group(i)). When ngroups < n, gvalues must
 * have ngroups + 1 entries: gvalues(ngroups + 1) is set to 0 and index
 * ngroups + 1 is allowed. An observation with any other index outside
 * 1..ngroups keeps its ovalues entry. Returns 0.
 */
KAVOR_API int unpack_(const int *n, const int *ngroups, const int *group,
                      double *gvalues, double *ovalues);

/* ------------------------------------------------------------------------ */
/* Numerical kernels                                                        */
/* ------------------------------------------------------------------------ */

/*
 * dpbfa_: Cholesky factor A = R'R, in place, of the symmetric positive
 * definite band matrix A (nrow, m super-diagonals) in band storage.
 *   status  0 on success; otherwise the column j whose pivot was not positive
 *           or not a number. Columns 1..j-1 then hold the factor, column j
 *           its new off-diagonal entries and the old diagonal.
 * Returns 0. nrow <= 0 is an empty matrix: status 0, nothing touched. For
 * m < 0 or ldband < m + 1 nothing is read or written and status, -4 (m) or
 * -2 (ldband), is returned.
 */
KAVOR_API int dpbfa_(double *band, const int *ldband, const int *nrow,
                     const int *m, int *status);

/*
 * dpbsl_: solve A x = rhs with the factor left by a successful dpbfa_; rhs is
 * overwritten by x. Returns 0; nothing for nrow <= 0. Returns -4 (m < 0) or
 * -2 (ldband < m + 1) without reading or writing anything.
 */
KAVOR_API int dpbsl_(const double *band, const int *ldband, const int *nrow,
                     const int *m, double *rhs);

/* ddot: sum of u(i) v(i), i = 1..count, in increasing i; +0 for count <= 0. */
KAVOR_API double ddot(int count, const double *u, const double *v);

/* daxpy: v(i) = v(i) + alpha u(i), i = 1..count; nothing for count <= 0. */
KAVOR_API void daxpy(int count, const double *alpha, const double *u,
                     double *v);

/*
 * d_sign: |mag| with the sign of sgn, decided by comparisons: for sgn >= 0
 * (also -0) mag if mag >= 0 else -mag; for sgn < 0 mag if mag < 0 else -mag.
 * A NaN sgn counts as non-negative. A NaN mag comes back negated.
 */
KAVOR_API double d_sign(const double *mag, const double *sgn);

/* pow_dd: pow(base, power) of the C library, unchanged. */
KAVOR_API double pow_dd(const double *base, const double *power);

#ifdef __cplusplus
}
#endif

#endif /* KAVOR_H */
