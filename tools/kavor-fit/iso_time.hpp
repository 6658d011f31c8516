// ISO 8601 dates and times as numbers: seconds since 1970-01-01T00:00:00
// UTC (days since 1970-01-01 for dates), and back to text for axis labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavor::cli {

struct iso_moment {
  double seconds = 0.0;    // since 1970-01-01T00:00:00 UTC
  bool date_only = false;  // a date without a time of day
};

// YYYY-MM-DD, optionally followed by 'T' (or one blank) and hh:mm, hh:mm:ss
// or hh:mm:ss.fraction, and a zone: Z or +hh:mm, +hhmm, +hh (or -); a time
// without a zone is UTC. std::nullopt for anything else, including dates
// that do not exist (2023-02-29) and hours past 23.
std::optional<iso_moment> parse_iso_time(std::string_view text);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day);

// The date of day number z (days since 1970-01-01), the inverse of
// days_from_civil.
struct civil_date {
  long long year;
  unsigned month, day;
};
civil_date civil_from_days(long long z);

// The UTC moment `seconds` after the epoch as text: "2022-01-31" at
// midnight, else "2022-01-31 08:30" with ":ss" (and a fraction) where it
// has them.
std::string iso_text(double seconds);

}  // namespace kavor::cli
