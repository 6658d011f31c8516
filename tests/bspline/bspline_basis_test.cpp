// bsplvb_ and bsplvd_: values and derivatives of the B-splines nonzero on one
// knot interval. Reference values are exact fractions for small knot
// sequences, and otherwise the polynomial pieces of the B-splines built by the
// Cox-de Boor recurrence on polynomial coefficients (support/spline_reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/fit_problem.hpp"
#include "support/guarded_buffer.hpp"
#include "support/spline_reference.hpp"
#include "support/test_names.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::eps;
using kavor::test::guarded_buffer;
using kavor::test::same_bits;
using kavor::test::tight;
namespace mathref = kavor::test::mathref;

guarded_buffer fenced_copy(const std::vector<double>& v) {
  guarded_buffer b(v.size());
  std::copy(v.begin(), v.end(), b.begin());
  return b;
}

guarded_buffer filled(std::size_t n, double value) {
  guarded_buffer b(n);
  std::fill(b.begin(), b.end(), value);
  return b;
}

// Values of order `order_to` from a fresh start (mode 1).
std::vector<double> values_mode1(const double* knots, int order_to, double xv,
                                 int interval) {
  std::vector<double> basis(21, std::numeric_limits<double>::quiet_NaN());
  const int mode = 1;
  bsplvb_(knots, &order_to, &mode, &xv, &interval, basis.data());
  basis.resize(std::max(order_to, 1));
  return basis;
}

// ---------------------------------------------------------------------------
// Worked examples: knots 0,0,0,0,1,2,3,4,4,4,4, order 4, three columns.

const std::vector<double> clamped4{0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};

struct columns_case {
  const char* what;
  double xv;
  int interval;
  double col[3][4];  // values, first and second derivatives
};

const columns_case column_cases[] = {
    {"interior point",
     2.5,
     6,
     {{1.0 / 48, 23.0 / 48, 15.0 / 32, 1.0 / 32},
      {-1.0 / 8, -5.0 / 8, 9.0 / 16, 3.0 / 16},
      {1.0 / 2, -1.0 / 2, -3.0 / 4, 3.0 / 4}}},
    // The right end of the last interval: its polynomials, evaluated at 4.
    {"right end", 4.0, 7, {{0, 0, 0, 1}, {0, 0, -3, 3}, {0, 3, -9, 6}}},
};

class BsplvdColumns : public ::testing::TestWithParam<columns_case> {};

TEST_P(BsplvdColumns, MatchExactFractions) {
  const columns_case& c = GetParam();
  guarded_buffer knots = fenced_copy(clamped4);
  guarded_buffer coefwork = filled(16, -99.0);
  guarded_buffer derivs = filled(12, -99.0);  // exactly order x ncols
  const int order = 4, nderiv = 3;
  bsplvd_(knots.data(), &order, &c.xv, &c.interval, coefwork.data(),
          derivs.data(), &nderiv);
  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(close_rel(derivs[4 * m + i], c.col[m][i], tight))
          << "xv " << c.xv << " row " << i + 1 << " column " << m + 1;
  // coefwork(r, col) with r < col - 1 lies above the band of coefficients
  // the differencing uses: never written.
  for (int col = 3; col <= 4; ++col)
    for (int r = 1; r < col - 1; ++r)
      EXPECT_EQ(coefwork[4 * (col - 1) + r - 1], -99.0)
          << "coefwork(" << r << ", " << col << ")";
}

INSTANTIATE_TEST_SUITE_P(Table, BsplvdColumns,
                         ::testing::ValuesIn(column_cases),
                         kavor::test::name_from<&columns_case::what>());

// nderiv of 1, 0 or less: the values only, coefwork never touched (it is an
// inaccessible page here) and nothing written past column 1; the values are
// those of bsplvb_ to the same order.
TEST(Bsplvd, OneColumnLeavesCoefworkAlone) {
  guarded_buffer knots = fenced_copy(clamped4);
  guarded_buffer none = guarded_buffer::no_access();
  const int order = 4, interval = 6;
  const double xv = 2.5;
  const std::vector<double> want = values_mode1(knots.data(), 4, xv, interval);
  for (int nderiv : {1, 0, -2, std::numeric_limits<int>::min()}) {
    guarded_buffer derivs = filled(4, -99.0);
    bsplvd_(knots.data(), &order, &xv, &interval, none.data(), derivs.data(),
            &nderiv);
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(same_bits(derivs[i], want[i])) << "nderiv " << nderiv;
  }
}

