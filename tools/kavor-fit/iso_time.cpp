// The calendar arithmetic counts days in eras of 400 years (146097 days), in
// which the Gregorian leap-year rule repeats, with years starting on 1 March
// so that the leap day ends them.
#include "iso_time.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kavor::cli {

namespace {

// n digits at text[pos], as a number.
std::optional<unsigned> digits(std::string_view text, std::size_t pos,
                               std::size_t n) {
  // Text that is too short gives nullopt, so callers may ask for a field before they have checked
  // the length.
  if (pos + n > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + unsigned(text[i] - '0');
  }
  return v;
}

bool leap(long long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, as it indexes the table; parse_iso_time checks the month first.
unsigned month_days(long long y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The zone suffix at text[pos..]: its offset east of UTC in seconds.
std::optional<long long> zone(std::string_view text, std::size_t pos) {
  const std::string_view z = text.substr(pos);
  // A time without a suffix is taken as UTC.
  if (z.empty() || z == "Z" || z == "z") return 0;
  if (z[0] != '+' && z[0] != '-') return std::nullopt;
  const auto h = digits(z, 1, 2);
  std::optional<unsigned> m = 0u;
  // The length tells the forms apart: +05:30 has 6 characters, +0530 has 5 and +05 has 3, which
  // leaves the minutes at 0. The first two give 19800 seconds.
  if (z.size() == 6 && z[3] == ':')
    m = digits(z, 4, 2);
  else if (z.size() == 5)
    m = digits(z, 3, 2);
  else if (z.size() != 3)
    return std::nullopt;
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  const long long offset = *h * 3600LL + *m * 60LL;
  return z[0] == '+' ? offset : -offset;
}

}  // namespace

long long days_from_civil(long long y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within its range.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;  // [0, 399]
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// Reads fixed positions from left to right, each step relying on the length proved by the one
// before. A day found at positions 8 and 9 means at least 10 characters, which makes t[4] and t[7]
// valid.
std::optional<iso_moment> parse_iso_time(std::string_view t) {
  const auto year = digits(t, 0, 4), month = digits(t, 5, 2),
             day = digits(t, 8, 2);
  if (!year || !month || !day || t[4] != '-' || t[7] != '-')
    return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > month_days(*year, *month))
    return std::nullopt;
  iso_moment out;
  const double days = double(days_from_civil(*year, *month, *day));
  if (t.size() == 10) {
    out.seconds = days * 86400.0;
    out.date_only = true;
    return out;
  }
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  const auto hour = digits(t, 11, 2), minute = digits(t, 14, 2);
  if (!hour || !minute || t.size() < 16 || t[13] != ':' || *hour > 23 ||
      *minute > 59)
    return std::nullopt;
  std::size_t pos = 16;
  double second = 0.0;
  if (pos < t.size() && t[pos] == ':') {
    // Exactly two digits up to 59, so a leap second written as 60 is refused.
    const auto whole = digits(t, pos + 1, 2);
    if (!whole || *whole > 59) return std::nullopt;
    std::size_t end = pos + 3;
    if (end < t.size() && t[end] == '.') {
      ++end;
      const std::size_t first = end;
      while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
      if (end == first) return std::nullopt;
    }
    // Whole seconds and fraction are read as one number, 05.25 giving 5.25; a point without digits
    // after it was refused above.
    const auto r = std::from_chars(t.data() + pos + 1, t.data() + end, second);
    if (r.ec != std::errc() || r.ptr != t.data() + end) return std::nullopt;
    pos = end;
  }
  const std::optional<long long> offset = zone(t, pos);
  if (!offset) return std::nullopt;
  // An offset east of UTC is ahead of it, hence subtracted: 1970-01-01T01:00+02:00 gives 3600 -
  // 7200 = -3600. The sum stays in integers until the fraction is added.
  const long long whole_seconds =
      (long long)(days)*86400LL + *hour * 3600LL + *minute * 60LL - *offset;
  out.seconds = double(whole_seconds) + second;
  return out;
}

civil_date civil_from_days(long long days) {
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;  // [0, 146096]
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would be 400.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  // Inverts the month formula of days_from_civil: doy 306 gives mp 10 and d 1, which is 1 January,
  // so the year goes up by one again.
  const long long mp = (5 * doy + 2) / 153;                       // from March
  const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

std::string iso_text(double seconds) {
  // Rounding down keeps rest non-negative before 1970: -1 second is day -1 with rest 86399,
  // written 1969-12-31 23:59:59.
  const double day_number = std::floor(seconds / 86400.0);
  double rest = seconds - day_number * 86400.0;  // [0, 86400)
  const civil_date c = civil_from_days((long long)day_number);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", c.year, c.month, c.day);
  std::string out = buf;
  // Midnight is written as the date alone, and a whole minute below without seconds.
  if (rest == 0.0) return out;
  const int hour = int(rest / 3600.0);
  rest -= hour * 3600.0;
  const int minute = int(rest / 60.0);
  rest -= minute * 60.0;
  std::snprintf(buf, sizeof buf, " %02d:%02d", hour, minute);
  out += buf;
  if (rest != 0.0) {
    std::snprintf(buf, sizeof buf, rest < 10.0 ? ":0%.6g" : ":%.6g", rest);
    out += buf;
  }
  return out;
}

}  // namespace kavor::cli
