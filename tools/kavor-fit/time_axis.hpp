// A plot axis of dates and times: ticks at round steps of the calendar,
// labelled as ISO 8601 dates and times.
#pragma once

#include "plot_axis.hpp"

namespace kavor::cli {

// The axis for x counting `unit` seconds since 1970-01-01T00:00:00 UTC (1:
// seconds, 86400: days), showing [lo, hi] (finite, lo <= hi; a single value
// is widened by half a day each way) padded by `pad` of its span on each
// side. Ticks fall on multiples of a second, minute, hour or day step from
// the epoch, or on the first of a month or of a year, at most max_ticks.
axis time_axis(double lo, double hi, double pad, double unit);

}  // namespace kavor::cli
