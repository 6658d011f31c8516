// Threads that the reader and the writers of kavor-fit share out work on.
// The threads are started on first use (as many as can be; the calling
// thread does the rest) and block every signal, so that the signals
// kavor-fit handles (output_files.hpp) reach the main thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavor::cli {

// The threads kavor-fit reads and formats on: the machine's cores, at most 8.
unsigned io_threads();

// Starts a thread that blocks every signal and runs f.
std::thread signal_free_thread(std::function<void()> f);

class worker_pool {
 public:
  // threads: how many run a task at once, the calling thread included.
  explicit worker_pool(unsigned threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  unsigned size() const { return size_; }

  // Runs task(0) .. task(count - 1) on the threads and returns when all are
  // done; an exception of a task is rethrown then (the first one thrown).
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void work();
  // Runs tasks of the current batch until none is left; called locked.
  void take_tasks(std::unique_lock<std::mutex>& lock);

  unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0, next_ = 0, finished_ = 0;
  std::size_t batch_ = 0;  // counts the calls of run()
  bool stop_ = false, started_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace kavor::cli
