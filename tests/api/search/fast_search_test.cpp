// The fast search of lambda: its O(ncoef) trial criterion against the full
// fit at the same lambda, its result against the exact search, and its final
// fit against a fit at the lambda it returns; the trials a shared design
// keeps by lambda are those formed afresh.
#include "api/search/fast_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/design/response.hpp"
#include "api/prepare/grouping.hpp"
#include "api/prepare/knots.hpp"
#include "api_data.hpp"
#include "kavor/smoothing_spline.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::data_set;
using kavor::test::same_bits;

// The pipeline of kavor::fit up to the search, kept alive for a
// fast_criterion (the set-up points into the grouped data).
struct prepared {
  kavor::detail::grouped_data data;
  kavor::detail::fit_system system;
  kavor::detail::criterion_settings settings;

  prepared(const data_set& d, const kavor::fit_options& o)
      : data(kavor::detail::group_observations(d.x, d.y, d.w, o.tie_tolerance)),
        system(kavor::detail::set_up(data,
                                     kavor::detail::choose_knots(data.xs, o))),
        settings(kavor::detail::settings_for(o)) {}
};

// y = 1 + 2x plus noise of 1e-5: a straight line is unpenalised, so the fit
// leaves residuals of the size of the noise, rss / y'Wy about 1e-10, where
// y'Wy - 2c'B'Wy + c'B'WBc cancels in all but six digits.
data_set nearly_linear(int n) {
  data_set d = kavor::test::noisy_sine(n, 21, 0.0);
  std::mt19937 g(5);
  for (std::size_t i = 0; i < d.x.size(); ++i)
    d.y[i] = 1.0 + 2.0 * d.x[i] + kavor::test::noise(g, 1e-5);
  return d;
}

struct trial_case {
  const char* name;
  data_set data;
  double df_offset, df_penalty;
  std::optional<double> df;
  // Beyond spar 1 the normal equations of the fast criterion lose digits
  // and the full fit takes the stable route, so the two agree only to ~1e-7.
  double max_spar = 1.0;
  // Added to every response for the fast trial; the reference fits the data
  // as they are. A constant changes no residual, no trace and no criterion,
  // but the full fit of data whose mean is far larger than their spread
  // loses digits at large lambda (the constant part of the coefficients
  // then carries the conditioning of the solve), which the fast trial, on
  // centred responses, does not.
  double lift = 0.0;
};

// The trace of the smoother is tr(A^-1 B'WB) = sum_i w_i b_i' A^-1 b_i, the
// sum of the leverages that the full fit forms point by point; the two differ
// only by rounding (and by the 1e-11 nudge the leverage takes at the right
// end). The rss is the same sum of squares either way, up to the cancellation
// the fast form allows (at most six digits, 1e-10 relative). The reference at
// each spar is the full fit of kavor::fit at that lambda.
TEST(FastCriterion, MatchesTheFullFitAtEachLambda) {
  const std::vector<trial_case> cases = {
      {"distinct", kavor::test::noisy_sine(200, 3, 0.2), 0.0, 1.0, {}},
      {"tied", kavor::test::tied_sine(600, 4), 0.0, 1.0, {}},
      {"offset_penalty", kavor::test::noisy_sine(150, 8, 0.3), 2.0, 1.4, {}},
      {"df_target", kavor::test::tied_sine(300, 9), 0.0, 1.0, 7.0},
      // Up to spar 1: at 1.5, lambda = 2^28 trace_ratio, the conditioning of
      // the solve alone moves the fitted values of either path by some
      // 1e-11, and residuals of 1e-5 then fix the rss to only ~1e-6.
      {"nearly_linear", nearly_linear(120), 0.0, 1.0, {}, 1.0},
      {"lifted", kavor::test::noisy_sine(200, 12, 0.2), 0.0, 1.0, {}, 1.0, 1e4},
  };
  for (const trial_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kavor::fit_options o;
    o.df_offset = tc.df_offset;
    o.df_penalty = tc.df_penalty;
    o.df = tc.df;
    data_set lifted = tc.data;
    for (double& v : lifted.y) v = v + tc.lift;
    prepared p(lifted, o);
    kavor::detail::fast_criterion fast(p.system, p.settings);
    for (double spar : {0.0, 0.2, 0.45, 0.7, 1.0, 1.5}) {
      if (spar > tc.max_spar) continue;
      SCOPED_TRACE("spar " + std::to_string(spar));
      const double lambda =
          kavor::detail::lambda_from_spar(p.system.d().trace_ratio, spar);
      const kavor::detail::fast_trial t = fast.at(lambda);
      ASSERT_EQ(t.status, 0);

      kavor::fit_options at = o;
      at.lambda = lambda;
      at.df.reset();
      const auto full = kavor::fit(tc.data.x, tc.data.y, tc.data.w, at);
      EXPECT_TRUE(close_rel(t.trace, full.df(), 1e-9));
      // The fit runs on the responses times 2^-y_exponent: rss and GCV
      // scale by its square, exactly.
      const int e2 = 2 * p.data.y_exponent;
      // Distinct abscissae: the group rss is the observation rss.
      if (p.data.xs.size() == tc.data.x.size()) {
        EXPECT_TRUE(close_rel(std::ldexp(t.rss, e2), full.rss(), 1e-8, 0.0));
      }
      // At a given lambda the full fit reports the GCV over the groups.
      if (tc.df) {
        const double miss = *tc.df - full.df();
        EXPECT_TRUE(close_rel(t.criterion, miss * miss + 3.0, 1e-8, 0.0));
      } else {
        EXPECT_TRUE(close_rel(std::ldexp(t.criterion, e2),
                              full.criterion_value(), 1e-8, 0.0));
      }
    }
  }
}

