// The pieces of kavor-fit's SVG figures: a panel's frame and axes, curves,
// bands, notes and the extent of the values drawn.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_axis.hpp"

namespace kavor::cli {

// The start of an SVG document of width x height pixels: its background, the
// title and, below it, the subtitle, both from x = left.
std::string svg_start(double width, double height, double left,
                      const std::string& title, const std::string& subtitle);

struct panel {
  double left, top, w, h;
  axis xa, ya;

  // Pixel coordinates of (x, y), false when either is not finite or not on
  // the axis (a log axis and a non-positive value).
  bool at(double x, double y, double& px, double& py) const;
};

// The panel's box, ticks, tick labels and axis titles.
void frame(std::string& out, const panel& p, const std::string& xlabel,
           const std::string& ylabel);

// The finite points of (x, y) as polylines, a new one after each point that
// is left out; returns the number left out.
std::size_t polylines(std::string& out, const panel& p,
                      const std::vector<double>& x,
                      const std::vector<double>& y, const char* style);

// The band between lower and upper at x as polygons filled with `fill`, one
// per run of points where both ends are drawable; returns the number of
// points left out.
std::size_t band_polygons(std::string& out, const panel& p,
                          const std::vector<double>& x,
                          const std::vector<double>& lower,
                          const std::vector<double>& upper,
                          const char* fill = "#d0342c");

// Lines of text in the panel's top left corner.
void notes(std::string& out, const panel& p,
           const std::vector<std::string>& lines);

// The range of the finite values of all the arrays; [0, 1] when none is.
std::pair<double, double> extent(
    std::initializer_list<std::span<const double>> arrays);

}  // namespace kavor::cli
