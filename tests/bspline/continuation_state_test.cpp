// The continuation state of bsplvb_ (the order reached and the knot
// differences behind it) belongs to the calling thread: a mode-2 call continues
// the latest call on its own thread, whatever other threads did meanwhile.
#include <gtest/gtest.h>

#include <barrier>
#include <limits>
#include <thread>
#include <vector>

#include "kavor.h"
#include "support/tolerance.hpp"

namespace {

using kavor::test::same_bits;

struct problem {
  std::vector<double> knots;
  double xv;
  int interval;
};

std::vector<double> fresh_values(const problem& p, int order_to) {
  std::vector<double> basis(order_to, std::numeric_limits<double>::quiet_NaN());
  const int mode = 1;
  bsplvb_(p.knots.data(), &order_to, &mode, &p.xv, &p.interval, basis.data());
  return basis;
}

// Two threads each raise to order 2 on their own data, wait until both have
// done so, then continue to order 4. Shared state would make at least one of
// them continue from the other's differences.
TEST(ContinuationState, IsPerThread) {
  const problem a{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 3.25, 4};
  const problem b{{-10, -4, -3.5, 0, 0.5, 9, 20, 21, 40}, 0.2, 4};
  std::vector<double> got_a, got_b;
  std::barrier both_at_order_two(2);
  auto run = [&both_at_order_two](const problem& p, std::vector<double>& out) {
    std::vector<double> basis(4, -99.0);
    const int two = 2, four = 4, mode1 = 1, mode2 = 2;
    bsplvb_(p.knots.data(), &two, &mode1, &p.xv, &p.interval, basis.data());
    both_at_order_two.arrive_and_wait();
    bsplvb_(p.knots.data(), &four, &mode2, &p.xv, &p.interval, basis.data());
    out = basis;
  };
  std::thread ta(run, std::cref(a), std::ref(got_a));
  std::thread tb(run, std::cref(b), std::ref(got_b));
  ta.join();
  tb.join();

  const std::vector<double> want_a = fresh_values(a, 4);
  const std::vector<double> want_b = fresh_values(b, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(same_bits(got_a[i], want_a[i])) << "thread a, entry " << i + 1;
    EXPECT_TRUE(same_bits(got_b[i], want_b[i])) << "thread b, entry " << i + 1;
  }
}

// A thread that has never called bsplvb_ continues from order 1, with the
// first basis entry as the caller passed it.
TEST(ContinuationState, NewThreadContinuesFromOrderOne) {
  const problem p{{0, 0.5, 1.5, 2, 4, 4.5, 7}, 1.75, 3};
  // Leave a different state on this thread, which the new one must not see.
  fresh_values({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5.5, 6}, 5);
  std::vector<double> got(3, -99.0);
  std::thread t([&] {
    got[0] = 1.0;
    const int three = 3, mode = 2;
    bsplvb_(p.knots.data(), &three, &mode, &p.xv, &p.interval, got.data());
  });
  t.join();
  const std::vector<double> want = fresh_values(p, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(same_bits(got[i], want[i])) << "entry " << i + 1;
}

}  // namespace
