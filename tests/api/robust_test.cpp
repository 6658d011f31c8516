// Outlier-resistant fits (fit_options::robust).
//
// Exact cases: a straight line with gross spikes. Any penalised cubic
// spline fit of points on a line is that line, so once the bisquare weights
// have removed the spikes the fit must reproduce the line at every
// observation, and the spikes (and only they) must have weight 0.
// Statistical cases: a noisy sine with spikes, where the robust fit must be
// possible under its final weights, converge, and lie nearer the true curve
// than the ordinary fit does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "possible_fit.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::robustness;

kavor::fit_options robust_options(robustness method) {
  kavor::fit_options o;
  o.robust = method;
  return o;
}

// The caller's weights times the robustness weights: the weights the final
// fit solved with.
std::vector<double> final_weights(const kavor::smoothing_spline& s,
                                  std::span<const double> w) {
  std::vector<double> cw(s.robust_weights().begin(), s.robust_weights().end());
  for (std::size_t i = 0; i < cw.size(); ++i)
    if (!w.empty()) cw[i] *= w[i];
  return cw;
}

struct line_case {
  const char* name;
  std::vector<double> x;
  std::vector<int> spikes;  // indices whose response is moved by +-100
  std::vector<double> w;
  kavor::fit_options options;
};

std::vector<double> grid(int n, int copies = 1) {
  std::vector<double> x;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < copies; ++k) x.push_back(i / double(n - 1));
  return x;
}

std::vector<line_case> line_cases() {
  kavor::fit_options fixed = robust_options(robustness::bisquare);
  fixed.lambda = 1e-4;
  kavor::fit_options spar = robust_options(robustness::bisquare);
  spar.spar = 0.5;
  kavor::fit_options all_knots = fixed;
  all_knots.knots = kavor::knot_placement::all;
  return {
      {"one_spike", grid(30), {11}, {}, fixed},
      {"two_sided_spikes", grid(40), {5, 17, 30}, {}, spar},
      {"spike_at_the_end", grid(30), {29}, {}, all_knots},
      {"clustered_spikes", grid(60), {20, 21, 22}, {}, fixed},
      // Tied abscissae: the spike is one of two observations at x = 10/29;
      // its twin keeps its weight, and the group's mean is the twin's.
      {"spike_in_a_tie", grid(30, 2), {21}, {}, fixed},
      {"caller_weights", grid(30), {7}, std::vector<double>(30, 2.5), fixed},
  };
}

class RobustLine : public ::testing::TestWithParam<line_case> {};

TEST_P(RobustLine, BisquareRemovesTheSpikesAndReproducesTheLine) {
  const line_case& c = GetParam();
  std::vector<double> y(c.x.size());
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 2.0 - 3.0 * c.x[i];
  for (std::size_t k = 0; k < c.spikes.size(); ++k)
    y[std::size_t(c.spikes[k])] += k % 2 == 0 ? 100.0 : -100.0;
  const kavor::smoothing_spline s = kavor::fit(c.x, y, c.w, c.options);
  ASSERT_EQ(s.robust_weights().size(), y.size());
  EXPECT_TRUE(s.robust_converged());
  EXPECT_GE(s.robust_steps(), 1);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const bool spike =
        std::find(c.spikes.begin(), c.spikes.end(), int(i)) != c.spikes.end();
    if (spike) {
      EXPECT_EQ(s.robust_weights()[i], 0.0) << "observation " << i;
    } else {
      EXPECT_GT(s.robust_weights()[i], 1.0 - 1e-9) << "observation " << i;
    }
    EXPECT_NEAR(s.fitted()[i], 2.0 - 3.0 * c.x[i], 1e-9) << "observation " << i;
  }
  const std::vector<double> cw = final_weights(s, c.w);
  EXPECT_EQ(kavor::test::impossibility(s, c.x, y, cw).why, "");
  // The residual sum under the final weights, the spikes' weight 0.
  double rss = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i)
    rss += cw[i] * (s.residuals()[i] * s.residuals()[i]);
  EXPECT_NEAR(s.rss(), rss, 1e-12 * (1.0 + rss));
}

INSTANTIATE_TEST_SUITE_P(Cases, RobustLine, ::testing::ValuesIn(line_cases()),
                         [](const auto& info) { return info.param.name; });

