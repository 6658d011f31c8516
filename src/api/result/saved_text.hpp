// The pieces of the text of saved models that the document of one response
// and that of several share: numbers in their shortest exact form and the
// runs of fields of a response.
#pragma once

#include <span>
#include <streambuf>
#include <string>
#include <string_view>

#include "api/result/spline_state.hpp"

namespace kavor::detail {

// NaN as null, an infinity as the string "Infinity" or "-Infinity".
void put_number(std::string& out, double v);
void put_array(std::string& out, std::span<const double> v);

// Throws kavor::error when a coefficient on the scale of the data is not
// finite.
void check_saveable(const spline_state& s);
// "x_min", "x_max", ("x_units",) "extrapolation".
void put_range(std::string& out, const spline_state& s);
// "lambda" .. "sigma": how lambda was chosen and what the fit gave.
void put_choice(std::string& out, const spline_state& s);
// "scale_exponent", "offset" (and "coefficients_scaled") of "exact".
void put_scaling(std::string& out, const spline_state& s);
// "inverse": {...}.
void put_inverse(std::string& out, const inverse_form& inverse);

// Whether s is UTF-8 text (no overlong forms, no surrogates).
bool is_utf8(std::string_view s);

// The stream buffer of a string, for reading it as a stream.
class view_buffer : public std::streambuf {
 public:
  explicit view_buffer(std::string_view s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

}  // namespace kavor::detail
