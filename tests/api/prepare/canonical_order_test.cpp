// The canonical order against a comparison sort by (abscissa with -0 as +0,
// response, weight), on both sides of the size where the radix sort takes
// over and on 1, 2 and 8 threads: the same sequence of values, a
// permutation of the observations of positive weight, and the same
// permutation on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api/search/fast_search.hpp"

namespace {

struct order_case {
  std::string name;
  std::vector<double> x, y, w;
};

void PrintTo(const order_case& c, std::ostream* os) { *os << c.name; }

// n observations: abscissae from `levels` integers (0: continuous, spread over
// both signs and many binades; -1: +-1 moved by fewer than 2^18 units in the
// last place, so that they differ in their lowest bits alone; -2: subnormal
// and near the largest double, of both signs), with 0 and -0 among them;
// every seventh weight 0 when zero_weights.
order_case make_case(std::string name, int n, int levels, bool zero_weights,
                     std::uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> e(-30, 30),
      level(0, std::max(levels - 1, 0));
  order_case c{std::move(name), {}, {}, {}};
  for (int i = 0; i < n; ++i) {
    double xi = levels > 0 ? level(g) - levels / 2.0 : std::ldexp(u(g), e(g));
    if (levels == -1)
      xi = std::copysign(1.0 + std::floor((u(g) + 1.0) * 0x1p17) * 0x1p-52,
                         u(g));
    if (levels == -2)
      xi = i % 2 ? std::ldexp(u(g), -1040) : std::ldexp(u(g), 1023);
    if (i % 97 == 0) xi = (i / 97) % 2 ? -0.0 : 0.0;
    c.x.push_back(xi);
    c.y.push_back(std::floor(u(g) * 4.0));  // ties in y too
    c.w.push_back(zero_weights && i % 7 == 0 ? 0.0
                                             : std::floor(1 + 3 * (u(g) + 1)));
  }
  return c;
}

// The comparison of observations a and b of c by value.
auto by_value(const order_case& c) {
  return [&c](std::size_t a, std::size_t b) {
    const double xa = c.x[a] + 0.0, xb = c.x[b] + 0.0;
    if (xa != xb) return xa < xb;
    if (c.y[a] != c.y[b]) return c.y[a] < c.y[b];
    return c.w[a] < c.w[b];
  };
}

class CanonicalOrder
    : public ::testing::TestWithParam<std::tuple<order_case, unsigned>> {};

TEST_P(CanonicalOrder, IsTheComparisonSortOfThePositiveWeights) {
  const order_case& c = std::get<0>(GetParam());
  const unsigned threads = std::get<1>(GetParam());
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < c.x.size(); ++i)
    if (c.w[i] > 0.0) expected.push_back(i);
  std::sort(expected.begin(), expected.end(), by_value(c));

  const auto order = kavor::detail::canonical_order(c.x, c.y, c.w, threads);
  std::vector<std::uint32_t> got(order.begin(), order.end());
  // The order is one permutation whatever the number of threads: equal
  // observations stay in the order of their positions.
  if (threads > 1) {
    const auto one = kavor::detail::canonical_order(c.x, c.y, c.w, 1);
    ASSERT_TRUE(std::equal(order.begin(), order.end(), one.begin(), one.end()));
  }
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    const std::uint32_t a = got[k], b = expected[k];
    ASSERT_TRUE(c.x[a] + 0.0 == c.x[b] + 0.0 && c.y[a] == c.y[b] &&
                c.w[a] == c.w[b])
        << "position " << k;
  }
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// c with its observations sorted by value.
order_case sorted_case(order_case c) {
  std::vector<std::size_t> p(c.x.size());
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = i;
  std::sort(p.begin(), p.end(), by_value(c));
  order_case s{c.name, {}, {}, {}};
  for (std::size_t i : p) {
    s.x.push_back(c.x[i]);
    s.y.push_back(c.y[i]);
    s.w.push_back(c.w[i]);
  }
  return s;
}

std::vector<order_case> cases() {
  std::vector<order_case> v;
  v.push_back(make_case("small_continuous", 300, 0, true, 1));
  v.push_back(make_case("below_radix_size", 4095, 0, false, 2));
  v.push_back(make_case("radix_continuous", 4096, 0, false, 3));
  v.push_back(make_case("radix_zero_weights", 20000, 0, true, 4));
  v.push_back(make_case("radix_heavily_tied", 20000, 40, true, 5));
  v.push_back(make_case("radix_two_abscissae", 5000, 1, false, 6));
  v.push_back(make_case("radix_lowest_bits", 30000, -1, true, 8));
  // Large enough for 8 chunks of the sort, each thread's.
  v.push_back(make_case("threads_continuous", 300000, 0, true, 9));
  v.push_back(make_case("threads_heavily_tied", 300000, 200, false, 10));
  v.push_back(make_case("threads_extreme_magnitudes", 300000, -2, true, 11));
  v.push_back(make_case("threads_lowest_bits", 100000, -1, false, 12));
  // Sorted by value with weights of 0 between: no sort needed; and sorted
  // but for one pair where the second chunk of 8 begins.
  v.push_back(
      sorted_case(make_case("sorted_with_zero_weights", 6000, 0, true, 7)));
  v.push_back(sorted_case(
      make_case("threads_sorted_with_zero_weights", 300000, 0, true, 13)));
  order_case swapped = sorted_case(
      make_case("threads_sorted_but_one_pair", 300000, 0, false, 14));
  std::swap(swapped.x[300000 / 8 - 1], swapped.x[300000 / 8]);
  v.push_back(swapped);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalOrder,
    ::testing::Combine(::testing::ValuesIn(cases()),
                       ::testing::Values(1u, 2u, 8u)),
    [](const ::testing::TestParamInfo<std::tuple<order_case, unsigned>>& info) {
      return std::get<0>(info.param).name + "_threads_" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
