// The cross products of the interface, formed in runs of points on one knot
// interval, against stxwx_ bit for bit: increasing and shuffled points, the
// ends of the knots and beyond them, NaN abscissae, repeated interior knots
// and weights of 0.
#include "api/design/cross_products.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/tolerance.hpp"

namespace {

using kavor::test::same_bits;

struct products_case {
  const char* name;
  int points, ncoef;
  bool sorted, repeated_knots, outside;
};

// Clamped knots on [0, 1] for ncoef coefficients, every third interior knot
// doubled when repeated.
std::vector<double> knots_for(const products_case& c, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> inner(c.ncoef - 2);
  for (double& v : inner) v = u(rng);
  std::sort(inner.begin(), inner.end());
  inner.front() = 0.0;
  inner.back() = 1.0;
  if (c.repeated_knots)
    for (std::size_t i = 2; i + 1 < inner.size(); i += 3)
      inner[i] = inner[i - 1];
  std::vector<double> t(3, 0.0);
  t.insert(t.end(), inner.begin(), inner.end());
  t.insert(t.end(), 3, 1.0);
  return t;
}

class CrossProducts : public ::testing::TestWithParam<products_case> {};

TEST_P(CrossProducts, AreStxwxsBitForBit) {
  const products_case& c = GetParam();
  std::mt19937_64 rng(91);
  const std::vector<double> t = knots_for(c, rng);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(c.points), y(c.points), w(c.points);
  for (int i = 0; i < c.points; ++i) {
    x[i] = i % 5 == 0 ? t[4 + i % (c.ncoef - 3)] : u(rng);  // knots among them
    y[i] = u(rng) - 0.5;
    w[i] = i % 13 == 0 ? 0.0 : 0.5 + u(rng);
  }
  x[0] = 0.0;
  x[1] = 1.0;
  if (c.outside) {
    // Left of the knots, just beyond the right end (kept) and further
    // (left out), and NaN.
    x[2] = -0.25;
    x[3] = 1.0 + 5e-11;
    x[4] = 1.0 + 1e-9;
    x[5] = std::numeric_limits<double>::quiet_NaN();
  }
  if (c.sorted)
    std::sort(x.begin(), x.end(), [](double a, double b) {
      return (std::isnan(b) && !std::isnan(a)) || a < b;
    });
  else
    std::shuffle(x.begin(), x.end(), rng);
  const int nc = c.ncoef;
  std::vector<double> got(5 * nc, -1.0), want(5 * nc, -1.0);
  auto block = [nc](std::vector<double>& v, int k) {
    return v.data() + k * nc;
  };
  kavor::detail::cross_products_in_runs(
      x.data(), y.data(), w.data(), c.points, t.data(), nc, block(got, 0),
      block(got, 1), block(got, 2), block(got, 3), block(got, 4));
  stxwx_(x.data(), y.data(), w.data(), &c.points, t.data(), &nc, block(want, 0),
         block(want, 1), block(want, 2), block(want, 3), block(want, 4));
  for (int k = 0; k < 5 * nc; ++k)
    ASSERT_TRUE(same_bits(got[k], want[k]))
        << "entry " << k << ": " << got[k] << " vs " << want[k];
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrossProducts,
    ::testing::Values(
        products_case{"sorted", 3000, 40, true, false, false},
        products_case{"shuffled", 3000, 40, false, false, false},
        products_case{"repeated_knots", 3000, 40, true, true, false},
        products_case{"outside_sorted", 600, 12, true, false, true},
        products_case{"outside_shuffled", 600, 12, false, true, true},
        products_case{"one_interval", 300, 4, true, false, true},
        products_case{"many_blocks", 20000, 250, true, true, true}),
    [](const ::testing::TestParamInfo<products_case>& info) {
      return std::string(info.param.name);
    });

// Sorted points in chunks of knot intervals on several threads, against
// stxwx_ from zero and against one pass onto sums already holding points,
// bit for bit: chunks that the knots limit (few coefficients), many, and
// repeated knots, points outside the knots at both ends.
struct chunked_case {
  const char* name;
  int ncoef;
  bool repeated_knots;
};

class ChunkedCrossProducts : public ::testing::TestWithParam<chunked_case> {};

TEST_P(ChunkedCrossProducts, AreOnePassBitForBit) {
  const chunked_case& c = GetParam();
  constexpr int n = 200'000;
  std::mt19937_64 rng(17);
  const products_case shape{c.name, n, c.ncoef, true, c.repeated_knots, false};
  const std::vector<double> t = knots_for(shape, rng);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(n), y(n), w(n);
  for (int i = 0; i < n; ++i) {
    x[i] = i % 5 == 0 ? t[4 + i % (c.ncoef - 3)] : u(rng);
    y[i] = u(rng) - 0.5;
    w[i] = i % 13 == 0 ? 0.0 : 0.5 + u(rng);
  }
  x[0] = -0.25;
  x[1] = 1.0 + 5e-11;
  x[2] = 1.0 + 1e-9;
  std::sort(x.begin(), x.end());
  const int nc = c.ncoef;
  std::vector<double> want(5 * nc, 0.0), start(5 * nc);
  for (double& v : start) v = u(rng);
  auto at = [nc](std::vector<double>& v, int k) { return v.data() + k * nc; };
  stxwx_(x.data(), y.data(), w.data(), &n, t.data(), &nc, at(want, 0),
         at(want, 1), at(want, 2), at(want, 3), at(want, 4));
  std::vector<double> onto = start;
  kavor::detail::add_cross_products(x.data(), y.data(), w.data(), n, t.data(),
                                    nc, at(onto, 0), at(onto, 1), at(onto, 2),
                                    at(onto, 3), at(onto, 4), 1);
  for (const unsigned threads : {2u, 3u, 6u}) {
    std::vector<double> got(5 * nc, 0.0), got_onto = start;
    kavor::detail::add_cross_products(x.data(), y.data(), w.data(), n, t.data(),
                                      nc, at(got, 0), at(got, 1), at(got, 2),
                                      at(got, 3), at(got, 4), threads);
    kavor::detail::add_cross_products(x.data(), y.data(), w.data(), n, t.data(),
                                      nc, at(got_onto, 0), at(got_onto, 1),
                                      at(got_onto, 2), at(got_onto, 3),
                                      at(got_onto, 4), threads);
    for (int k = 0; k < 5 * nc; ++k) {
      ASSERT_TRUE(same_bits(got[k], want[k]))
          << threads << " threads, entry " << k;
      ASSERT_TRUE(same_bits(got_onto[k], onto[k]))
          << threads << " threads onto sums, entry " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedCrossProducts,
    ::testing::Values(chunked_case{"few_coefficients", 11, false},
                      chunked_case{"many", 300, false},
                      chunked_case{"repeated_knots", 120, true}),
    [](const ::testing::TestParamInfo<chunked_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
