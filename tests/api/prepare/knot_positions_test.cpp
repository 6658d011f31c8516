// fit_options::knot_positions: knots given on the scale of x.
#include <gtest/gtest.h>

#include <algorithm>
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
