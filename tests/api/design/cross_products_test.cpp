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

}  // namespace
