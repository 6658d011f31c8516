// d_sign: |mag| with the sign of sgn, decided by comparisons (so -0 counts as
// non-negative, and a -0 magnitude keeps or flips its sign like any other);
// pow_dd: the C library's pow, unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kavor.h"
#include "support/test_names.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::number_name;
using kavor::test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct sign_case {
  double mag, sgn, expected;
};

const sign_case sign_cases[] = {
    {2, 1, 2},
    {-2, 1, 2},
    {2, -1, -2},
    {-2, -1, -2},
    {0.0, 1, 0.0},
    {-0.0, 1, -0.0},
    {0.0, -1, -0.0},
    {-0.0, -1, 0.0},
    {3, -0.0, 3},
    {-3, -0.0, 3},
    {3, 0.0, 3},
    {-3, 0.0, 3},
    {3, -1e-300, -3},
    {-0.0, 5, -0.0},
    {-0.0, -5, 0.0},
    {0.0, -5, -0.0},
    {inf, -2, -inf},
    {-inf, 2, inf},
    {5, -inf, -5},
    {-5, inf, 5},
    {-4e-320, 1, 4e-320},
    // A NaN sgn counts as non-negative.
    {2, nan, 2},
    {-2, nan, 2},
    {-0.0, nan, -0.0},
    {0.0, nan, 0.0},
};

class DSign : public ::testing::TestWithParam<sign_case> {};

TEST_P(DSign, FollowsTheComparisons) {
  const sign_case& c = GetParam();
  const double got = d_sign(&c.mag, &c.sgn);
  EXPECT_TRUE(same_bits(got, c.expected))
      << "d_sign(" << c.mag << ", " << c.sgn << ") = " << got;
}

// Named by the arguments: "minus2_sgn_1" is d_sign(-2, 1).
INSTANTIATE_TEST_SUITE_P(Table, DSign, ::testing::ValuesIn(sign_cases),
                         [](const ::testing::TestParamInfo<sign_case>& info) {
                           return number_name(info.param.mag) + "_sgn_" +
                                  number_name(info.param.sgn);
                         });

// A NaN magnitude fails both comparisons and comes back negated (sign bit
// flipped), whatever sgn is.
TEST(DSignNan, MagnitudeComesBackNegated) {
  for (double sgn : {1.0, -1.0, 0.0, -0.0, nan}) {
    for (double mag : {nan, -nan}) {
      const double got = d_sign(&mag, &sgn);
      EXPECT_TRUE(std::isnan(got));
      EXPECT_NE(std::signbit(got), std::signbit(mag)) << "sgn " << sgn;
    }
  }
}

// pow from the math library at run time: the compiler may not fold it with
// its own (differently rounded) arithmetic.
double libm_pow(double base, double power) {
  volatile double b = base, p = power;
  return std::pow(b, p);
}

struct pow_case {
  double base, power, expected;
};

const pow_case pow_cases[] = {
    {16, -2, 1.0 / 256},
    {16, 7, 268435456.0},  // 2^28
    {2, 0.5, std::sqrt(2.0)},
    {-8, 1.0 / 3, nan},  // negative base, non-integral power
    {-2, 3, -8},
    {0.0, -1, inf},
    {-0.0, -1, -inf},
    {1, nan, 1},
    {nan, 0, 1},
    {10, 0.0, 1},
};

class PowDd : public ::testing::TestWithParam<pow_case> {};

// The values C's pow gives these arguments; pow_dd must add nothing.
TEST_P(PowDd, IsThePowOfTheMathLibrary) {
  const pow_case& c = GetParam();
  const double got = pow_dd(&c.base, &c.power);
  EXPECT_TRUE(same_bits(got, libm_pow(c.base, c.power)));
  if (std::isnan(c.expected))
    EXPECT_TRUE(std::isnan(got));
  else
    EXPECT_TRUE(same_bits(got, c.expected))
        << "pow_dd(" << c.base << ", " << c.power << ") = " << got;
}

// Named by the arguments: "16_to_minus2" is pow_dd(16, -2).
INSTANTIATE_TEST_SUITE_P(Table, PowDd, ::testing::ValuesIn(pow_cases),
                         [](const ::testing::TestParamInfo<pow_case>& info) {
                           return number_name(info.param.base) + "_to_" +
                                  number_name(info.param.power);
                         });

// Nothing of its own on ordinary arguments either: integral and fractional
// powers of bases that are not powers of two, as the search and the knot
// placement use them.
TEST(PowDdSweep, AgreesWithPowBitForBit) {
  for (double base : {1.1, 0.3, 16.0, 2.5e-3, 7.0, 123.456})
    for (double power : {7.0, -2.0, 0.5, 1.0 / 3, -4.75, 12.0, 0.2}) {
      EXPECT_TRUE(same_bits(pow_dd(&base, &power), libm_pow(base, power)))
          << base << "^" << power;
    }
}

}  // namespace
