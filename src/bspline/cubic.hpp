// Fast paths of the per-point work of a fit: interval location that starts
// from the previous point's interval, and the B-spline recurrences with the
// order fixed at compile time so the compiler can unroll them. Each performs
// the same floating operations in the same order as the general routines, so
// results are identical bit for bit.
#pragma once

#include <algorithm>
#include <cmath>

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
// binary search, or, once many points have missed the remembered interval, a
// table lookup and a few steps. For breakpoints that are not ordered it falls
// back to the full search, whose result is then the only defined one.
class interval_finder {
 public:
  // `lookups` is how many points will be located: checking the order of the
  // breakpoints costs one pass over them, which pays only when there are
  // enough points; for a few points each one is searched in full.
  interval_finder(const double* breaks, int count, long long lookups)
      : breaks_(breaks),
        count_(count),
        ordered_(count >= 2 && lookups * 32 >= count &&
                 ordered_breaks(breaks, count)),
        table_wanted_(lookups >= table_from_lookups) {}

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
        h = table_ready_ ? from_table(xv) : count_at_or_below(xv);
        if (table_wanted_ && !table_ready_ && ++misses_ == table_after_misses)
          build_table();
      }
    }
    hint_ = h;
    interval = h;
    position = 0;
  }

 private:
  // The table: `cells` equal cells over [breaks(1), breaks(count)], for each
  // a starting index at or below the answer for every point that falls in
  // it, so that at most steps_ forward steps reach the answer. Built only
  // for calls with many points that keep missing the remembered interval,
  // and checked on every use.
  static constexpr int cells = 1024;
  static constexpr long long table_from_lookups = 4 * cells;
  static constexpr int table_after_misses = 64;
  static constexpr int max_steps = 8;

  // The number of breakpoints <= xv, which is the 1-based index wanted, for
  // breaks(1) <= xv < breaks(count): a bisection whose step is a conditional
  // move rather than a branch, since for points in random order the branch
  // would be mispredicted half of the time.
  int count_at_or_below(double xv) const {
    const double* base = breaks_;
    int len = count_;
    while (len > 1) {
      const int half = len / 2;
      base = (base[half] <= xv) ? base + half : base;
      len -= half;
    }
    return static_cast<int>(base - breaks_) + (*base <= xv ? 1 : 0);
  }

  void build_table() {
    const double lo = breaks_[0], hi = breaks_[count_ - 1];
    const double width = (hi - lo) / cells;
    // Cells must be far wider than the rounding of the cell computation.
    if (!(width > 1e-12 * std::fmax(std::fabs(lo), std::fabs(hi))) ||
        !(width < HUGE_VAL))
      return;
    scale_ = cells / (hi - lo);
    // A point placed in cell c lies above the start of cell c - 1 whatever
    // the rounding: that start is the table's lower bound.
    start_[0] = count_at_or_below(lo);
    for (int c = 1; c < cells; ++c)
      start_[c] = count_at_or_below(lo + (c - 1) * width);
    int steps = 0;
    for (int c = 0; c < cells; ++c) {
      // The answer for a point in cell c is at most the count at the end of
      // cell c + 1 (same margin), or count - 1.
      const int top = c + 2 < cells ? start_[c + 2] + 1 : count_ - 1;
      steps = std::max(steps, std::min(top, count_ - 1) - start_[c]);
    }
    if (steps > max_steps) return;
    steps_ = steps;
    table_ready_ = true;
  }

  int from_table(double xv) const {
    const double* b = breaks_;
    const double cell = (xv - breaks_[0]) * scale_;
    const int c = cell < cells ? static_cast<int>(cell) : cells - 1;
    int h = start_[c];
    // Each step moves on while the breakpoint is still <= xv; none passes
    // the answer, which is below count.
    for (int s = 0; s < steps_; ++s) h += b[h] <= xv ? 1 : 0;
    if (b[h - 1] <= xv && xv < b[h]) return h;
    return count_at_or_below(xv);
  }

  const double* breaks_;
  int count_;
  bool ordered_;
  bool table_wanted_;
  int hint_ = 1;
  bool table_ready_ = false;
  int misses_ = 0;
  int steps_ = 0;
  double scale_ = 0.0;
  int start_[cells];  // written by build_table before first use
};

// The four cubic B-splines nonzero on interval `interval` at xv: the
// recurrence of bspline_values from order 1 (mode 1) to 4, written out on
// scalars with every operation in the same order, and the differences it
// forms returned in right/left (entries 1..3) instead of the thread's state.
inline void cubic_basis(const double* knots, double xv, int interval,
                        double* basis, double* right, double* left) {
  const double* t = knots + (interval - 1);  // t[q] = knots(interval + q)
  const double r1 = t[1] - xv, l1 = xv - t[0];
  double term = 1.0 / (r1 + l1);
  double b1 = 0.0 + r1 * term;
  double b2 = l1 * term;
  const double r2 = t[2] - xv, l2 = xv - t[-1];
  term = b1 / (r1 + l2);
  b1 = 0.0 + r1 * term;
  double saved = l2 * term;
  term = b2 / (r2 + l1);
  b2 = saved + r2 * term;
  double b3 = l1 * term;
  const double r3 = t[3] - xv, l3 = xv - t[-2];
  term = b1 / (r1 + l3);
  b1 = 0.0 + r1 * term;
  saved = l3 * term;
  term = b2 / (r2 + l2);
  b2 = saved + r2 * term;
  saved = l2 * term;
  term = b3 / (r3 + l1);
  b3 = saved + r3 * term;
  const double b4 = l1 * term;
  basis[0] = b1;
  basis[1] = b2;
  basis[2] = b3;
  basis[3] = b4;
  right[0] = r1;
  right[1] = r2;
  right[2] = r3;
  left[0] = l1;
  left[1] = l2;
  left[2] = l3;
}

