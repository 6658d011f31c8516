// The wider real type of the stable route's second attempt: where double
// precision leaves a fit to rounding (two factorisations disagree), the same
// rotations in double-double arithmetic (106 significant bits,
// double_double.hpp) hold it to some 1e-32 of the rows instead of 1e-16.
// Differences of two doubles, such as the widths of knot intervals, are
// exact in it. Only + - * / , comparisons, magnitude and root are used.
#pragma once

#include <cmath>

#include "api/stable/double_double.hpp"

namespace kavor::detail {

using wide_real = double_double;

inline double magnitude(double v) { return std::fabs(v); }
inline double root(double v) { return std::sqrt(v); }

}  // namespace kavor::detail
