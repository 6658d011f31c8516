// The library's per-point fast paths (interval location from the previous
// point, fixed-order recurrences, one update of the continuation state per
// call) against plain transcriptions, bit for bit, on random input: sorted and
// shuffled points, repeated and unsorted knots, NaN and infinite values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "kavor.h"
#include "support/plain_reference.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::same_bits;
namespace plain = kavor::test::plain;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The order of the enumerators matters: case_name uses their values as indices into its table of
// names.
enum class knot_kind { clamped, repeated, unsorted, with_nan };

// ncoef + 4 knots on [0, 1]: clamped with distinct interior knots, clamped
// with repeated interior knots, shuffled, or clamped with one NaN.
std::vector<double> make_knots(std::mt19937_64& rng, int ncoef,
                               knot_kind kind) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // The inner part has ncoef - 2 knots, both ends included, and three more at each end bring the
  // total to ncoef + 4. With ncoef = 4 that is 2 + 6 = 8 knots: four zeros and four ones.
  std::vector<double> inner(ncoef - 4 + 2);
  for (double& v : inner) v = u(rng);
  std::sort(inner.begin(), inner.end());
  // Overwriting the smallest and the largest draw after the sort keeps the sequence ordered.
  inner.front() = 0.0;
  inner.back() = 1.0;
  // Every third knot copies its left neighbour, and the bound i + 1 < size leaves the right end at
  // 1. With ncoef = 9 there are 7 inner knots and i takes 2 and 5; with ncoef = 4 or 5 the loop
  // does nothing, so the knots stay distinct inside.
  if (kind == knot_kind::repeated)
    for (std::size_t i = 2; i + 1 < inner.size(); i += 3)
      inner[i] = inner[i - 1];
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) t.push_back(0.0);
  t.insert(t.end(), inner.begin(), inner.end());
  for (int i = 0; i < 3; ++i) t.push_back(1.0);
  if (kind == knot_kind::unsorted) std::shuffle(t.begin(), t.end(), rng);
  // For ncoef = 4 the middle index of the 8 knots is 4, which is t[ncoef], the right end itself;
  // for larger ncoef it is an interior knot.
  if (kind == knot_kind::with_nan) t[t.size() / 2] = nan;
  return t;
}

// Points in and around [0, 1], with knots, both ends, NaN and infinities.
std::vector<double> make_points(std::mt19937_64& rng, int n,
                                const std::vector<double>& knots, bool sorted) {
  std::uniform_real_distribution<double> u(-0.1, 1.1);
  std::vector<double> x(n);
  for (double& v : x) v = u(rng);
  // Exact copies of knots test ties at interval boundaries, which uniform draws would hardly ever
  // hit. With a NaN knot some of these points may be NaN too.
  for (int i = 0; i < n; i += 7) x[i] = knots[rng() % knots.size()];
  x[0] = 0.0;
  x[n - 1] = 1.0;
  // These positions are not multiples of 7, so they replace plain random draws and not the knot
  // copies. The last one lies just beyond the right end, much closer than a random draw is likely
  // to fall.
  if (n > 10) {
    x[3] = nan;
    x[5] = inf;
    x[6] = -inf;
    x[8] = 1.0 + 5e-11;
  }
  if (sorted) {
    // A bare a < b is no strict weak ordering once NaN is present, and std::sort requires one.
    // Here NaN compares greater than any number, so the result runs from -inf through inf to the
    // NaNs.
    std::sort(x.begin(), x.end(), [](double a, double b) {
      return (std::isnan(b) && !std::isnan(a)) || a < b;
    });
  } else {
    std::shuffle(x.begin(), x.end(), rng);
  }
  return x;
}

struct fast_case {
  knot_kind kind;
  bool sorted;
};

