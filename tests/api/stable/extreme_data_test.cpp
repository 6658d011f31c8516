// Extreme but valid data through kavor::fit. Every case either fits, with
// finite results that agree with a fit of other numbers that is the same
// mathematics (rescaled responses, weights or abscissae, collapsed ties), or
// fails with a kavor::error that says what is wrong; none is silently wrong.
//
// Comparisons are bit for bit where the rescaling is exact: multiplying the
// responses by a power of two scales every quantity of the fit by it, and
// multiplying the weights by an even power of two 4^j scales B'WB, B'Wy,
// trace_ratio and so lambda by 4^j (the square roots of the weights by 2^j),
// so the same spar and the same fitted values come out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::data_set;
using kavor::test::same_bits;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// The base data: n noisy sine observations on distinct abscissae in (0, 1).
data_set base(int n = 60) { return kavor::test::noisy_sine(n, 17, 0.2); }

// Abscissae about 1 apart, then moved by 10^12: each x rounds to a multiple
// of 2^-13, the spacing of the doubles near 10^12.
data_set unit_spaced() {
  data_set d = base();
  for (double& v : d.x) v *= double(d.x.size());
  return d;
}
data_set offset_1e12() {
  data_set d = unit_spaced();
  for (double& v : d.x) v += 1e12;
  return d;
}

// 10^6 observations on the abscissae 0 .. 9, responses multiples of 1/8 and
// weights 1, 2 or 3: every group sum of w and w y is an integer multiple of
// 1/8 below 2^53, so it is exact whatever the order of summation, and the
// collapsed data below are the very numbers the grouping forms.
data_set many_ties() {
  std::mt19937 g(4);
  data_set d;
  for (int i = 0; i < 1000000; ++i) {
    const int k = i % 10;
    d.x.push_back(k);
    d.y.push_back(std::floor(8.0 * (std::sin(0.7 * k) +
                                    0.3 * kavor::test::unit_uniform(g))) /
                  8.0);
    d.w.push_back(1.0 + double(g() % 3));
  }
  return d;
}
data_set collapsed(const data_set& d) {
  std::vector<double> wsum(10, 0.0), wysum(10, 0.0);
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const int k = static_cast<int>(d.x[i]);
    wsum[k] += d.w[i];
    wysum[k] += d.w[i] * d.y[i];
  }
  data_set c;
  for (int k = 0; k < 10; ++k) {
    c.x.push_back(k);
    c.y.push_back(wysum[k] / wsum[k]);
    c.w.push_back(wsum[k]);
  }
  return c;
}

// Weights 10^u, u uniform in [-100, 100].
data_set scaled_y(data_set d, double c) {
  for (double& v : d.y) v *= c;
  return d;
}

data_set scaled_w(data_set d, double c) {
  for (double& v : d.w) v *= c;
  return d;
}

data_set wide_weights() {
  data_set d = base();
  std::mt19937 g(8);
  for (double& v : d.w)
    v = std::pow(10.0, -100.0 + 200.0 * kavor::test::unit_uniform(g));
  return d;
}

data_set constant_y() {
  data_set d = base(40);
  for (double& v : d.y) v = 3.25;
  return d;
}

// Four abscissae, each observed twice: the smallest data set the search
// accepts (four knots, six coefficients).
data_set four_abscissae() {
  data_set d;
  const double x[] = {0.0, 1.0, 2.5, 4.0};
  for (int rep = 0; rep < 2; ++rep)
    for (int k = 0; k < 4; ++k) {
      d.x.push_back(x[k]);
      d.y.push_back(std::sin(x[k]) + (rep == 0 ? 0.125 : -0.25));
      d.w.push_back(1.0 + rep);
    }
  return d;
}

data_set huge_n() {
  std::mt19937 g(10);
  data_set d;
  const int n = 10000000;
  d.x.resize(n);
  d.y.resize(n);
  for (int i = 0; i < n; ++i) {
    d.x[i] = kavor::test::unit_uniform(g);
    d.y[i] = std::sin(6.0 * d.x[i]) + kavor::test::noise(g, 0.3);
  }
  return d;
}

// A weight-0 observation at -1.7e308: the curve continues as a straight line
// outside the data, and that line overflows there.
data_set zero_weight_far_out() {
  data_set d = base(20);
  d.x.push_back(-1.7e308);
  d.y.push_back(0.0);
  d.w.push_back(0.0);
  return d;
}

