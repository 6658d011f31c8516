// Hand-written SVG: axes from plot_axis, points as circles (or raster cells
// for many points), curves as polylines broken where a value is not finite.
#include "svg_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "message_text.hpp"
#include "plot_axis.hpp"
#include "svg_parts.hpp"
#include "time_axis.hpp"

namespace kavor::cli {

// Copies s one UTF-8 sequence at a time, replacing what an XML document cannot hold and escaping
// markup characters. Quotes are escaped too, so the result also fits inside a double-quoted
// attribute.
std::string xml_text(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_sequence(s, i);
    // A length of 0 marks a byte that starts no usable sequence. The other case is EF BF BE and EF
    // BF BF, the encodings of U+FFFE and U+FFFF, which are well-formed UTF-8 but not XML
    // characters; len == 3 is tested first so that s[i + 1] and s[i + 2] exist.
    if (len == 0 || (len == 3 && c == 0xEF &&
                     static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                     static_cast<unsigned char>(s[i + 2]) >= 0xBE)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // A bad byte must still advance i by one, or the loop would never end.
      i += len == 0 ? 1 : len;
      continue;
    }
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
      // Other characters are copied as a whole sequence, so multibyte text stays intact. Of the
      // control characters below 0x20 only the tab survives; a newline in a title is dropped.
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (c >= 0x20 || c == '\t') out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

namespace {

constexpr double width = 820.0;
constexpr double margin_left = 84.0, margin_right = 28.0;
// Used for the grid, for the stroke width of the raster and in the notes that mention it, so all
// three change together.
constexpr double cell = 2.0;  // raster cell size in pixels

}  // namespace

// Width and height also set the viewBox, which makes one drawing unit one pixel. The svg element
// is left open: the caller appends its content and then the closing tag.
std::string svg_start(double width, double height, double left,
                      const std::string& title, const std::string& subtitle) {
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
      left, xml_text(title), left, xml_text(subtitle));
  return out;
}

// px and py are written only on success, so callers must not read them after a false return.
bool panel::at(double x, double y, double& px, double& py) const {
  const double fx = xa.fraction(x), fy = ya.fraction(y);
  if (!(std::isfinite(fx) && std::isfinite(fy))) return false;
  // A position is kept within one panel size of the box on either side, which bounds the numbers
  // written to the file. With left = 84 and w = 708, a fraction of 5 becomes 84 + 2 * 708 = 1500,
  // still outside and left to the clip path.
  px = left + std::clamp(fx, -1.0, 2.0) * w;
  // SVG's y grows downwards, so the fraction is taken off the bottom edge: with top = 62 and h =
  // 400, 0.25 gives 62 + 400 - 100 = 362.
  py = top + h - std::clamp(fy, -1.0, 2.0) * h;
  return true;
}

// Paints an opaque white box first, so it has to be called before anything is drawn in the panel.
// Each axis needs a label for every tick, since labels[i] is read alongside ticks[i].
void frame(std::string& out, const panel& p, const std::string& xlabel,
           const std::string& ylabel) {
  out += fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
      "fill=\"#ffffff\" stroke=\"#444444\" stroke-width=\"1\"/>\n",
      p.left, p.top, p.w, p.h);
  out += "<g font-size=\"12\" fill=\"#333333\">\n";
  for (std::size_t i = 0; i < p.xa.ticks.size(); ++i) {
    // Ticks go through fraction_of_u and not fraction, which panel::at uses for data values;
    // mixing the two up would misplace the grid against the data.
    const double x = p.left + p.xa.fraction_of_u(p.xa.ticks[i]) * p.w;
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"#e6e6e6\"/>\n<line x1=\"{0:.1f}\" y1=\"{2:.1f}\" "
        "x2=\"{0:.1f}\" y2=\"{3:.1f}\" stroke=\"#444444\"/>\n"
        "<text x=\"{0:.1f}\" y=\"{4:.1f}\" text-anchor=\"middle\">{5}</text>\n",
        x, p.top, p.top + p.h, p.top + p.h + 5, p.top + p.h + 19,
        xml_text(p.xa.labels[i]));
  }
  for (std::size_t i = 0; i < p.ya.ticks.size(); ++i) {
    const double y = p.top + p.h - p.ya.fraction_of_u(p.ya.ticks[i]) * p.h;
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{2:.1f}\" x2=\"{1:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"#e6e6e6\"/>\n<line x1=\"{3:.1f}\" y1=\"{2:.1f}\" "
        "x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#444444\"/>\n"
        "<text x=\"{4:.1f}\" y=\"{5:.1f}\" text-anchor=\"end\">{6}</text>\n",
        p.left, p.left + p.w, y, p.left - 5, p.left - 8, y + 4,
        xml_text(p.ya.labels[i]));
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" "
      "font-size=\"13\">{}</text>\n",
      p.left + p.w / 2, p.top + p.h + 38, xml_text(xlabel + p.xa.offset_title));
  out += fmt::format(
      "<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" "
      "text-anchor=\"middle\" font-size=\"13\">{}</text>\n",
      p.left - 62, p.top + p.h / 2, xml_text(ylabel + p.ya.offset_title));
  out += "</g>\n";
}

