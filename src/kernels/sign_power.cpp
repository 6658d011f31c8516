/*
 * Gives the inline scalar helpers C linkage, reading both arguments through pointers that must be
 * non-null.
 */
#include "kernels/sign_power.hpp"

#include "kavor.h"

extern "C" double d_sign(const double* mag, const double* sgn) {
  return kavor::detail::sign_of(*mag, *sgn);
}

extern "C" double pow_dd(const double* base, const double* power) {
  return kavor::detail::power(*base, *power);
}
