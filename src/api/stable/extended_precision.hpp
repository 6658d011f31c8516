// The wider real type of the stable route's second attempt: where double
// precision leaves a fit to rounding (two factorisations disagree), the same
// rotations in 113-bit arithmetic (__float128, long double where the
// compiler has no such type) hold it to some 1e-34 of the rows instead of
// 1e-16. Only + - * / and comparisons are used, and a square root by
// Newton's iteration, so no library beyond the compiler's runtime.
#pragma once

#include <cmath>

namespace kavor::detail {

#if defined(__SIZEOF_FLOAT128__)
using wide_real = __float128;
#else
using wide_real = long double;
#endif

inline double magnitude(double v) { return std::fabs(v); }
inline double root(double v) { return std::sqrt(v); }

inline wide_real magnitude(wide_real v) { return v < 0 ? -v : v; }
// Newton's iteration from the double root, whose 53 bits two steps take
// past 113; v a finite positive value within the double range (the
// rotations take roots of 1 + q^2 only).
inline wide_real root(wide_real v) {
  if (!(v > 0)) return 0;
  wide_real r = std::sqrt(static_cast<double>(v));
  for (int k = 0; k < 2; ++k) r = (r + v / r) / 2;
  return r;
}

}  // namespace kavor::detail