// nderiv above order gives order columns (the last, the (order - 1)-th
// derivative, is constant on the interval) and writes nothing beyond them.
TEST(Bsplvd, NderivAboveOrderGivesOrderColumns) {
  guarded_buffer knots = fenced_copy(clamped4);
  guarded_buffer coefwork(16);
  guarded_buffer derivs = filled(16, -99.0);
  const int order = 4, interval = 6, nderiv = 9;
  const double xv = 2.5;
  bsplvd_(knots.data(), &order, &xv, &interval, coefwork.data(), derivs.data(),
          &nderiv);
  for (int i = 0; i < 4; ++i) {
    const mathref::poly p = mathref::poly_derivative(
        mathref::poly_derivative(mathref::poly_derivative(
            mathref::bspline_piece(clamped4, interval - 3 + i, 4, interval))));
    EXPECT_TRUE(close_rel(derivs[12 + i], mathref::poly_eval(p, 0.5), tight))
        << "row " << i + 1;
  }
  // Like every derivative column, the third derivatives sum to zero.
  EXPECT_TRUE(
      close_rel(derivs[12] + derivs[13] + derivs[14] + derivs[15], 0.0, tight));
}

// An order beyond the reach of the difference lists writes nothing and reads
// nothing from the arrays.
TEST(Bsplvd, OrderAbove21TouchesNothing) {
  guarded_buffer none = guarded_buffer::no_access();
  const double xv = 0.5;
  const int interval = 30;
  for (int order : {22, 30, 1000})
    for (int nderiv : {1, 3}) {
      bsplvd_(none.data(), &order, &xv, &interval, none.data(), none.data(),
              &nderiv);  // any access would fault
    }
}

// ---------------------------------------------------------------------------
// bsplvb_ modes and the order limit.

// Uniform knots knots(i) = i - 1, i = 1..count.
std::vector<double> uniform_knots(int count) {
  std::vector<double> t(count);
  for (int i = 0; i < count; ++i) t[i] = i;
  return t;
}

TEST(Bsplvb, OrderOneOrLessWritesOnlyTheFirstEntry) {
  guarded_buffer none = guarded_buffer::no_access();  // no knot is read
  const double xv = 0.3;
  const int interval = 5;
  for (int order_to : {1, 0, -4})
    for (int mode : {1, 0, 3}) {
      guarded_buffer basis = filled(1, -99.0);
      bsplvb_(none.data(), &order_to, &mode, &xv, &interval, basis.data());
      EXPECT_EQ(basis[0], 1.0) << "order_to " << order_to << " mode " << mode;
    }
}

// Any mode but 2 starts afresh, whatever the thread's state and whatever the
// basis array holds on entry.
TEST(Bsplvb, ModesOtherThanTwoStartAfresh) {
  const std::vector<double> t{0, 0.5, 1.25, 2, 3.5, 4, 5.75, 6, 7.5, 9};
  const std::vector<double> other = uniform_knots(12);
  const double xv = 2.7;
  const int interval = 4;
  const std::vector<double> want = values_mode1(t.data(), 4, xv, interval);
  for (int mode : {0, 3, -1, 1}) {
    // Leave a state reached on other data at order 3.
    values_mode1(other.data(), 3, 5.5, 6);
    std::vector<double> basis{7.0, -3.0, 11.0, 0.25};
    const int order_to = 4;
    bsplvb_(t.data(), &order_to, &mode, &xv, &interval, basis.data());
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(same_bits(basis[i], want[i])) << "mode " << mode;
  }
}

