// fit_options::knot_positions: knots given on the scale of x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "api_data.hpp"
#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"

namespace kavor {
namespace {

TEST(KnotPositions, SameKnotsAsPlacedGiveTheSameFit) {
  const test::data_set d = test::noisy_sine(400, 3, 0.2);
  fit_options placed;
  placed.knots = knot_placement::count;
  placed.knot_count = 17;
  const smoothing_spline a = fit(d.x, d.y, d.w, placed);
  fit_options given;
  given.knot_positions = test::count_rule_knots(d.x, 17);
  const smoothing_spline b = fit(d.x, d.y, d.w, given);
  // The same abscissae mapped by the same formula: the same fit, bit for bit.
  EXPECT_EQ(std::vector(a.knots().begin(), a.knots().end()),
            std::vector(b.knots().begin(), b.knots().end()));
  EXPECT_EQ(a.lambda(), b.lambda());
  EXPECT_EQ(std::vector(a.fitted().begin(), a.fitted().end()),
            std::vector(b.fitted().begin(), b.fitted().end()));
  // The ends of the data range are knots whether given or not.
  given.knot_positions.erase(given.knot_positions.begin());
  given.knot_positions.pop_back();
  const smoothing_spline c = fit(d.x, d.y, d.w, given);
  EXPECT_EQ(std::vector(a.knots().begin(), a.knots().end()),
            std::vector(c.knots().begin(), c.knots().end()));
}

// Two abscissae 2e-15 apart near the right end, exact ties only: mapping x
// onto [0, 1] rounds their spacing, so the fit is checked against the fit of
// the same data mirrored, x -> -x, on the mirrored knots. Knots given
// between the abscissae mirror as positions (not onto the nearest
// abscissa), and the fit, which the mirror image of the problem gives
// exactly, is accepted: s(x) equals the fit of (-x, y) at -x.
TEST(KnotPositions, NearTiedAbscissaeCheckedOnMirroredPositions) {
  test::data_set d = test::noisy_sine(40, 9, 0.2);
  d.x.push_back(0.9);
  d.y.push_back(0.5);
  d.w.push_back(1.0);
  d.x.push_back(0.9 + 2e-15);
  d.y.push_back(0.7);
  d.w.push_back(1.0);
  std::vector<double> xs = d.x;
  std::sort(xs.begin(), xs.end());
  fit_options o;
  o.lambda = 1e-3;
  o.tie_tolerance = 0.0;
  for (std::size_t i = 2; i + 1 < xs.size(); i += 5)
    o.knot_positions.push_back(0.5 * (xs[i] + xs[i + 1]));
  const smoothing_spline s = fit(d.x, d.y, d.w, o);
  EXPECT_EQ(s.groups(), d.x.size());
  test::data_set m = d;
  for (double& v : m.x) v = -v;
  fit_options mo = o;
  mo.knot_positions.clear();
  for (auto k = o.knot_positions.rbegin(); k != o.knot_positions.rend(); ++k)
    mo.knot_positions.push_back(-*k);
  // lambda is on the mapped scale [0, 1], which mirroring keeps.
  const smoothing_spline r = fit(m.x, m.y, m.w, mo);
  double ymax = 0.0;
  for (double v : d.y) ymax = std::max(ymax, std::fabs(v));
  for (double x : d.x) EXPECT_NEAR(s.evaluate(x), r.evaluate(-x), 1e-6 * ymax);
}

TEST(KnotPositions, BadPositionsSayWhatIsWrong) {
  const test::data_set d = test::noisy_sine(100, 4, 0.2);
  const double lo = *std::min_element(d.x.begin(), d.x.end());
  const double hi = *std::max_element(d.x.begin(), d.x.end());
  const double mid = 0.5 * (lo + hi);
  struct bad {
    std::vector<double> positions;
    int knot_count;
    const char* message;
  };
  const bad cases[] = {
      {{lo, mid, mid, hi}, 0, "knot_positions[2]"},
      {{lo - 1.0, mid, hi}, 0, "outside the data range"},
      {{mid}, 0, "at least 4"},
      {{lo, mid, hi, hi + 0.0}, 0, "increase strictly"},
      {{lo, 0.4 * lo + 0.6 * hi, mid, hi}, 0, "increase strictly"},
      {{lo, mid, hi}, 5, "knot_count"},
  };
  for (const bad& c : cases) {
    fit_options o;
    o.knot_positions = c.positions;
    if (c.knot_count) {
      o.knots = knot_placement::count;
      o.knot_count = c.knot_count;
    }
    try {
      (void)fit(d.x, d.y, d.w, o);
      ADD_FAILURE() << c.message;
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace kavor