// Builds names such as "with_nan_sorted". GoogleTest needs them to be unique within a suite, so
// kind and order both go in.
std::string case_name(const ::testing::TestParamInfo<fast_case>& info) {
  static const char* const kinds[] = {"clamped", "repeated", "unsorted",
                                      "with_nan"};
  return std::string(kinds[static_cast<int>(info.param.kind)]) +
         (info.param.sorted ? "_sorted" : "_shuffled");
}

class FastPath : public ::testing::TestWithParam<fast_case> {};

// 20000 points are enough for the finder to build its table when they keep
// missing the remembered interval (shuffled points); 250 coefficients put
// several knots in some of its cells.
TEST_P(FastPath, IntervalFinderMatchesFullSearch) {
  std::mt19937_64 rng(11);
  for (auto [ncoef, npoints] : {std::pair{4, 300},
                                {5, 300},
                                {9, 300},
                                {40, 300},
                                {4, 20000},
                                {40, 20000},
                                {250, 20000}}) {
    const auto t = make_knots(rng, ncoef, GetParam().kind);
    const auto x = make_points(rng, npoints, t, GetParam().sorted);
    // Announcing one lookup makes the finder search every point in full;
    // announcing all of them lets it check the knots and walk.
    for (int count : {ncoef + 1, ncoef + 4})
      for (long long lookups : {1LL, static_cast<long long>(x.size())}) {
        // A new finder for each combination means that what it remembers comes from this run of
        // points only. A count of ncoef + 1 ends at the first knot of the right end; ncoef + 4
        // includes its repeats. For ncoef = 4 and clamped knots that is 0,0,0,0,1 against the same
        // with three more ones.
        kavor::detail::interval_finder finder(t.data(), count, lookups);
        for (double xv : x) {
          int i1, p1, i2, p2;
          finder.locate(xv, i1, p1);
          plain::interv(t.data(), count, xv, i2, p2);
          ASSERT_EQ(i1, i2) << "xv " << xv << " count " << count;
          ASSERT_EQ(p1, p2) << "xv " << xv << " count " << count;
        }
      }
  }
}

TEST_P(FastPath, BvaluesMatchesPointByPointEvaluation) {
  std::mt19937_64 rng(12);
  for (auto [ncoef, npoints] :
       {std::pair{4, 200}, {6, 200}, {30, 200}, {30, 10000}, {150, 10000}}) {
    const auto t = make_knots(rng, ncoef, GetParam().kind);
    const auto x = make_points(rng, npoints, t, GetParam().sorted);
    std::normal_distribution<double> g;
    std::vector<double> c(ncoef);
    for (double& v : c) v = g(rng);
    const int np = static_cast<int>(x.size());
    // The range goes one past each side of the useful derivatives of a cubic, 0 to 3. A negative
    // order is expected to give 0.0 and never reaches the plain version.
    for (int deriv = -1; deriv <= 4; ++deriv) {
      std::vector<double> out(np);
      // One call evaluates all points, so anything carried from one point to the next is
      // exercised; the plain version below starts from each point separately.
      bvalues(&np, t.data(), c.data(), &ncoef, x.data(), out.data(), &deriv);
      for (int i = 0; i < np; ++i) {
        const double want = deriv < 0 ? 0.0
                                      : plain::bvalue(t.data(), c.data(), ncoef,
                                                      4, x[i], deriv);
        // An == comparison could not stand in here: it calls two NaNs different and 0.0 equal to
        // -0.0.
        ASSERT_TRUE(same_bits(out[i], want))
            << "x " << x[i] << " deriv " << deriv << ": " << out[i] << " vs "
            << want;
      }
    }
  }
}

