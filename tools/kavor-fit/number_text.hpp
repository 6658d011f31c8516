// Numbers in kavor-fit's CSV outputs: the shortest decimal text that reads
// back to the same double, laid out as fmt's "{}" lays it out (fixed from
// 1e-4 up to below 1e16, else with an exponent of at least two digits,
// "-0", "nan", "inf"), written straight into a buffer.
#pragma once

#include <fmt/compile.h>

#include <cstddef>

namespace kavor::cli {

// The most bytes write_number writes ("-2.2250738585072014e-308" has 24).
inline constexpr std::size_t max_number_text = 32;

// Writes v at out and returns the end of its text.
inline char* write_number(char* out, double v) {
  return fmt::format_to(out, FMT_COMPILE("{}"), v);
}

}  // namespace kavor::cli