struct search_case {
  const char* name;
  data_set data;
  std::optional<double> df;
};

std::vector<search_case> search_cases() {
  return {
      {"n100", kavor::test::noisy_sine(100, 1, 0.2), {}},
      {"n1000", kavor::test::noisy_sine(1000, 2, 0.2), {}},
      {"n20000", kavor::test::noisy_sine(20000, 3, 0.2), {}},
      {"ties300", kavor::test::tied_sine(300, 4), {}},
      {"ties3000", kavor::test::tied_sine(3000, 5), {}},
      {"df5", kavor::test::noisy_sine(500, 6, 0.2), 5.0},
      {"df12_ties", kavor::test::tied_sine(900, 7), 12.0},
  };
}

// Both searches minimise the same criterion, evaluated to rounding in one and
// to about 1e-10 in the other, over the same exponents and with the same
// tolerance: each stops within about 2 * (0.001 / 3 + 1.5e-8 |s|), some
// 7e-4, of the minimiser, so they agree within 2e-3 even when a comparison of
// nearly equal criteria sends them down different paths.
TEST(FastSearch, AgreesWithTheExactSearch) {
  for (const search_case& sc : search_cases()) {
    SCOPED_TRACE(sc.name);
    kavor::fit_options o;
    o.df = sc.df;
    const auto exact = kavor::fit(sc.data.x, sc.data.y, sc.data.w, o);
    o.search = kavor::search_method::fast;
    const auto fast = kavor::fit(sc.data.x, sc.data.y, sc.data.w, o);
    EXPECT_TRUE(fast.lambda_searched());
    EXPECT_NEAR(fast.spar(), exact.spar(), 2e-3);
    // Near the minimum the criterion is flat: a step of 2e-3 in spar moves
    // it by far less than 1 per cent.
    EXPECT_TRUE(
        close_rel(fast.criterion_value(), exact.criterion_value(), 1e-2));
    if (sc.df) {
      EXPECT_NEAR(fast.df(), *sc.df, 2e-3 * *sc.df);
    }
  }
}

// The outputs are those of one fit at the returned lambda: the same set-up
// and lambda through the exact path give the same bits.
TEST(FastSearch, ResultIsTheFitAtTheReturnedLambda) {
  for (const search_case& sc : search_cases()) {
    SCOPED_TRACE(sc.name);
    kavor::fit_options o;
    o.df = sc.df;
    o.search = kavor::search_method::fast;
    const auto fast = kavor::fit(sc.data.x, sc.data.y, sc.data.w, o);
    o.df.reset();
    o.lambda = fast.lambda();
    // A given lambda reports the GCV criterion; compare it only for GCV.
    const auto at = kavor::fit(sc.data.x, sc.data.y, sc.data.w, o);
    if (!sc.df) {
      EXPECT_TRUE(same_bits(at.criterion_value(), fast.criterion_value()));
    }
    EXPECT_TRUE(same_bits(at.df(), fast.df()));
    EXPECT_TRUE(same_bits(at.rss(), fast.rss()));
    ASSERT_EQ(at.coefficients().size(), fast.coefficients().size());
    for (std::size_t j = 0; j < at.coefficients().size(); ++j)
      EXPECT_TRUE(same_bits(at.coefficients()[j], fast.coefficients()[j])) << j;
    for (std::size_t k = 0; k < sc.data.x.size(); ++k) {
      EXPECT_TRUE(same_bits(at.fitted()[k], fast.fitted()[k])) << k;
      EXPECT_TRUE(same_bits(at.leverages()[k], fast.leverages()[k])) << k;
    }
  }
}

// CV needs every leverage at every trial: the fast setting takes the exact
// search, and the result is the exact one bit for bit.
TEST(FastSearch, CrossValidationUsesTheExactSearch) {
  const auto d = kavor::test::tied_sine(400, 17);
  kavor::fit_options o;
  o.selection = kavor::criterion::cv;
  o.search = kavor::search_method::exact;
  const auto exact = kavor::fit(d.x, d.y, d.w, o);
  o.search = kavor::search_method::fast;
  const auto fast = kavor::fit(d.x, d.y, d.w, o);
  EXPECT_TRUE(same_bits(fast.lambda(), exact.lambda()));
  EXPECT_TRUE(same_bits(fast.criterion_value(), exact.criterion_value()));
  for (std::size_t j = 0; j < exact.coefficients().size(); ++j)
    EXPECT_TRUE(same_bits(fast.coefficients()[j], exact.coefficients()[j]))
        << j;
  for (std::size_t k = 0; k < d.x.size(); ++k)
    EXPECT_TRUE(same_bits(fast.leverages()[k], exact.leverages()[k])) << k;
}

