// Location of a point among nondecreasing breakpoints: the full search of
// interv_, and interval_finder for many points among the same breakpoints,
// which starts from the previous point's interval and gives the same answers.
#pragma once

#include <algorithm>
#include <cmath>

namespace kavor::detail {

// The half-open interval [breaks(i), breaks(i + 1)) holding xv, 1-based, by a
// doubling search from the left end followed by bisection. position is -1 left
// of breaks(1) (interval 1), +1 at or right of breaks(count) (interval count),
// 0 inside. Equality moves right, so a point equal to a repeated breakpoint is
// placed after its last copy. Every comparison is written so that a NaN xv
// fails it: such a point ends in interval 1 with position 0 (count >= 2).
inline void interval_search(const double* breaks, int count, double xv,
                            int& interval, int& position) {
  auto b = [breaks](int i) { return breaks[i - 1]; };
  if (count <= 0) {  // nothing to search; read nothing
    interval = 1;
    position = -1;
    return;
  }
  int lo = 1;
  int hi = 2;
  if (hi >= count) {
    if (xv >= b(count)) {
      interval = count;
      position = 1;
      return;
    }
    if (count <= 1) {
      interval = 1;
      position = -1;
      return;
    }
  }
  if (xv >= b(hi)) {
    // Doubling search upward: probes 2, 3, 5, 9, ... with breaks(lo) <= xv.
    int step = 1;
    for (;;) {
      lo = hi;
      // hi = lo + step, compared with count without forming a sum that could
      // overflow for counts near the top of the integer range.
      if (step >= count - lo) {
        if (xv >= b(count)) {
          interval = count;
          position = 1;
          return;
        }
        hi = count;
        break;
      }
      hi = lo + step;
      if (xv < b(hi)) break;
      step = 2 * step;
    }
  } else {
    if (xv >= b(lo)) {
      interval = 1;
      position = 0;
      return;
    }
    if (xv < b(1)) {
      interval = 1;
      position = -1;
      return;
    }
    lo = hi = 1;  // only a NaN reaches here
  }
  // Bisection on breaks(lo) <= xv < breaks(hi) until hi = lo + 1.
  for (;;) {
    const int mid = lo + (hi - lo) / 2;
    if (mid == lo) {
      interval = lo;
      position = 0;
      return;
    }
    if (xv < b(mid))
      hi = mid;
    else
      lo = mid;
  }
}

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

}  // namespace kavor::detail
