// Names of the instances of a TEST_P suite, made from what the table rows
// say about themselves, so that test names are readable and the same in
// every build.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavor::test {

// A row's description as a test name: letters and digits kept, every run of
// anything else one '_', none at either end ("one break, NaN" becomes
// "one_break_NaN").
inline std::string test_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      if (gap && !name.empty()) name += '_';
      name += ch;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

// A number as part of a test name: "2", "minus0", "0p25", "4em320", "nan",
// "inf", "minus_inf" (six significant digits; the sign of zero kept).
inline std::string number_name(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "minus_inf";
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::fabs(v));
  std::string name = std::signbit(v) ? "minus" : "";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.')
      name += 'p';
    else if (*c == '-')
      name += 'm';
    else if (*c != '+')
      name += *c;
  }
  return name;
}

// The name generator of a table whose rows carry their description in the
// member Field:
//   INSTANTIATE_TEST_SUITE_P(Table, Suite, ValuesIn(rows),
//                            name_from<&row::what>());
template <auto Field>
struct name_from {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return test_name(info.param.*Field);
  }
};

}  // namespace kavor::test
