// Hand-written SVG: axes with "nice" tick values (1, 2 or 5 times a power of
// ten), points as circles, curves as polylines.
#include "svg_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavor::cli {

namespace {

constexpr double width = 820.0;
constexpr double margin_left = 84.0, margin_right = 28.0;

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

struct axis {
  double lo = 0.0, hi = 1.0;  // data range shown
  bool log = false;
  std::vector<double> ticks;  // in data units
  std::vector<std::string> labels;
};

// A linear axis over [lo, hi], padded by `pad` of the span, with about five
// ticks at multiples of a nice step.
axis linear_axis(double lo, double hi, double pad) {
  axis a;
  if (!(hi > lo)) {
    const double d = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo -= d;
    hi += d;
  }
  const double span = hi - lo;
  a.lo = lo - pad * span;
  a.hi = hi + pad * span;
  const double raw = (a.hi - a.lo) / 5.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / mag;
  const double step = (f < 1.5   ? 1.0
                       : f < 3.5 ? 2.0
                       : f < 7.5 ? 5.0
                                 : 10.0) *
                      mag;
  const int digits =
      std::max(0, -static_cast<int>(std::floor(std::log10(step))));
  for (double k = std::ceil(a.lo / step); k * step <= a.hi; k += 1.0) {
    const double t = k * step;
    a.ticks.push_back(t);
    std::string label = std::fabs(t) < 1e-4 * step ? "0"
                        : (std::fabs(t) >= 1e6 || (std::fabs(t) < 1e-4))
                            ? fmt::format("{:.3g}", t)
                            : fmt::format("{:.{}f}", t, digits);
    a.labels.push_back(label);
  }
  return a;
}

// A logarithmic axis (base 10) for positive values spanning a wide range.
axis log_axis(double lo, double hi) {
  axis a;
  a.log = true;
  const double l0 = std::log10(lo), l1 = std::log10(hi);
  const double pad = 0.04 * (l1 - l0);
  a.lo = std::pow(10.0, l0 - pad);
  a.hi = std::pow(10.0, l1 + pad);
  const bool few = (l1 - l0) < 3.0;
  for (double e = std::floor(l0 - pad); e <= l1 + pad; e += 1.0)
    for (double m : {1.0, 2.0, 5.0}) {
      if (!few && m != 1.0) continue;
      const double t = m * std::pow(10.0, e);
      if (t < a.lo || t > a.hi) continue;
      a.ticks.push_back(t);
      a.labels.push_back(fmt::format("{:g}", t));
    }
  return a;
}

struct panel {
  double left, top, w, h;
  axis xa, ya;
  double px(double x) const { return left + (x - xa.lo) / (xa.hi - xa.lo) * w; }
  double py(double y) const {
    const double t = ya.log ? (std::log10(y) - std::log10(ya.lo)) /
                                  (std::log10(ya.hi) - std::log10(ya.lo))
                            : (y - ya.lo) / (ya.hi - ya.lo);
    return top + h - t * h;
  }
};

void frame(std::string& out, const panel& p, const std::string& xlabel,
           const std::string& ylabel) {
  out += fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
      "fill=\"#ffffff\" stroke=\"#444444\" stroke-width=\"1\"/>\n",
      p.left, p.top, p.w, p.h);
  out += "<g font-size=\"12\" fill=\"#333333\">\n";
  for (std::size_t i = 0; i < p.xa.ticks.size(); ++i) {
    const double x = p.px(p.xa.ticks[i]);
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"#e6e6e6\"/>\n<line x1=\"{0:.1f}\" y1=\"{2:.1f}\" "
        "x2=\"{0:.1f}\" y2=\"{3:.1f}\" stroke=\"#444444\"/>\n"
        "<text x=\"{0:.1f}\" y=\"{4:.1f}\" text-anchor=\"middle\">{5}</text>\n",
        x, p.top, p.top + p.h, p.top + p.h + 5, p.top + p.h + 19,
        escape(p.xa.labels[i]));
  }
  for (std::size_t i = 0; i < p.ya.ticks.size(); ++i) {
    const double y = p.py(p.ya.ticks[i]);
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{2:.1f}\" x2=\"{1:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"#e6e6e6\"/>\n<line x1=\"{3:.1f}\" y1=\"{2:.1f}\" "
        "x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#444444\"/>\n"
        "<text x=\"{4:.1f}\" y=\"{5:.1f}\" text-anchor=\"end\">{6}</text>\n",
        p.left, p.left + p.w, y, p.left - 5, p.left - 8, y + 4,
        escape(p.ya.labels[i]));
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" "
      "font-size=\"13\">{}</text>\n",
      p.left + p.w / 2, p.top + p.h + 38, escape(xlabel));
  out += fmt::format(
      "<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" "
      "text-anchor=\"middle\" font-size=\"13\">{}</text>\n",
      p.left - 62, p.top + p.h / 2, escape(ylabel));
  out += "</g>\n";
}

std::string polyline(const panel& p, const std::vector<double>& x,
                     const std::vector<double>& y, const char* style) {
  std::string pts;
  for (std::size_t i = 0; i < x.size(); ++i)
    pts += fmt::format("{:.2f},{:.2f} ", p.px(x[i]), p.py(y[i]));
  if (!pts.empty()) pts.pop_back();
  return fmt::format("<polyline fill=\"none\" {} points=\"{}\"/>\n", style,
                     pts);
}