TEST_P(FastPath, CrossProductsMatchPlainAssembly) {
  std::mt19937_64 rng(13);
  const int ncoef = 25;
  const auto t = make_knots(rng, ncoef, GetParam().kind);
  const auto x = make_points(rng, 400, t, GetParam().sorted);
  const int n = static_cast<int>(x.size());
  std::vector<double> y(n), w(n);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  for (int i = 0; i < n; ++i) {
    y[i] = u(rng) - 1.0;
    // Every eleventh weight is exactly zero, so observations without weight are among the input.
    w[i] = (i % 11 == 0) ? 0.0 : u(rng);
  }
  // Five columns of ncoef entries share one buffer: column 0 is the right-hand side, columns 1 to
  // 4 are the bands. The plain version takes them as p[0] and p + 1.
  std::vector<double> got(5 * ncoef), want(5 * ncoef);
  double* g[5];
  double* p[5];
  for (int k = 0; k < 5; ++k) {
    g[k] = got.data() + k * ncoef;
    p[k] = want.data() + k * ncoef;
  }
  stxwx_(x.data(), y.data(), w.data(), &n, t.data(), &ncoef, g[0], g[1], g[2],
         g[3], g[4]);
  plain::basis_state st;
  plain::stxwx(x.data(), y.data(), w.data(), n, t.data(), ncoef, p[0], p + 1,
               st);
  for (int k = 0; k < 5 * ncoef; ++k)
    ASSERT_TRUE(same_bits(got[k], want[k])) << "entry " << k;
}

// The fit needs a factorisable system: ordered knots only.
class FastFit : public ::testing::TestWithParam<fast_case> {};

// Assembles the system once, solves it for each criterion, then recomputes fitted values and
// leverages from the coefficients and the inverse band that sslvrg_ returned. Only the per-point
// work is therefore compared, not the solve.
TEST_P(FastFit, FitAtOneLambdaMatchesPlainPerPointWork) {
  std::mt19937_64 rng(14);
  const int ncoef = 30;
  const auto t = make_knots(rng, ncoef, GetParam().kind);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int n = 500;
  std::vector<double> x(n), y(n), w(n);
  for (int i = 0; i < n; ++i) {
    x[i] = u(rng);
    y[i] = std::sin(6 * x[i]) + u(rng);
    w[i] = 0.5 + u(rng);
  }
  x[0] = 0.0;
  x[1] = 1.0;
  x[2] = -0.25;  // left of the knots: leverage from knots(4) + 1e-11
  if (GetParam().sorted) std::sort(x.begin(), x.end());
  // Nine columns of ncoef entries: 0 is the right-hand side, 1 to 4 the cross-product bands, 5 to
  // 8 the penalty bands.
  std::vector<double> d(9 * ncoef);
  double* a[9];
  for (int k = 0; k < 9; ++k) a[k] = d.data() + k * ncoef;
  stxwx_(x.data(), y.data(), w.data(), &n, t.data(), &ncoef, a[0], a[1], a[2],
         a[3], a[4]);
  sgram_(a[5], a[6], a[7], a[8], t.data(), &ncoef);
  const double* bwb[4] = {a[1], a[2], a[3], a[4]};
  const double* pen[4] = {a[5], a[6], a[7], a[8]};
  const int ld = 5, ldfull = 1;
  std::vector<double> band(ld * ncoef), inv(ld * ncoef), full(1);
  std::vector<double> coefs(ncoef), fitted(n), lev(n);
  const double df_penalty = 1.0, df_offset = 0.0, lambda = 1e-4;
  for (int crit : {1, 2, 3}) {
    double criterion = 0.0;
    // Starting from -1 makes a call that never sets the status fail the check for 0.
    int status = -1;
    sslvrg_(&df_penalty, &df_offset, x.data(), y.data(), w.data(), &n, t.data(),
            &ncoef, coefs.data(), fitted.data(), lev.data(), &criterion, &crit,
            &lambda, a[0], bwb, pen, band.data(), inv.data(), full.data(), &ld,
            &ldfull, &status);
    ASSERT_EQ(status, 0);
    // The continuation state must be what the last basis evaluation left:
    // continuing it to order 5 gives the same as the plain recurrence.
    double cont[21] = {};
    plain::basis_state st;
    std::vector<double> pf(n), pl(n);
    plain::fitted_and_leverage(x.data(), w.data(), n, t.data(), ncoef,
                               coefs.data(), inv.data(), ld, pf.data(),
                               pl.data(), st);
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(same_bits(fitted[i], pf[i])) << "fitted " << i;
      ASSERT_TRUE(same_bits(lev[i], pl[i])) << "leverage " << i;
    }
    // The state left by sslvrg_ continues exactly like the plain state does
    // (the basis values passed in are the last point's, as both computed).
    double plain_cont[21] = {};
    const int order5 = 5, mode2 = 2;
    double xv_last = x[n - 1];
    int iv, pos;
    plain::interv(t.data(), ncoef + 1, xv_last, iv, pos);
    // In the sorted cases the last point is 1.0, the right end. A position of 1 moves it to 1 -
    // 1e-11 and selects interval ncoef, whose right end is t[ncoef], so the basis is evaluated
    // inside the last interval.
    if (pos == 1) {
      iv = ncoef;
      xv_last = t[ncoef] - 1e-11;
    }
    plain::bsplvb(st, t.data(), 4, 1, xv_last, iv, plain_cont);
    // The order 4 values must be copied before the next call overwrites plain_cont with order 5.
    // Up to bsplvb_ only plain functions run, because another library basis evaluation would
    // replace the state that sslvrg_ left and that is under test.
    std::copy(plain_cont, plain_cont + 4, cont);
    plain::bsplvb(st, t.data(), 5, 2, xv_last, iv, plain_cont);
    bsplvb_(t.data(), &order5, &mode2, &xv_last, &iv, cont);
    for (int k = 0; k < 5; ++k)
      ASSERT_TRUE(same_bits(cont[k], plain_cont[k])) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Knots, FastPath,
    ::testing::Values(fast_case{knot_kind::clamped, true},
                      fast_case{knot_kind::clamped, false},
                      fast_case{knot_kind::repeated, true},
                      fast_case{knot_kind::repeated, false},
                      fast_case{knot_kind::unsorted, false},
                      fast_case{knot_kind::with_nan, true}),
    case_name);

