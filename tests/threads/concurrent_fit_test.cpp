// Concurrency through the exported routines: fits of distinct data running on
// eight threads at once, and order-raising B-spline sequences (a fresh start
// followed by continuations) interleaved across threads. Each thread's result
// must equal, bit for bit, what the same calls give on one thread alone: the
// routines share nothing but the per-thread continuation state of bsplvb_.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "kavor.h"
#include "support/fit_problem.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::knots_for;
using kavor::test::noisy_sine;
using kavor::test::same_bits;

constexpr int thread_count = 8;

// Everything a qsbart call writes, for comparison.
struct fit_result {
  std::vector<double> coefs, fitted, leverage, work, w;
  std::array<double, 4> dparams{};
  std::array<int, 6> iparams{};
};

// One fit through qsbart with its own arrays: a lambda search by GCV (the
// search makes many calls to the fit at one lambda), or a fixed lambda by CV.
fit_result fit_with_qsbart(const data_set& d, int crit_kind, int lambda_given) {
  const std::vector<double> knots = knots_for(d.x);
  const int n = static_cast<int>(d.x.size());
  const int ncoef = static_cast<int>(knots.size()) - 4;
  const int ldband = 4, ldfull = 1;
  fit_result r;
  r.coefs.assign(ncoef, 0.0);
  r.fitted.assign(n, 0.0);
  r.leverage.assign(n, 0.0);
  r.work.assign(9 * ncoef + 2 * ldband * ncoef + ldfull * ncoef + 1, 0.0);
  r.w = d.w;
  r.dparams = {1.0, 0.0, 0.0, 1e-4};
  r.iparams = {n, ncoef, 0, ldband, ldfull, -1};
  const std::array<int, 2> modes = {crit_kind, lambda_given};
  const double reserved = 0.0;
  qsbart(r.dparams.data(), r.iparams.data(), d.x.data(), d.y.data(), r.w.data(),
         knots.data(), r.coefs.data(), r.fitted.data(), r.leverage.data(),
         modes.data(), &reserved, r.work.data());
  return r;
}

void expect_same(const std::vector<double>& a, const std::vector<double>& b,
                 const char* what, int task) {
  ASSERT_EQ(a.size(), b.size()) << what << ", task " << task;
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_TRUE(same_bits(a[i], b[i]))
        << what << "(" << i + 1 << ") of task " << task << ": " << a[i]
        << " on its own, " << b[i] << " concurrently";
}

void expect_same(const fit_result& alone, const fit_result& together,
                 int task) {
  expect_same(alone.coefs, together.coefs, "coefs", task);
  expect_same(alone.fitted, together.fitted, "fitted", task);
  expect_same(alone.leverage, together.leverage, "leverage", task);
  expect_same(alone.work, together.work, "work", task);
  expect_same(alone.w, together.w, "w", task);
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(same_bits(alone.dparams[k], together.dparams[k]))
        << "dparams(" << k + 1 << ") of task " << task;
  EXPECT_EQ(alone.iparams, together.iparams) << "task " << task;
}

// Distinct data per task: sizes on both sides of the knot-count threshold
// (50 abscissae), every criterion, searched and fixed lambda.
struct fit_task {
  int n;
  std::uint32_t seed;
  int crit_kind;
  int lambda_given;
};
constexpr fit_task fit_tasks[thread_count] = {
    {30, 11, 1, 0},  {45, 12, 2, 0}, {60, 13, 3, 0}, {120, 14, 1, 0},
    {250, 15, 2, 0}, {80, 16, 1, 1}, {40, 17, 2, 1}, {500, 18, 1, 0},
};

TEST(ConcurrentFit, QsbartOnEightThreadsMatchesOneThread) {
  std::vector<data_set> data;
  std::vector<fit_result> alone;
  for (const fit_task& t : fit_tasks) {
    data.push_back(noisy_sine(t.n, t.seed, 0.2));
    alone.push_back(fit_with_qsbart(data.back(), t.crit_kind, t.lambda_given));
  }
  for (const fit_result& r : alone) ASSERT_EQ(r.iparams[5], 0);

  // Several rounds, each thread starting at the same moment, so that the
  // fits overlap as much as possible.
  for (int round = 0; round < 3; ++round) {
    std::vector<fit_result> together(thread_count);
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    for (int k = 0; k < thread_count; ++k)
      threads.emplace_back([&, k] {
        start.arrive_and_wait();
        together[k] = fit_with_qsbart(data[k], fit_tasks[k].crit_kind,
                                      fit_tasks[k].lambda_given);
      });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < thread_count; ++k)
      expect_same(alone[k], together[k], k);
  }
}

