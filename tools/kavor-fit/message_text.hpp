// How user input and numbers appear inside kavor-fit's messages: bytes that
// would garble a terminal line or cut a C string are written as escapes, long
// fields are shortened, and numbers take the shortest form that reads back
// to the same double.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavor::cli {

// The length of the well-formed UTF-8 sequence that starts at s[i] (1 for
// ASCII), or 0 when the bytes there are not one (a stray continuation byte,
// an overlong form, a surrogate, beyond U+10FFFF, or cut short).
std::size_t utf8_sequence(std::string_view s, std::size_t i);

// s with NUL, tab, CR, LF and the other control bytes written as \0, \t, \r,
// \n and \xNN, the C1 controls (U+0080 .. U+009F) as their two bytes \xC2\xNN,
// and bytes that are not UTF-8 as \xNN. Other characters are kept.
std::string printable(std::string_view s);

// printable(s) of at most max_chars characters; a longer s is cut there and
// followed by "..." and its length in bytes.
std::string excerpt(std::string_view s, std::size_t max_chars = 40);

// The excerpt in single quotes: 'text' or 'text...' (N bytes).
std::string quoted(std::string_view s);

// The shortest decimal that reads back to v ("inf", "-inf", "nan" for those).
std::string number(double v);

}  // namespace kavor::cli
