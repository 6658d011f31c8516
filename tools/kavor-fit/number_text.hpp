// Numbers in kavor-fit's CSV outputs: the shortest decimal text that reads
// back to the same double, laid out as fmt's "{}" lays it out (fixed from
// 1e-4 up to below 1e16, else with an exponent of at least two digits,
// "-0", "nan", "inf"), written straight into a buffer.
#pragma once

#include <cstddef>

namespace kavor::cli {

// The room write_number needs at out: the text has at most 24 bytes
// ("-2.2250738585072014e-308"), and the bytes up to out + 34 may be
// overwritten on the way.
inline constexpr std::size_t max_number_text = 40;

// Writes v at out and returns the end of its text.
char* write_number(char* out, double v);

}  // namespace kavor::cli