// Abscissae near 10^294: range^3 overflows, lambda * range^3 need not.
data_set x_near_1e294() {
  data_set d = base(20);
  for (double& v : d.x) v = 1e294 * (1.0 + v);
  return d;
}

kavor::fit_options at_spar(double spar, int knots = 0) {
  kavor::fit_options o;
  o.spar = spar;
  if (knots > 0) {
    o.knots = kavor::knot_placement::count;
    o.knot_count = knots;
  }
  return o;
}

struct extreme_case {
  const char* name;
  data_set (*make)();
  kavor::fit_options options = {};
  // The same fit on other numbers, with fitted = y_factor * its fitted and
  // lambda = lambda_factor * its lambda. tol 0: bit for bit, otherwise
  // relative to the largest |fitted| (spar and df: absolute).
  data_set (*reference)(const data_set&) = nullptr;
  double y_factor = 1.0, lambda_factor = 1.0, tol = 0.0;
  // Further checks of the case.
  void (*check)(const kavor::smoothing_spline&, const data_set&) = nullptr;
  // Non-null: the fit must throw kavor::error with this in its message.
  const char* error = nullptr;
  bool huge = false;  // skipped under AddressSanitizer
};

void PrintTo(const extreme_case& c, std::ostream* os) { *os << c.name; }

// Under y -> c y every GCV or CV value scales by c^2, under w -> c w by c.
double criterion_factor(const extreme_case& c) {
  return c.y_factor * c.y_factor * c.lambda_factor;
}

void expect_close(double a, double b, double tol, double scale,
                  const char* what) {
  if (tol == 0.0)
    EXPECT_TRUE(same_bits(a, b)) << what << ": " << a << " vs " << b;
  else
    EXPECT_TRUE(close_rel(a, b, tol, scale)) << what;
}

// What every successful fit has: finite lambda, df, fitted values, residuals,
// leverages, coefficients and derivatives in the data range. lambda_original,
// the criterion and the rss are formed on the caller's scales and may be +inf
// where that is their value (lambda * range^3 or a sum of squares of responses
// near 1e305 exceeding the largest double), but never NaN.
void expect_finite(const kavor::smoothing_spline& s) {
  EXPECT_TRUE(std::isfinite(s.lambda()));
  EXPECT_GE(s.lambda_original(), 0.0);
  EXPECT_TRUE(std::isfinite(s.df()));
  // spar is log(lambda) up to an affine map: -inf for lambda 0.
  EXPECT_TRUE(std::isfinite(s.spar()) || (s.lambda() == 0.0 && s.spar() < 0.0));
  EXPECT_GE(s.criterion_value(), 0.0);
  EXPECT_GE(s.rss(), 0.0);
  for (double v : s.coefficients()) ASSERT_TRUE(std::isfinite(v));
  for (std::size_t i = 0; i < s.fitted().size(); ++i) {
    ASSERT_TRUE(std::isfinite(s.fitted()[i])) << i;
    ASSERT_TRUE(std::isfinite(s.residuals()[i])) << i;
    ASSERT_TRUE(std::isfinite(s.leverages()[i])) << i;
  }
  // Every derivative, at the ends and at 101 points between them.
  const double lo = s.x_min(), hi = s.x_max();
  for (int deriv = 0; deriv <= 3; ++deriv)
    for (int k = 0; k <= 100; ++k) {
      const double t = k == 100 ? hi : lo + (hi - lo) * (k / 100.0);
      EXPECT_TRUE(std::isfinite(s.evaluate(t, deriv))) << t << " " << deriv;
    }
}

void compare(const extreme_case& c, const kavor::smoothing_spline& s,
             const data_set& d) {
  const data_set r = c.reference(d);
  const auto ref = kavor::fit(r.x, r.y, r.w, c.options);
  const double tol = c.tol;
  expect_close(s.lambda(), c.lambda_factor * ref.lambda(), tol, 0.0, "lambda");
  expect_close(s.spar(), ref.spar(), tol, 1.0, "spar");
  expect_close(s.df(), ref.df(), tol, 1.0, "df");
  expect_close(s.criterion_value(), criterion_factor(c) * ref.criterion_value(),
               tol, 0.0, "criterion");
  ASSERT_EQ(s.knots().size(), ref.knots().size());
  for (std::size_t j = 0; j < s.knots().size(); ++j)
    expect_close(s.knots()[j], ref.knots()[j], tol, 1.0, "knot");
  double scale = 0.0;
  for (double v : ref.fitted()) scale = std::fmax(scale, std::fabs(v));
  scale *= std::fabs(c.y_factor);
  for (std::size_t j = 0; j < s.coefficients().size(); ++j)
    expect_close(s.coefficients()[j], c.y_factor * ref.coefficients()[j], tol,
                 scale, "coefficient");
  // The reference observation of each observation: the same index, or with
  // collapsed data the one at the same abscissa.
  std::map<double, std::size_t> at;
  for (std::size_t j = 0; j < r.x.size(); ++j) at.emplace(r.x[j], j);
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const std::size_t j = r.x.size() == d.x.size() ? i : at.at(d.x[i]);
    const double a = s.fitted()[i], b = c.y_factor * ref.fitted()[j];
    if (tol == 0.0 ? !same_bits(a, b) : !close_rel(a, b, tol, scale)) {
      ADD_FAILURE() << "fitted()[" << i << "] = " << a << ", expected " << b;
      return;  // one report, not 10^6
    }
  }
}