// Leaves the thread's continuation state as a call of bsplvd_ for cubic
// values (one column) would have left it, from the differences of that call.
inline void store_cubic_basis_state(basis_state& state, const double* right,
                                    const double* left) {
  for (int j = 0; j < 3; ++j) {
    state.right[j] = right[j];
    state.left[j] = left[j];
  }
  state.order_reached = 4;
}

// The steps of spline_value after the interval i is known, for an order
// 2 <= k <= MaxK: gather the coefficients acting on interval i (0 for those
// outside 1..ncoef, the end knots standing in for missing ones), difference
// them deriv times and reduce by the de Boor recurrence. MaxK sizes the
// working arrays; with MaxK = k = 4 the compiler unrolls every loop.
template <int MaxK>
inline double spline_value_in(const double* knots, const double* coefs,
                              int ncoef, int k, double xv, int deriv, int i) {
  static_assert(MaxK >= 2 && MaxK <= 20);
  auto t = [knots](int q) { return knots[q - 1]; };
  const int n = ncoef;
  const int km1 = k - 1;
  double aw[MaxK];
  double dlw[MaxK];
  double drw[MaxK];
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

// spline_value_in for order 4 and an interval with all four coefficients
// inside 1..ncoef (4 <= i <= ncoef), with the derivative order fixed: the
// same operations in the same order, written out on scalars so that they stay
// in registers. a1..a4 are the coefficients of B-splines i-3..i; level j of
// the differencing or the de Boor recurrence pairs a(q) with a(q+1) across
// the knot distances dl(4-j+1-q) and dr(q).
template <int D>
inline double cubic_value_interior(const double* knots, const double* coefs,
                                   double xv, int i) {
  const double* t = knots + (i - 1);  // t[q] = knots(i + q)
  const double dl1 = xv - t[0], dl2 = xv - t[-1], dl3 = xv - t[-2];
  const double dr1 = t[1] - xv, dr2 = t[2] - xv, dr3 = t[3] - xv;
  const double* c = coefs + (i - 4);
  double a1 = c[0], a2 = c[1], a3 = c[2], a4 = c[3];
  // ((a(q+1) - a(q)) / (dl + dr)) * m, and (a(q+1) dl + a(q) dr) / (dl + dr).
  auto diff = [](double hi, double lo, double l, double r, double m) {
    return ((hi - lo) / (l + r)) * m;
  };
  auto blend = [](double hi, double lo, double l, double r) {
    return (hi * l + lo * r) / (l + r);
  };
  if constexpr (D >= 1) {
    a1 = diff(a2, a1, dl3, dr1, 3.0);
    a2 = diff(a3, a2, dl2, dr2, 3.0);
    a3 = diff(a4, a3, dl1, dr3, 3.0);
  } else {
    a1 = blend(a2, a1, dl3, dr1);
    a2 = blend(a3, a2, dl2, dr2);
    a3 = blend(a4, a3, dl1, dr3);
  }
  if constexpr (D >= 2) {
    a1 = diff(a2, a1, dl2, dr1, 2.0);
    a2 = diff(a3, a2, dl1, dr2, 2.0);
  } else {
    a1 = blend(a2, a1, dl2, dr1);
    a2 = blend(a3, a2, dl1, dr2);
  }
  if constexpr (D >= 3) {
    a1 = diff(a2, a1, dl1, dr1, 1.0);
  } else {
    a1 = blend(a2, a1, dl1, dr1);
  }
  return a1;
}

// spline_value_in for order 4 and 0 <= deriv <= 3, through the straight-line
// code for the intervals with all four coefficients inside the spline.
inline double cubic_value_in(const double* knots, const double* coefs,
                             int ncoef, double xv, int deriv, int i) {
  if (i >= 4 && i <= ncoef) {
    switch (deriv) {
      case 0:
        return cubic_value_interior<0>(knots, coefs, xv, i);
      case 1:
        return cubic_value_interior<1>(knots, coefs, xv, i);
      case 2:
        return cubic_value_interior<2>(knots, coefs, xv, i);
      default:
        return cubic_value_interior<3>(knots, coefs, xv, i);
    }
  }
  return spline_value_in<4>(knots, coefs, ncoef, 4, xv, deriv, i);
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
  return cubic_value_in(knots, coefs, ncoef, xv, deriv, i);
}

}  // namespace kavor::detail
