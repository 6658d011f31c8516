// The panel of svg_plot's data and curve, with a legend beside it instead of
// the criterion panel below (each curve has its own criterion).
#include "svg_curves.hpp"

#include <fmt/format.h>

#include <span>
#include <tuple>
#include <vector>

#include "plot_axis.hpp"
#include "svg_parts.hpp"
#include "svg_plot.hpp"
#include "time_axis.hpp"

namespace kavor::cli {

namespace {

constexpr double width = 1000.0, legend_width = 190.0;
constexpr double margin_left = 84.0, margin_right = 20.0;
constexpr double top = 62.0, height = 400.0;

// Ten colours that stay apart on white (and for most colour vision).
constexpr const char* palette[max_curves] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// y is the baseline of the text, so the swatch sits just above it: the rectangle spans y - 9 to y
// + 1 and the line runs at y - 4. The label is cut to 40 bytes before it is escaped, so the cut
// cannot split an entity such as &amp;.
void legend_entry(std::string& out, double x, double y, const char* colour,
                  bool shaded, const std::string& label) {
  out += "<g class=\"legend-entry\">";
  if (shaded)
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"18\" height=\"10\" "
        "fill=\"{}\" fill-opacity=\"0.16\"/>",
        x, y - 9, colour);
  else
    out += fmt::format(
        "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
        "stroke=\"{}\" stroke-width=\"2.2\"/>",
        x, y - 4, x + 18, y - 4, colour);
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"12\" "
      "fill=\"#333333\">{}</text></g>\n",
      x + 24, y, xml_text(label.substr(0, 40)));
}

}  // namespace

std::string render_curves_svg(const curves_input& in) {
  // The legend takes its column out of the fixed width, leaving the panel 1000 - 84 - 20 - 190 =
  // 706 pixels.
  const double plot_w = width - margin_left - margin_right - legend_width;
  const double total_h = top + height + 58.0;
  std::string out =
      svg_start(width, total_h, margin_left, in.title, in.subtitle);

  std::size_t observations = 0;
  // The threshold applies to the observations of all lines together, so either every line shows
  // its circles or none does.
  for (const curve_line& l : in.lines) observations += l.obs_x.size();
  const bool points = observations <= raster_threshold;
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  {
    // These spans only view the arrays of `in`, so nothing is copied. Observations take part only
    // if they are drawn; otherwise undrawn points could stretch the axes.
    std::vector<std::span<const double>> xs{in.curve_x},
        ys{in.middle, in.low, in.high};
    for (const curve_line& l : in.lines) {
      ys.push_back(l.y);
      if (points) {
        xs.push_back(l.obs_x);
        ys.push_back(l.obs_y);
      }
    }
    // extent takes an initializer list, whose length is fixed where it is written, so a varying
    // number of arrays is first reduced to their ends. Arrays spanning [1, 5] and [3, 9] leave 1,
    // 5, 3, 9, whose extent is [1, 9].
    std::vector<double> x_ends, y_ends;
    for (const auto v : xs) {
      const auto [lo, hi] = extent({v});
      // For an empty array extent returns the placeholder [0, 1], which must not widen the axis.
      if (!v.empty()) x_ends.insert(x_ends.end(), {lo, hi});
    }
    for (const auto v : ys) {
      const auto [lo, hi] = extent({v});
      if (!v.empty()) y_ends.insert(y_ends.end(), {lo, hi});
    }
    std::tie(xlo, xhi) = extent({x_ends});
    std::tie(ylo, yhi) = extent({y_ends});
  }
  const panel p{margin_left,
                top,
                plot_w,
                height,
                in.x_time_unit > 0.0 ? time_axis(xlo, xhi, 0.03, in.x_time_unit)
                                     : linear_axis(xlo, xhi, 0.03),
                linear_axis(ylo, yhi, 0.05)};
  frame(out, p, in.x_label, in.y_label);
  // panel::at can return pixels outside the box, so everything drawn up to the closing tag of this
  // group is clipped to the panel.
  out += fmt::format(
      "<clipPath id=\"clip1\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" "
      "height=\"{:.1f}\"/></clipPath>\n<g clip-path=\"url(#clip1)\">\n",
      p.left, p.top, p.w, p.h);
  std::vector<std::string> notes_shown = in.notes;
  std::size_t left_out = 0;
  // Without lines the band goes first, so that the middle curve is painted over it.
  if (in.lines.empty()) {
    left_out += band_polygons(out, p, in.curve_x, in.low, in.high, palette[0]);
    left_out += polylines(out, p, in.curve_x, in.middle,
                          "stroke=\"#1f4e79\" stroke-width=\"2.2\" "
                          "stroke-linejoin=\"round\"");
  }
  // The palette has max_curves entries, so this bound also keeps palette[j] in range.
  for (std::size_t j = 0; j < in.lines.size() && j < max_curves; ++j) {
    const curve_line& l = in.lines[j];
    if (points) {
      out += fmt::format(
          "<g fill=\"{}\" fill-opacity=\"0.4\" stroke=\"none\">\n", palette[j]);
      for (std::size_t i = 0; i < l.obs_x.size() && i < l.obs_y.size(); ++i) {
        double px, py;
        if (p.at(l.obs_x[i], l.obs_y[i], px, py))
          out += fmt::format(
              "<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"2.2\"/>\n", px, py);
      }
      out += "</g>\n";
    }
    // The formatted style is a temporary that lives until this statement ends, long enough for
    // polylines to copy it into `out`.
    left_out += polylines(
        out, p, in.curve_x, l.y,
        fmt::format(
            "stroke=\"{}\" stroke-width=\"2\" stroke-linejoin=\"round\"",
            palette[j])
            .c_str());
  }
  // The clipped group has to end here, because the legend lies outside the panel and would be cut
  // away.
  out += "</g>\n";
  if (!points)
    notes_shown.push_back(fmt::format(
        "{} observations in all, not drawn (plot one response to see them)",
        observations));
  if (left_out)
    notes_shown.push_back(
        fmt::format("{} points of the curves not finite, left out", left_out));
  notes(out, p, notes_shown);

  const double lx = p.left + p.w + 16;
  double ly = p.top + 14;
  if (in.lines.empty()) {
    // These two colours must match the ones given to polylines and band_polygons above for the
    // summary.
    legend_entry(out, lx, ly, "#1f4e79", false, in.middle_label);
    legend_entry(out, lx, ly + 20, palette[0], true, in.range_label);
  }
  for (std::size_t j = 0; j < in.lines.size() && j < max_curves; ++j, ly += 20)
    legend_entry(out, lx, ly, palette[j], false, in.lines[j].label);
  out += "</svg>\n";
  return out;
}

}  // namespace kavor::cli
