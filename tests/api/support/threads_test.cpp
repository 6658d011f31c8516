// One fit on several threads (fit_options::threads): the same bits for every
// number of threads, on data that take each way through the grouping
// (sorted and distinct, sorted with ties, weights of 0, shuffled), for each
// way of choosing lambda; and the same bits as the data shuffled, which go
// through the general grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "same_fit.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::same_bits;

enum class layout { distinct, tied, zero_weights, shuffled };

struct threads_case {
  const char* name;
  layout data;
  kavor::search_method search;
  bool given_spar;
};

struct data_set {
  std::vector<double> x, y, w;
};

// 150000 observations, enough for several chunks of a pass: abscissae on
// [0, 1] spaced well above the default tie tolerance (distinct), or
// uniform draws sorted, of which a third lie within it of a neighbour
// (tied); y a sine with noise.
data_set make_data(layout kind) {
  constexpr int n = 150'000;
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.3);
  data_set d;
  d.x.resize(n);
  for (int i = 0; i < n; ++i)
    d.x[i] = kind == layout::distinct ? (i + 0.5 * u(rng)) / n : u(rng);
  std::sort(d.x.begin(), d.x.end());
  for (int i = 0; i < n; ++i)
    d.y.push_back(std::sin(6.283185307179586 * d.x[i]) + noise(rng));
  if (kind == layout::zero_weights)
    for (int i = 0; i < n; ++i) d.w.push_back(i % 7 == 3 ? 0.0 : 0.5 + u(rng));
  if (kind == layout::shuffled)
    for (int i = n - 1; i > 0; --i) {
      const int j = int(rng() % std::uint64_t(i + 1));
      std::swap(d.x[i], d.x[j]);
      std::swap(d.y[i], d.y[j]);
    }
  return d;
}

kavor::smoothing_spline fit_on(const data_set& d, const threads_case& c,
                               unsigned threads) {
  kavor::fit_options o;
  o.search = c.search;
  if (c.given_spar) o.spar = 0.4;
  o.threads = threads;
  return kavor::fit(d.x, d.y, d.w, o);
}

class FitThreads : public ::testing::TestWithParam<threads_case> {};

TEST_P(FitThreads, GiveTheBitsOfOneThread) {
  const threads_case& c = GetParam();
  const data_set d = make_data(c.data);
  const kavor::smoothing_spline one = fit_on(d, c, 1);
  for (const unsigned threads : {2u, 3u, 8u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const kavor::smoothing_spline many = fit_on(d, c, threads);
    kavor::test::expect_same_fit(one, many);
    for (std::size_t k = 0; k < d.x.size(); ++k)
      ASSERT_TRUE(same_bits(one.residuals()[k], many.residuals()[k])) << k;
  }
  // The same pairs in another order: the general grouping, on one thread.
  std::vector<std::size_t> perm(d.x.size());
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), std::mt19937_64(5));
  data_set s;
  for (std::size_t p : perm) {
    s.x.push_back(d.x[p]);
    s.y.push_back(d.y[p]);
    if (!d.w.empty()) s.w.push_back(d.w[p]);
  }
  const kavor::smoothing_spline other = fit_on(s, c, 8);
  EXPECT_TRUE(same_bits(one.lambda(), other.lambda()));
  EXPECT_TRUE(same_bits(one.criterion_value(), other.criterion_value()));
  EXPECT_TRUE(same_bits(one.rss(), other.rss()));
  for (std::size_t k = 0; k < perm.size(); ++k)
    ASSERT_TRUE(same_bits(one.fitted()[perm[k]], other.fitted()[k])) << k;
}

// Invalid data found in chunks are reported as on one thread: the first
// offending value by index, x before y before w.
TEST(FitThreads, ReportTheFirstInvalidValue) {
  data_set base = make_data(layout::zero_weights);
  const std::size_t n = base.x.size();
  struct corruption {
    std::vector<double> data_set::*array;
    std::size_t at;
    double value;
    const char* named;
  };
  // Each added to those before it: x is named before y, y before w.
  const corruption cases[] = {
      {&data_set::w, 40'000, -1.0, "w[40000]"},
      {&data_set::y, n - 10, std::nan(""), "y[149990]"},
      {&data_set::x, n / 2, INFINITY, "x[75000]"},
  };
  data_set d = base;
  for (const corruption& c : cases) {
    (d.*(c.array))[c.at] = c.value;
    for (const unsigned threads : {1u, 8u}) {
      kavor::fit_options o;
      o.threads = threads;
      try {
        kavor::fit(d.x, d.y, d.w, o);
        ADD_FAILURE() << c.named << " accepted";
      } catch (const kavor::error& e) {
        EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
            << threads << " threads: " << e.what();
      }
    }
  }
}

using kavor::search_method;
INSTANTIATE_TEST_SUITE_P(
    Table, FitThreads,
    ::testing::Values(
        threads_case{"distinct_fast", layout::distinct, search_method::fast,
                     false},
        threads_case{"tied_fast", layout::tied, search_method::fast, false},
        threads_case{"zero_weights_fast", layout::zero_weights,
                     search_method::fast, false},
        threads_case{"shuffled_fast", layout::shuffled, search_method::fast,
                     false},
        threads_case{"tied_spar", layout::tied, search_method::fast, true},
        threads_case{"distinct_exact", layout::distinct, search_method::exact,
                     false},
        threads_case{"tied_global", layout::tied, search_method::global,
                     false}),
    [](const ::testing::TestParamInfo<threads_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
