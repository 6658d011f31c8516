// JSON text for kavor-fit's outputs: strings, numbers, and a reader that
// finds the parts of a saved-model set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavor::cli {

// s as a JSON string literal: quotes, backslashes and control characters
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view s);

// v as a JSON number in the shortest form that reads back to the same
// double; NaN is null and an infinity the string "Infinity" or "-Infinity",
// as in saved models.
std::string json_number(double v);

// The members of a JSON object at the top of text, each name with the text
// of its value (which is checked to be well-formed JSON). Throws
// std::runtime_error naming the offset of a syntax error.
struct json_member {
  std::string name;
  std::string_view value;
};
std::vector<json_member> json_object_members(std::string_view text);

// The elements of a JSON array (text is exactly one array).
std::vector<std::string_view> json_array_elements(std::string_view text);

// The value of a JSON string literal (text is exactly one string).
std::string json_string_value(std::string_view text);

}  // namespace kavor::cli