// A constant is reproduced by every smoothing spline (the penalty does not
// see it, the weighted least-squares part is zero there): the fit is the
// constant up to the rounding of the band solve, whatever lambda the search
// ends at on a criterion that is then pure rounding noise.
void check_constant(const kavor::smoothing_spline& s, const data_set& d) {
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    EXPECT_TRUE(close_rel(s.fitted()[i], 3.25, kavor::test::loose)) << i;
    EXPECT_LE(std::fabs(s.residuals()[i]), 3.25 * kavor::test::loose) << i;
  }
  EXPECT_LE(std::fabs(s.evaluate(0.5, 1)), 1e-9);
  EXPECT_LE(s.rss(), 1e-20);
  EXPECT_GT(s.df(), 1.0);
  EXPECT_LE(s.df(), double(s.groups()));
}

void check_four(const kavor::smoothing_spline& s, const data_set&) {
  EXPECT_EQ(s.groups(), 4u);
  EXPECT_EQ(s.knot_count(), 4u);
  EXPECT_EQ(s.coefficients().size(), 6u);
  EXPECT_GT(s.df(), 1.0);
  EXPECT_LE(s.df(), 4.0 + kavor::test::tight);
}

// Each observation carries its group's leverage in proportion to its weight,
// so the observation leverages add up to df.
void check_many_ties(const kavor::smoothing_spline& s, const data_set&) {
  EXPECT_EQ(s.groups(), 10u);
  double sum = 0.0;
  for (double h : s.leverages()) sum += h;
  EXPECT_TRUE(close_rel(sum, s.df(), 1e-9));
}

// With n = 10^7 the curve must be the noisy function it was drawn from: the
// residual mean square near the noise variance 0.09.
void check_huge(const kavor::smoothing_spline& s, const data_set& d) {
  EXPECT_EQ(s.observations(), d.x.size());
  EXPECT_NEAR(s.rss() / double(d.x.size()), 0.09, 0.002);
  for (double t : {0.1, 0.5, 0.9})
    EXPECT_NEAR(s.evaluate(t), std::sin(6.0 * t), 0.01) << t;
}

// lambda = 0 (spar far below the search range; 8 knots for 20 points keep
// the unpenalised system positive definite): lambda * range^3 is 0, not
// 0 * inf; with a positive lambda it overflows and is reported as +inf.
void check_lambda_original_zero(const kavor::smoothing_spline& s,
                                const data_set&) {
  EXPECT_EQ(s.lambda(), 0.0);
  EXPECT_EQ(s.lambda_original(), 0.0);
}
void check_lambda_original_overflow(const kavor::smoothing_spline& s,
                                    const data_set&) {
  EXPECT_GT(s.lambda(), 0.0);
  EXPECT_EQ(s.lambda_original(), std::numeric_limits<double>::infinity());
}

