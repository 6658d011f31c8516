// The C++ interface under concurrency: kavor::fit on eight threads at once,
// and one fitted spline evaluated from many threads. Each result must equal,
// bit for bit, what the same call gives on one thread alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/fit_problem.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::noisy_sine;
using kavor::test::same_bits;

// Both tests follow one pattern: compute reference results serially, repeat the same calls on
// threads released together by a latch, join, then compare on the main thread. The first test
// gives each thread its own data and options, so the threads have only the library's own state in
// common. The second shares one const spline and one vector of points between all threads. Workers
// write only to their own slot of a presized vector and make no assertions, so no lock is needed.
constexpr int thread_count = 8;

// The size check comes first because the loop indexes b by the length of a. A failed ASSERT leaves
// only this function, so the caller goes on to its remaining comparisons.
void expect_same(std::span<const double> a, std::span<const double> b,
                 const char* what, int task) {
  ASSERT_EQ(a.size(), b.size()) << what << ", task " << task;
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_TRUE(same_bits(a[i], b[i]))
        << what << "[" << i << "] of task " << task << ": " << a[i]
        << " on its own, " << b[i] << " concurrently";
}

// Distinct data and options per task: every selection criterion, a given
// lambda and a df target, ties (rounded abscissae) and the knot-count
// threshold.
struct api_task {
  int n;
  std::uint32_t seed;
  kavor::fit_options options;
  bool ties;
};

std::vector<api_task> api_tasks() {
  std::vector<api_task> t(thread_count);
  t[0] = {30, 21, {}, false};
  t[1] = {60, 22, {}, true};
  t[1].options.selection = kavor::criterion::cv;
  t[2] = {120, 23, {}, false};
  t[2].options.df = 6.0;
  t[2].options.selection = kavor::criterion::df;
  t[3] = {45, 24, {}, false};
  t[3].options.lambda = 1e-4;
  t[4] = {250, 25, {}, true};
  t[5] = {80, 26, {}, false};
  t[5].options.spar = 0.6;
  t[6] = {40, 27, {}, false};
  t[6].options.knots = kavor::knot_placement::all;
  t[7] = {500, 28, {}, false};
  t[7].options.selection = kavor::criterion::reml;
  return t;
}

data_set task_data(const api_task& t) {
  data_set d = noisy_sine(t.n, t.seed, 0.2);
  // The cast drops the fraction, putting x on a grid of step 0.05: 0.37 gives 7.4, then 7, then
  // 0.35. Neighbouring points thus fall on equal abscissae.
  if (t.ties)
    for (double& x : d.x) x = static_cast<int>(x * 20.0) / 20.0;
  return d;
}

struct api_result {
  std::vector<double> fitted, coefficients, leverages;
  double lambda = 0.0, df = 0.0, criterion = 0.0;
};

// The values are copied into vectors because the spline is local and gone once this returns.
api_result fit_once(const data_set& d, const kavor::fit_options& o) {
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, o);
  api_result r;
  r.fitted.assign(s.fitted().begin(), s.fitted().end());
  r.coefficients.assign(s.coefficients().begin(), s.coefficients().end());
  r.leverages.assign(s.leverages().begin(), s.leverages().end());
  r.lambda = s.lambda();
  r.df = s.df();
  r.criterion = s.criterion_value();
  return r;
}

TEST(ConcurrentApi, FitOnEightThreadsMatchesOneThread) {
  const std::vector<api_task> tasks = api_tasks();
  std::vector<data_set> data;
  std::vector<api_result> alone;
  for (const api_task& t : tasks) {
    data.push_back(task_data(t));
    alone.push_back(fit_once(data.back(), t.options));
  }
  // Sized before any thread starts, so the vector never reallocates while workers assign to their
  // elements.
  std::vector<api_result> together(thread_count);
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  // k is captured by value, since the loop changes it while earlier threads are running.
  for (int k = 0; k < thread_count; ++k)
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      together[k] = fit_once(data[k], tasks[k].options);
    });
  // Joining makes every worker's writes visible before the comparisons read them.
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < thread_count; ++k) {
    expect_same(alone[k].fitted, together[k].fitted, "fitted", k);
    expect_same(alone[k].coefficients, together[k].coefficients, "coefficients",
                k);
    expect_same(alone[k].leverages, together[k].leverages, "leverages", k);
    EXPECT_TRUE(same_bits(alone[k].lambda, together[k].lambda)) << k;
    EXPECT_TRUE(same_bits(alone[k].df, together[k].df)) << k;
    EXPECT_TRUE(same_bits(alone[k].criterion, together[k].criterion)) << k;
  }
}

TEST(ConcurrentApi, OneSplineEvaluatedFromManyThreads) {
  const data_set d = noisy_sine(200, 31, 0.2);
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w);
  // Points inside the data range, at the ends and beyond them.
  std::vector<double> at;
  // Runs from -0.1 to 1.1 in steps of 0.005.
  for (int i = -20; i <= 220; ++i) at.push_back(i / 200.0);
  std::vector<std::vector<double>> alone;
  for (int deriv = 0; deriv <= 3; ++deriv)
    alone.push_back(s.evaluate(at, deriv));

  std::vector<std::vector<std::vector<double>>> together(thread_count);
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  for (int k = 0; k < thread_count; ++k)
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      for (int r = 0; r < 20; ++r) {
        // Thread 3 in round 2 takes derivative 5 % 4 = 1. Even rounds use the batch call, so even
        // threads batch derivatives 0 and 2 and odd threads 1 and 3; only together do they cover
        // both call forms for each derivative.
        const int deriv = (k + r) % 4;
        // Alternate the batch call and point-by-point calls.
        if (r % 2 == 0) {
          together[k].push_back(s.evaluate(at, deriv));
        } else {
          std::vector<double> v;
          // These values are compared with the serial batch result, so the single-point call must
          // also match the batch call bit for bit.
          for (double x : at) v.push_back(s.evaluate(x, deriv));
          together[k].push_back(std::move(v));
        }
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < thread_count; ++k)
    for (int r = 0; r < 20; ++r)
      expect_same(alone[(k + r) % 4], together[k][r], "evaluate", k);
}

}  // namespace
