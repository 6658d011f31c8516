// Steps from one second to centuries; the first that gives at most seven
// ticks over the shown range (five with times of day) is taken.
#include "time_axis.hpp"

#include <cmath>

#include "iso_time.hpp"

namespace kavor::cli {

namespace {

constexpr double day = 86400.0;

struct step {
  double seconds;   // a fixed step, or 0 for months and years
  unsigned months;  // with seconds 0: a step of months (12 k: years)
};

constexpr step steps[] = {{1, 0},        {2, 0},    {5, 0},       {10, 0},
                          {15, 0},       {30, 0},   {60, 0},      {120, 0},
                          {300, 0},      {600, 0},  {900, 0},     {1800, 0},
                          {3600, 0},     {7200, 0}, {10800, 0},   {21600, 0},
                          {43200, 0},    {day, 0},  {2 * day, 0}, {7 * day, 0},
                          {14 * day, 0}, {0, 1},    {0, 2},       {0, 3},
                          {0, 6},        {0, 12},   {0, 24},      {0, 60},
                          {0, 120},      {0, 240},  {0, 600},     {0, 1200},
                          {0, 2400},     {0, 6000}, {0, 12000},   {0, 24000}};

constexpr double mean_month = 30.436875 * day;
constexpr std::size_t wanted = 7;

}  // namespace

axis time_axis(double lo, double hi, double pad, double unit) {
  if (lo == hi) {
    lo -= 0.5 * day / unit;
    hi += 0.5 * day / unit;
  }
  axis a;
  a.lo = lo - pad * (hi - lo);
  a.hi = hi + pad * (hi - lo);
  const double s0 = a.lo * unit, s1 = a.hi * unit;
  const double span = s1 - s0;
  const step* chosen = &steps[std::size(steps) - 1];
  for (const step& st : steps) {
    const double length = st.seconds > 0 ? st.seconds : st.months * mean_month;
    // Labels with a time of day are longer: fewer of them.
    if (span / length <= (length < day ? 5.0 : double(wanted))) {
      chosen = &st;
      break;
    }
  }
  if (chosen->seconds > 0) {
    const double first = std::ceil(s0 / chosen->seconds);
    const double last = std::floor(s1 / chosen->seconds);
    for (double k = first; k <= last && a.ticks.size() < max_ticks; ++k) {
      a.ticks.push_back(k * chosen->seconds / unit);
      a.labels.push_back(iso_text(k * chosen->seconds));
    }
    return a;
  }
  // The first of each month (or year) whose index from year 0 is a multiple
  // of the step, from the month holding s0.
  const civil_date start = civil_from_days((long long)std::floor(s0 / day));
  long long index = start.year * 12 + (start.month - 1);
  index -= index % chosen->months;
  for (; a.ticks.size() < max_ticks; index += chosen->months) {
    const long long y = index / 12;
    const unsigned m = unsigned(index % 12) + 1;
    const double t = double(days_from_civil(y, m, 1)) * day;
    if (t > s1) break;
    if (t < s0) continue;
    a.ticks.push_back(t / unit);
    a.labels.push_back(iso_text(t));
  }
  return a;
}

}  // namespace kavor::cli
