// The pool of one fit's passes: a followed round (run_followed) runs every
// task once and follows each, in increasing order, only after that task is
// done, whether helpers are there to take tasks or the caller runs them all.
#include "api/support/chunk_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/support/parallel_for.hpp"

namespace {

using kavor::detail::chunk_pool;

struct round_case {
  unsigned helpers;
  std::size_t tasks;
};

class FollowedRound : public ::testing::TestWithParam<round_case> {};

TEST_P(FollowedRound, FollowsEachTaskInOrderOnceDone) {
  const round_case& r = GetParam();
  chunk_pool pool(r.helpers);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::atomic<int>> runs(r.tasks);
    std::vector<std::size_t> value(r.tasks, 0);
    std::vector<std::size_t> followed;
    std::vector<bool> ready_when_followed;
    pool.run_followed(
        r.tasks,
        [&](std::size_t i) {
          // Uneven tasks: later ones tend to finish first.
          for (std::size_t k = 0; k < (r.tasks - i) % 5; ++k)
            std::this_thread::yield();
          value[i] = i * i + 1;
          runs[i].fetch_add(1);
        },
        [&](std::size_t i) {
          followed.push_back(i);
          ready_when_followed.push_back(value[i] == i * i + 1);
        });
    ASSERT_EQ(followed.size(), r.tasks);
    for (std::size_t i = 0; i < r.tasks; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "task " << i;
      EXPECT_EQ(followed[i], i);
      EXPECT_TRUE(ready_when_followed[i]) << "task " << i;
    }
  }
}

// Without a pool the tasks run (on threads of their own), then the
// follower, in order.
TEST(FollowedRound, WithoutAPoolFollowsAfterTheTasks) {
  std::vector<std::atomic<int>> runs(4);
  std::vector<std::size_t> followed;
  std::vector<int> done_when_followed;
  kavor::detail::run_followed(
      nullptr, runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); },
      [&](std::size_t i) {
        followed.push_back(i);
        int done = 0;
        for (const std::atomic<int>& r : runs) done += r.load();
        done_when_followed.push_back(done);
      });
  ASSERT_EQ(followed.size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(followed[i], i);
    EXPECT_EQ(done_when_followed[i], 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, FollowedRound,
                         ::testing::Values(round_case{0, 5}, round_case{1, 1},
                                           round_case{1, 9}, round_case{3, 2},
                                           round_case{3, 40},
                                           round_case{7, 33}),
                         [](const ::testing::TestParamInfo<round_case>& p) {
                           return std::to_string(p.param.helpers) +
                                  "_helpers_" + std::to_string(p.param.tasks) +
                                  "_tasks";
                         });

}  // namespace