INSTANTIATE_TEST_SUITE_P(Knots, FastFit,
                         ::testing::Values(fast_case{knot_kind::clamped, true},
                                           fast_case{knot_kind::clamped, false},
                                           fast_case{knot_kind::repeated, true},
                                           fast_case{knot_kind::repeated,
                                                     false}),
                         case_name);

// A plain TEST may share the name FastPath with the fixture above, since the parameterised tests
// are registered under Knots/FastPath.
TEST(FastPath, BvalueOfEveryOrderMatchesPlainEvaluation) {
  std::mt19937_64 rng(15);
  std::normal_distribution<double> g;
  for (int order = 1; order <= 20; ++order) {
    // The knots number 2 * order + 6, all random, so the ends are not repeated as in make_knots.
    // Order 4 gives 10 coefficients and 14 knots.
    const int ncoef = order + 6;
    std::vector<double> t(ncoef + order);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (double& v : t) v = u(rng);
    std::sort(t.begin(), t.end());
    std::vector<double> c(ncoef);
    for (double& v : c) v = g(rng);
    for (int trial = 0; trial < 60; ++trial) {
      // The first trial sits exactly on t[ncoef], the right end of the range the basis covers; the
      // others fall in [-0.1, 1.1), partly outside the knots.
      const double xv = trial == 0 ? t[ncoef] : u(rng) * 1.2 - 0.1;
      // The last derivative, equal to the order, is one above the degree order - 1.
      for (int deriv = 0; deriv <= order; ++deriv) {
        const double got =
            bvalue_(t.data(), c.data(), &ncoef, &order, &xv, &deriv);
        const double want =
            plain::bvalue(t.data(), c.data(), ncoef, order, xv, deriv);
        ASSERT_TRUE(same_bits(got, want))
            << "order " << order << " deriv " << deriv;
      }
    }
  }
}

}  // namespace
