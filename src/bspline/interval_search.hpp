// Location of a point among nondecreasing breakpoints.
#pragma once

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

}  // namespace kavor::detail
