// Escapes and shortening for message text.
#include "message_text.hpp"

#include <charconv>
#include <cmath>

namespace kavor::cli {

// The first byte fixes the length and the range of the second byte; later bytes need only be
// continuation bytes. i must be below s.size(), as s[i] is read unchecked.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t len = 0;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 would be the surrogate U+D800.
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    // Stray continuation bytes (80 to BF), C0, C1 and everything from F5 up end here.
    return 0;
  }
  // Tested before the later bytes are read, so a sequence cut off at the end of s gives 0.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

namespace {

void append_escaped(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  switch (c) {
    case '\0':
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
  }
}

// Appends the characters of s from position i on until max_chars of them
// are out; returns the position reached.
std::size_t append_printable(std::string& out, std::string_view s,
                             std::size_t max_chars) {
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < max_chars) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_sequence(s, i);
    if (len == 0 || c < 0x20 || c == 0x7F) {
      append_escaped(out, c);
      i += 1;
    } else if (len == 2 && c == 0xC2 &&
               static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080 .. U+009F, the C1 controls (CSI among them): a terminal acts
      // on them as on ESC sequences.
      append_escaped(out, c);
      append_escaped(out, static_cast<unsigned char>(s[i + 1]));
      i += 2;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
    ++chars;
  }
  return i;
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  // Each character takes at least one byte, so s.size() as the limit cuts nothing.
  append_printable(out, s, s.size());
  return out;
}

std::string excerpt(std::string_view s, std::size_t max_chars) {
  std::string out;
  const std::size_t reached = append_printable(out, s, max_chars);
  if (reached < s.size()) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

std::string quoted(std::string_view s) {
  std::string out(1, '\'');
  const std::size_t reached = append_printable(out, s, 40);
  if (reached < s.size()) {
    out += "...' (" + std::to_string(s.size()) + " bytes)";
    return out;
  }
  out += '\'';
  return out;
}

std::string number(double v) {
  // std::to_chars may put a minus sign before a NaN; this keeps one spelling.
  if (std::isnan(v)) return "nan";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace kavor::cli
