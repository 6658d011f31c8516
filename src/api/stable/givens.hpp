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
template <class real>
void apply(const basic_rotation<real>& g, real& kept, real& moved) {
  const real k = kept, m = moved;
  kept = g.c * k + g.s * m;
  moved = g.c * m - g.s * k;
}

}  // namespace kavor::detail
