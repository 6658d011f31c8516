// The sums over the groups that the grouping and the set-up form inside their
// other passes are those of plain passes over the groups, bit for bit: the
// moments, the unit-weight flag, and the sums about the weighted means that
// the least-squares line and the fast criterion read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api_data.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::same_bits;

struct sums_case {
  std::string name;
  data_set data;
  // With 0 only equal abscissae merge; a positive value also lets close neighbours form a group.
  double tie_tolerance = 0.0;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const sums_case& c, std::ostream* os) { *os << c.name; }

// d in reverse order, every fifth weight 0.
data_set reversed_with_zero_weights(data_set d) {
  data_set r;
  // The test k-- > 0 compares before it decrements, so the body sees size - 1 down to 0 and an
  // empty set gives no pass.
  for (std::size_t k = d.x.size(); k-- > 0;) {
    r.x.push_back(d.x[k]);
    r.y.push_back(d.y[k]);
    // k is the index in d, not in r: the zeros fall on d's observations 0, 5, 10 and so on,
    // whatever the size.
    r.w.push_back(k % 5 == 0 ? 0.0 : d.w[k]);
  }
  return r;
}

std::vector<sums_case> cases() {
  std::vector<sums_case> v;
  v.push_back({"unit_weights", kavor::test::noisy_sine(500, 61, 0.2)});
  v.back().data.w.clear();
  v.push_back({"weighted", kavor::test::noisy_sine(400, 62, 0.2)});
  v.push_back({"tied", kavor::test::tied_sine(600, 63)});
  v.push_back(
      {"within_tolerance", kavor::test::noisy_sine(700, 64, 0.2), 2e-3});
  v.push_back({"out_of_order_zero_weights",
               reversed_with_zero_weights(kavor::test::tied_sine(5000, 65))});
  return v;
}

class GroupSums : public ::testing::TestWithParam<sums_case> {};

TEST_P(GroupSums, AreThoseOfPlainPassesOverTheGroups) {
  const sums_case& c = GetParam();
  kavor::detail::grouped_data g = kavor::detail::group_observations(
      c.data.x, c.data.y, c.data.w, c.tie_tolerance);
  // Taken before g is moved from, since the second loop needs it too.
  const std::size_t n = g.xs.size();
  double sw = 0.0, swx = 0.0, swy = 0.0, swyy = 0.0;
  bool unit = true;
  for (std::size_t i = 0; i < n; ++i) {
    sw = sw + g.w[i];
    swx = swx + g.w[i] * g.xs[i];
    swy = swy + g.w[i] * g.y[i];
    // The order of operations matters for a comparison of bits: w * (y * y) and (w * y) * y can
    // round differently.
    swyy = swyy + g.w[i] * (g.y[i] * g.y[i]);
    unit = unit && g.w[i] == 1.0;
  }
  EXPECT_TRUE(same_bits(g.sums.w, sw));
  EXPECT_TRUE(same_bits(g.sums.wx, swx));
  EXPECT_TRUE(same_bits(g.sums.wy, swy));
  EXPECT_TRUE(same_bits(g.sums.wyy, swyy));

  EXPECT_EQ(g.unit_weights, unit);

  std::vector<double> knots =
      kavor::detail::choose_knots(g.xs, kavor::fit_options{});
  // g and knots are given up here; from now on the groups are read through s.
  const kavor::detail::fit_system s =
      kavor::detail::set_up(std::move(g), std::move(knots));
  const kavor::detail::grouped_data& d = s.d().data;
  const double xbar = swx / sw, ybar = swy / sw;
  double sxx = 0.0, sxy = 0.0, syy = 0.0, ywy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = d.xs[i] - xbar, dy = s.grouped_y[i] - ybar;
    sxx = sxx + d.w[i] * (dx * dx);
    sxy = sxy + d.w[i] * (dx * dy);
    syy = syy + d.w[i] * (dy * dy);
    // Equal to syy in exact arithmetic but not in bits, so it is summed separately: for w = 2 and
    // a deviation of 1, syy gains 2 and ywy gains 2.0000000000000004.
    const double r = (s.grouped_y[i] - ybar) * std::sqrt(d.w[i]);
    ywy = ywy + r * r;
  }
  EXPECT_TRUE(same_bits(s.d().xbar, xbar));
  EXPECT_TRUE(same_bits(s.y.ybar, ybar));
  EXPECT_TRUE(same_bits(s.d().sxx, sxx));
  EXPECT_TRUE(same_bits(s.y.sxy, sxy));
  EXPECT_TRUE(same_bits(s.y.syy, syy));
  EXPECT_TRUE(same_bits(s.y.ywy, ywy));
}

INSTANTIATE_TEST_SUITE_P(Table, GroupSums, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<sums_case>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique within the suite.
                           return info.param.name;
                         });

}  // namespace