// Continuing from order j1 to j2 performs the operations of one fresh call to
// j2, so the results agree bit for bit.
TEST(Bsplvb, ContinuingEqualsAFreshCall) {
  const std::vector<double> t{-1,  -0.6, 0,   0.1, 0.45, 1.2, 1.3, 2.9,
                              3.0, 4.4,  5.0, 5.1, 6.2,  7.7, 8.0, 9.3};
  const double xv = 1.24;
  const int interval = 6;  // [1.2, 1.3)
  for (int j1 = 1; j1 <= 5; ++j1)
    for (int j2 = j1 + 1; j2 <= 6; ++j2) {
      const std::vector<double> want = values_mode1(t.data(), j2, xv, interval);
      std::vector<double> basis = values_mode1(t.data(), j1, xv, interval);
      basis.resize(j2, -99.0);
      const int mode = 2;
      bsplvb_(t.data(), &j2, &mode, &xv, &interval, basis.data());
      for (int i = 0; i < j2; ++i)
        EXPECT_TRUE(same_bits(basis[i], want[i]))
            << "order " << j1 << " then " << j2 << ", entry " << i + 1;
    }
}

// Mode 2 always raises, by exactly one when order_to does not exceed the
// order already reached (the basis array has room for that one order only).
TEST(Bsplvb, ModeTwoAtOrBelowReachedOrderRaisesByOne) {
  const std::vector<double> t{0, 1, 1.5, 2, 3.25, 4, 4.5, 6, 7, 8};
  const double xv = 3.5;
  const int interval = 5;
  const std::vector<double> want = values_mode1(t.data(), 4, xv, interval);
  for (int order_to : {3, 2, 0, -1}) {
    const std::vector<double> three = values_mode1(t.data(), 3, xv, interval);
    guarded_buffer basis = filled(4, -99.0);
    std::copy(three.begin(), three.end(), basis.begin());
    const int mode = 2;
    bsplvb_(t.data(), &order_to, &mode, &xv, &interval, basis.data());
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(same_bits(basis[i], want[i])) << "order_to " << order_to;
  }
}

// The order stops at 21 however the calls ask for more: the basis array holds
// exactly 21 entries, and the knots end with the last one that order 21
// reads on interval 21 (knots(2..41) are read), both fenced.
TEST(Bsplvb, OrderNeverRisesBeyond21) {
  const std::vector<double> t = uniform_knots(41);
  guarded_buffer knots = fenced_copy(t);
  const double xv = 20.375;  // in [knots(21), knots(22)) = [20, 21)
  const int interval = 21;
  const int mode1 = 1, mode2 = 2;

  guarded_buffer reference = filled(21, -99.0);
  const int twenty_one = 21;
  bsplvb_(knots.data(), &twenty_one, &mode1, &xv, &interval, reference.data());
  double sum = 0.0;
  for (double v : reference) {
    EXPECT_GE(v, 0.0);
    sum += v;
  }
  EXPECT_TRUE(close_rel(sum, 1.0, 64 * eps));

  auto expect_reference = [&](const guarded_buffer& b, const char* what) {
    for (int i = 0; i < 21; ++i)
      EXPECT_TRUE(same_bits(b[i], reference[i])) << what << ", entry " << i + 1;
  };
  {
    guarded_buffer basis = filled(21, -99.0);
    const int order_to = 25;
    bsplvb_(knots.data(), &order_to, &mode1, &xv, &interval, basis.data());
    expect_reference(basis, "mode 1 to 25");
    for (int again : {22, 30, 21, 1, 0}) {
      bsplvb_(knots.data(), &again, &mode2, &xv, &interval, basis.data());
      expect_reference(basis, "mode 2 at the limit");
    }
  }
  {
    guarded_buffer basis = filled(21, -99.0);
    const int twenty = 20, forty = 40;
    bsplvb_(knots.data(), &twenty, &mode1, &xv, &interval, basis.data());
    bsplvb_(knots.data(), &forty, &mode2, &xv, &interval, basis.data());
    expect_reference(basis, "mode 1 to 20, mode 2 to 40");
  }
}

// ---------------------------------------------------------------------------
// Properties on random knot sequences (repeated knots included) and points.

struct random_setup {
  std::vector<double> knots;
  int interval;
  double xv;
};

