// sknot: the selection count, the evenly spaced selected indices and the four
// equal knots at each end. The abscissae are x(i) = i, so every knot names the
// index it was taken from.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "kavor.h"
#include "support/guarded_buffer.hpp"

namespace {

using kavor::test::guarded_buffer;

constexpr double sentinel = -12345.5;

struct knot_result {
  std::vector<double> knots;  // n + 6 entries plus a guard, sentinel-filled
  int nknots = -1;
};

knot_result place(const std::vector<double>& x, int n, int all_points) {
  knot_result r;
  r.knots.assign(std::size_t(n > 0 ? n : 0) + 6 + 4, sentinel);
  sknot(x.data(), &n, r.knots.data(), &r.nknots, &all_points);
  return r;
}

std::vector<double> index_abscissae(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = i + 1;
  return x;
}

// The knot sequence for nsel selected indices floor((j-1)(n-1)/(nsel-1)) + 1,
// formed in 64 bits, with x(i) = i.
std::vector<double> expected_knots(int n, int nsel) {
  std::vector<double> k(3, 1.0);
  for (std::int64_t j = 1; j <= nsel; ++j)
    k.push_back(double((j - 1) * (n - 1) / (nsel - 1) + 1));
  for (int e = 0; e < 3; ++e) k.push_back(n);
  return k;
}

void expect_sequence(const knot_result& r, int n, int nsel) {
  ASSERT_EQ(r.nknots, nsel + 6) << "n = " << n;
  const std::vector<double> want = expected_knots(n, nsel);
  for (int i = 0; i < nsel + 6; ++i)
    ASSERT_EQ(r.knots[i], want[i]) << "n = " << n << ", knot " << i + 1;
  for (std::size_t i = nsel + 6; i < r.knots.size(); ++i)
    ASSERT_EQ(r.knots[i], sentinel)
        << "n = " << n << ": written past knot " << nsel + 6;
}

struct count_case {
  int n;
  int nsel;
};

TEST(Sknot, SelectionCountsAndSequence) {
  std::vector<count_case> cases;
  for (int n = 2; n <= 49; ++n) cases.push_back({n, n});
  const count_case table[] = {{50, 49},   {51, 50},   {100, 62},   {150, 79},
                              {199, 99},  {200, 100}, {400, 111},  {600, 125},
                              {799, 139}, {800, 140}, {3199, 199}, {3200, 200},
                              {3201, 201}};
  cases.insert(cases.end(), std::begin(table), std::end(table));
  for (const count_case& c : cases) {
    const std::vector<double> x = index_abscissae(c.n);
    expect_sequence(place(x, c.n, 0), c.n, c.nsel);
  }
}

TEST(Sknot, HundredAbscissaeSelectEvenlySpacedIndices) {
  const std::vector<double> x = index_abscissae(100);
  const knot_result r = place(x, 100, 0);
  ASSERT_EQ(r.nknots, 68);
  const double head[] = {1, 2, 4, 5, 7, 9, 10, 12};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(r.knots[3 + j], head[j]) << j + 1;
  EXPECT_EQ(r.knots[3 + 59], 96.0);
  EXPECT_EQ(r.knots[3 + 60], 98.0);
  EXPECT_EQ(r.knots[3 + 61], 100.0);
  // Strictly increasing in the middle: every selected index is distinct.
  for (int j = 4; j < 3 + 62; ++j) EXPECT_LT(r.knots[j - 1], r.knots[j]) << j;
}

TEST(Sknot, TwoAbscissaeGiveEightKnots) {
  const std::vector<double> x = {-0.25, 3.5};
  const knot_result r = place(x, 2, 0);
  ASSERT_EQ(r.nknots, 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.knots[i], -0.25);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(r.knots[i], 3.5);
}

TEST(Sknot, AllPointsUsesEveryAbscissa) {
  for (const int all : {1, -1, 7}) {
    const std::vector<double> x = index_abscissae(500);
    const knot_result r = place(x, 500, all);
    expect_sequence(r, 500, 500);
    EXPECT_EQ(r.nknots, 506);
  }
}

// (j - 1)(n - 1) reaches about 10^10 here, far past the 32-bit range.
TEST(Sknot, LargeAllPointsIndicesDoNotOverflow) {
  const int n = 100000;
  const std::vector<double> x = index_abscissae(n);
  expect_sequence(place(x, n, 1), n, n);
}

TEST(Sknot, FewerThanTwoAbscissaeWriteOnlyTheCount) {
  const std::vector<double> x = {4.0};
  for (const int n : {1, 0, -3}) {
    for (const int all : {0, 1}) {
      knot_result r = place(x, n, all);
      EXPECT_EQ(r.nknots, 0) << n;
      for (double k : r.knots) EXPECT_EQ(k, sentinel) << n;
    }
  }
}

// Every abscissa used with n > INT_MAX - 6: nsel + 6 knots cannot be
// counted, so nothing is read or written but nknots = 0 (the arrays are
// inaccessible pages: any access faults).
TEST(Sknot, UncountableKnotsWriteOnlyTheCount) {
  guarded_buffer none = guarded_buffer::no_access();
  const int all_points = 1;
  for (const int n : {INT_MAX, INT_MAX - 5}) {
    int nknots = -1;
    sknot(none.data(), &n, none.data(), &nknots, &all_points);
    EXPECT_EQ(nknots, 0) << n;
  }
}

}  // namespace
