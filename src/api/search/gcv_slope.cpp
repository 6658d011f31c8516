// GCV's slope in log lambda from accurate trials around a point.
#include "api/search/gcv_slope.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "api/stable/square_sum_trace.hpp"

namespace kavor::detail {

bool trace_accurate_for_slope(double magnitude, double n, double df) {
  return 1e-15 * magnitude <= 1e-10 * std::max(1.0, n - df);
}

scan_trial gcv_slope_trial(const exponent_criterion& f,
                           const criterion_params& p, double e) {
  scan_trial t = f.accurate_at(e);
  auto usable = [](const scan_trial& u) {
    return u.valid && std::isfinite(u.rss) && std::isfinite(u.roughness);
  };
  if (!usable(t) || !(t.rss > 0.0)) return t;
  const double h = gcv_slope_step;
  const double offsets[4] = {-2.0 * h, -h, h, 2.0 * h};
  const double coef[4] = {1.0, -8.0, 8.0, -1.0};
  double d_tr = 0.0, d_r = 0.0;
  for (int k = 0; k < 4; ++k) {
    const scan_trial u = f.accurate_at(e + offsets[k]);
    if (!usable(u)) return t;
    d_tr = d_tr + coef[k] * u.df;
    d_r = d_r + coef[k] * u.roughness;
  }
  // d/dL = (d/ds) / (3 log 256).
  const double dl_ds = 3.0 * std::log(256.0);
  d_tr = d_tr / (12.0 * h * dl_ds);
  d_r = d_r / (12.0 * h * dl_ds);
  const double n = f.groups();
  const double lam = f.lambda(e);
  const double room = n - (p.df_offset + p.df_penalty * t.df);
  if (!(room > 0.0)) return t;
  const double term_r = lam * d_r / t.rss;
  const double term_tr = 2.0 * p.df_penalty * d_tr / room;
  t.slope = -term_r + term_tr;
  // The values differenced carry rounding of about 1e-14 of their size, or
  // the trace its bound where larger: 1.5 of that over h in each
  // derivative.
  const double tr_rounding =
      std::max(1e-14 * std::max(1.0, t.df), t.trace_rounding);
  t.slope_rounding = 1.5 / (gcv_slope_step * dl_ds) *
                     (1e-14 * lam * t.roughness / t.rss +
                      2.0 * p.df_penalty * tr_rounding / room);
  return t;
}

scan_trial slope_trial(const exponent_criterion& f, const criterion_settings& c,
                       double e) {
  if (c.kind == criterion::gcv) return gcv_slope_trial(f, c.params(), e);
  return f.accurate_at(e);
}

bool set_slope_parts(scan_trial& t, double n, const stable_system& s,
                     const bordered_factor& factor, double rss,
                     double magnitude) {
  // Where the band trace's terms cancel (weights over many decades), two
  // routes to the same fit round it differently enough to move the slope's
  // root by more than 1e-9 in lambda: the sum of squares instead.
  if (!sharpen_trace(s, factor, t.df, magnitude)) return false;
  if (!trace_accurate_for_slope(magnitude, n, t.df)) return false;
  t.rss = rss;
  t.roughness = stable_roughness(s, factor);
  t.trace_rounding = 1e-15 * magnitude;
  return true;
}

double stable_roughness(const stable_system& s, const bordered_factor& f) {
  std::vector<double> b;
  double a[2];
  if (!f.solve(b, a)) return std::nan("");
  const int nband = f.nband;
  double sum = 0.0;
  for (std::size_t q = 0; q < s.pen_first.size(); ++q) {
    for (int row = 0; row < 2; ++row) {
      double v = 0.0;
      for (int k = 0; k < 4; ++k) {
        const int j = s.pen_first[q] + k;
        if (j < 0 || j >= nband) continue;
        v = v + s.pen_rows[8 * q + 4 * std::size_t(row) + std::size_t(k)] *
                    b[std::size_t(j)];
      }
      sum = sum + v * v;
    }
  }
  return sum;
}

}  // namespace kavor::detail