// sin(2 pi x) + noise of sd 0.2 at n abscissae, every `every`-th response
// moved by +-20 sd (alternating).
struct spiked {
  kavor::test::data_set d;
  std::vector<double> truth;
  std::vector<bool> spike;
};
spiked spiked_sine(int n, int every, std::uint32_t seed) {
  spiked s{kavor::test::noisy_sine(n, seed, 0.2, true), {}, {}};
  s.spike.assign(std::size_t(n), false);
  for (int i = 0; i < n; ++i) {
    s.truth.push_back(std::sin(2.0 * std::numbers::pi * s.d.x[std::size_t(i)]));
    if (every > 0 && i % every == every / 2) {
      s.d.y[std::size_t(i)] += (i / every) % 2 == 0 ? 4.0 : -4.0;
      s.spike[std::size_t(i)] = true;
    }
  }
  return s;
}

double rms_error(const kavor::smoothing_spline& s, const spiked& data) {
  double sum = 0.0;
  for (std::size_t i = 0; i < data.truth.size(); ++i) {
    const double e = s.fitted()[i] - data.truth[i];
    sum += e * e;
  }
  return std::sqrt(sum / double(data.truth.size()));
}

struct sine_case {
  const char* name;
  robustness method;
  kavor::search_method search;
};

class RobustSine : public ::testing::TestWithParam<sine_case> {};

