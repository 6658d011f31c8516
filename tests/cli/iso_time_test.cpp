// ISO 8601 dates and times against seconds since the epoch from Python's
// datetime (an independent clock), the calendar against its own inverse
// over whole eras, and the time axis's ticks against the text they show.
#include "iso_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "time_axis.hpp"

namespace {

using kavor::cli::parse_iso_time;

// One text and the reading it must give: seconds since 1970-01-01T00:00Z, negative before then,
// and whether the text held a date without a time of day.
struct moment_case {
  const char* text;
  double seconds;
  bool date_only;
};

TEST(IsoTime, ReadsDatesAndTimes) {
  // A time with an offset is moved to UTC by subtracting it: 06:00+01:00 is 05:00Z, or 1640995200
  // + 5 * 3600 = 1641013200. A time without a zone counts as UTC, so "2022-01-01 05:00" gives the
  // same number.
  const std::vector<moment_case> cases = {
      {"1970-01-01", 0.0, true},
      {"2000-03-01", 951868800.0, true},
      {"2024-02-29", 1709164800.0, true},
      {"1601-01-01", -11644473600.0, true},
      {"0001-01-01", -62135596800.0, true},
      {"1969-12-31T23:59:59", -1.0, false},
      {"1969-12-31T23:59:59Z", -1.0, false},
      {"2022-01-01T06:00+01:00", 1641013200.0, false},
      {"2022-01-01t06:00:00+0100", 1641013200.0, false},
      {"2022-01-01 05:00", 1641013200.0, false},
      {"2022-01-01T07:00+02", 1641013200.0, false},
      {"2022-06-30T23:30:00-04:30", 1656648000.0, false},
      {"9999-12-31T23:59:59z", 253402300799.0, false},
      {"2022-01-01T00:00:00.25Z", 1640995200.25, false},
      {"2022-01-01T00:00:00.000001", 1640995200.000001, false},
  };
  for (const moment_case& c : cases) {
    const auto t = parse_iso_time(c.text);
    // An assertion that ends the test, since the lines below dereference the result.
    ASSERT_TRUE(t) << c.text;
    // Compared exactly, so a fraction has to come out as the same double as the literal in the
    // table; near 1.6e9 neighbouring doubles lie about 2.4e-7 apart.
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->date_only, c.date_only) << c.text;
  }
}

TEST(IsoTime, RefusesWhatIsNoMoment) {
  // Among these are days their month lacks (1900 is divisible by 100 but not by 400, so it has no
  // 29 February), hour 24, second 60, and plain numbers such as "1e9".
  for (const char* text : {"",
                           "2022",
                           "2022-01",
                           "2022-1-01",
                           "22-01-01",
                           "2022/01/01",
                           "2022-13-01",
                           "2022-00-10",
                           "2022-02-29",
                           "1900-02-29",
                           "2022-04-31",
                           "2022-01-00",
                           "2022-01-01T",
                           "2022-01-01T24:00",
                           "2022-01-01T12",
                           "2022-01-01T12:60",
                           "2022-01-01T12:00:60",
                           "2022-01-01T12:00:5",
                           "2022-01-01T12:00:00.",
                           "2022-01-01T12:00+1",
                           "2022-01-01T12:00+24:00",
                           "2022-01-01T12:00 Z",
                           "2022-01-01x",
                           "2022-01-01T12:00:00Zz",
                           "1e9",
                           "12.5",
                           "NA"})
    EXPECT_FALSE(parse_iso_time(text)) << text;
}

