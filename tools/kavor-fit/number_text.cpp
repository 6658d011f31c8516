// The shortest digits come from fmt's Dragonbox (the routine behind its
// "{}"); the layout around them is done here, which is most of the cost of
// fmt's general float writer (it also handles widths, fills, locales and
// precisions, which these outputs never have). Only the layout rules of
// "{}" for a double are reproduced: the tests compare both on many values.
#include "number_text.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kavor::cli {

namespace {

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

constexpr std::uint64_t powers_of_ten[] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull};

using u128 = unsigned __int128;

// The number of decimal digits of s > 0 (at most 17 for a double's
// shortest form): log10(2) ~ 1233 / 4096 estimates it from the bit length,
// one comparison corrects it.
int digit_count(std::uint64_t s) {
  const int t = (int(std::bit_width(s)) * 1233) >> 12;
  return t + (s >= powers_of_ten[t]);
}

// v < 10^8 as eight ASCII digits in the bytes of an integer, the first
// digit in the lowest byte (the first in memory on a little-endian
// machine): split in halves of four digits, each half in pairs, each pair in
// digits, in the lanes of one register (divisions by 100 and 10 as
// multiplications that are exact below 43699 and 179).
std::uint64_t eight_digits(std::uint32_t v) {
  std::uint64_t x = (v / 10000) | (std::uint64_t(v % 10000) << 32);
  std::uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  x = q | ((x - q * 100) << 16);
  q = ((x * 103) >> 10) & 0x000F000F000F000Full;
  x = q | ((x - q * 10) << 8);
  return x + 0x3030303030303030ull;
}

// The n digits of s (0 < s < 10^17, n = digit_count(s)): the first as a
// character, the n - 1 others as bytes of an integer, the second digit in
// the lowest. Kept in registers and stored 16 bytes at a time: copying
// digits just written to memory would stall on the stores.
struct digits {
  char first;
  u128 rest;
};

digits split_digits(std::uint64_t s, int n) {
  const std::uint64_t high = s / 100000000;  // < 10^9
  const u128 low16 = u128(eight_digits(std::uint32_t(high % 100000000))) |
                     u128(eight_digits(std::uint32_t(s % 100000000))) << 64;
  if (n == 17) return {char('0' + high / 100000000), low16};
  const char first = char(low16 >> (8 * (16 - n)));
  return {first, n == 1 ? u128(0) : low16 >> (8 * (17 - n))};
}

void store16(char* out, u128 bytes) {
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out, &bytes, 16);
}

}  // namespace

char* write_number(char* out, double v) {
  if (std::signbit(v)) *out++ = '-';
  if (!std::isfinite(v)) {
    std::memcpy(out, std::isnan(v) ? "nan" : "inf", 3);
    return out + 3;
  }
  if (v == 0.0) {
    *out = '0';
    return out + 1;
  }
  const double a = std::fabs(v);
  std::uint64_t significand;
  int exponent10;  // v = significand * 10^exponent10
  if (a < 9007199254740992.0 && a == double(std::uint64_t(a))) {
    // An integer below 2^53: its digits are its shortest text, since the
    // doubles around it are at most 1 apart and every other text of as few
    // figures is another integer, which reads back to another double. Unit
    // weights take this way.
    significand = std::uint64_t(a);
    exponent10 = 0;
  } else {
    const auto dec = fmt::detail::dragonbox::to_decimal(a);
    significand = dec.significand;
    exponent10 = dec.exponent;
  }
  const int n = digit_count(significand);
  const digits d = split_digits(significand, n);
  // The digits, with `point` of them before the decimal point. Each store
  // below may write past the text; later stores and the caller overwrite
  // that (max_number_text leaves room for it).
  const int point = exponent10 + n;
  const int exponent = point - 1;         // of the first digit
  if (exponent < -4 || exponent >= 16) {  // d[.ddd]e±XX
    char* p = out;
    *p++ = d.first;
    if (n > 1) {
      *p++ = '.';
      store16(p, d.rest);
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) {
      *p++ = char('0' + e / 100);
      e %= 100;
    }
    std::memcpy(p, digit_pairs + 2 * e, 2);
    return p + 2;
  }
  if (point <= 0) {  // 0.000ddd: at most three zeros after the point
    std::memcpy(out, "0.000000", 8);
    out[2 - point] = d.first;
    store16(out + 3 - point, d.rest);
    return out + 2 - point + n;
  }
  out[0] = d.first;
  store16(out + 1, d.rest);
  if (point >= n) {  // an integer: the digits and trailing zeros
    store16(out + n, u128(0x3030303030303030ull) << 64 | 0x3030303030303030ull);
    return out + point;
  }
  // ddd.ddd: the digits after the point moved one place right.
  out[point] = '.';
  store16(out + point + 1, d.rest >> (8 * (point - 1)));
  return out + n + 1;
}

}  // namespace kavor::cli
