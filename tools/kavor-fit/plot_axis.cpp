// Tick computation with bounded loops: the number of ticks is fixed by the
// step before any is generated, and ticks are integers times the step in a
// coordinate (u) whose span is a normal, finite number.
#include "plot_axis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "message_text.hpp"

namespace kavor::cli {

namespace {

constexpr double largest = std::numeric_limits<double>::max();

// 1, 2 or 5 times a power of ten, near raw (> 0, finite, normal).
double nice_step(double raw) {
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / mag;
  return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * mag;
}

// The number in [lo, hi] with the fewest significant digits (lo < hi).
double round_value_in(double lo, double hi) {
  const double mid = lo + (hi - lo) / 2;
  for (int digits = 1; digits <= 17; ++digits) {
    const std::string s = fmt::format("{:.{}e}", mid, digits - 1);
    double r = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), r);
    if (r >= lo && r <= hi) return r;
  }
  return mid;
}

// A tick label with as many digits as the step needs.
std::string tick_label(double v, double step) {
  if (v == 0.0) return "0";
  if (!(step > 0.0 && std::isfinite(step))) return fmt::format("{:.4g}", v);
  const double a = std::fabs(v);
  const int step_exp = static_cast<int>(std::floor(std::log10(step)));
  if (a >= 1e-4 && a < 1e6)
    return fmt::format("{:.{}f}", v, std::max(0, -step_exp));
  const int digits = static_cast<int>(std::floor(std::log10(a))) - step_exp + 1;
  return fmt::format("{:.{}g}", v, std::clamp(digits, 1, 17));
}

}  // namespace

double axis::fraction(double x) const {
  if (!std::isfinite(x)) return std::nan("");
  if (log) return x > 0.0 ? fraction_of_u(std::log10(x)) : std::nan("");
  return fraction_of_u(std::ldexp(x - ref, exponent));
}

axis linear_axis(double lo, double hi, double pad) {
  axis a;
  if (!(std::isfinite(lo) && std::isfinite(hi) && lo <= hi)) return a;
  if (lo == hi) {
    const double d = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo = std::max(lo - d, -largest);
    hi = std::min(hi + d, largest);
  }
  const double span = hi - lo;  // > 0, possibly +inf
  const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
  if (std::isfinite(span) && span < magnitude * 1e-5) {
    // lo and hi share their sign and are within a factor two of ref, so
    // x - ref is exact for every x between them.
    a.ref = round_value_in(lo, hi);
    a.offset_title =
        (a.ref < 0 ? " + " : " \u2212 ") + number(std::fabs(a.ref));
  }
  double ulo = lo - a.ref, uhi = hi - a.ref;
  const double uspan = uhi - ulo;
  if (!(uspan <= largest / 4 &&
        std::max(std::fabs(ulo), std::fabs(uhi)) <= largest / 4))
    a.exponent = -2;
  else if (uspan < 0x1p-900)
    a.exponent = -std::ilogb(uspan);
  ulo = std::ldexp(ulo, a.exponent);
  uhi = std::ldexp(uhi, a.exponent);
  const double s = uhi - ulo;
  a.lo = ulo - pad * s;
  a.hi = uhi + pad * s;

  const double step = nice_step((a.hi - a.lo) / 5.0);
  const double k0 = std::ceil(a.lo / step), k1 = std::floor(a.hi / step);
  const double count = k1 - k0 + 1.0;
  std::vector<double> ticks;
  if (count >= 1.0 && count <= double(max_ticks)) {
    for (int i = 0; i < static_cast<int>(count); ++i) {
      double t = (k0 + i) * step;
      if (std::fabs(t) < step * 1e-9) t = 0.0;
      ticks.push_back(t);
    }
  } else {
    ticks = {ulo, uhi};
  }
  for (double t : ticks) {
    if (t < a.lo || t > a.hi) continue;
    // Only ticks at a value that a double holds exactly (ranges of a few
    // subnormal steps have none between them).
    const double shown = std::ldexp(t, -a.exponent);
    if (!std::isfinite(shown) || std::ldexp(shown, a.exponent) != t) continue;
    a.ticks.push_back(t);
    a.labels.push_back(tick_label(shown, std::ldexp(step, -a.exponent)));
  }
  return a;
}

axis log_axis(double lo, double hi) {
  axis a;
  a.log = true;
  if (!(lo > 0.0 && std::isfinite(hi) && lo <= hi)) return a;
  double l0 = std::log10(lo), l1 = std::log10(hi);
  if (l1 - l0 < 0.1) {
    l0 -= 0.5;
    l1 += 0.5;
  }
  const double pad = 0.04 * (l1 - l0);
  a.lo = l0 - pad;
  a.hi = l1 + pad;
  const double decades = a.hi - a.lo;
  const bool few = decades < 3.0;
  const double every = std::max(1.0, std::ceil(decades / 8.0));
  for (double e = std::ceil(a.lo / every) * every - (few ? 1.0 : 0.0);
       e <= a.hi && a.ticks.size() < max_ticks; e += every)
    for (double m : {1.0, 2.0, 5.0}) {
      if (!few && m != 1.0) continue;
      const double t = std::log10(m) + e;
      if (t < a.lo || t > a.hi || a.ticks.size() >= max_ticks) continue;
      a.ticks.push_back(t);
      a.labels.push_back(fmt::format("{:g}", m * std::pow(10.0, e)));
    }
  return a;
}

}  // namespace kavor::cli