// Knots for order k with an interval l, k <= l <= size - k, whose B-splines'
// supports all lie inside the sequence; xv in [knots(l), knots(l + 1)).
random_setup random_interval(std::mt19937& g, int k) {
  const int size = 3 * k + 2;
  for (;;) {
    random_setup s;
    double t = -1.0 + kavor::test::unit_uniform(g);
    int run = 1;
    for (int i = 0; i < size; ++i) {
      if (i > 0) {
        if (run < k && kavor::test::unit_uniform(g) < 0.2) {
          ++run;  // a repeated knot
        } else {
          t += 0.2 + kavor::test::unit_uniform(g);
          run = 1;
        }
      }
      s.knots.push_back(t);
    }
    std::vector<int> nonempty;
    for (int l = k; l <= size - k; ++l)
      if (s.knots[l - 1] < s.knots[l]) nonempty.push_back(l);
    if (nonempty.empty()) continue;
    s.interval = nonempty[g() % nonempty.size()];
    const double a = s.knots[s.interval - 1], b = s.knots[s.interval];
    s.xv = (g() % 8 == 0) ? a : a + (b - a) * kavor::test::unit_uniform(g);
    return s;
  }
}

class BasisOnRandomKnots : public ::testing::TestWithParam<int> {};

// Values of every order are nonnegative and sum to 1.
TEST_P(BasisOnRandomKnots, ValuesFormAPartitionOfUnity) {
  const int k = GetParam();
  std::mt19937 g(1000 + k);
  for (int trial = 0; trial < 200; ++trial) {
    const random_setup s = random_interval(g, k);
    const std::vector<double> v =
        values_mode1(s.knots.data(), k, s.xv, s.interval);
    double sum = 0.0;
    for (double b : v) {
      EXPECT_GE(b, 0.0);
      sum += b;
    }
    EXPECT_TRUE(close_rel(sum, 1.0, tight)) << "trial " << trial;
  }
}

// Every column of bsplvd_ against the exact derivatives of the polynomial
// pieces; derivative columns sum to 0 (relative to the size of their
// entries). coefwork and derivs are fenced at their exact sizes.
TEST_P(BasisOnRandomKnots, DerivativesMatchPolynomialPieces) {
  const int k = GetParam();
  std::mt19937 g(2000 + k);
  for (int trial = 0; trial < 60; ++trial) {
    const random_setup s = random_interval(g, k);
    guarded_buffer knots = fenced_copy(s.knots);
    guarded_buffer coefwork(std::size_t(k) * k);
    guarded_buffer derivs(std::size_t(k) * k);
    bsplvd_(knots.data(), &k, &s.xv, &s.interval, coefwork.data(),
            derivs.data(), &k);
    const double u = s.xv - s.knots[s.interval - 1];
    for (int i = 1; i <= k; ++i) {
      mathref::poly p =
          mathref::bspline_piece(s.knots, s.interval - k + i, k, s.interval);
      for (int m = 1; m <= k; ++m) {
        // The reference column's scale: its largest entry.
        double scale = 0.0;
        for (int q = 1; q <= k; ++q) {
          mathref::poly pq = mathref::bspline_piece(s.knots, s.interval - k + q,
                                                    k, s.interval);
          for (int d = 1; d < m; ++d) pq = mathref::poly_derivative(pq);
          scale = std::fmax(scale, std::fabs(mathref::poly_eval(pq, u)));
        }
        EXPECT_TRUE(close_rel(derivs[(m - 1) * k + i - 1],
                              mathref::poly_eval(p, u), 1e-12, scale))
            << "order " << k << " trial " << trial << " row " << i
            << " derivative " << m - 1;
        p = mathref::poly_derivative(p);
      }
    }
    for (int m = 2; m <= k; ++m) {
      double sum = 0.0, size = 0.0;
      for (int i = 0; i < k; ++i) {
        sum += derivs[(m - 1) * k + i];
        size += std::fabs(derivs[(m - 1) * k + i]);
      }
      EXPECT_LE(std::fabs(sum), tight * size)
          << "order " << k << " trial " << trial << " column " << m;
    }
    // Column 1 is what bsplvb_ gives for the same order.
    const std::vector<double> v =
        values_mode1(s.knots.data(), k, s.xv, s.interval);
    for (int i = 0; i < k; ++i) EXPECT_TRUE(same_bits(derivs[i], v[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, BasisOnRandomKnots,
                         ::testing::Values(1, 2, 3, 4, 5, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "order" + std::to_string(info.param);
                         });

}  // namespace
