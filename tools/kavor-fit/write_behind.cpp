/*
 * Turns reports of a file's growth into requests that the kernel start writing the new range, at
 * least 8 MiB at a time. The reporting thread raises requested_ under mutex_ and signals; the
 * worker sends from sent_ up to it. Without SYNC_FILE_RANGE_WRITE, sending does nothing.
 */
#include "write_behind.hpp"

#include <fcntl.h>

#include <exception>

#include "worker_pool.hpp"

namespace kavor::cli {

write_behind::~write_behind() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  more_.notify_one();
  thread_.join();
}

void write_behind::send([[maybe_unused]] std::size_t from,
                        [[maybe_unused]] std::size_t to) const {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)::sync_file_range(fd_, off_t(from), off_t(to - from),
                          SYNC_FILE_RANGE_WRITE);
#endif
}

void write_behind::written_up_to(std::size_t end) {
  if (!started_) {
    if (end < sent_ + step) return;
    // Set before the attempt, so a failed start is not retried and the caller sends instead.
    started_ = true;
    try {
      thread_ = signal_free_thread([this] { run(); });
    } catch (const std::exception&) {
    }
  }
  if (!thread_.joinable()) {
    if (end >= sent_ + step) {
      send(sent_, end);
      sent_ = end;
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (end < requested_ + step) return;
    requested_ = end;
  }
  more_.notify_one();
}

void write_behind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    more_.wait(lock, [&] { return stop_ || requested_ > sent_; });
    if (stop_) return;
    const std::size_t from = sent_, to = requested_;
    // Unlocked while sending, so written_up_to is not held up; requests made meanwhile merge into
    // the next range.
    lock.unlock();
    send(from, to);
    lock.lock();
    sent_ = to;
  }
}

}  // namespace kavor::cli
