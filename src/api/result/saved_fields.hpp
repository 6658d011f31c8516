// The fields of a saved model as read, before they become a spline.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kavor::detail {

struct saved_fields {
  std::string format, extrapolation, criterion;
  std::optional<std::string> x_units;   // absent: numbers
  std::optional<bool> lambda_searched;  // absent in models written before it
  double version = NAN, degree = NAN, x_min = NAN, x_max = NAN;
  double lambda = NAN, lambda_original = NAN, spar = NAN, df = NAN;
  double criterion_value = NAN, sigma = NAN, scale_exponent = NAN;
  std::vector<double> knots, coefficients, knots_unit;
  // The offset taken from the responses (absent in models written before
  // it: 0) and, with an offset, the fit's own coefficients.
  double offset = 0.0;
  std::optional<std::vector<double>> coefficients_scaled;
  bool split = false;
  std::vector<double> band, border, c;
};

// Throws kavor::error ("saved model: ...") at the first field that no fit
// gives: every field against the invariants of a fitted model, knots against
// knots_unit to rounding.
void check_saved_fields(const saved_fields& f);

}  // namespace kavor::detail
