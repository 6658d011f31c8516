// JSON text for kavor-fit's outputs: strings and numbers, and the value of a
// string literal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavor::cli {

// s as a JSON string literal: quotes, backslashes and control characters
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view s);

// v as a JSON number in the shortest form that reads back to the same
// double; NaN is null and an infinity the string "Infinity" or "-Infinity",
// as in saved models.
std::string json_number(double v);

// The value of a JSON string literal (text is exactly one string).
std::string json_string_value(std::string_view text);

}  // namespace kavor::cli
