// interv_: the half-open interval [breaks(i), breaks(i + 1)) holding a point,
// with position -1 / 0 / +1 for left of, inside, and at or right of the
// breakpoints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kavor.h"
#include "support/fit_problem.hpp"
#include "support/guarded_buffer.hpp"
#include "support/test_names.hpp"

namespace {

using kavor::test::guarded_buffer;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct located {
  int interval, position;
};

// Calls interv_ with the breakpoints in a fenced array of exactly their size,
// and entry values in the outputs that no path produces.
located locate(const std::vector<double>& breaks, double xv) {
  guarded_buffer b(breaks.size());
  for (std::size_t i = 0; i < breaks.size(); ++i) b[i] = breaks[i];
  const int count = static_cast<int>(breaks.size());
  located r{-77, -77};
  EXPECT_EQ(interv_(b.data(), &count, &xv, &r.interval, &r.position), 0);
  return r;
}

struct interv_case {
  const char* what;
  std::vector<double> breaks;
  double xv;
  int interval, position;
};

const std::vector<double> clamped{0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
const std::vector<double> integers{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

const interv_case cases[] = {
    {"one break, above", {2}, 3.0, 1, 1},
    {"one break, on it", {2}, 2.0, 1, 1},
    {"one break, below", {2}, 1.0, 1, -1},
    {"one break, NaN", {2}, nan, 1, -1},
    {"two breaks, above", {1, 2}, 5.0, 2, 1},
    {"two breaks, on the last", {1, 2}, 2.0, 2, 1},
    {"two breaks, on the first", {1, 2}, 1.0, 1, 0},
    {"two breaks, inside", {1, 2}, 1.5, 1, 0},
    {"two breaks, below", {1, 2}, 0.5, 1, -1},
    {"two breaks, NaN", {1, 2}, nan, 1, 0},
    {"clamped, left of all", clamped, -0.5, 1, -1},
    {"clamped, on the repeated first knot", clamped, 0.0, 4, 0},
    {"clamped, first interval", clamped, 0.5, 4, 0},
    {"clamped, interior knot", clamped, 1.0, 5, 0},
    {"clamped, knot 2", clamped, 2.0, 6, 0},
    {"clamped, last interval", clamped, 2.5, 6, 0},
    {"clamped, on the repeated last knot", clamped, 3.0, 10, 1},
    {"clamped, right of all", clamped, 4.0, 10, 1},
    {"clamped, NaN", clamped, nan, 1, 0},
    {"integers, first interval", integers, 0.5, 1, 0},
    {"integers, on the last", integers, 9.0, 10, 1},
    {"integers, last interval", integers, 8.999, 9, 0},
    {"integers, on the last probe of the doubling", integers, 8.0, 9, 0},
    {"integers, negative zero on the first", integers, -0.0, 1, 0},
    {"interior repeat, placed after the last copy",
     {0, 1, 1, 1, 2, 3},
     1.0,
     4,
     0},
    {"repeat at the end, non-empty interval before", {0, 1, 2, 2}, 2.0, 4, 1},
};

class IntervExamples : public ::testing::TestWithParam<interv_case> {};

TEST_P(IntervExamples, GivesIntervalAndPosition) {
  const interv_case& c = GetParam();
  const located r = locate(c.breaks, c.xv);
  EXPECT_EQ(r.interval, c.interval) << c.what;
  EXPECT_EQ(r.position, c.position) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, IntervExamples, ::testing::ValuesIn(cases),
                         kavor::test::name_from<&interv_case::what>());

// With no breakpoints to search the routine reads nothing (the array is an
// inaccessible page) and reports the point as left of the breakpoints.
TEST(Interv, CountZeroOrNegativeReadsNothing) {
  guarded_buffer none = guarded_buffer::no_access();
  for (int count : {0, -1, -3, std::numeric_limits<int>::min()}) {
    const double xv = 1.0;
    int interval = -77, position = -77;
    interv_(none.data(), &count, &xv, &interval, &position);
    EXPECT_EQ(interval, 1) << "count " << count;
    EXPECT_EQ(position, -1) << "count " << count;
  }
}

// The definition: interval = the largest i < count with breaks(i) <= xv, and
// the interval found is never empty. Breakpoints with repeats, points drawn
// from the breakpoints themselves and between them, for counts that end the
// doubling search at every stage.
TEST(Interv, AgreesWithTheDefinitionOnRandomBreakpoints) {
  std::mt19937 g(20240611);
  for (int count = 3; count <= 70; ++count) {
    std::vector<double> breaks(count);
    double t = 0.0;
    for (double& b : breaks) {
      if (kavor::test::unit_uniform(g) > 0.3) t += kavor::test::unit_uniform(g);
      b = t;
    }
    if (breaks.front() == breaks.back()) breaks.back() += 1.0;
    std::vector<double> points{breaks.front() - 1.0, breaks.back() + 1.0};
    for (double b : breaks) points.push_back(b);
    for (int k = 0; k < 3 * count; ++k)
      points.push_back(breaks.front() - 0.1 +
                       (breaks.back() - breaks.front() + 0.2) *
                           kavor::test::unit_uniform(g));
    for (double xv : points) {
      const located r = locate(breaks, xv);
      if (xv < breaks.front()) {
        EXPECT_EQ(r.position, -1);
        EXPECT_EQ(r.interval, 1);
      } else if (xv >= breaks.back()) {
        EXPECT_EQ(r.position, 1);
        EXPECT_EQ(r.interval, count);
      } else {
        int want = 0;
        for (int i = 1; i < count; ++i)
          if (breaks[i - 1] <= xv) want = i;
        ASSERT_EQ(r.position, 0) << "count " << count << " xv " << xv;
        ASSERT_EQ(r.interval, want) << "count " << count << " xv " << xv;
        EXPECT_LT(breaks[want - 1], breaks[want]);
      }
    }
  }
}

// No remembered position: a search in between does not change a result.
TEST(Interv, ResultDoesNotDependOnEarlierCalls) {
  std::vector<double> breaks(40);
  for (int i = 0; i < 40; ++i) breaks[i] = 0.25 * i;
  const located first = locate(breaks, 3.1);
  for (double other : {9.0, 0.1, -1.0, 20.0, nan, 5.55}) {
    locate(breaks, other);
    const located again = locate(breaks, 3.1);
    EXPECT_EQ(again.interval, first.interval);
    EXPECT_EQ(again.position, first.position);
  }
  EXPECT_EQ(first.interval, 13);
}

}  // namespace
