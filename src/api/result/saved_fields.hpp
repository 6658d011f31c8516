// The fields of a saved model as read, before they become a spline: one
// response's document, or one of several responses (kavor-spline-columns)
// whose shared fields are at the top and whose own are in `responses`.
#pragma once

#include <cmath>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"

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
  // The residual sum of squares (absent in one response's document: NaN).
  double rss = NAN;
  // Of several responses: their names (absent: none), how lambda was
  // chosen, each response's own fields, and in a response the index of an
  // earlier one whose inverse (that of the same lambda) it shares.
  std::optional<std::vector<std::string>> names;
  std::optional<std::string> lambda_sharing;
  std::vector<saved_fields> responses;
  bool inverse_given = false;
  double inverse_of = NAN;
};

// Throws kavor::error ("saved model: ...") at the first field that no fit
// gives: every field against the invariants of a fitted model, knots against
// knots_unit to rounding.
void check_saved_fields(const saved_fields& f);

// The fields of the document in `in`; with to_end, only white space may
// follow it. Throws kavor::error ("saved model: ...") for text that is not
// such a document, naming the byte.
saved_fields read_saved(std::streambuf& in, bool to_end);

// The spline of checked fields (check_saved_fields first).
smoothing_spline spline_of(saved_fields f);

// The fields of response j of a kavor-spline-columns document, completed
// with the shared ones and its inverse (check_saved_set first).
saved_fields response_fields(const saved_fields& set, std::size_t j);

// Throws kavor::error ("saved model: ...") at the first field of a
// kavor-spline-columns document that no spline_set gives; each response
// with the shared fields then passes check_saved_fields.
void check_saved_set(const saved_fields& f);

}  // namespace kavor::detail