// Order-raising sequences of bsplvb_: a fresh start to a low order, then
// continuations one order at a time up to order_to, with other threads doing
// the same on other knots at the same time. A continuation reads the thread's
// state from the previous call, so interference between threads would show.
struct basis_task {
  std::vector<double> knots;
  double xv;
  int interval;
  int first_order;  // order reached by the fresh start
  int order_to;     // order reached by the last continuation
};

// Uniform knots 0, h, 2h, ... (no repeated knots, so every order up to
// order_to is well defined on the chosen interval).
basis_task make_basis_task(int k) {
  basis_task t;
  const double h = 0.25 + 0.125 * k;
  for (int i = 0; i < 44; ++i) t.knots.push_back(h * i);
  t.interval = 21 + k % 3;
  t.xv = t.knots[t.interval - 1] + (0.1 + 0.1 * (k % 8)) * h;
  t.first_order = 1 + k % 4;
  t.order_to = 6 + 2 * k;  // up to 20, all below the limit of 21
  return t;
}

std::vector<double> raise_in_steps(const basis_task& t) {
  std::vector<double> basis(t.order_to, -1.0);
  const int fresh = 1, more = 2;
  bsplvb_(t.knots.data(), &t.first_order, &fresh, &t.xv, &t.interval,
          basis.data());
  for (int j = t.first_order + 1; j <= t.order_to; ++j) {
    std::this_thread::yield();  // let the other threads' calls interleave
    bsplvb_(t.knots.data(), &j, &more, &t.xv, &t.interval, basis.data());
  }
  return basis;
}

std::vector<double> raise_at_once(const basis_task& t) {
  std::vector<double> basis(t.order_to, -1.0);
  const int fresh = 1;
  bsplvb_(t.knots.data(), &t.order_to, &fresh, &t.xv, &t.interval,
          basis.data());
  return basis;
}

TEST(ConcurrentFit, BsplvbContinuationIsPerThread) {
  constexpr int tasks = 8;
  std::vector<basis_task> task;
  std::vector<std::vector<double>> alone;
  for (int k = 0; k < tasks; ++k) {
    task.push_back(make_basis_task(k));
    alone.push_back(raise_in_steps(task.back()));
    // A fresh start followed by continuations performs the same operations as
    // one fresh call to the final order.
    expect_same(alone.back(), raise_at_once(task.back()), "basis", k);
    // The values of one order sum to 1 (partition of unity).
    double sum = 0.0;
    for (double b : alone.back()) sum += b;
    EXPECT_TRUE(kavor::test::close_rel(sum, 1.0, kavor::test::loose)) << k;
  }

  constexpr int repeats = 200;
  std::vector<std::vector<std::vector<double>>> together(tasks);
  std::latch start(tasks);
  std::vector<std::thread> threads;
  for (int k = 0; k < tasks; ++k)
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      for (int r = 0; r < repeats; ++r)
        together[k].push_back(raise_in_steps(task[k]));
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < tasks; ++k)
    for (const std::vector<double>& b : together[k])
      expect_same(alone[k], b, "basis", k);
}

// A continuation on a new thread starts from order 1 whatever other threads
// have reached: the state is per thread and begins at order 1.
TEST(ConcurrentFit, BsplvbStateStartsAtOrderOneOnANewThread) {
  const basis_task t = make_basis_task(3);
  // Leave this thread's state at a high order.
  raise_at_once(t);
  std::vector<double> basis(2, 0.0);
  std::thread([&] {
    basis[0] = 1.0;  // the order-1 value a continuation from order 1 expects
    const int order_to = 2, more = 2;
    bsplvb_(t.knots.data(), &order_to, &more, &t.xv, &t.interval, basis.data());
  }).join();
  std::vector<double> fresh(2, 0.0);
  const int order_to = 2, one = 1;
  bsplvb_(t.knots.data(), &order_to, &one, &t.xv, &t.interval, fresh.data());
  expect_same(fresh, basis, "basis", 0);
}

}  // namespace
