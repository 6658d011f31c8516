// The trace of the smoother as a sum of squares, for where the band trace's
// terms cancel.
#pragma once

#include "api/stable/stable_system.hpp"

namespace kavor::detail {

// Up to this many band columns square_sum_trace is taken where the band
// trace cancels: it costs O(nband^2) against the band trace's O(nband).
inline constexpr int square_sum_trace_columns = 1000;

// tr(S) = tr((R'R)^-1 R_d'R_d) = ||R_d R^-1||_F^2, R = factor and R_d the
// data rows of s: each row r of R_d gives ||R^-T r||^2 by one forward
// substitution. Every term is a square, so with weights over many decades,
// where tr(A^-1 M) from the band of the inverse cancels by many digits, this
// stays accurate to a few ulps per column. NaN where a diagonal entry is 0.
double square_sum_trace(const stable_system& s, const bordered_factor& factor);

// A band trace df whose terms sum to `magnitude` in absolute value (its
// rounding about 1e-15 of that) replaced by square_sum_trace where the
// latter's bound, a few ulps per column of df, is the smaller and nband is
// at most square_sum_trace_columns; magnitude then becomes that bound over
// 1e-15. Returns false where the factor has a zero diagonal entry.
bool sharpen_trace(const stable_system& s, const bordered_factor& factor,
                   double& df, double& magnitude);

}  // namespace kavor::detail
