// The fields of a saved model as read, before they become a spline.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace kavor::detail {

struct saved_fields {
  std::string format, extrapolation, criterion;
  double version = NAN, degree = NAN, x_min = NAN, x_max = NAN;
  double lambda = NAN, lambda_original = NAN, spar = NAN, df = NAN;
  double criterion_value = NAN, sigma = NAN, scale_exponent = NAN;
  std::vector<double> knots, coefficients, knots_unit;
  bool split = false;
  std::vector<double> band, border, c;
};

// Throws kavor::error ("saved model: ...") at the first field that no fit
// gives: every field against the invariants of a fitted model, knots against
// knots_unit to rounding.
void check_saved_fields(const saved_fields& f);

}  // namespace kavor::detail