// Collects points into one string and writes it out whenever a point cannot be drawn, so a gap in
// the data stays a gap instead of being bridged by a straight line. y must be at least as long as
// x.
std::size_t polylines(std::string& out, const panel& p,
                      const std::vector<double>& x,
                      const std::vector<double>& y, const char* style) {
  std::size_t skipped = 0;
  std::string pts;
  // Nothing is written for an empty run, as happens with consecutive bad points or a bad last one.
  // Otherwise the trailing space is removed first.
  auto flush = [&] {
    if (pts.empty()) return;
    pts.pop_back();
    out +=
        fmt::format("<polyline fill=\"none\" {} points=\"{}\"/>\n", style, pts);
    pts.clear();
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    double px, py;
    if (!p.at(x[i], y[i], px, py)) {
      ++skipped;
      flush();
      continue;
    }
    pts += fmt::format("{:.2f},{:.2f} ", px, py);
  }
  // The last run has no bad point after it to end it, so it is written here.
  flush();
  return skipped;
}

// Walks the points as polylines does, but keeps the two edges of a run apart until it ends,
// because the outline needs the lower edge in reverse.
std::size_t band_polygons(std::string& out, const panel& p,
                          const std::vector<double>& x,
                          const std::vector<double>& lower,
                          const std::vector<double>& upper, const char* fill) {
  std::size_t skipped = 0;
  std::vector<std::pair<double, double>> top, bottom;
  auto flush = [&] {
    // A single point encloses no area, so such a run writes no polygon.
    if (top.size() >= 2) {
      std::string pts;
      for (const auto& [px, py] : top)
        pts += fmt::format("{:.2f},{:.2f} ", px, py);
      // Going back along the lower edge closes the outline without crossing it: three points give
      // u0 u1 u2 l2 l1 l0.
      for (auto it = bottom.rbegin(); it != bottom.rend(); ++it)
        pts += fmt::format("{:.2f},{:.2f} ", it->first, it->second);
      pts.pop_back();
      out += fmt::format(
          "<polygon fill=\"{}\" fill-opacity=\"0.16\" stroke=\"none\" "
          "points=\"{}\"/>\n",
          fill, pts);
    }
    top.clear();
    bottom.clear();
  };
  for (std::size_t i = 0; i < x.size() && i < lower.size() && i < upper.size();
       ++i) {
    double px, pl, qx, pu;
    // Both ends must be drawable, or top and bottom would no longer pair up.
    if (!p.at(x[i], lower[i], px, pl) || !p.at(x[i], upper[i], qx, pu)) {
      ++skipped;
      flush();
      continue;
    }
    top.emplace_back(qx, pu);
    bottom.emplace_back(px, pl);
  }
  flush();
  return skipped;
}

