// fit_responses: every response of a per_response fit is the fit kavor::fit
// gives that column alone, bit for bit, in either layout; a response that
// cannot be fitted is its own error; a shared lambda minimises the sum of the
// responses' criteria (checked against that sum formed from separate fits),
// and each response is its separate fit at that lambda to 1e-12 (leverages
// of the same bits stored once); knots
// given as positions serve every response.
#include "kavor/responses.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api_data.hpp"
#include "same_fit.hpp"

namespace {

using kavor::test::expect_same_fit;

enum class layout { columns, rows };
// sorted_ties: tied abscissae in increasing order, each response
// increasing within every tie, so that every response comes in canonical
// order and groups as the first does without a sort.
enum class data_kind { untied, tied, sorted_ties, zero_weights };

struct responses_case {
  const char* name;
  int n;
  std::size_t k;
  data_kind kind;
  layout order;
};

// x and w of the case, and k responses on them: sines of other frequencies
// and scales (one near 1e6, one negative), with noise.
struct responses_data {
  std::vector<double> x, w;
  std::vector<std::vector<double>> y;  // y[j]: response j
  std::vector<double> packed;
  kavor::response_matrix matrix;

  responses_data(const responses_case& c, std::uint32_t seed) {
    const kavor::test::data_set base =
        c.kind == data_kind::untied ? kavor::test::noisy_sine(c.n, seed, 0.2)
                                    : kavor::test::tied_sine(c.n, seed);
    x = base.x;
    w = base.w;
    if (c.kind == data_kind::sorted_ties) {
      std::vector<std::size_t> by_x(x.size());
      for (std::size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
      std::sort(by_x.begin(), by_x.end(),
                [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
      for (std::size_t i = 0; i < by_x.size(); ++i) {
        x[i] = base.x[by_x[i]];
        w[i] = base.w[by_x[i]];
      }
    }
    if (c.kind == data_kind::zero_weights)
      for (std::size_t i = 0; i < w.size(); i += 5) w[i] = 0.0;
    std::mt19937 g(seed + 1);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (std::size_t j = 0; j < c.k; ++j) {
      const double scale = j % 4 == 3 ? 1e6 : (j % 4 == 2 ? -2.0 : 1.0);
      std::vector<double> col(x.size());
      for (std::size_t i = 0; i < x.size(); ++i)
        col[i] = scale * (std::sin((2.0 + double(j)) * x[i]) + noise(g));
      if (c.kind == data_kind::sorted_ties)
        for (std::size_t b = 0, e = 0; b < x.size(); b = e) {
          while (e < x.size() && x[e] == x[b]) ++e;
          std::sort(col.begin() + std::ptrdiff_t(b),
                    col.begin() + std::ptrdiff_t(e));
        }
      y.push_back(col);
    }
    pack(c.order);
  }

  void pack(layout order) {
    const std::size_t n = x.size(), k = y.size();
    packed.assign(n * k, 0.0);
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t i = 0; i < n; ++i)
        packed[order == layout::columns ? i + j * n : i * k + j] = y[j][i];
    matrix = order == layout::columns
                 ? kavor::response_matrix::columns(packed.data(), n, k)
                 : kavor::response_matrix::rows(packed.data(), n, k);
  }
};

class PerResponseTest : public ::testing::TestWithParam<responses_case> {};

TEST_P(PerResponseTest, EachResponseIsItsSeparateFit) {
  const responses_case& c = GetParam();
  responses_data d(c, 40 + std::uint32_t(c.n));
  for (const kavor::fit_options& o : {kavor::fit_options{}, [] {
                                        kavor::fit_options f;
                                        f.search = kavor::search_method::exact;
                                        f.selection = kavor::criterion::cv;
                                        return f;
                                      }()}) {
    for (unsigned threads : {1u, 3u}) {
      kavor::response_options how;
      how.threads = threads;
      const kavor::spline_set s =
          kavor::fit_responses(d.x, d.matrix, d.w, o, how);
      ASSERT_EQ(s.size(), c.k);
      for (std::size_t j = 0; j < c.k; ++j) {
        SCOPED_TRACE("response " + std::to_string(j));
        ASSERT_TRUE(s.ok(j)) << s.error(j);
        expect_same_fit(s[j], kavor::fit(d.x, d.y[j], d.w, o));
      }
    }
  }
}

// Every response at every point, row-major, as each fit evaluates it.
TEST_P(PerResponseTest, EvaluatesAllCurvesAtOnce) {
  const responses_case& c = GetParam();
  responses_data d(c, 7);
  const kavor::spline_set s = kavor::fit_responses(d.x, d.matrix, d.w);
  const std::vector<double> at{-0.5, 0.0, 0.25, 0.5, 1.0, 1.5};
  for (int deriv : {0, 1}) {
    const std::vector<double> v = s.evaluate(at, deriv);
    ASSERT_EQ(v.size(), at.size() * c.k);
    for (std::size_t j = 0; j < c.k; ++j)
      for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_TRUE(kavor::test::same_bits(v[i * c.k + j],
                                           s[j].evaluate(at[i], deriv)));
  }
  const std::vector<double> lambdas = s.lambdas(), dfs = s.dfs();
  for (std::size_t j = 0; j < c.k; ++j) {
    EXPECT_EQ(lambdas[j], s[j].lambda());
    EXPECT_EQ(dfs[j], s[j].df());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PerResponseTest,
    ::testing::Values(
        responses_case{"one", 60, 1, data_kind::untied, layout::columns},
        responses_case{"untied_columns", 120, 5, data_kind::untied,
                       layout::columns},
        responses_case{"untied_rows", 120, 5, data_kind::untied, layout::rows},
        responses_case{"tied_columns", 150, 6, data_kind::tied,
                       layout::columns},
        responses_case{"tied_rows", 150, 6, data_kind::tied, layout::rows},
        responses_case{"sorted_ties", 150, 6, data_kind::sorted_ties,
                       layout::rows},
        responses_case{"zero_weights", 90, 4, data_kind::zero_weights,
                       layout::rows},
        responses_case{"more_responses_than_observations", 9, 14,
                       data_kind::untied, layout::columns}),
    [](const auto& info) { return std::string(info.param.name); });

// A response with a NaN is that response's error; the others are their
// separate fits. Asked for all or nothing, it fails the call and says which.
TEST(ResponsesTest, NanResponseIsItsOwnError) {
  responses_case c{"nan", 80, 4, data_kind::tied, layout::columns};
  responses_data d(c, 3);
  d.y[0][11] = std::numeric_limits<double>::quiet_NaN();
  d.y[2][5] = std::numeric_limits<double>::infinity();
  d.pack(layout::rows);
  for (kavor::lambda_sharing sharing :
       {kavor::lambda_sharing::per_response, kavor::lambda_sharing::shared}) {
    kavor::response_options how;
    how.lambda = sharing;
    const kavor::spline_set s =
        kavor::fit_responses(d.x, d.matrix, d.w, {}, how);
    EXPECT_FALSE(s.ok(0));
    EXPECT_NE(s.error(0).find("y[11]"), std::string::npos) << s.error(0);
    EXPECT_FALSE(s.ok(2));
    EXPECT_NE(s.error(2).find("y[5]"), std::string::npos) << s.error(2);
    EXPECT_THROW(s[0], kavor::error);
    ASSERT_TRUE(s.ok(1)) << s.error(1);
    ASSERT_TRUE(s.ok(3)) << s.error(3);
    if (sharing == kavor::lambda_sharing::per_response)
      expect_same_fit(s[3], kavor::fit(d.x, d.y[3], d.w));
    EXPECT_TRUE(std::isnan(s.evaluate(std::vector<double>{0.5})[0]));
    how.all_or_nothing = true;
    try {
      kavor::fit_responses(d.x, d.matrix, d.w, {}, how);
      ADD_FAILURE() << "no error";
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find("response 0: y[11]"),
                std::string::npos)
          << e.what();
    }
  }
}

// A robust fit of each response is the robust fit of that column alone; a
// shared lambda is not chosen for robust fits (each response's reweighting
// chooses its own).
TEST(ResponsesTest, RobustFitsArePerResponse) {
  responses_case c{"robust", 90, 3, data_kind::untied, layout::columns};
  responses_data d(c, 9);
  d.y[1][17] += 40.0;
  d.pack(layout::columns);
  kavor::fit_options o;
  o.robust = kavor::robustness::bisquare;
  const kavor::spline_set s = kavor::fit_responses(d.x, d.matrix, d.w, o, {});
  for (std::size_t j = 0; j < c.k; ++j) {
    SCOPED_TRACE("response " + std::to_string(j));
    ASSERT_TRUE(s.ok(j)) << s.error(j);
    expect_same_fit(s[j], kavor::fit(d.x, d.y[j], d.w, o));
  }
  kavor::response_options how;
  how.lambda = kavor::lambda_sharing::shared;
  try {
    kavor::fit_responses(d.x, d.matrix, d.w, o, how);
    ADD_FAILURE() << "no error";
  } catch (const kavor::error& e) {
    EXPECT_NE(std::string(e.what()).find("shared lambda"), std::string::npos)
        << e.what();
  }
}

// Adaptive knots choose a count per fit: refused with many responses.
TEST(ResponsesTest, RefusesAdaptiveKnots) {
  responses_case c{"refused", 60, 2, data_kind::untied, layout::columns};
  responses_data d(c, 5);
  d.pack(layout::columns);
  auto message = [&](const kavor::fit_options& o,
                     const kavor::response_options& how) {
    try {
      (void)kavor::fit_responses(d.x, d.matrix, d.w, o, how);
    } catch (const kavor::error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  kavor::fit_options adaptive;
  adaptive.knots = kavor::knot_placement::adaptive;
  EXPECT_NE(message(adaptive, {}).find("knot_placement::adaptive"),
            std::string::npos);
  kavor::fit_options reml;
  reml.selection = kavor::criterion::reml;
  // Each response with its own lambda: its separate REML fit.
  const kavor::spline_set s =
      kavor::fit_responses(d.x, d.matrix, d.w, reml, {});
  for (std::size_t j = 0; j < c.k; ++j) {
    ASSERT_TRUE(s.ok(j)) << s.error(j);
    expect_same_fit(s[j], kavor::fit(d.x, d.y[j], d.w, reml));
  }
}

TEST(ResponsesTest, RefusesMismatchedShapes) {
  const std::vector<double> x{0, 1, 2, 3, 4, 5}, y(12, 1.0);
  EXPECT_THROW(
      kavor::fit_responses(x, kavor::response_matrix::columns(y.data(), 4, 3)),
      kavor::error);
  const std::vector<double> bad_w{1, 1, -1, 1, 1, 1};
  EXPECT_THROW(kavor::fit_responses(
                   x, kavor::response_matrix::columns(y.data(), 6, 2), bad_w),
               kavor::error);
  EXPECT_EQ(
      kavor::fit_responses(x, kavor::response_matrix::columns(y.data(), 6, 0))
          .size(),
      0u);
}

// The shared lambda, by GCV and by REML (each response its own sigma2): no
// spar on a fine grid gives a smaller sum of the responses' criteria, each
// computed by a separate fit at that spar; every response is the separate
// fit at the shared lambda (to 1e-12: the others take the first's leverages
// and factor).
void check_shared_minimum(const responses_case& c, kavor::criterion crit) {
  SCOPED_TRACE(kavor::criterion_name(crit));
  responses_data d(c, 11);
  kavor::response_options how;
  how.lambda = kavor::lambda_sharing::shared;
  how.threads = 3;  // the responses of each trial and the fits on a pool
  kavor::fit_options o;
  o.selection = crit;
  const kavor::spline_set s = kavor::fit_responses(d.x, d.matrix, d.w, o, how);
  double shared_sum = 0.0;
  for (std::size_t j = 0; j < c.k; ++j) {
    ASSERT_TRUE(s.ok(j)) << s.error(j);
    EXPECT_EQ(s[j].lambda(), s[0].lambda());
    EXPECT_TRUE(s[j].lambda_searched());
    kavor::fit_options at = o;
    at.lambda = s[0].lambda();
    const kavor::smoothing_spline alone = kavor::fit(d.x, d.y[j], d.w, at);
    kavor::test::expect_close_fit(s[j], alone, 1e-12);
    EXPECT_NEAR(s[j].sigma(), alone.sigma(), 1e-12 * alone.sigma());
    // The inverse (stored once for all responses) and sigma give the
    // standard errors of the separate fit.
    for (double at : {d.x.front(), d.x[d.x.size() / 2], d.x.back()}) {
      const double se = alone.standard_error(at);
      EXPECT_NEAR(s[j].standard_error(at), se, 1e-11 * se) << at;
    }
    // Leverages at one lambda on one design are stored once.
    const auto h = s[j].leverages(), h0 = s[0].leverages();
    if (std::equal(h.begin(), h.end(), h0.begin(), h0.end())) {
      EXPECT_EQ(h.data(), h0.data()) << "response " << j;
    }
    shared_sum += s[j].criterion_value();
  }
  double best = std::numeric_limits<double>::infinity();
  for (double spar = -0.5; spar <= 2.0; spar += 0.01) {
    kavor::fit_options at = o;
    at.spar = spar;
    double sum = 0.0;
    for (std::size_t j = 0; j < c.k; ++j)
      sum += kavor::fit(d.x, d.y[j], d.w, at).criterion_value();
    best = std::min(best, sum);
  }
  // REML's values can be negative.
  EXPECT_LE(shared_sum, best + 1e-9 * std::fabs(best));
  // And the shared lambda differs from at least one response's own choice
  // here, so the test tells the two modes apart.
  const kavor::spline_set own = kavor::fit_responses(d.x, d.matrix, d.w, o);
  bool differs = false;
  for (std::size_t j = 0; j < c.k; ++j)
    differs = differs || own[j].lambda() != s[0].lambda();
  EXPECT_TRUE(differs);
}

class SharedLambdaTest : public ::testing::TestWithParam<responses_case> {};

TEST_P(SharedLambdaTest, MinimisesTheSumOfCriteria) {
  for (kavor::criterion crit : {kavor::criterion::gcv, kavor::criterion::reml})
    check_shared_minimum(GetParam(), crit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLambdaTest,
    ::testing::Values(
        responses_case{"untied", 100, 4, data_kind::untied, layout::columns},
        responses_case{"tied", 120, 3, data_kind::tied, layout::rows},
        responses_case{"sorted_ties", 120, 3, data_kind::sorted_ties,
                       layout::columns},
        responses_case{"zero_weights", 90, 5, data_kind::zero_weights,
                       layout::columns}),
    [](const auto& info) { return std::string(info.param.name); });

// With lambda, spar or a df target given, a shared fit is the per-response
// fit (every response at that lambda, or at the one lambda of that df);
// CV cannot be shared.
TEST(ResponsesTest, SharedWithAGivenLambdaOrCv) {
  responses_case c{"given", 70, 3, data_kind::untied, layout::columns};
  responses_data d(c, 5);
  kavor::response_options how;
  how.lambda = kavor::lambda_sharing::shared;
  kavor::fit_options o;
  o.df = 6.0;
  const kavor::spline_set s = kavor::fit_responses(d.x, d.matrix, d.w, o, how);
  for (std::size_t j = 0; j < c.k; ++j)
    expect_same_fit(s[j], kavor::fit(d.x, d.y[j], d.w, o));
  o.df.reset();
  o.selection = kavor::criterion::cv;
  EXPECT_THROW(kavor::fit_responses(d.x, d.matrix, d.w, o, how), kavor::error);
}

// Knots given as positions serve every response: each per-response fit is
// the fit of its column alone with those knots, a shared lambda is chosen
// on them, and positions outside the data range are every response's error
// (or, all or nothing, the call's).
TEST(ResponsesTest, GivenKnotPositionsServeEveryResponse) {
  responses_case c{"knots", 90, 3, data_kind::tied, layout::rows};
  responses_data d(c, 8);
  const auto [lo, hi] = std::minmax_element(d.x.begin(), d.x.end());
  kavor::fit_options o;
  for (int j = 0; j <= 9; ++j)
    o.knot_positions.push_back(*lo + (*hi - *lo) * double(j * j) / 81.0);
  const kavor::spline_set own = kavor::fit_responses(d.x, d.matrix, d.w, o);
  for (std::size_t j = 0; j < c.k; ++j) {
    SCOPED_TRACE("response " + std::to_string(j));
    ASSERT_TRUE(own.ok(j)) << own.error(j);
    EXPECT_EQ(own[j].coefficients().size(), o.knot_positions.size() + 2);
    expect_same_fit(own[j], kavor::fit(d.x, d.y[j], d.w, o));
  }
  kavor::response_options how;
  how.lambda = kavor::lambda_sharing::shared;
  const kavor::spline_set s = kavor::fit_responses(d.x, d.matrix, d.w, o, how);
  for (std::size_t j = 0; j < c.k; ++j) {
    ASSERT_TRUE(s.ok(j)) << s.error(j);
    EXPECT_EQ(s[j].lambda(), s[0].lambda());
    kavor::fit_options at = o;
    at.lambda = s[0].lambda();
    kavor::test::expect_close_fit(s[j], kavor::fit(d.x, d.y[j], d.w, at),
                                  1e-12);
  }
  o.knot_positions.front() = *lo - 1.0;
  const kavor::spline_set bad = kavor::fit_responses(d.x, d.matrix, d.w, o);
  for (std::size_t j = 0; j < c.k; ++j) {
    EXPECT_FALSE(bad.ok(j));
    EXPECT_NE(bad.error(j).find("knot_positions[0]"), std::string::npos)
        << bad.error(j);
  }
  kavor::response_options strict;
  strict.all_or_nothing = true;
  EXPECT_THROW(kavor::fit_responses(d.x, d.matrix, d.w, o, strict),
               kavor::error);
}

}  // namespace
