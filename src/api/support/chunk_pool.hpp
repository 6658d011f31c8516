// Threads kept for the passes of one large fit: started once when the data
// are grouped, then given each pass's chunks in turn (starting 7 threads
// costs some 0.2 ms, which a fit of ten passes would otherwise pay ten
// times). The calling thread takes chunks too; the pool ends with the fit.
#pragma once

#include <atomic>
#include <cstddef>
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
  // caller at a time (others wait). The threads wait on atomics, which
  // wakes them without their queueing for a lock.
  void run(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::lock_guard<std::mutex> one_caller(caller_);
    start(count, task, false);
    work();
    finish();
  }

  // The same, and follow(i) for each i in increasing order on the calling
  // thread, each once task(i) is done: an ordered pass over the results of
  // the tasks (a sum that must run in one order) trails them rather than
  // waiting for all. Where task i is not yet taken the caller takes it
  // itself, so the follower never waits on a task that no thread will run.
  template <class Follow>
  void run_followed(std::size_t count,
                    const std::function<void(std::size_t)>& task,
                    Follow&& follow) {
    std::lock_guard<std::mutex> one_caller(caller_);
    start(count, task, true);
    for (std::size_t i = 0; i < count; ++i) {
      while (!done_[i].load(std::memory_order_acquire)) {
        // Task i is taken (a helper runs it), or the caller takes the next.
        const std::size_t k = next_.fetch_add(1);
        if (k < count) {
          task(k);
          done_[k].store(true, std::memory_order_release);
        } else {
          while (!done_[i].load(std::memory_order_acquire)) pause();
        }
      }
      follow(i);
    }
    finish();
  }

 private:
  void start(std::size_t count, const std::function<void(std::size_t)>& task,
             bool followed) {
    task_ = &task;
    count_ = count;
    done_.reset(followed ? new std::atomic<bool>[count] : nullptr);
    if (followed)
      for (std::size_t i = 0; i < count; ++i) done_[i].store(false);
    next_.store(0);
    pending_.store(threads_.size());
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
  }
  void finish() {
    for (std::size_t p = pending_.load(); p != 0; p = pending_.load())
      pending_.wait(p);
    done_.reset();
  }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  void work() {
    for (std::size_t i = next_.fetch_add(1); i < count_;
         i = next_.fetch_add(1)) {
      (*task_)(i);
      if (done_) done_[i].store(true, std::memory_order_release);
    }
  }
  void serve() {
    std::size_t seen = 0;
    for (;;) {
      round_.wait(seen, std::memory_order_acquire);
      seen = round_.load(std::memory_order_acquire);
      if (stop_.load()) return;
      work();
      if (pending_.fetch_sub(1) == 1) pending_.notify_one();
    }
  }

  std::mutex caller_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> round_{0}, next_{0}, pending_{0};
  // Per task of a followed round, whether it is done (null otherwise).
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;  // last: the others exist before they run
};

}  // namespace kavor::detail
