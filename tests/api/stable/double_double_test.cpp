// The double-double type of the stable route's extended retry against
// 113-bit arithmetic: the error-free transformations are exact (a sum or
// product of two doubles fits in 113 bits as hi + lo does), and each
// operation on random operands of 106 bits is within a few units of 2^-106.
#include "api/stable/double_double.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <utility>

#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::detail::double_double;
using kavor::test::unit_uniform;
using wide = kavor::test::extended::widest;

wide value_of(double_double v) { return wide(v.hi) + wide(v.lo); }
// The sum with the high parts added first: where they cancel, the low parts'
// sum is then rounded only once, to 113 bits.
wide sum_of(double_double a, double_double b) {
  return (wide(a.hi) + wide(b.hi)) + (wide(a.lo) + wide(b.lo));
}

// A double of random sign and significand times 2^[-scale, scale].
double random_double(std::mt19937& g, int scale) {
  const int e = static_cast<int>(g() % unsigned(2 * scale + 1)) - scale;
  const double m = 1.0 + unit_uniform(g);
  return std::ldexp(g() % 2 ? m : -m, e);
}
// hi + lo with lo up to half an ulp of hi, the second half of the bits.
double_double random_dd(std::mt19937& g, int scale) {
  const double hi = random_double(g, scale);
  double s, e;
  kavor::detail::quick_two_sum(hi, hi * std::ldexp(unit_uniform(g) - 0.5, -52),
                               s, e);
  return {s, e};
}

TEST(DoubleDouble, SumsAndProductsOfDoublesAreExact) {
  std::mt19937 g(2701u);
  for (int k = 0; k < 20000; ++k) {
    // Operands far apart in size, and products near the top of the range
    // (the splitting scales those down).
    const double a = random_double(g, 60);
    const double b = k % 4 == 0 ? random_double(g, 1) : random_double(g, 60);
    double s, e;
    kavor::detail::two_sum(a, b, s, e);
    EXPECT_EQ(wide(s) + wide(e), wide(a) + wide(b)) << a << " + " << b;
    EXPECT_EQ(s + e, s);
    const double big = std::ldexp(a, 960), small = std::ldexp(b, -80);
    for (auto [x, y] : {std::pair{a, b}, std::pair{big, small}}) {
      double p, q;
      kavor::detail::two_prod(x, y, p, q);
      EXPECT_EQ(wide(p) + wide(q), wide(x) * wide(y)) << x << " * " << y;
    }
  }
}

enum class operation { add, subtract, multiply, divide, root };
struct operation_case {
  const char* name;
  operation op;
};
void PrintTo(const operation_case& c, std::ostream* os) { *os << c.name; }

class DoubleDoubleArithmetic : public ::testing::TestWithParam<operation_case> {
};

TEST_P(DoubleDoubleArithmetic, WithinAFewUnitsOf106Bits) {
  std::mt19937 g(2702u + static_cast<unsigned>(GetParam().op));
  const wide limit = wide(std::ldexp(1.0, -102));
  for (int k = 0; k < 20000; ++k) {
    const double_double a = random_dd(g, 40);
    // Every fourth pair nearly cancels in a sum or difference.
    double_double b = random_dd(g, 40);
    if (k % 4 == 0)
      b = double_double(-a.hi, a.hi * std::ldexp(unit_uniform(g) - 0.5, -70));
    double_double r;
    wide exact = 0;
    switch (GetParam().op) {
      case operation::add:
        r = a + b, exact = sum_of(a, b);
        break;
      case operation::subtract:
        r = a - (-b), exact = sum_of(a, b);
        break;
      case operation::multiply:
        r = a * b, exact = value_of(a) * value_of(b);
        break;
      case operation::divide:
        r = a / b, exact = value_of(a) / value_of(b);
        break;
      case operation::root: {
        r = kavor::detail::root(kavor::detail::magnitude(a));
        // The 113-bit root by Newton's iteration from the double one.
        const wide v = value_of(kavor::detail::magnitude(a));
        exact = wide(std::sqrt(static_cast<double>(v)));
        for (int i = 0; i < 3; ++i) exact = (exact + v / exact) / 2;
        break;
      }
    }
    if (exact == 0) continue;
    const wide error = (value_of(r) - exact) / exact;
    EXPECT_LE(static_cast<double>(error < 0 ? -error : error),
              static_cast<double>(limit))
        << GetParam().name << " of " << a.hi << " + " << a.lo << " and " << b.hi
        << " + " << b.lo;
    // The result is normalised: lo within half an ulp of hi.
    EXPECT_EQ(r.hi + r.lo, r.hi);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DoubleDoubleArithmetic,
    ::testing::Values(operation_case{"add", operation::add},
                      operation_case{"subtract", operation::subtract},
                      operation_case{"multiply", operation::multiply},
                      operation_case{"divide", operation::divide},
                      operation_case{"root", operation::root}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoubleDouble, OrdersByBothParts) {
  const double_double one(1.0), above(1.0, 1e-20), below(1.0, -1e-20);
  EXPECT_TRUE(below < one && one < above && below < above);
  EXPECT_TRUE(above > one && above >= above && below <= one);
  EXPECT_FALSE(one < one || above < below || one == above);
  EXPECT_TRUE(one != below && one == double_double(1.0, 0.0));
  EXPECT_EQ(static_cast<double>(above), 1.0);
  EXPECT_EQ(kavor::detail::magnitude(-above), above);
  EXPECT_EQ(kavor::detail::root(double_double(-4.0)), double_double(0.0));
  EXPECT_EQ(kavor::detail::root(double_double(0.0)), double_double(0.0));
}

}  // namespace