namespace {

// The observations as circles, or, above raster_threshold of them, as the
// cells of a raster that hold at least one (runs of cells in a column form
// one vertical stroke). Returns the number that is not finite.
// Outliers are drawn as crosses in their own colour, the raster cells too.
std::size_t observations(std::string& out, const panel& p,
                         std::span<const double> x, std::span<const double> y,
                         bool& rastered, bool outliers = false,
                         bool binned = false) {
  const char* colour = outliers ? "#e07b00" : "#3a78c2";
  // Returns before `rastered` is set, so the caller has to initialise it.
  if (outliers && x.empty()) return 0;
  std::size_t finite = 0;
  // A first pass counts the drawable points, since that number decides the form before anything is
  // written.
  for (std::size_t i = 0; i < x.size(); ++i) {
    double px, py;
    if (p.at(x[i], y[i], px, py)) ++finite;
  }
  // `binned` forces the raster however few points x holds.
  rastered = finite > raster_threshold || binned;
  if (!rastered && outliers) {
    std::string d;
    for (std::size_t i = 0; i < x.size(); ++i) {
      double px, py;
      // Each cross is two diagonals of a 6 by 6 pixel square, and starting 3 pixels up and left
      // centres it on the point.
      if (p.at(x[i], y[i], px, py))
        d += fmt::format("M{:.2f} {:.2f}l6 6m0 -6l-6 6", px - 3, py - 3);
    }
    out += fmt::format(
        "<path fill=\"none\" stroke=\"{}\" stroke-width=\"1.6\" "
        "d=\"{}\"/>\n",
        colour, d);
    return x.size() - finite;
  }
  if (!rastered) {
    out += fmt::format(
        "<g fill=\"{}\" fill-opacity=\"0.55\" stroke=\"none\">\n", colour);
    for (std::size_t i = 0; i < x.size(); ++i) {
      double px, py;
      if (p.at(x[i], y[i], px, py))
        out += fmt::format("<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"2.6\"/>\n",
                           px, py);
    }
    out += "</g>\n";
    return x.size() - finite;
  }
  const auto cols = static_cast<std::size_t>(std::ceil(p.w / cell));
  const auto rows = static_cast<std::size_t>(std::ceil(p.h / cell));
  // Stored column by column, so the cells of a vertical run are adjacent: cell (c, r) is at c *
  // rows + r.
  std::vector<unsigned char> filled(cols * rows, 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double px, py;
    if (!p.at(x[i], y[i], px, py)) continue;
    // A point on the right edge would fall one column too far: 708 / 2 = 354 with columns 0 to
    // 353. The clamp, here and for the row, keeps the index inside `filled`.
    const double c =
        std::clamp(std::floor((px - p.left) / cell), 0.0, double(cols - 1));
    const double r =
        std::clamp(std::floor((py - p.top) / cell), 0.0, double(rows - 1));
    filled[std::size_t(c) * rows + std::size_t(r)] = 1;
  }
  std::string d;
  for (std::size_t c = 0; c < cols; ++c)
    for (std::size_t r = 0; r < rows; ++r) {
      if (!filled[c * rows + r]) continue;
      // Finds the first empty cell below the run, or `rows`. Cells 3 to 5 give end = 6, drawn as
      // one stroke starting 6 pixels below the top and 6 pixels long, centred in its column so
      // that the stroke width fills the cell.
      std::size_t end = r;
      while (end < rows && filled[c * rows + end]) ++end;
      d += fmt::format("M{:.0f} {:.0f}v{:.0f}", p.left + (c + 0.5) * cell,
                       p.top + r * cell, (end - r) * cell);
      // The loop's ++r then skips cell `end`, which is known to be empty or past the last row.
      r = end;
    }
  out += fmt::format(
      "<path fill=\"none\" stroke=\"{}\" stroke-opacity=\"0.75\" "
      "stroke-width=\"{:.1f}\" d=\"{}\"/>\n",
      colour, cell, d);
  return x.size() - finite;
}

}  // namespace

// Lines are 14 pixels apart, with baselines at 16, 30, 44 and so on below the panel's top.
void notes(std::string& out, const panel& p,
           const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" "
        "fill=\"#8a1c1c\">{}</text>\n",
        p.left + 8, p.top + 16 + 14 * double(i), xml_text(lines[i]));
}

// Starts from an inverted infinite range, so the first finite value sets both ends. NaN and
// infinities are ignored, and equal values give a range of zero width.
std::pair<double, double> extent(
    std::initializer_list<std::span<const double>> arrays) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto v : arrays)
    for (double e : v)
      if (std::isfinite(e)) {
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
  // With no finite value lo is still +infinity and hi -infinity, and the fallback gives the axes
  // finite ends.
  if (!(lo <= hi)) return {0.0, 1.0};
  return {lo, hi};
}

namespace {

std::string left_out(std::size_t k, const char* what) {
  return fmt::format(
      "{} {} not finite, left out", k,
      k == 1 ? std::string(what) + " is" : std::string(what) + "s are");
}

}  // namespace