// A given lambda or spar is not searched: the setting changes nothing.
TEST(FastSearch, IgnoredWithoutASearch) {
  const auto d = kavor::test::noisy_sine(80, 23, 0.2);
  for (bool by_spar : {false, true}) {
    kavor::fit_options o;
    if (by_spar)
      o.spar = 0.6;
    else
      o.lambda = 1e-4;
    const auto exact = kavor::fit(d.x, d.y, d.w, o);
    o.search = kavor::search_method::fast;
    const auto fast = kavor::fit(d.x, d.y, d.w, o);
    EXPECT_FALSE(fast.lambda_searched());
    EXPECT_TRUE(same_bits(fast.lambda(), exact.lambda()));
    EXPECT_TRUE(same_bits(fast.criterion_value(), exact.criterion_value()));
  }
}

}  // namespace

// A design shared by many responses keeps its trials by lambda: a trial
// taken from the cache, and the rss of another response at it, have the
// bits of the trial formed afresh on a design that keeps none.
TEST(TrialCache, KeptTrialsAreTheTrialsFormedAfresh) {
  const data_set d = kavor::test::noisy_sine(300, 23, 0.2);
  const prepared p(d, {});
  kavor::detail::design shared = p.system.d();
  kavor::detail::share_trials(shared);
  const kavor::detail::centred_response r =
      kavor::detail::centre_response(p.system.d(), p.system.y);
  std::vector<double> scratch;
  for (int round = 0; round < 2; ++round)  // formed, then kept
    for (double spar : {-0.5, 0.0, 0.4, 1.0, 1.6}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", spar " +
                   std::to_string(spar));
      const double lambda =
          kavor::detail::lambda_from_spar(p.system.d().trace_ratio, spar);
      kavor::detail::design_trial fresh(p.system.d()), kept(shared);
      const kavor::detail::fast_trial a = fresh.factor_at(lambda);
      const kavor::detail::fast_trial b = kept.factor_at(lambda);
      ASSERT_EQ(a.status, b.status);
      EXPECT_TRUE(same_bits(a.pivot_ratio, b.pivot_ratio));
      EXPECT_TRUE(same_bits(a.trace, b.trace));
      if (a.status != 0) continue;
      EXPECT_TRUE(same_bits(fresh.rss(r, scratch), kept.rss(r, scratch)));
      EXPECT_TRUE(same_bits(fresh.log_determinant(), kept.log_determinant()));
    }
}

// Responses taken in a block have the bits of each taken alone, in any
// count up to the block's size, the nearly exact ones (whose rss is summed
// over the groups) among them.
TEST(DesignTrial, ResponsesInABlockHaveTheBitsOfEachAlone) {
  const data_set d = kavor::test::noisy_sine(400, 29, 0.2);
  const prepared p(d, {});
  const kavor::detail::fit_system& s = p.system;
  constexpr int block = kavor::detail::design_trial::rss_block_size;
  std::vector<std::vector<double>> columns;
  for (int l = 0; l < block; ++l) {
    std::vector<double> y(s.grouped_y.begin(), s.grouped_y.end());
    for (std::size_t i = 0; i < y.size(); ++i)
      y[i] = l % 3 == 2 ? 1.0 + 2.0 * s.d().data.xs[i]  // a line: rss ~ 0
                        : (1.0 + l) * y[i] - 0.25 * l;
    columns.push_back(std::move(y));
  }
  std::vector<const double*> ptrs;
  for (const auto& y : columns) ptrs.push_back(y.data());
  const auto responses = kavor::detail::make_responses(s.d(), ptrs);
  std::vector<kavor::detail::centred_response> centred;
  for (const auto& r : responses)
    centred.push_back(kavor::detail::centre_response(s.d(), r));
  std::vector<const kavor::detail::centred_response*> rs;
  for (const auto& r : centred) rs.push_back(&r);
  kavor::detail::design_trial trial(s.d());
  std::vector<double> scratch;
  for (double spar : {0.0, 0.7, 1.4}) {
    ASSERT_EQ(
        trial
            .factor_at(kavor::detail::lambda_from_spar(s.d().trace_ratio, spar))
            .status,
        0);
    for (int count = 1; count <= block; ++count) {
      double got[block];
      trial.rss_block(rs.data(), count, got, scratch);
      for (int l = 0; l < count; ++l)
        EXPECT_TRUE(same_bits(got[l], trial.rss(*rs[l], scratch)))
            << "spar " << spar << ", " << count << " responses, response " << l;
    }
  }
}
