// Scalar helpers of the smoothing-exponent search and the knot placement.
#pragma once

#include <cmath>

namespace kavor::detail {

// |mag| with the sign of sgn, decided by comparisons rather than by the sign
// bit: -0 counts as non-negative, a NaN mag comes back negated, and a NaN sgn
// counts as non-negative.
inline double sign_of(double mag, double sgn) {
  if (sgn < 0.0) return mag < 0.0 ? mag : -mag;
  return mag >= 0.0 ? mag : -mag;
}

inline double power(double base, double exponent) {
  return std::pow(base, exponent);
}

}  // namespace kavor::detail
