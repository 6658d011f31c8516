// Evenly spaced points over a range, for the evaluation grid and the plotted
// curve.
#pragma once

#include <cmath>
#include <cstddef>

namespace kavor::cli {

// The k-th of n >= 2 evenly spaced points from lo to hi, the last one exactly
// hi; finite for any finite lo <= hi (a span beyond the largest double is
// split into its two ends).
inline double grid_point(double lo, double hi, std::size_t k, std::size_t n) {
  if (k + 1 >= n) return hi;
  const double span = hi - lo;
  if (std::isfinite(span)) return lo + span * double(k) / double(n - 1);
  const double f = double(k) / double(n - 1);
  return lo * (1.0 - f) + hi * f;
}

}  // namespace kavor::cli
