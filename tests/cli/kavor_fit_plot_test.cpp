// kavor-fit --plot on data that broke it: constant responses, abscissae a
// few units in the last place apart at huge offsets, responses near the
// largest double, an interpolating fit, a file name that is not UTF-8, and a
// million points. Each SVG must be well-formed XML (checked by Python's
// parser where Python is installed, and by a small check here) with finite
// coordinates, and of bounded size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// Parses the SVG and checks that every coordinate attribute holds finite
// numbers of sane size.
constexpr const char* python_check = R"PY(
import math, re, sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
scalar = {'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'width', 'height'}
for e in doc.getElementsByTagName('*'):
    for k, v in e.attributes.items():
        if k in scalar and not v.endswith('%'):
            values = [v]
        elif k in ('points', 'd'):
            values = [t for t in re.split(r'[\s,MVvL]+', v) if t]
        else:
            continue
        for t in values:
            f = float(t)
            if not (math.isfinite(f) and abs(f) < 1e5):
                sys.exit('%s: %s="%s"' % (e.tagName, k, v[:80]))
)PY";

bool have_python() {
  return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

// Attribute values that are not numbers (nan, inf) anywhere in the markup.
std::size_t non_finite_attributes(const std::string& svg) {
  std::size_t bad = 0;
  for (std::size_t lt = svg.find('<'); lt != std::string::npos;
       lt = svg.find('<', lt + 1)) {
    const std::string tag = svg.substr(lt, svg.find('>', lt) - lt);
    for (const char* word : {"nan", "inf"})
      if (tag.find(word) != std::string::npos) ++bad;
  }
  return bad;
}

class KavorFitPlot : public KavorFit {
 protected:
  // A plot that runs away (as the tick loop once did) fails here instead of
  // filling the machine's memory.
  result plot(const std::vector<std::string>& args) {
    launch l;
    l.args = args;
    l.address_space = rlim_t(2) << 30;
    return run(std::move(l));
  }

  // Checks the SVG at path; returns its text.
  std::string check_svg(const fs::path& path) {
    const std::string text = slurp(path);
    std::string why;
    EXPECT_TRUE(well_formed(text, why)) << why;
    EXPECT_EQ(non_finite_attributes(text), 0u);
    if (have_python()) {
      const fs::path script = write("check_svg.py", python_check);
      const std::string cmd =
          "python3 '" + script.string() + "' '" + path.string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << "python3 rejects the SVG";
    }
    return text;
  }
};

std::string csv(const std::vector<double>& x, const std::vector<double>& y) {
  std::string s = "x,y\n";
  char buf[64];
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.17g,%.17g\n", x[i], y[i]);
    s += buf;
  }
  return s;
}

struct plot_case {
  const char* name;
  std::string data;
  std::vector<std::string> options;
  const char* note;  // a text the plot must show, or nullptr
  // Each case is drawn again with --band 0.95 and these options; band_note
  // is a text that plot must show, or nullptr.
  std::vector<std::string> band_options = {};
  const char* band_note = nullptr;
};

