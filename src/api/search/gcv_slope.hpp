// The slope of the GCV criterion in log lambda, for the root that ends its
// search.
//
// GCV = (RSS / n) / q^2 with q = 1 - (offset + k tr) / n, tr the trace of
// the smoother S = A^-1 B'WB, A = B'WB + lambda Omega, c = A^-1 B'Wy. With
// L = log lambda,
//
//   d log GCV / dL = lambda RSS' / RSS + 2 k (d tr / dL) / (n - offset - k tr).
//
// Since B'W (y - Bc) = lambda Omega c, RSS' = 2 lambda c'Omega A^-1 Omega c,
// and the roughness r = c'Omega c has r' = -2 c'Omega A^-1 Omega c, so
// lambda RSS' = -lambda^2 r' = -lambda (dr / dL): the residual sum's slope
// follows from the roughness, a positive quadratic form that carries no
// cancellation, never from differences of the RSS (which is rounded
// relative to itself, not to its change). The trace's slope,
// -tr(S - S^2), needs more than the band of A^-1; both slopes are taken by
// the five-point central difference of order four in L,
//
//   f'(L) = (f(L - 2h) - 8 f(L - h) + 8 f(L + h) - f(L + 2h)) / (12 h),
//
// with an error of h^4 f^(5) / 30 plus 1.5 times the rounding of f over h.
// tr and r are smooth in L on a scale of 1 (a sum of logistic-like terms),
// their values good to about 1e-15 of their size: h = 4e-3 balances the two
// at about 1e-11 of the slope's terms. Four extra trials per slope, of
// O(ncoef) each, on whichever route the trial takes; the same trials in
// memory and from an accumulator, so that both reach the same root.
#pragma once

#include "api/search/criterion.hpp"
#include "api/search/criterion_scan.hpp"
#include "api/stable/stable_system.hpp"

namespace kavor::detail {

// The step of the difference in the smoothing exponent s (lambda =
// ratio * 256^(3 s - 1)): 2^-12, h = 3 log(256) 2^-12 = 4.1e-3 in L.
inline constexpr double gcv_slope_step = 1.0 / 4096.0;

// Whether a trace whose terms sum to `magnitude` in absolute value is
// accurate enough to be differenced for the slope: its rounding bound (1e-15
// of the magnitude) at most 1e-10 of what GCV divides it by, n - df. A
// rounding e of that relative size moves GCV's value by 2e and its slope by
// about 750e (1.5 e / h, twice), so that the slope's root is off by 750e / C
// in log lambda, C the curvature of log GCV there, against sqrt(4e / C) for
// the minimum of the values: the root is the better end while e < C / 1e5,
// and the bound keeps it so for curvatures down to 1e-5.
bool trace_accurate_for_slope(double magnitude, double n, double df);

// The trial at e with GCV's slope in log lambda, from f.accurate_at at e
// and e +- gcv_slope_step, +- 2 gcv_slope_step; its slope stays NaN where
// one of those trials has no rss or roughness (not accurate enough).
scan_trial gcv_slope_trial(const exponent_criterion& f,
                           const criterion_params& p, double e);

// The trial at e with the criterion's slope: GCV's from gcv_slope_trial,
// any other's from f.accurate_at (REML's own).
scan_trial slope_trial(const exponent_criterion& f, const criterion_settings& c,
                       double e);

// Sets into t (of trace t.df over n points) what GCV's slope reads of a
// stable-route solution of s whose trace's terms sum to `magnitude`, where
// that trace is accurate enough; returns whether it was.
bool set_slope_parts(scan_trial& t, double n, const stable_system& s,
                     const bordered_factor& factor, double rss,
                     double magnitude);

// c'Omega c of the stable route's solution with factor f, from the penalty
// rows of s on the penalised coordinates b: a sum of squares.
double stable_roughness(const stable_system& s, const bordered_factor& f);

}  // namespace kavor::detail
