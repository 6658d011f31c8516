// Near-tied abscissae whose last digits decide the fit: the fit is refused,
// or it is the exact one. The data: 23 abscissae on [0, 1] in clusters
// 3.2e-14 apart, weights over 10 decades, every abscissa a knot, exact ties
// only. Near interpolation, a unit in the last place of one abscissa moves
// the exact fit by more than 1e-6 max|y| (shown below from a quad-precision
// solve), so no double-precision answer can be vouched for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/extended_reference.hpp"

namespace {

using wide = kavor::test::extended::widest;

const std::vector<double> x = {0,
                               0.038754815936554221,
                               0.038754815936585973,
                               0.038754815936617733,
                               0.038754815936649485,
                               0.12222611048026009,
                               0.12222611048029185,
                               0.18543897370109336,
                               0.18543897370112511,
                               0.18543897370115686,
                               0.18543897370118861,
                               0.31660524814156815,
                               0.3166052481415999,
                               0.31660524814163166,
                               0.36547668718034404,
                               0.36547668718037579,
                               0.57248330108122902,
                               0.57248330108126078,
                               0.57248330108129253,
                               0.57248330108132428,
                               0.62854707284132016,
                               0.62854707284135192,
                               1};
const std::vector<double> y = {
    0.50274791074916725,    0.28003796563236405,  0.1091434332146709,
    -0.0035334752800482983, 0.42317304630572078,  0.8620968773355655,
    0.74503099698121322,    0.73080376841359806,  1.1144618707546785,
    0.90908993886101186,    1.2308019083298387,   0.89765004554014338,
    1.1424010800774123,     0.83182875720022675,  0.72908661539532726,
    0.68072376155149739,    -0.30883643732302962, -0.28810445343059193,
    -0.29436332069270604,   -0.17718321003902565, -0.22039211306336315,
    -0.56936022394898866,   0.097195107825115923};
const std::vector<double> w = {
    23.999932453501902,     0.012618093712675261,  64.499162858525125,
    31.117300200755405,     0.0030183645472751115, 0.037878823188527595,
    0.0108988413429009,     17.969591261241703,    58380.232907898986,
    0.00010754407637860999, 0.0011201825115344192, 0.00070100408143367499,
    0.00028051460380718052, 8516.5791155199731,    0.0013503364777211154,
    0.0012811141020280068,  0.016818198499870887,  0.00031092386385870311,
    0.0030047540955460725,  0.52816003845707959,   0.33602198028142888,
    199.59590733200292,     245.49163886118072};

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double e : v) m = std::max(m, std::fabs(e));
  return m;
}

kavor::fit_options every_knot_exact_ties() {
  kavor::fit_options o;
  o.knots = kavor::knot_placement::all;
  o.tie_tolerance = 0.0;
  return o;
}

// GCV, and df targets near interpolation: refused naming the near ties, or
// within 1e-6 max|y| of the quad-precision fit at the lambda returned.
TEST(LastDigits, RefusedOrExact) {
  const double ymax = max_abs(y);
  for (const std::optional<double> df :
       {std::optional<double>{}, std::optional<double>{12.5},
        std::optional<double>{20.7}}) {
    SCOPED_TRACE(df ? "df " + std::to_string(*df) : std::string("GCV"));
    kavor::fit_options o = every_knot_exact_ties();
    o.df = df;
    try {
      const kavor::smoothing_spline s = kavor::fit(x, y, w, o);
      const std::vector<double> knots(s.knots().begin(), s.knots().end());
      const auto ref =
          kavor::test::extended::qr_fitted<wide>(knots, x, y, w, s.lambda());
      for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(s.fitted()[i], ref.fitted[i], 1e-6 * ymax) << i;
    } catch (const kavor::error& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("nearly tied"), std::string::npos) << m;
      EXPECT_NE(m.find("tie_tolerance = "), std::string::npos) << m;
    }
  }
}

// Why a refusal is the right answer: at the lambda GCV chooses, the exact fit
// of the data and that of the data with x[2] one unit in its last place
// higher differ by more than the accuracy a success promises. With the
// default tie tolerance the clusters merge and the fit succeeds.
TEST(LastDigits, TheExactFitMovesWithOneUnitInTheLastPlace) {
  const double lambda = 1.9652854573401163e-31;
  std::vector<double> moved = x;
  moved[2] = std::nextafter(x[2], 1.0);
  const auto knots = [](const std::vector<double>& a) {
    std::vector<double> t = {a.front(), a.front(), a.front()};
    t.insert(t.end(), a.begin(), a.end());
    t.insert(t.end(), 3, a.back());
    return t;
  };
  const auto one =
      kavor::test::extended::qr_fitted<wide>(knots(x), x, y, w, lambda);
  const auto other =
      kavor::test::extended::qr_fitted<wide>(knots(moved), moved, y, w, lambda);
  double gap = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    gap = std::max(gap, std::fabs(one.fitted[i] - other.fitted[i]));
  EXPECT_GT(gap, 1e-6 * max_abs(y));

  const kavor::smoothing_spline merged = kavor::fit(x, y, w, {});
  EXPECT_LT(merged.groups(), x.size());
}

}  // namespace