const extreme_case cases[] = {
    // The abscissae after rounding, moved back by 10^12: each difference
    // x - 10^12 is exact (both within a factor 2), and so is every x - x_min,
    // so the mapped abscissae and the whole fit are the same bits.
    {.name = "offset_1e12_vs_shifted_back",
     .make = offset_1e12,
     .reference =
         [](const data_set& d) {
           data_set r = d;
           for (double& v : r.x) v -= 1e12;
           return r;
         }},
    // Against the abscissae before the offset: the offset moved each x by up
    // to 2^-14 = 6.1e-5, about 6e-5 of the spacing. A fitted value moves by
    // about that much times the size of y (its slope and the smoother's
    // weights both shift by O(dx / spacing)); 1e-3 leaves a factor 16. The
    // spar is fixed, since a searched exponent could stop anywhere within its
    // tolerance 0.001 once the criterion is perturbed.
    {.name = "offset_1e12_vs_no_offset",
     .make = offset_1e12,
     .options = at_spar(0.5),
     .reference = [](const data_set&) { return unit_spaced(); },
     .tol = 1e-3},
    // Spacing about 1e-9 against spacing about 1: the mapped abscissae agree
    // to a few roundings, the GCV curve to about 1e-15, far below what moves
    // the search, and the fit to a few roundings amplified by the condition
    // of the penalised system.
    {.name = "spacing_1e_minus_9",
     .make =
         [] {
           data_set d = unit_spaced();
           for (double& v : d.x) v *= 1e-9;
           return d;
         },
     .reference = [](const data_set&) { return unit_spaced(); },
     .tol = 1e-9},
    {.name = "y_1e150_vs_power_of_two_rescale",
     .make = [] { return scaled_y(base(), 1e150); },
     .reference = [](const data_set& d) { return scaled_y(d, 0x1p-498); },
     .y_factor = 0x1p498},
    // 1e150 and 1e-150 are not powers of two: each response is rounded, a
    // relative change of 1e-16 that the parabolic steps of the search (num /
    // den from differences of criterion values about 1e-4 apart, relatively)
    // turn into a change of the exponent, lambda and df of about 1e-11.
    {.name = "y_1e150_vs_unscaled",
     .make = [] { return scaled_y(base(), 1e150); },
     .reference = [](const data_set&) { return base(); },
     .y_factor = 1e150,
     .tol = 1e-9},
    {.name = "y_1e_minus_150_vs_power_of_two_rescale",
     .make = [] { return scaled_y(base(), 1e-150); },
     .reference = [](const data_set& d) { return scaled_y(d, 0x1p498); },
     .y_factor = 0x1p-498},
    {.name = "y_1e_minus_150_vs_unscaled",
     .make = [] { return scaled_y(base(), 1e-150); },
     .reference = [](const data_set&) { return base(); },
     .y_factor = 1e-150,
     .tol = 1e-9},
    // Responses near 1e305: the curve's derivatives are of the order of
    // 1e305 / spacing^k and overflowed in the B-spline differences (inf - inf
    // = NaN) before the responses were scaled for the fit.
    {.name = "y_1e305",
     .make = [] { return scaled_y(base(), 1e305); },
     .reference = [](const data_set& d) { return scaled_y(d, 0x1p-1000); },
     .y_factor = 0x1p1000},
    {.name = "weights_1e_minus_100_to_1e100",
     .make = wide_weights,
     .reference = [](const data_set& d) { return scaled_w(d, 0x1p-200); },
     .lambda_factor = 0x1p200},
    {.name = "constant_y", .make = constant_y, .check = check_constant},
    {.name = "four_abscissae", .make = four_abscissae, .check = check_four},
    {.name = "1e6_observations_on_10_abscissae",
     .make = many_ties,
     .reference = collapsed,
     .check = check_many_ties},
    {.name = "n_1e7", .make = huge_n, .check = check_huge, .huge = true},
    {.name = "x_near_1e294_lambda_0",
     .make = x_near_1e294,
     .options = at_spar(-1e308, 8),
     .check = check_lambda_original_zero},
    {.name = "x_near_1e294_lambda_positive",
     .make = x_near_1e294,
     .options = at_spar(0.5),
     .check = check_lambda_original_overflow},
    {.name = "zero_weight_far_outside",
     .make = zero_weight_far_out,
     .error = "x[20] = -1.7e+308 has weight 0 and lies so far outside"},
};

class ExtremeData : public ::testing::TestWithParam<extreme_case> {};

TEST_P(ExtremeData, FitsCorrectlyOrFailsClearly) {
  const extreme_case& c = GetParam();
  if (c.huge && (address_sanitizer || std::getenv("KAVOR_SKIP_HUGE")))
    GTEST_SKIP() << "10^7 observations: skipped under AddressSanitizer or "
                    "with KAVOR_SKIP_HUGE set";
  const data_set d = c.make();
  if (c.error) {
    try {
      (void)kavor::fit(d.x, d.y, d.w, c.options);
      ADD_FAILURE() << "no kavor::error";
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << e.what();
    }
    return;
  }
  const auto s = kavor::fit(d.x, d.y, d.w, c.options);
  expect_finite(s);
  if (c.reference) compare(c, s, d);
  if (c.check) c.check(s, d);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtremeData, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