std::string render_svg(const plot_input& in) {
  const double plot_w = width - margin_left - margin_right;
  const double top1 = 62.0, h1 = 400.0;
  // The second panel starts at 62 + 400 + 78 = 540, which leaves room for the first one's tick
  // labels and axis title; the figure is then 540 + 230 + 58 = 828 pixels high.
  const double top2 = top1 + h1 + 78.0, h2 = 230.0;
  const double height = top2 + h2 + 58.0;

  std::string out =
      svg_start(width, height, margin_left, in.title, in.subtitle);

  // Panel 1: data and fitted curve.
  const auto [xlo, xhi] = extent({in.x, in.outlier_x, in.curve_x});
  // The band and the outliers count towards the range as well, so that they fit in the panel along
  // with the curve.
  const auto [ylo, yhi] =
      extent({in.y, in.outlier_y, in.curve_y, in.band_lower, in.band_upper});
  const panel p1{margin_left,
                 top1,
                 plot_w,
                 h1,
                 in.x_time_unit > 0.0
                     ? time_axis(xlo, xhi, 0.03, in.x_time_unit)
                     : linear_axis(xlo, xhi, 0.03),
                 linear_axis(ylo, yhi, 0.05)};
  frame(out, p1, in.x_label, in.y_label);
  out += fmt::format(
      "<clipPath id=\"clip1\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" "
      "height=\"{:.1f}\"/></clipPath>\n<g clip-path=\"url(#clip1)\">\n",
      p1.left, p1.top, p1.w, p1.h);
  // Later elements cover earlier ones, so the order is band, observations, outliers and the curve
  // on top.
  const std::size_t bad_band =
      band_polygons(out, p1, in.curve_x, in.band_lower, in.band_upper);
  bool rastered = false;
  // `rastered` reports which form was chosen; the note below depends on it, so this call has to
  // come first.
  const std::size_t bad_points =
      observations(out, p1, in.x, in.y, rastered, false, in.binned > 0);
  bool outliers_rastered = false;
  const std::size_t bad_outliers = observations(
      out, p1, in.outlier_x, in.outlier_y, outliers_rastered, true);
  const std::size_t bad_curve =
      polylines(out, p1, in.curve_x, in.curve_y,
                "stroke=\"#d0342c\" stroke-width=\"2.2\" "
                "stroke-linejoin=\"round\"");
  out += "</g>\n";
  std::vector<std::string> notes1;
  // For binned input the note gives in.binned instead of the number of points drawn.
  if (rastered)
    notes1.push_back(fmt::format(
        "{} observations, drawn as the {:.0f}-pixel cells they occupy",
        in.binned ? in.binned : in.x.size() - bad_points, cell));
  if (outliers_rastered)
    notes1.push_back(
        fmt::format("{} outliers, drawn as the {:.0f}-pixel cells they occupy",
                    in.outlier_x.size() - bad_outliers, cell));
  if (bad_points + bad_outliers)
    notes1.push_back(left_out(bad_points + bad_outliers, "observation"));
  if (bad_curve)
    notes1.push_back(left_out(bad_curve, "of the curve's values") +
                     fmt::format(" (of {})", in.curve_x.size()));
  if (bad_band)
    notes1.push_back(
        fmt::format("{} of {} points of the band not finite, left out",
                    bad_band, in.curve_x.size()));
  notes(out, p1, notes1);
  // Legend.
  const bool band = !in.band_lower.empty();
  const bool outliers = !in.outlier_x.empty();
  // The legend box is 160 pixels wide and starts 170 from the right edge, leaving a 10 pixel gap.
  const double lx = p1.left + p1.w - 170, ly = p1.top + 12;
  // The box is 44 pixels high for its two fixed entries plus 18 for each optional one, so 80 with
  // both band and outliers. That 18 must agree with the step of next_entry below.
  out += fmt::format(
      "<g font-size=\"12\" fill=\"#333333\"><rect x=\"{0:.1f}\" y=\"{1:.1f}\" "
      "width=\"160\" height=\"{10:.0f}\" fill=\"#ffffff\" "
      "fill-opacity=\"0.85\" stroke=\"#bbbbbb\"/>\n<circle cx=\"{2:.1f}\" "
      "cy=\"{3:.1f}\" r=\"3\" "
      "fill=\"#3a78c2\" fill-opacity=\"0.7\"/>\n<text x=\"{4:.1f}\" "
      "y=\"{5:.1f}\">observations</text>\n<line x1=\"{6:.1f}\" y1=\"{7:.1f}\" "
      "x2=\"{8:.1f}\" y2=\"{7:.1f}\" stroke=\"#d0342c\" "
      "stroke-width=\"2.2\"/>\n"
      "<text x=\"{4:.1f}\" y=\"{9:.1f}\">smoothing spline</text>\n",
      lx, ly, lx + 16, ly + 14, lx + 32, ly + 18, lx + 8, ly + 31, lx + 24,
      ly + 35, 44.0 + (band ? 18.0 : 0.0) + (outliers ? 18.0 : 0.0));
  // Where the first optional entry goes; it moves down only if the band is shown, so outliers
  // alone take the first place.
  double next_entry = ly + 44;
  if (band) {
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"16\" height=\"10\" "
        "fill=\"#d0342c\" fill-opacity=\"0.16\"/>\n<text x=\"{:.1f}\" "
        "y=\"{:.1f}\">{}</text>\n",
        lx + 8, next_entry, lx + 32, next_entry + 9, xml_text(in.band_label));
    next_entry += 18;
  }
  if (outliers)
    out += fmt::format(
        "<path fill=\"none\" stroke=\"#e07b00\" stroke-width=\"1.6\" "
        "d=\"M{:.1f} {:.1f}l6 6m0 -6l-6 6\"/>\n<text x=\"{:.1f}\" "
        "y=\"{:.1f}\">{}</text>\n",
        lx + 13, next_entry + 2, lx + 32, next_entry + 9,
        xml_text(in.outlier_label));
  out += "</g>\n";

  // Panel 2: the criterion against spar. Only pairs with both values finite
  // set the axes (and, for a log axis, positive values).
  std::vector<double> sx, sy;
  for (std::size_t i = 0; i < in.spar.size() && i < in.value.size(); ++i)
    if (std::isfinite(in.spar[i]) && std::isfinite(in.value[i])) {
      sx.push_back(in.spar[i]);
      sy.push_back(in.value[i]);
    }
  const bool chosen_shown =
      std::isfinite(in.chosen_spar) && std::isfinite(in.chosen_value);
  // The chosen point joins the values that set the axes, so its marker falls inside the panel even
  // when it is none of the values on the curve.
  if (chosen_shown) {
    sx.push_back(in.chosen_spar);
    sy.push_back(in.chosen_value);
  }
  const auto [slo, shi] = extent({sx});
  const auto [clo, chi] = extent({sy});
  // Logarithmic only for positive values spanning more than a factor of 50: 0.02 to 2 is a factor
  // of 100 and qualifies, 0.5 to 2 does not. Testing clo first also avoids a division by zero.
  const bool use_log = clo > 0.0 && chi / clo > 50.0;
  const panel p2{margin_left,
                 top2,
                 plot_w,
                 h2,
                 linear_axis(slo, shi, 0.02),
                 use_log ? log_axis(clo, chi) : linear_axis(clo, chi, 0.06)};
  // The escaped bytes are the UTF-8 multiplication and minus signs. By this formula spar = 1/3
  // gives lambda equal to the trace ratio, and spar = 1 gives 256^2 = 65536 times it.
  frame(out, p2,
        "spar (lambda = trace ratio \xC3\x97 256^(3 spar \xE2\x88\x92 1))",
        in.criterion_name + (use_log ? " (log scale)" : ""));
  // Takes the unfiltered arrays, not sx and sy, so that bad values break the line and are counted
  // for the note.
  const std::size_t bad_values =
      polylines(out, p2, in.spar, in.value,
                "stroke=\"#2b8a3e\" stroke-width=\"1.8\" "
                "stroke-linejoin=\"round\"");
  out += "<g fill=\"#2b8a3e\">\n";
  for (std::size_t i = 0; i < in.spar.size() && i < in.value.size(); ++i) {
    double px, py;
    if (p2.at(in.spar[i], in.value[i], px, py))
      out += fmt::format("<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"1.8\"/>\n",
                         px, py);
  }
  out += "</g>\n";
  std::vector<std::string> notes2;
  if (bad_values)
    notes2.push_back(
        fmt::format("{} of {} criterion values not finite, left out",
                    bad_values, in.spar.size()));
  double cx, cy;
  if (chosen_shown && p2.at(in.chosen_spar, in.chosen_value, cx, cy)) {
    // In the right 30 percent of the panel the label is put left of the marker and anchored at its
    // end, so that it does not run over the edge.
    const bool right = cx > p2.left + p2.w * 0.7;
    out += fmt::format(
        "<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"5.5\" fill=\"none\" "
        "stroke=\"#d0342c\" stroke-width=\"2\"/>\n<text x=\"{:.1f}\" "
        "y=\"{:.1f}\" font-size=\"12\" fill=\"#d0342c\" "
        "text-anchor=\"{}\">chosen: spar {:.4g}</text>\n",
        cx, cy, right ? cx - 10 : cx + 10, cy - 14, right ? "end" : "start",
        in.chosen_spar);
  } else {
    // A chosen point that cannot be drawn is still reported in words, so the figure states the
    // choice either way.
    notes2.push_back("chosen: spar " + number(in.chosen_spar) + ", " +
                     in.criterion_name + " " + number(in.chosen_value) +
                     " (not finite, not drawn)");
  }
  notes(out, p2, notes2);
  out += "</svg>\n";
  return out;
}

}  // namespace kavor::cli
