// Runs task(i) for every i in [0, count) on up to `threads` threads (0:
// std::thread::hardware_concurrency), the calling thread one of them. Each
// worker takes the next unclaimed index, so the workers share nothing but
// that index; the task must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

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

}  // namespace kavor::detail
