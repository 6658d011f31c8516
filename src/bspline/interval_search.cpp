/*
 * Unpacks by-pointer arguments for the full breakpoint search; the return value is always 0.
 */
#include "bspline/interval_search.hpp"

#include "kavor.h"

extern "C" int interv_(const double* breaks, const int* count, const double* xv,
                       int* interval, int* position) {
  kavor::detail::interval_search(breaks, *count, *xv, *interval, *position);
  return 0;
}