std::vector<plot_case> plot_cases() {
  constexpr double big = 1.7e308;
  const double one_up = std::nextafter(1.0, 2.0);
  std::vector<double> at_1e300;
  for (double x = 1e300; at_1e300.size() < 6; x = std::nextafter(x, 2e300))
    at_1e300.push_back(x);
  return {
      {"constant_y", csv({1, 2, 3, 4, 5}, {3, 3, 3, 3, 3}), {}, nullptr},
      {"offset_1e18",
       csv({1e18, 1e18 + 128, 1e18 + 256, 1e18 + 384, 1e18 + 512, 1e18 + 640},
           {0, 1, 2, 0, 1, 2}),
       {},
       "x \u2212 1e+18"},
      {"one_ulp_y",
       csv({1, 2, 3, 4, 5}, {1, one_up, 1, one_up, 1}),
       {},
       nullptr},
      {"offset_1e300",
       csv(at_1e300, {0, 1, 2, 0, 1, 2}),
       {},
       "x \u2212 1e+300"},
      {"near_largest_y",
       csv({0, 1, 2, 3, 4, 5}, {big, -big, big, -big, big, -big}),
       {},
       "criterion values not finite, left out",
       // The estimate of sigma overflows; given, the band's ends overflow.
       {"--sigma", "1.5e308"},
       "points of the band not finite, left out"},
      // The least-squares spline (lambda 0, unique with 4 knots on 8
      // abscissae): spar -inf.
      {"lambda_zero",
       "x,y\n1,1\n2,3\n3,2\n4,4\n5,3\n6,5\n7,4\n8,6\n",
       {"--lambda", "0", "--knots", "4"},
       "chosen: spar -inf"},
      // REML's panel: its values can be negative, on a linear axis.
      {"reml_criterion",
       csv({0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
           {0.3, 0.7, 1.1, 0.6, -0.2, -0.9, -0.6, -1.1, 0.2, 0.4}),
       {"--criterion", "reml"},
       "REML"},
      {"wide_x_range",
       csv({-0.4 * big, -0.24 * big, -0.08 * big, 0.08 * big, 0.24 * big,
            0.4 * big},
           {0, 1, 0, 1, 0, 1}),
       {},
       nullptr},
  };
}

// One test over the table, each case without and with a band; each case
// writes files of its own name.
TEST_F(KavorFitPlot, WellFormedWithFiniteCoordinatesForAnyRange) {
  for (const plot_case& c : plot_cases())
    for (const bool band : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (band ? " with a band" : ""));
      const fs::path input = write(std::string(c.name) + ".csv", c.data);
      const fs::path svg = dir / (std::string(c.name) + ".svg");
      std::vector<std::string> args = {input.string(), "-q", "--plot",
                                       svg.string()};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (band) {
        args.insert(args.end(), {"--band", "0.95"});
        args.insert(args.end(), c.band_options.begin(), c.band_options.end());
      }
      const result r = plot(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string text = check_svg(svg);
      EXPECT_LT(text.size(), 100000u);
      EXPECT_EQ(text.find("<polygon") != std::string::npos, band);
      const char* note = band && c.band_note ? c.band_note : c.note;
      if (note) {
        EXPECT_NE(text.find(note), std::string::npos) << note;
      }
    }
}

// A file name with the byte 0xFF, which is not UTF-8, appears in the title
// as the escape \xFF, as in messages.
TEST_F(KavorFitPlot, FileNameThatIsNotUtf8) {
  const fs::path input = write("data\xFF.csv", sample_data());
  const fs::path svg = dir / "p.svg";
  const result r = plot({input.string(), "-q", "--plot", svg.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = check_svg(svg);
  EXPECT_NE(text.find("data\\xFF.csv"), std::string::npos);
}

// Many points: the data are drawn as raster cells and the plot says so; its
// size stays far below that of one element per point.
// n noisy points of a sine on [0, 10], in random order.
std::string noisy_sine_csv(int n) {
  std::string data = "x,y\n";
  std::uint64_t state = 12345;
  auto uniform = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return double(state >> 11) * 0x1p-53;
  };
  char buf[64];
  for (int i = 0; i < n; ++i) {
    const double x = 10 * uniform();
    std::snprintf(buf, sizeof buf, "%.17g,%.17g\n", x,
                  std::sin(x) + uniform() - 0.5);
    data += buf;
  }
  return data;
}

TEST_F(KavorFitPlot, ManyPointsGiveABoundedFile) {
  const fs::path input = write("many.csv", noisy_sine_csv(200000));
  const fs::path svg = dir / "many.svg";
  const result r = plot({input.string(), "-q", "--plot", svg.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = check_svg(svg);
  EXPECT_LT(text.size(), 1000000u);
  EXPECT_NE(text.find("200000 observations, drawn as the 2-pixel cells they "
                      "occupy"),
            std::string::npos);
  std::size_t circles = 0;
  for (std::size_t p = text.find("<circle"); p != std::string::npos;
       p = text.find("<circle", p + 1))
    ++circles;
  EXPECT_LT(circles, 100u);  // the criterion curve's points and the legend
}

// The plot of 2e6 points, its criterion panel included, takes at most three
// times the processor time of the run without it (the panel once refitted
// all the points at each of its sixty spars).
TEST_F(KavorFitPlot, PlotCostsAFewFits) {
  const fs::path input = write("big.csv", noisy_sine_csv(2000000));
  const result fit = plot({input.string(), "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const fs::path svg = dir / "big.svg";
  launch l;
  l.args = {input.string(), "-q", "--plot", svg.string()};
  l.address_space = rlim_t(2) << 30;
  l.cpu_seconds = rlim_t(std::ceil(30 * fit.cpu_seconds)) + 5;
  const result plotted = run(std::move(l));
  ASSERT_EQ(plotted.status, 0) << plotted.err << " signal " << plotted.signal;
  EXPECT_LE(plotted.cpu_seconds, 3 * fit.cpu_seconds + 0.1)
      << "the fit took " << fit.cpu_seconds << " s";
  check_svg(svg);
}

// Several --y columns make one figure: up to ten curves, each with its
// observations (circles) and a legend entry; beyond ten, the median of the
// curves within their 10-90 % range (one polygon, two legend entries), no
// observations, and a note. The structure is counted, not the pixels.
TEST_F(KavorFitPlot, SeveralResponsesInOneFigure) {
  constexpr int n = 30;
  struct figure_case {
    int responses;
    std::size_t legend, curves, polygons, circles;
    const char* note;
  };
  for (const figure_case& c :
       {figure_case{3, 3, 3, 0, 3 * n, nullptr},
        figure_case{10, 10, 10, 0, 10 * n, nullptr},
        figure_case{11, 2, 1, 1, 0, "11 responses: the median and 10-90 %"},
        figure_case{40, 2, 1, 1, 0, "40 responses: the median and 10-90 %"}}) {
    SCOPED_TRACE(std::to_string(c.responses) + " responses");
    std::string data = "x";
    for (int j = 0; j < c.responses; ++j) (data += ",r") += std::to_string(j);
    data += "\n";
    for (int i = 0; i < n; ++i) {
      data += std::to_string(i / double(n - 1));
      for (int j = 0; j < c.responses; ++j)
        (data += ',') += std::to_string(std::sin((2.0 + 0.2 * j) * i / 9.0) +
                                        0.1 * ((i * (j + 3)) % 5));
      data += "\n";
    }
    const fs::path input = write("responses.csv", data);
    const fs::path svg = dir / "responses.svg";
    const result r =
        plot({input.string(), "--y-all", "-q", "--plot", svg.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = check_svg(svg);
    const auto count = [&](const std::string& what) {
      std::size_t k = 0;
      for (std::size_t p = text.find(what); p != std::string::npos;
           p = text.find(what, p + 1))
        ++k;
      return k;
    };
    EXPECT_EQ(count("<g class=\"legend-entry\">"), c.legend);
    EXPECT_EQ(count("<polyline"), c.curves);
    EXPECT_EQ(count("<polygon"), c.polygons);
    EXPECT_EQ(count("<circle"), c.circles);
    if (c.responses <= 10) {
      EXPECT_NE(text.find("r" + std::to_string(c.responses - 1) + " (df "),
                std::string::npos);
    }
    if (c.note) {
      EXPECT_NE(text.find(c.note), std::string::npos) << c.note;
    }
    // Standard output takes the one figure as well.
    const result out = plot({input.string(), "--y-all", "-q", "--plot", "-"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, text);
  }
}

}  // namespace
