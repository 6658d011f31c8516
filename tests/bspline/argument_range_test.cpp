// The B-spline routines given orders, intervals and sizes outside what they
// can work with, against arrays that fault on any access outside them.
//
// Raising the order to J on interval l reads knots(l - J + 2 .. l + J - 1).
// bsplvb_ and bsplvd_ refuse an interval whose range would start before
// knots(1) (or end past the int range) and return minus its position; where
// the knots end they are not told, so that end is the caller's to keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/guarded_buffer.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::eps;
using kavor::test::guarded_buffer;
using kavor::test::same_bits;

// knots(i) = i - 1 in a buffer of exactly `count` entries, fenced after the
// last one or, with fence_before, before the first.
guarded_buffer uniform_knots(int count, bool fence_before) {
  guarded_buffer b(static_cast<std::size_t>(count), fence_before);
  for (int i = 0; i < count; ++i) b[static_cast<std::size_t>(i)] = i;
  return b;
}

struct bsplvb_case {
  const char* name;
  int order_to, mode, interval;
  int reached_before;  // order of a mode-1 call just before (mode 2 only)
};

// Each would read a knot before knots(1), or past the int range.
const bsplvb_case bsplvb_cases[] = {
    {"interval_minus_1e8", 4, 1, -100000000, 0},
    {"interval_zero", 4, 1, 0, 0},
    {"interval_zero_order_two", 2, 1, 0, 0},
    {"interval_two_order_four", 4, 1, 2, 0},
    {"interval_19_order_21", 21, 1, 19, 0},
    {"interval_19_order_25", 25, 0, 19, 0},
    {"interval_near_int_max", 4, 1, INT_MAX - 2, 0},
    {"interval_int_max", 2, 3, INT_MAX, 0},
    {"mode2_interval_zero", 3, 2, 0, 2},
    {"mode2_below_reached_raises_past_interval", 0, 2, 2, 3},
    {"mode2_interval_minus_1e8", 5, 2, -100000000, 1},
};

class BsplvbRange : public ::testing::TestWithParam<bsplvb_case> {};

