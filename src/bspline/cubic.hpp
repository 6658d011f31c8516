// Fast paths of the per-point work of a fit: interval location that starts
// from the previous point's interval, and the B-spline recurrences with the
// order fixed at compile time so the compiler can unroll them. Each performs
// the same floating operations in the same order as the general routines, so
// results are identical bit for bit.
#pragma once

#include <algorithm>

#include "bspline/bspline_basis.hpp"
#include "bspline/interval_search.hpp"

namespace kavor::detail {

// True when breaks(1..count) is nondecreasing and holds no NaN. Then the
// interval of every non-NaN point is unique (the largest i < count with
// breaks(i) <= xv), and any way of finding it gives what interval_search
// gives.
inline bool ordered_breaks(const double* breaks, int count) {
  for (int i = 0; i < count; ++i)
    if (breaks[i] != breaks[i]) return false;
  for (int i = 1; i < count; ++i)
    if (!(breaks[i - 1] <= breaks[i])) return false;
  return true;
}

// Locates points one after another among fixed breakpoints, remembering the
// last interval found: sorted points cost a comparison or two each, others a
// binary search. For breakpoints that are not ordered it falls back to the
// full search, whose result is then the only defined one.
class interval_finder {
 public:
  interval_finder(const double* breaks, int count)
      : breaks_(breaks), count_(count), ordered_(count >= 2 && ordered_breaks(breaks, count)) {}

  void locate(double xv, int& interval, int& position) {
    const double* b = breaks_;
    if (!ordered_ || xv != xv) {
      interval_search(b, count_, xv, interval, position);
      return;
    }
    if (xv < b[0]) {
      interval = 1;
      position = -1;
      return;
    }
    if (xv >= b[count_ - 1]) {
      interval = count_;
      position = 1;
      return;
    }
    // Now breaks(1) <= xv < breaks(count); hint_ is in 1..count-1.
    int h = hint_;
    if (!(b[h - 1] <= xv && xv < b[h])) {
      if (h + 1 <= count_ - 1 && b[h] <= xv && xv < b[h + 1]) {
        h = h + 1;
      } else {
        // Number of breakpoints <= xv, which is the 1-based index wanted.
        h = static_cast<int>(std::upper_bound(b, b + count_, xv) - b);
      }
    }
    hint_ = h;
    interval = h;
    position = 0;
  }

 private:
  const double* breaks_;
  int count_;
  bool ordered_;
  int hint_ = 1;
};

// The values of the K B-splines of order K nonzero on interval `interval` at
// xv: the recurrence of bspline_values from order 1 (mode 1), with the
// differences it forms kept in right/left (entries 1..K-1) instead of the
// thread's state.
template <int K>
inline void basis_values_fixed(const double* knots, double xv, int interval,
                               double* basis, double* right, double* left) {
  auto t = [knots](int i) { return knots[i - 1]; };
  basis[0] = 1.0;
  for (int j = 1; j < K; ++j) {
    right[j - 1] = t(interval + j) - xv;
    left[j - 1] = xv - t(interval + 1 - j);
    double saved = 0.0;
    for (int i = 1; i <= j; ++i) {
      const double term = basis[i - 1] / (right[i - 1] + left[j - i]);
      basis[i - 1] = saved + right[i - 1] * term;
      saved = left[j - i] * term;
    }
    basis[j] = saved;
  }
}

// Leaves the thread's continuation state as a call of bsplvd_ for values of
// order K (one column) would have left it, from the differences of that call.
template <int K>
inline void store_basis_state(basis_state& state, const double* right,
                              const double* left) {
  for (int j = 0; j < K - 1; ++j) {
    state.right[j] = right[j];
    state.left[j] = left[j];
  }
  state.order_reached = K;
}

// Steps after the interval of spline_value, for a fixed order K: gather the
// coefficients acting on interval i, difference them deriv times and reduce by
// the de Boor recurrence.
template <int K>
inline double spline_value_in(const double* knots, const double* coefs,
                              int ncoef, double xv, int deriv, int i) {
  static_assert(K >= 2 && K <= 20);
  auto t = [knots](int q) { return knots[q - 1]; };
  const int k = K;
  const int n = ncoef;
  const int km1 = k - 1;
  double aw[K + 1];
  double dlw[K];
  double drw[K];
  auto a = [&aw](int j) -> double& { return aw[j - 1]; };
  auto dl = [&dlw](int j) -> double& { return dlw[j - 1]; };
  auto dr = [&drw](int j) -> double& { return drw[j - 1]; };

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
  for (int j = jmin; j <= jmax; ++j) a(j) = coefs[s + j - 1];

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

// spline_value for order 4 with the interval found by `finder`, which must
// search knots(1..ncoef + 4).
inline double cubic_value(interval_finder& finder, const double* knots,
                          const double* coefs, int ncoef, double xv,
                          int deriv) {
  if (deriv >= 4) return 0.0;
  if (deriv < 0 || ncoef < 1) return 0.0;
  int i;
  if (xv == knots[ncoef] && knots[ncoef] == knots[ncoef + 3]) {
    i = ncoef;
  } else {
    int position;
    finder.locate(xv, i, position);
    if (position != 0) return 0.0;
  }
  return spline_value_in<4>(knots, coefs, ncoef, xv, deriv, i);
}

}  // namespace kavor::detail
