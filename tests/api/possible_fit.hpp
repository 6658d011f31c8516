// What every successful fit must satisfy, checked from the fit's outputs and
// the data alone (nothing here asks the library to check itself): each
// leverage in [0, 1]; 2 <= df <= min(groups, coefficients); df the sum of the
// leverages; a residual sum of squares no larger than that of the weighted
// least-squares line, which carries no penalty and so bounds the minimum of
// every penalised fit; and for a df target, that df. The line and the sums
// are formed in long double from the observations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace kavor::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif
#else
inline constexpr bool sanitized_build = false;
#endif

// The number of distinct abscissae among the observations of positive
// weight (w empty: every weight 1).
inline std::size_t distinct_abscissae(std::span<const double> x,
                                      std::span<const double> w) {
  std::vector<double> v;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (w.empty() || w[i] > 0.0) v.push_back(x[i]);
  std::sort(v.begin(), v.end());
  return static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
}

struct line_fit {
  long double rss = 0.0L;  // of the weighted least-squares line
  long double tss = 0.0L;  // about the weighted mean
};

// The weighted least-squares line through the observations of positive
// weight, from centred sums (two passes).
inline line_fit least_squares_line(std::span<const double> x,
                                   std::span<const double> y,
                                   std::span<const double> w) {
  using ld = long double;
  auto weight = [&](std::size_t i) { return w.empty() ? ld(1) : ld(w[i]); };
  ld sw = 0, swx = 0, swy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const ld wi = weight(i);
    if (!(wi > 0)) continue;
    sw += wi;
    swx += wi * x[i];
    swy += wi * y[i];
  }
  const ld xbar = swx / sw, ybar = swy / sw;
  ld sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const ld wi = weight(i);
    if (!(wi > 0)) continue;
    const ld dx = ld(x[i]) - xbar, dy = ld(y[i]) - ybar;
    sxx += wi * dx * dx;
    sxy += wi * dx * dy;
    syy += wi * dy * dy;
  }
  const ld slope = sxx > 0 ? sxy / sxx : ld(0);
  line_fit line;
  line.tss = syy;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const ld wi = weight(i);
    if (!(wi > 0)) continue;
    const ld r = ld(y[i]) - ybar - slope * (ld(x[i]) - xbar);
    line.rss += wi * r * r;
  }
  return line;
}

// What impossibility() found: the violations, and whether the residual sum
// of squares exceeded the line's by more than the relative and total-SS
// slack but by no more than the rounding floor below.
struct verdict {
  std::string why;  // empty: possible
  bool rss_within_rounding_only = false;
  bool only_df_below_two = false;  // df < 2 - 1e-6 is all that is wrong
};

// Empty `why` when the successful fit s of (x, y, w) is possible, otherwise
// what is wrong with it. df_target: the target the fit was asked to meet.
//
// The residual sum of squares may exceed the line's by 1e-8 of it plus
// 1e-12 of the total sum of squares, and by the rounding floor sum_i w_i
// (16 eps max|y|)^2: fitted values that are doubles within 16 ulps of
// max|y| of the exact minimiser cannot do better where one weight dominates
// by many decades (its residual, exactly 0 for the minimiser, is a few ulps
// for any computed fit, and that times the weight outweighs the rest); and
// by what rounding each fitted value to a double costs, 2 |r_i| d_i + d_i^2
// for d_i two ulps of y_i (responses with a large common offset).
inline verdict impossibility(const kavor::smoothing_spline& s,
                             std::span<const double> x,
                             std::span<const double> y,
                             std::span<const double> w,
                             std::optional<double> df_target = {}) {
  using ld = long double;
  std::ostringstream why;
  why.precision(17);
  int wrong = 0;
  auto flag = [&]() -> std::ostream& {
    ++wrong;
    return why;
  };
  verdict v;
  const std::size_t groups = distinct_abscissae(x, w);
  if (s.groups() != groups)
    flag() << "groups() is " << s.groups() << ", the data have " << groups
           << " distinct abscissae; ";
  const std::span<const double> h = s.leverages();
  ld sum_h = 0;
  std::size_t outside = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    sum_h += h[i];
    if (!(h[i] >= -1e-8 && h[i] <= 1.0 + 1e-8) && outside++ == 0)
      flag() << "leverage " << h[i] << " at observation " << i << "; ";
  }
  const double df = s.df();
  const double top = std::min<double>(double(groups), s.coefficients().size());
  const bool below_two = df < 2.0 - 1e-6;
  if (!(df >= 2.0 - 1e-6 && df <= top + 1e-6))
    flag() << "df " << df << " outside [2, " << top << "]; ";
  if (!(std::fabs(ld(df) - sum_h) <= 1e-8L * std::max(ld(1), sum_h)))
    flag() << "df " << df << " but the leverages sum to " << double(sum_h)
           << "; ";
  if (df_target && !(std::fabs(df - *df_target) <= 1e-3 * *df_target))
    flag() << "df " << df << " for the target " << *df_target << "; ";
  if (groups >= 2) {
    const line_fit line = least_squares_line(x, y, w);
    ld rss = 0, floor = 0, sum_w = 0, ymax = 0;
    const std::span<const double> f = s.fitted();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const ld wi = w.empty() ? ld(1) : ld(w[i]);
      if (!(wi > 0)) continue;
      const ld r = ld(y[i]) - ld(f[i]);
      rss += wi * r * r;
      sum_w += wi;
      ymax = std::max(ymax, std::fabs(ld(y[i])));
      // The fitted value itself is a double: rounding it by d moves the
      // square by 2 |r| d + d^2 (counted for a couple of ulps of y_i), which
      // matters where an offset makes |y| far larger than the residuals.
      const ld d =
          2 * ld(std::numeric_limits<double>::epsilon()) * std::fabs(ld(y[i]));
      floor += wi * (2 * std::fabs(r) * d + d * d);
    }
    const ld ulps = 16 * ld(std::numeric_limits<double>::epsilon()) * ymax;
    floor += sum_w * ulps * ulps;
    const ld allowed = line.rss * (1 + 1e-8L) + 1e-12L * line.tss;
    if (!(rss <= allowed + floor))
      flag() << "rss " << double(rss) << " above the line's "
             << double(line.rss) << " (total " << double(line.tss) << "); ";
    else if (!(rss <= allowed))
      v.rss_within_rounding_only = true;
  }
  v.why = why.str();
  v.only_df_below_two = below_two && wrong == 1;
  return v;
}

}  // namespace kavor::test