// days_from_civil and civil_from_days are inverse over four 400-year eras
// around the epoch, and consecutive days follow the calendar.
TEST(IsoTime, CalendarRoundTrip) {
  const long long first = kavor::cli::days_from_civil(1600, 1, 1);
  EXPECT_EQ(first, -135140);  // 1600-01-01, 135140 days before 1970
  // Starting from the day before, 1599-12-31, puts the first pass through the loop across a change
  // of year.
  kavor::cli::civil_date prev = kavor::cli::civil_from_days(first - 1);
  // An era of 400 years has 400 * 365 + 97 = 146097 days, so four of them run from 1600-01-01 to
  // 3199-12-31.
  for (long long z = first; z < first + 4 * 146097; ++z) {
    const kavor::cli::civil_date c = kavor::cli::civil_from_days(z);
    ASSERT_EQ(kavor::cli::days_from_civil(c.year, c.month, c.day), z);
    const bool next_day = c.day == prev.day + 1 && c.month == prev.month;
    const bool next_month = c.day == 1 && (c.month == prev.month + 1 ||
                                           (c.month == 1 && prev.month == 12));
    ASSERT_TRUE(next_day || next_month) << z;
    prev = c;
  }
}

TEST(IsoTime, TextOfMoments) {
  // The text is cut to what the moment needs: midnight shows the date alone, and seconds appear
  // only when they are not zero.
  EXPECT_EQ(kavor::cli::iso_text(0.0), "1970-01-01");
  EXPECT_EQ(kavor::cli::iso_text(1641013200.0), "2022-01-01 05:00");
  EXPECT_EQ(kavor::cli::iso_text(1641013230.5), "2022-01-01 05:00:30.5");
  // Before the epoch the day has to round down, not towards zero: -1 belongs to day -1, at
  // 23:59:59.
  EXPECT_EQ(kavor::cli::iso_text(-1.0), "1969-12-31 23:59:59");
  EXPECT_EQ(kavor::cli::iso_text(1709164800.0), "2024-02-29");
}

// Over spans from seconds to centuries, in seconds and in days: a few
// ticks, increasing, inside the shown range, each labelled with the moment
// it marks (the label read back gives the tick).
TEST(TimeAxis, TicksAreTheMomentsTheyShow) {
  const double start = 1641013200.0;  // 2022-01-01T05:00Z
  // The unit is the number of seconds in one step of the axis, so the same start is 1641013200 in
  // seconds and about 18993.208 in days.
  for (const double unit : {1.0, 86400.0})
    for (const double span :
         {0.0, 10.0, 600.0, 7200.0, 86400.0, 864000.0, 8e6, 8e7, 1e9, 1e10}) {
      const double lo = start / unit, hi = (start + span) / unit;
      // An axis in days is tried with spans of a day or more, and with the zero span.
      if (unit == 86400.0 && span < 86400.0 && span > 0.0) continue;
      const kavor::cli::axis a = kavor::cli::time_axis(lo, hi, 0.03, unit);
      SCOPED_TRACE(std::to_string(unit) + " " + std::to_string(span));
      EXPECT_LE(a.lo, lo);
      EXPECT_GE(a.hi, hi);
      // This holds for the zero span too: with lo equal to hi, two increasing ticks fit only if
      // the axis widens its range.
      ASSERT_GE(a.ticks.size(), 2u);
      ASSERT_LE(a.ticks.size(), 8u);
      // Checked before the loop, which indexes the labels by tick.
      ASSERT_EQ(a.labels.size(), a.ticks.size());
      for (std::size_t k = 0; k < a.ticks.size(); ++k) {
        EXPECT_GE(a.ticks[k], a.lo);
        EXPECT_LE(a.ticks[k], a.hi);
        if (k) {
          EXPECT_GT(a.ticks[k], a.ticks[k - 1]);
        }
        const auto t = parse_iso_time(a.labels[k]);
        ASSERT_TRUE(t) << a.labels[k];
        // The tolerance is relative to the tick: about 1641 near 1641013200 seconds and about
        // 0.019 near 18993 days, which is the same length of time in either unit.
        EXPECT_NEAR(t->seconds / unit, a.ticks[k], 1e-6 * std::fabs(a.ticks[k]))
            << a.labels[k];
      }
    }
}

}  // namespace
