// kavor::knot_summary: knots from a one-pass summary of the abscissae, at
// ranks within 1e-3 n of the in-memory placement.
#include "kavor/knot_summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"

namespace kavor {
namespace {

// Distinct abscissae, heavily clustered (a mixture of narrow and wide
// bumps), in a shuffled order.
std::vector<double> clustered(std::size_t n, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = test::unit_uniform(g);
    const double c = i % 3 == 0 ? 2.0 : i % 3 == 1 ? 2.001 : 50.0;
    x.push_back(c + (i % 3 == 2 ? 40.0 : 0.0005) * (u - 0.5));
  }
  return x;
}

// The knot positions the in-memory fit takes: sorted distinct abscissae at
// indices floor((j - 1)(n - 1) / (nsel - 1)).
std::vector<long long> in_memory_ranks(long long n, long long nsel) {
  std::vector<long long> r;
  for (long long j = 1; j <= nsel; ++j)
    r.push_back((j - 1) * (n - 1) / (nsel - 1));
  return r;
}

TEST(KnotSummary, BelowCapacityGivesTheInMemoryKnots) {
  const std::vector<double> x = clustered(5000, 1);
  knot_summary k;
  k.add(x);
  const std::vector<double> knots = k.knots();
  // The automatic fit of the same data places the same knots.
  const test::data_set d{x, std::vector<double>(x.size(), 0.0),
                         std::vector<double>(x.size(), 1.0)};
  // Exact ties only: the summary counts every abscissa, as the in-memory
  // rule counts groups of exactly equal ones.
  fit_options o;
  o.tie_tolerance = 0.0;
  const smoothing_spline s = fit(d.x, d.y, {}, o);
  std::vector<double> placed = s.knots_original();
  placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
  ASSERT_EQ(knots.size(), placed.size());
  for (std::size_t j = 0; j < knots.size(); ++j)
    EXPECT_NEAR(knots[j], placed[j], 1e-12 * 50.0) << j;
}

// Both signs over many decades, and -0 (the same abscissa as 0).
std::vector<double> signed_decades(std::size_t n, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = test::unit_uniform(g);
    const double m = std::pow(10.0, 40.0 * test::unit_uniform(g) - 20.0);
    x.push_back(i % 50001 == 0 ? (i % 2 == 0 ? -0.0 : 0.0) : u < 0.5 ? -m : m);
  }
  return x;
}

class MergedSummary : public ::testing::TestWithParam<bool> {};

TEST_P(MergedSummary, RanksWithin1e3) {
  const std::size_t n = 400000;
  const std::vector<double> x =
      GetParam() ? signed_decades(n, 3) : clustered(n, 2);
  std::vector<knot_summary> parts(8);
  for (std::size_t i = 0; i < n; ++i) parts[(i / 1000) % 8].add({&x[i], 1});
  knot_summary k = knot_summary::from_bytes(parts[0].to_bytes());
  for (std::size_t p = 1; p < parts.size(); ++p) k.merge(parts[p]);
  EXPECT_EQ(k.count(), n);
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  for (int count : {0, 40}) {
    const std::vector<double> knots = k.knots(count);
    const long long nsel = static_cast<long long>(knots.size());
    EXPECT_EQ(knots.front(), sorted.front());
    EXPECT_EQ(knots.back(), sorted.back());
    const std::vector<long long> want = in_memory_ranks((long long)n, nsel);
    for (std::size_t j = 0; j < knots.size(); ++j) {
      const long long rank =
          std::lower_bound(sorted.begin(), sorted.end(), knots[j]) -
          sorted.begin();
      EXPECT_LE(std::fabs(double(rank - want[j])), 1e-3 * double(n)) << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KnotSummary, MergedSummary,
                         ::testing::Values(false, true), [](const auto& info) {
                           return info.param ? "signed_decades" : "clustered";
                         });

TEST(KnotSummary, DamagedBytesRefused) {
  knot_summary k;
  const std::vector<double> x = clustered(100, 3);
  k.add(x);
  std::vector<std::uint8_t> b = k.to_bytes();
  EXPECT_EQ(knot_summary::from_bytes(b).to_bytes(), b);
  std::vector<std::uint8_t> count = b;
  count[12] ^= 1;  // the count no longer the levels' weight
  std::vector<std::uint8_t> cut(b.begin(), b.end() - 8);
  std::vector<std::uint8_t> huge = b;
  huge[44 + 7 + 8] = 0x7f;  // the size of level 0
  for (const auto& bad : {count, cut, huge, std::vector<std::uint8_t>{}})
    EXPECT_THROW((void)knot_summary::from_bytes(bad), error);
}

}  // namespace
}  // namespace kavor