std::pair<double, double> extent(const std::vector<double>& a,
                                 const std::vector<double>& b = {}) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto* v : {&a, &b})
    for (double e : *v) {
      lo = std::min(lo, e);
      hi = std::max(hi, e);
    }
  if (!(lo <= hi)) return {0.0, 1.0};
  return {lo, hi};
}

}  // namespace

std::string render_svg(const plot_input& in) {
  const double plot_w = width - margin_left - margin_right;
  const double top1 = 62.0, h1 = 400.0;
  const double top2 = top1 + h1 + 78.0, h2 = 230.0;
  const double height = top2 + h2 + 58.0;

  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" "
      "height=\"{1:.0f}\" viewBox=\"0 0 {0:.0f} {1:.0f}\" "
      "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n",
      width, height);
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"24\" font-size=\"16\" font-weight=\"bold\" "
      "fill=\"#222222\">{}</text>\n<text x=\"{:.1f}\" y=\"44\" "
      "font-size=\"12\" fill=\"#555555\">{}</text>\n",
      margin_left, escape(in.title), margin_left, escape(in.subtitle));

  // Panel 1: data and fitted curve.
  const auto [xlo, xhi] = extent(in.x, in.curve_x);
  const auto [ylo, yhi] = extent(in.y, in.curve_y);
  const panel p1{margin_left,
                 top1,
                 plot_w,
                 h1,
                 linear_axis(xlo, xhi, 0.03),
                 linear_axis(ylo, yhi, 0.05)};
  frame(out, p1, "x", "y");
  out += fmt::format(
      "<clipPath id=\"clip1\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" "
      "height=\"{:.1f}\"/></clipPath>\n<g clip-path=\"url(#clip1)\">\n",
      p1.left, p1.top, p1.w, p1.h);
  out += "<g fill=\"#3a78c2\" fill-opacity=\"0.55\" stroke=\"none\">\n";
  for (std::size_t i = 0; i < in.x.size(); ++i)
    out += fmt::format("<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"2.6\"/>\n",
                       p1.px(in.x[i]), p1.py(in.y[i]));
  out += "</g>\n";
  out += polyline(p1, in.curve_x, in.curve_y,
                  "stroke=\"#d0342c\" stroke-width=\"2.2\" "
                  "stroke-linejoin=\"round\"");
  out += "</g>\n";
  // Legend.
  const double lx = p1.left + p1.w - 150, ly = p1.top + 12;
  out += fmt::format(
      "<g font-size=\"12\" fill=\"#333333\"><rect x=\"{0:.1f}\" y=\"{1:.1f}\" "
      "width=\"140\" height=\"44\" fill=\"#ffffff\" fill-opacity=\"0.85\" "
      "stroke=\"#bbbbbb\"/>\n<circle cx=\"{2:.1f}\" cy=\"{3:.1f}\" r=\"3\" "
      "fill=\"#3a78c2\" fill-opacity=\"0.7\"/>\n<text x=\"{4:.1f}\" "
      "y=\"{5:.1f}\">observations</text>\n<line x1=\"{6:.1f}\" y1=\"{7:.1f}\" "
      "x2=\"{8:.1f}\" y2=\"{7:.1f}\" stroke=\"#d0342c\" "
      "stroke-width=\"2.2\"/>\n"
      "<text x=\"{4:.1f}\" y=\"{9:.1f}\">smoothing spline</text></g>\n",
      lx, ly, lx + 16, ly + 14, lx + 32, ly + 18, lx + 8, ly + 31, lx + 24,
      ly + 35);

  // Panel 2: the criterion against spar.
  std::vector<double> sx = in.spar, sy = in.value;
  sx.push_back(in.chosen_spar);
  sy.push_back(in.chosen_value);
  const auto [slo, shi] = extent(sx);
  const auto [clo, chi] = extent(sy);
  const bool use_log = clo > 0.0 && chi / clo > 50.0;
  const panel p2{margin_left,
                 top2,
                 plot_w,
                 h2,
                 linear_axis(slo, shi, 0.02),
                 use_log ? log_axis(clo, chi) : linear_axis(clo, chi, 0.06)};
  frame(out, p2,
        "spar (lambda = trace ratio \xC3\x97 256^(3 spar \xE2\x88\x92 1))",
        in.criterion_name + (use_log ? " (log scale)" : ""));
  out += polyline(p2, in.spar, in.value,
                  "stroke=\"#2b8a3e\" stroke-width=\"1.8\" "
                  "stroke-linejoin=\"round\"");
  out += "<g fill=\"#2b8a3e\">\n";
  for (std::size_t i = 0; i < in.spar.size(); ++i)
    out += fmt::format("<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"1.8\"/>\n",
                       p2.px(in.spar[i]), p2.py(in.value[i]));
  out += "</g>\n";
  if (std::isfinite(in.chosen_spar) && std::isfinite(in.chosen_value)) {
    const double cx = p2.px(in.chosen_spar), cy = p2.py(in.chosen_value);
    const bool right = cx > p2.left + p2.w * 0.7;
    out += fmt::format(
        "<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"5.5\" fill=\"none\" "
        "stroke=\"#d0342c\" stroke-width=\"2\"/>\n<text x=\"{:.1f}\" "
        "y=\"{:.1f}\" font-size=\"12\" fill=\"#d0342c\" "
        "text-anchor=\"{}\">chosen: spar {:.4g}</text>\n",
        cx, cy, right ? cx - 10 : cx + 10, cy - 14, right ? "end" : "start",
        in.chosen_spar);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace kavor::cli