// Nothing is read or written, and the thread's state is kept: a later mode-2
// call continues the call before the refused one.
TEST_P(BsplvbRange, RefusedWithoutTouchingAnything) {
  const bsplvb_case& c = GetParam();
  const std::vector<double> t{0, 0.5, 1.25, 2, 3.5, 4, 5.75, 6, 7.5, 9, 10};
  const double xv = 2.7;
  const int interval = 4, one = 1, two = 2;
  std::vector<double> basis(21, -99.0);
  if (c.mode == 2)
    bsplvb_(t.data(), &c.reached_before, &one, &xv, &interval, basis.data());

  guarded_buffer none = guarded_buffer::no_access();
  const double other_xv = 0.5;
  EXPECT_EQ(bsplvb_(none.data(), &c.order_to, &c.mode, &other_xv, &c.interval,
                    none.data()),
            -5);

  if (c.mode != 2) return;
  const int reached = c.reached_before + 1;
  bsplvb_(t.data(), &reached, &two, &xv, &interval, basis.data());
  std::vector<double> fresh(21, -99.0);
  bsplvb_(t.data(), &reached, &one, &xv, &interval, fresh.data());
  for (int i = 0; i < reached; ++i)
    EXPECT_TRUE(same_bits(basis[i], fresh[i])) << "entry " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Table, BsplvbRange, ::testing::ValuesIn(bsplvb_cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The lowest interval allowed, J - 1, reads knots(1 .. 2J - 2) and nothing
// more: the knots fenced on either side, the values sum to 1.
TEST(BsplvbRange, LowestIntervalReadsFromTheFirstKnot) {
  for (int order = 2; order <= 21; ++order)
    for (const bool fence_before : {true, false}) {
      const int interval = order - 1;
      guarded_buffer knots = uniform_knots(2 * order - 2, fence_before);
      guarded_buffer basis(static_cast<std::size_t>(order));
      const double xv = interval - 0.625;  // in [knots(l), knots(l + 1))
      const int mode = 1;
      ASSERT_EQ(
          bsplvb_(knots.data(), &order, &mode, &xv, &interval, basis.data()), 0)
          << "order " << order;
      double sum = 0.0;
      for (double v : basis) sum += v;
      EXPECT_TRUE(close_rel(sum, 1.0, 64 * eps)) << "order " << order;
    }
}

// Order 1 reads no knot at all, whatever the interval.
TEST(BsplvbRange, OrderOneAcceptsAnyInterval) {
  guarded_buffer none = guarded_buffer::no_access();
  const double xv = 0.5;
  const int mode = 1;
  for (const int order_to : {1, 0, -5})
    for (const int interval : {-100000000, 0, INT_MAX}) {
      guarded_buffer basis(1);
      basis[0] = -99.0;
      EXPECT_EQ(
          bsplvb_(none.data(), &order_to, &mode, &xv, &interval, basis.data()),
          0);
      EXPECT_EQ(basis[0], 1.0);
    }
}

struct bsplvd_case {
  const char* name;
  int order, interval, nderiv, result;  // order is the 2nd argument, interval
                                        // the 4th
};

const bsplvd_case bsplvd_cases[] = {
    {"order_zero", 0, 5, 1, -2},
    {"order_minus_five", -5, 5, 3, -2},
    {"order_22", 22, 30, 1, -2},
    {"order_int_max", INT_MAX, 5, 2, -2},
    {"interval_minus_1e8", 4, -100000000, 3, -4},
    {"interval_zero", 4, 0, 1, -4},
    {"interval_two_order_four", 4, 2, 3, -4},
    {"interval_near_int_max", 4, INT_MAX - 2, 3, -4},
    {"interval_below_order_21", 21, 19, 21, -4},
};

class BsplvdRange : public ::testing::TestWithParam<bsplvd_case> {};

TEST_P(BsplvdRange, RefusedWithoutTouchingAnything) {
  const bsplvd_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  const double xv = 0.5;
  EXPECT_EQ(bsplvd_(none.data(), &c.order, &xv, &c.interval, none.data(),
                    none.data(), &c.nderiv),
            c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, BsplvdRange, ::testing::ValuesIn(bsplvd_cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// With the lowest interval allowed every column comes from knots(1 ..
// 2 order - 2) only; each derivative column sums to 0.
TEST(BsplvdRange, LowestIntervalReadsFromTheFirstKnot) {
  for (int order = 2; order <= 8; ++order) {
    const int interval = order - 1;
    guarded_buffer knots = uniform_knots(2 * order - 2, true);
    const std::size_t o = static_cast<std::size_t>(order);
    guarded_buffer coefwork(o * o), derivs(o * o);
    const double xv = interval - 0.375;
    ASSERT_EQ(bsplvd_(knots.data(), &order, &xv, &interval, coefwork.data(),
                      derivs.data(), &order),
              0);
    for (std::size_t m = 1; m < o; ++m) {
      double sum = 0.0, size = 0.0;
      for (std::size_t i = 0; i < o; ++i) {
        sum += derivs[m * o + i];
        size += std::fabs(derivs[m * o + i]);
      }
      EXPECT_LE(std::fabs(sum), 64 * eps * size)
          << "order " << order << ", column " << m + 1;
    }
  }
}

// bvalue_ and bvalues with ncoef + order beyond the int range: 0 without
// reading the knots or the coefficients.
TEST(SplineEvalRange, HugeNcoefGivesZeroWithoutReading) {
  guarded_buffer none = guarded_buffer::no_access();
  const double xv = 0.5;
  const int deriv = 0;
  for (const int order : {1, 4, 20}) {
    const int ncoef = INT_MAX - order + 1;
    EXPECT_EQ(bvalue_(none.data(), none.data(), &ncoef, &order, &xv, &deriv),
              0.0)
        << "order " << order;
  }
  const int npoints = 3;
  for (const int ncoef : {INT_MAX - 3, INT_MAX}) {
    guarded_buffer points(3), results(3);
    std::fill(points.begin(), points.end(), 0.5);
    std::fill(results.begin(), results.end(), -99.0);
    bvalues(&npoints, none.data(), none.data(), &ncoef, points.data(),
            results.data(), &deriv);
    for (double r : results) EXPECT_TRUE(same_bits(r, 0.0)) << ncoef;
  }
}

}  // namespace
