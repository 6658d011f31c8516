// Threads kept for the passes of one large fit: started once when the data
// are grouped, then given each pass's chunks in turn (starting 7 threads
// costs some 0.2 ms, which a fit of ten passes would otherwise pay ten
// times). The calling thread takes chunks too; the pool ends with the fit.
//
// A round ends when its tasks are done, not when every thread has looked at
// it: on a busy machine a thread may wait a time slice to be scheduled, and
// a round that waited for each would wait for the slowest. Between rounds
// the threads spin a little before they sleep, since a fit's passes follow
// one another within a fraction of a millisecond and a thread woken from
// the kernel takes some 0.1 ms to run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kavor::detail {

class chunk_pool {
 public:
  // `helpers` threads beside the caller (as many as can be started).
  explicit chunk_pool(unsigned helpers) {
    try {
      for (unsigned k = 0; k < helpers; ++k)
        threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // Fewer threads: the ones started and the caller take the chunks.
    }
  }
  chunk_pool(const chunk_pool&) = delete;
  chunk_pool& operator=(const chunk_pool&) = delete;
  ~chunk_pool() {
    stop_.store(true);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // task(i) for every i in [0, count), each index taken once by the first
  // thread free; returns when all are done. The task must not throw. One
  // caller at a time (others wait).
  void run(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::lock_guard<std::mutex> one_caller(caller_);
    start(count, task, false);
    while (take_one()) {
    }
    finish(count);
  }

  // The same, and follow(i) for each i in increasing order on the calling
  // thread, each once task(i) is done: an ordered pass over the results of
  // the tasks (a sum that must run in one order) trails them rather than
  // waiting for all. Where task i is not yet taken the caller takes the next
  // task itself, so the follower never waits on a task that no thread runs.
  template <class Follow>
  void run_followed(std::size_t count,
                    const std::function<void(std::size_t)>& task,
                    Follow&& follow) {
    std::lock_guard<std::mutex> one_caller(caller_);
    start(count, task, true);
    for (std::size_t i = 0; i < count; ++i) {
      while (!done_[i].load(std::memory_order_acquire))
        if (!take_one())  // every task taken: task i is running
          while (!done_[i].load(std::memory_order_acquire)) pause();
      follow(i);
    }
    finish(count);
  }

 private:
  // A round's tickets: its task count in the high half, the next index to
  // take in the low half, so that a thread takes an index and learns
  // whether it is one of the round's in one atomic step (a thread late for
  // a round that has ended draws an index past its count, or one of the
  // next round's, which is then its task).
  static constexpr int count_shift = 32;

  void start(std::size_t count, const std::function<void(std::size_t)>& task,
             bool followed) {
    task_ = &task;
    done_.reset(followed ? new std::atomic<bool>[count] : nullptr);
    if (followed)
      for (std::size_t i = 0; i < count; ++i) done_[i].store(false);
    finished_.store(0);
    tickets_.store(std::uint64_t(count) << count_shift,
                   std::memory_order_release);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
  }
  void finish(std::size_t count) {
    for (std::size_t f = finished_.load(std::memory_order_acquire); f != count;
         f = finished_.load(std::memory_order_acquire))
      if (!changes_soon(finished_, f))
        finished_.wait(f, std::memory_order_acquire);
    done_.reset();
  }
  // Takes and runs one task of the current round; false when none is left.
  bool take_one() {
    const std::uint64_t t = tickets_.fetch_add(1, std::memory_order_acq_rel);
    const std::size_t count = std::size_t(t >> count_shift);
    const std::size_t i = std::size_t(t & 0xffffffffu);
    if (i >= count) return false;
    (*task_)(i);
    if (done_) done_[i].store(true, std::memory_order_release);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == count)
      finished_.notify_all();
    return true;
  }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  // Whether `a` changes from `from` within about spin_time of spinning.
  template <class T>
  static bool changes_soon(const std::atomic<T>& a, T from) {
    const auto until = std::chrono::steady_clock::now() + spin_time;
    for (;;) {
      for (int k = 0; k < 64; ++k) {
        if (a.load(std::memory_order_acquire) != from) return true;
        pause();
      }
      if (std::chrono::steady_clock::now() > until) return false;
    }
  }
  static constexpr std::chrono::microseconds spin_time{200};

  void serve() {
    std::size_t seen = 0;
    for (;;) {
      if (!changes_soon(round_, seen))
        round_.wait(seen, std::memory_order_acquire);
      seen = round_.load(std::memory_order_acquire);
      if (stop_.load()) return;
      while (take_one()) {
      }
    }
  }

  std::mutex caller_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  // Per task of a followed round, whether it is done (null otherwise).
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<std::uint64_t> tickets_{0};
  std::atomic<std::size_t> round_{0}, finished_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;  // last: the others exist before they run
};

}  // namespace kavor::detail
