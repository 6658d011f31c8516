// Runs task(i) for every i in [0, count) on up to `threads` threads (0:
// std::thread::hardware_concurrency), the calling thread one of them. Each
// worker takes the next unclaimed index, so the workers share nothing but
// that index; the task must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "api/support/chunk_pool.hpp"

namespace kavor::detail {

template <class Task>
void parallel_for(std::size_t count, unsigned threads, Task&& task) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
      task(i);
  };
  std::vector<std::thread> pool;
  if (workers > 1) {
    pool.reserve(workers - 1);
    try {
      for (std::size_t k = 1; k < workers; ++k) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started and this one finish.
    }
  }
  work();
  for (std::thread& t : pool) t.join();
}

// Below this many items a thread of a pass over the groups or observations
// of one fit costs more to start than it saves: a pass of some 2 ns an item
// over 32768 items takes about as long as starting a few threads.
inline constexpr std::size_t items_per_thread = std::size_t{1} << 15;

// The bounds of the chunks of [0, n) that a pass over n items takes on
// `threads` threads (0: every hardware thread): as many chunks as threads,
// but none below items_per_thread, each a multiple of `align` items but the
// last. One chunk (on the calling thread) for small n or one thread.
inline std::vector<std::size_t> chunk_bounds(std::size_t n, unsigned threads,
                                             std::size_t align = 1) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t chunks = std::max<std::size_t>(
      1, std::min<std::size_t>(threads, n / items_per_thread));
  std::vector<std::size_t> b(chunks + 1, n);
  b[0] = 0;
  for (std::size_t c = 1; c < chunks; ++c)
    b[c] = std::min(n, (n / chunks * c) / align * align);
  return b;
}

// The chunks of a pass on `threads` threads (0: every hardware thread)
// whose ordered sum follows it (run_followed): several a thread, so that the
// sum starts after the first small chunk rather than after a thread's share.
inline unsigned followed_chunks(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return 4 * threads;
}

// task(i) for every i in [0, count) on the threads of `pool`, or where
// there is none on as many threads as there are tasks.
template <class Task>
void run_tasks(chunk_pool* pool, std::size_t count, Task&& task) {
  if (count == 1) {
    task(std::size_t{0});
  } else if (pool) {
    pool->run(count, task);
  } else {
    parallel_for(count, unsigned(count), task);
  }
}

// run_tasks, and follow(i) for each i in increasing order on the calling
// thread once task(i) is done (chunk_pool::run_followed): an ordered pass
// over the tasks' results that trails them. Without a pool the tasks run
// first, then the follower.
template <class Task, class Follow>
void run_followed(chunk_pool* pool, std::size_t count, Task&& task,
                  Follow&& follow) {
  const std::function<void(std::size_t)> each = task;
  if (pool && count > 1) {
    pool->run_followed(count, each, follow);
    return;
  }
  run_tasks(pool, count, each);
  for (std::size_t i = 0; i < count; ++i) follow(i);
}

// task(begin, end, c) for each chunk c of chunk_bounds, on as many threads
// (those of `pool` where given).
template <class Task>
void parallel_chunks(const std::vector<std::size_t>& bounds, Task&& task,
                     chunk_pool* pool = nullptr) {
  run_tasks(pool, bounds.size() - 1,
            [&](std::size_t c) { task(bounds[c], bounds[c + 1], c); });
}

}  // namespace kavor::detail
