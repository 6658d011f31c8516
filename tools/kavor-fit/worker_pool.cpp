/*
 * Shares numbered tasks between a calling thread and its helpers. run() publishes a batch under
 * mutex_, wakes the helpers and claims indices alongside them in take_tasks(), which releases the
 * lock while a task executes. The batch lives in the members, so calls of run() must not overlap
 * or nest.
 */
#include "worker_pool.hpp"

#include <signal.h>

#include <algorithm>
#include <utility>

namespace kavor::cli {

unsigned io_threads() {
  // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::thread signal_free_thread(std::function<void()> f) {
  // The new thread inherits the mask of the one that creates it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread t;
  try {
    t = std::thread(std::move(f));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

worker_pool::worker_pool(unsigned threads) : size_(std::max(threads, 1u)) {}

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::run(std::size_t count,
                      const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count > 1 && !started_) {
    // Threads that cannot be started leave their share to the others.
    started_ = true;
    try {
      threads_.reserve(size_ - 1);
      // Counting from 1 leaves a place for the caller: size_ 4 starts three threads.
      for (unsigned k = 1; k < size_; ++k)
        threads_.push_back(signal_free_thread([this] { work(); }));
    } catch (const std::exception&) {
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = finished_ = 0;
  error_ = nullptr;
  ++batch_;
  wake_.notify_all();
  take_tasks(lock);
  // Waits on finished_, not next_, because claimed tasks may still be using the caller's function.
  done_.wait(lock, [&] { return finished_ == count_; });
  task_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void worker_pool::take_tasks(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const std::size_t k = next_++;
    const std::function<void(std::size_t)>& task = *task_;
    lock.unlock();
    std::exception_ptr error;
    try {
      task(k);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Later exceptions are dropped, and a failed task still counts as finished, so the batch runs
    // to its end.
    if (error && !error_) error_ = error;
    if (++finished_ == count_) done_.notify_all();
  }
}

void worker_pool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t seen = 0;
  while (true) {
    // A helper that wakes after the batch is used up finds next_ == count_ and never touches the
    // null task_.
    wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
    if (stop_) return;
    seen = batch_;
    take_tasks(lock);
  }
}

}  // namespace kavor::cli
