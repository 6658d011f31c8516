// JSON strings and numbers; saved models themselves are read by the C++ API
// (and sets of them by model_file.cpp).
#include "json_text.hpp"

#include <cmath>
#include <stdexcept>

#include "message_text.hpp"

namespace kavor::cli {

// Turns strings and doubles into JSON text and reads one JSON string literal back. Writing walks
// the input with utf8_sequence, which sets the length of each step; reading runs on a scanner, a
// cursor over a view that decodes escapes and throws with the 1-based byte position on bad text.
// json_string_value drives it in a fixed order: peek, string, then end, which refuses anything but
// white space after the literal.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_sequence(s, i);
    if (len == 0) {
      // Each bad byte gets its own U+FFFD and the walk resumes one byte later, so a valid
      // character after a stray byte survives: E2 followed by A gives U+FFFD and A.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

std::string json_number(double v) {
  if (std::isnan(v)) return "null";
  // JSON has no literal for infinities, so they go out quoted; number would give a bare inf.
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  return number(v);
}

namespace {

// Holds only a view, so the text must outlive the scanner. p_ is the next unread byte.
class scanner {
 public:
  explicit scanner(std::string_view s) : s_(s) {}

  void space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' ||
                              s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  char peek() {
    space();
    // The end reads as NUL, which matches no character the callers ask for.
    return p_ < s_.size() ? s_[p_] : '\0';
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++p_;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("not valid JSON at byte " +
                             std::to_string(p_ + 1) + ": " + what);
  }

  // Reads a string literal at the current position; returns its value.
  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      if (p_ >= s_.size()) fail("the string is not closed");
      const char c = s_[p_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("a control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) fail("the string is not closed");
      const char e = s_[p_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(p_, 2) == "\\u") {
            p_ += 2;
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("a lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            fail("a lone surrogate");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail("an unknown escape");
      }
    }
  }

  void end() {
    space();
    if (p_ != s_.size()) fail("text after the value");
  }

 private:
  unsigned hex4() {
    if (p_ + 4 > s_.size()) fail("a short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        fail("a bad \\u escape");
    }
    return v;
  }
  // The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82
  // AC. The caller has already refused surrogates.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

std::string json_string_value(std::string_view text) {
  scanner sc(text);
  // Gives a clearer message than the one expect would give inside string.
  if (sc.peek() != '"') sc.fail("expected a string");
  std::string s = sc.string();
  sc.end();
  return s;
}

}  // namespace kavor::cli
