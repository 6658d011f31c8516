// Givens rotations, as the stable route applies them row by row.
#pragma once

#include <cmath>

namespace kavor::detail {

// sqrt(a^2 + b^2) without overflow or underflow of the squares.
inline double norm2(double a, double b) {
  const double fa = std::fabs(a), fb = std::fabs(b);
  const double big = fa > fb ? fa : fb, small = fa > fb ? fb : fa;
  if (small == 0.0) return big;
  const double q = small / big;
  return big * std::sqrt(1.0 + q * q);
}

// One Givens rotation of (d, a) onto (rho, 0), d > 0: c and s, and rho.
struct rotation {
  double c, s, rho;
};
inline rotation rotate(double d, double a) {
  const double rho = norm2(d, a);
  return {d / rho, a / rho, rho};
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
inline void apply(const rotation& g, double& kept, double& moved) {
  const double k = kept, m = moved;
  kept = g.c * k + g.s * m;
  moved = g.c * m - g.s * k;
}

}  // namespace kavor::detail