// 5 % spikes of 20 sd: the ordinary GCV fit is pulled towards them; the
// robust fit, lambda chosen again at each step, must converge to a possible
// fit nearer the truth, give the spikes small weights and the rest large.
TEST_P(RobustSine, ResistsSpikesAndConverges) {
  const sine_case& c = GetParam();
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const spiked data = spiked_sine(400, 20, seed);
    kavor::fit_options o = robust_options(c.method);
    o.search = c.search;
    const kavor::smoothing_spline ordinary =
        kavor::fit(data.d.x, data.d.y, {}, {});
    const kavor::smoothing_spline robust =
        kavor::fit(data.d.x, data.d.y, {}, o);
    EXPECT_TRUE(robust.robust_converged()) << "seed " << seed;
    EXPECT_LT(robust.robust_steps(), 50);
    EXPECT_LT(rms_error(robust, data), 0.8 * rms_error(ordinary, data))
        << "seed " << seed;
    // The scale estimates the noise sd.
    EXPECT_NEAR(robust.robust_scale(), 0.2, 0.05) << "seed " << seed;
    for (std::size_t i = 0; i < data.spike.size(); ++i) {
      const double rw = robust.robust_weights()[i];
      if (data.spike[i]) {
        EXPECT_LT(rw, c.method == robustness::bisquare ? 1e-12 : 0.25) << i;
      }
    }
    const std::vector<double> cw = final_weights(robust, {});
    EXPECT_EQ(kavor::test::impossibility(robust, data.d.x, data.d.y, cw).why,
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RobustSine,
    ::testing::Values(sine_case{"huber_gcv", robustness::huber,
                                kavor::search_method::global},
                      sine_case{"bisquare_gcv", robustness::bisquare,
                                kavor::search_method::global},
                      sine_case{"bisquare_fast", robustness::bisquare,
                                kavor::search_method::fast}),
    [](const auto& info) { return info.param.name; });

// Huber weights are never 0, so no group leaves the fit and the knots of
// every step are those of an ordinary fit: the returned fit is the ordinary
// fit with the caller's weights times the returned robustness weights at
// the returned lambda, and with lambda searched the caller's search (global
// or exact, whatever search the steps before used) chooses that lambda for
// those weights to within 1e-3 of it.
TEST(Robust, IsTheOrdinaryFitUnderItsFinalWeights) {
  const spiked data = spiked_sine(200, 10, 7);
  for (const bool searched : {false, true}) {
    for (const kavor::search_method search :
         {kavor::search_method::global, kavor::search_method::exact}) {
      kavor::fit_options o = robust_options(robustness::huber);
      if (!searched) o.lambda = 1e-5;
      o.search = search;
      o.knots = kavor::knot_placement::all;
      const kavor::smoothing_spline robust =
          kavor::fit(data.d.x, data.d.y, {}, o);
      ASSERT_TRUE(robust.robust_converged());
      kavor::fit_options plain = o;
      plain.robust = robustness::none;
      const std::vector<double> cw = final_weights(robust, {});
      const kavor::smoothing_spline chosen =
          kavor::fit(data.d.x, data.d.y, cw, plain);
      EXPECT_NEAR(robust.lambda(), chosen.lambda(), 1e-3 * chosen.lambda());
      plain.lambda = robust.lambda();
      const kavor::smoothing_spline again =
          kavor::fit(data.d.x, data.d.y, cw, plain);
      for (std::size_t i = 0; i < cw.size(); ++i)
        EXPECT_NEAR(robust.fitted()[i], again.fitted()[i], 1e-12) << i;
      EXPECT_NEAR(robust.df(), again.df(), 1e-10);
    }
  }
}

// A lambda the caller fixed through lambda, spar or df is the first fit's
// and stays for every step (df and spar of the result then describe the
// reweighted fit at that lambda).
TEST(Robust, KeepsTheLambdaTheCallerFixed) {
  const spiked data = spiked_sine(250, 10, 9);
  for (int which = 0; which < 3; ++which) {
    kavor::fit_options plain;
    if (which == 0) plain.lambda = 3e-6;
    if (which == 1) plain.spar = 0.7;
    if (which == 2) plain.df = 9.0;
    const kavor::smoothing_spline ordinary =
        kavor::fit(data.d.x, data.d.y, {}, plain);
    kavor::fit_options o = plain;
    o.robust = robustness::bisquare;
    const kavor::smoothing_spline robust =
        kavor::fit(data.d.x, data.d.y, {}, o);
    EXPECT_TRUE(robust.robust_converged()) << which;
    EXPECT_EQ(robust.lambda(), ordinary.lambda()) << which;
  }
}

TEST(Robust, StopsAtTheCapWithAPossibleFit) {
  const spiked data = spiked_sine(300, 10, 4);
  kavor::fit_options o = robust_options(robustness::bisquare);
  o.robust_max_steps = 1;
  const kavor::smoothing_spline s = kavor::fit(data.d.x, data.d.y, {}, o);
  EXPECT_EQ(s.robust_steps(), 1);
  EXPECT_FALSE(s.robust_converged());
  const std::vector<double> cw = final_weights(s, {});
  EXPECT_EQ(kavor::test::impossibility(s, data.d.x, data.d.y, cw).why, "");
}

// An observation of weight 0 takes no part: with one far off, every other
// result has the bits of the fit without it, and its robustness weight is 1.
TEST(Robust, ObservationsOfWeightZeroTakeNoPart) {
  spiked data = spiked_sine(150, 15, 5);
  const kavor::fit_options o = robust_options(robustness::bisquare);
  const kavor::smoothing_spline without = kavor::fit(data.d.x, data.d.y, {}, o);
  std::vector<double> w(data.d.x.size(), 1.0);
  data.d.x.insert(data.d.x.begin() + 40, 0.3);
  data.d.y.insert(data.d.y.begin() + 40, 1e6);
  w.insert(w.begin() + 40, 0.0);
  const kavor::smoothing_spline with = kavor::fit(data.d.x, data.d.y, w, o);
  EXPECT_EQ(with.robust_weights()[40], 1.0);
  EXPECT_EQ(with.robust_steps(), without.robust_steps());
  EXPECT_EQ(with.lambda(), without.lambda());
  for (std::size_t i = 0; i < without.fitted().size(); ++i) {
    const std::size_t j = i < 40 ? i : i + 1;
    EXPECT_EQ(with.fitted()[j], without.fitted()[i]) << i;
    EXPECT_EQ(with.robust_weights()[j], without.robust_weights()[i]) << i;
  }
}

// The input order changes no bit.
TEST(Robust, DoesNotDependOnTheInputOrder) {
  const spiked data = spiked_sine(120, 12, 6);
  std::vector<std::size_t> p(data.d.x.size());
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = (i * 37) % p.size();
  std::vector<double> x, y;
  for (std::size_t i : p) {
    x.push_back(data.d.x[i]);
    y.push_back(data.d.y[i]);
  }
  const kavor::fit_options o = robust_options(robustness::bisquare);
  const kavor::smoothing_spline a = kavor::fit(data.d.x, data.d.y, {}, o);
  const kavor::smoothing_spline b = kavor::fit(x, y, {}, o);
  EXPECT_EQ(a.robust_steps(), b.robust_steps());
  for (std::size_t k = 0; k < p.size(); ++k) {
    EXPECT_EQ(b.fitted()[k], a.fitted()[p[k]]) << k;
    EXPECT_EQ(b.robust_weights()[k], a.robust_weights()[p[k]]) << k;
  }
}

// The fit is equivariant under y -> y + b, and so is the reweighting: the
// scale's floor and the convergence tolerance are measured about the
// offset the fit takes from the responses, not from 0.
TEST(Robust, AnOffsetInYMovesTheFitAndNothingElse) {
  const spiked data = spiked_sine(120, 12, 6);
  std::vector<double> shifted = data.d.y;
  for (double& v : shifted) v += 1e12;
  const kavor::fit_options o = robust_options(robustness::bisquare);
  const kavor::smoothing_spline a = kavor::fit(data.d.x, data.d.y, {}, o);
  const kavor::smoothing_spline b = kavor::fit(data.d.x, shifted, {}, o);
  ASSERT_TRUE(a.robust_converged());
  EXPECT_TRUE(b.robust_converged());
  EXPECT_GT(b.robust_steps(), 1);
  EXPECT_NEAR(b.robust_scale(), a.robust_scale(), 1e-3 * a.robust_scale());
  for (std::size_t i = 0; i < data.d.x.size(); ++i) {
    EXPECT_NEAR(b.robust_weights()[i], a.robust_weights()[i], 1e-3) << i;
    // 1e12 carries about 1e-4 in its last place: the fits agree to that.
    EXPECT_NEAR(b.fitted()[i] - 1e12, a.fitted()[i], 1e-3) << i;
  }
}

// Constant responses: the fit is the constant, every residual a rounding
// error, and the scale's floor keeps the weights at 1 within rounding.
// All-zero responses have scale 0: nothing is reweighted.
TEST(Robust, ConstantData) {
  const std::vector<double> x = grid(25);
  for (robustness method : {robustness::huber, robustness::bisquare}) {
    const std::vector<double> threes(x.size(), 3.0);
    const kavor::smoothing_spline s =
        kavor::fit(x, threes, {}, robust_options(method));
    EXPECT_TRUE(s.robust_converged());
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_GT(s.robust_weights()[i], 1.0 - 1e-9);
      EXPECT_NEAR(s.fitted()[i], 3.0, 1e-12);
    }
    const std::vector<double> zeros(x.size(), 0.0);
    const kavor::smoothing_spline z =
        kavor::fit(x, zeros, {}, robust_options(method));
    EXPECT_TRUE(z.robust_converged());
    EXPECT_EQ(z.robust_steps(), 0);
    EXPECT_EQ(z.robust_scale(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(z.robust_weights()[i], 1.0);
      EXPECT_EQ(z.fitted()[i], 0.0);
    }
  }
}

// Heavy-tailed noise everywhere (Cauchy): no observation is clean, the fit
// must still converge to a possible one with weights in [0, 1].
TEST(Robust, HeavyTailedNoiseEverywhere) {
  std::mt19937 g(11);
  std::vector<double> x = grid(300), y;
  for (double xi : x)
    y.push_back(xi * xi + 0.1 * std::tan(std::numbers::pi *
                                         (kavor::test::unit_uniform(g) - 0.5)));
  for (robustness method : {robustness::huber, robustness::bisquare}) {
    const kavor::smoothing_spline s =
        kavor::fit(x, y, {}, robust_options(method));
    EXPECT_TRUE(s.robust_converged());
    for (double rw : s.robust_weights()) {
      EXPECT_GE(rw, 0.0);
      EXPECT_LE(rw, 1.0);
    }
    const std::vector<double> cw = final_weights(s, {});
    EXPECT_EQ(kavor::test::impossibility(s, x, y, cw).why, "");
  }
}

// Where the weights leave fewer than 4 abscissae the step cannot fit: 30
// observations on the line y = 0 at three abscissae and two wild ones at two
// more. The bisquare gives both wild ones weight 0.
TEST(Robust, FailsWhenTooFewAbscissaeKeepWeight) {
  std::vector<double> x, y;
  for (double xi : {0.0, 1.0, 2.0})
    for (int k = 0; k < 10; ++k) {
      x.push_back(xi);
      y.push_back(0.0);
    }
  x.insert(x.end(), {3.0, 4.0});
  y.insert(y.end(), {1000.0, -1000.0});
  kavor::fit_options o = robust_options(robustness::bisquare);
  o.lambda = 1.0;
  try {
    kavor::fit(x, y, {}, o);
    FAIL() << "expected kavor::error";
  } catch (const kavor::error& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "robust fit, step 1: fewer than 4 distinct abscissae keep a "
                  "positive weight (3)"),
              std::string::npos)
        << e.what();
  }
}

TEST(Robust, NoneIsTheOrdinaryFit) {
  const spiked data = spiked_sine(100, 10, 8);
  const kavor::smoothing_spline s = kavor::fit(data.d.x, data.d.y);
  EXPECT_TRUE(s.robust_weights().empty());
  EXPECT_EQ(s.robust_steps(), 0);
  EXPECT_TRUE(s.robust_converged());
  EXPECT_EQ(s.robust_scale(), 0.0);
}

}  // namespace
