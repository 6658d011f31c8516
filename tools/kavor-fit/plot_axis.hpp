// Axes of kavor-fit's plots: a shown range and tick marks with labels for any
// finite data range, from a single value to the whole double range, and for
// ranges of a few units in the last place of a huge offset.
#pragma once

#include <string>
#include <vector>

namespace kavor::cli {

// Positions are computed on u = (x - ref) * 2^exponent (log axes: u =
// log10 x).
// ref is a round number inside the data when the range is so narrow beside
// its magnitude that labels of x itself could not tell the ticks apart; the
// labels then give x - ref, and offset_title says so. The exponent keeps u
// and its span away from overflow and underflow; it is 0 except for ranges
// that reach beyond a quarter of the largest double or are narrower than
// 2^-900.
struct axis {
  double ref = 0.0;
  int exponent = 0;
  bool log = false;
  double lo = 0.0, hi = 1.0;  // the range shown, in u
  std::vector<double> ticks;  // in u, inside [lo, hi]
  std::vector<std::string> labels;
  std::string offset_title;  // e.g. " \u2212 1e+18", empty without ref

  // 0 at the low end of the shown range, 1 at the high end; NaN for x that
  // is not finite (or not positive on a log axis).
  double fraction(double x) const;
  double fraction_of_u(double u) const { return (u - lo) / (hi - lo); }
};

// At most this many ticks on any axis.
inline constexpr std::size_t max_ticks = 12;

// A linear axis showing [lo, hi] (finite, lo <= hi; a single value is widened
// by a tenth of its magnitude) padded by `pad` of its span on each side, with
// ticks at multiples of 1, 2 or 5 times a power of ten.
axis linear_axis(double lo, double hi, double pad);

// A base-10 logarithmic axis for 0 < lo <= hi, both finite, with ticks at
// powers of ten (also 2 and 5 times them over less than three decades).
axis log_axis(double lo, double hi);

}  // namespace kavor::cli
