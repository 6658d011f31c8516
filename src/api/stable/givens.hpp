// Givens rotations, as the stable route applies them row by row, in double
// or in the wider type of extended_precision.hpp.
#pragma once

#include <cmath>
#include <type_traits>

#include "api/stable/extended_precision.hpp"

namespace kavor::detail {

// sqrt(a^2 + b^2) without overflow or underflow of the squares.
template <class real>
real norm2(real a, real b) {
  const real fa = magnitude(a), fb = magnitude(b);
  const real big = fa > fb ? fa : fb, small = fa > fb ? fb : fa;
  if (small == real(0)) return big;
  const real q = small / big;
  return big * root(real(1) + q * q);
}

// One Givens rotation of (d, a) onto (rho, 0), d > 0: c and s, and rho.
template <class real>
struct basic_rotation {
  real c, s, rho;
};
using rotation = basic_rotation<double>;
template <class real>
basic_rotation<real> rotate(real d, real a) {
  const real rho = norm2(d, a);
  if constexpr (std::is_same_v<real, double>) {
    return {d / rho, a / rho, rho};
  } else {
    // One division, the dearest operation of the wider type.
    const real inverse = real(1) / rho;
    return {d * inverse, a * inverse, rho};
  }
}
// The same rotation for rows seen once, whose cost is the rotations: where
// the larger entry lies in [2^-500, 2^500] neither square can overflow, and
// one that underflows is below the other's rounding, so rho is the square
// root of the sum of squares, and one division gives both c and s. Not the
// bits of rotate.
inline rotation rotate_quick(double d, double a) {
  const double fa = std::fabs(a), fd = std::fabs(d);
  const double big = fa > fd ? fa : fd;
  if (!(big >= 0x1p-500 && big <= 0x1p500)) return rotate(d, a);
  const double rho = std::sqrt(d * d + a * a);
  const double inverse = 1.0 / rho;
  return {d * inverse, a * inverse, rho};
}
// rotate, or with quick rotate_quick (double only).
template <bool quick, class real>
basic_rotation<real> rotate_as(real d, real a) {
  if constexpr (quick) {
    return rotate_quick(d, a);
  } else {
    return rotate(d, a);
  }
}
template <class real>
void apply(const basic_rotation<real>& g, real& kept, real& moved) {
  const real k = kept, m = moved;
  kept = g.c * k + g.s * m;
  moved = g.c * m - g.s * k;
}

}  // namespace kavor::detail
