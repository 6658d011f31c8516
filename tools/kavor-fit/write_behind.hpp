// Sends the pages of a file being written to the disk as it grows, so that
// the fsync after it does not have to write a large file all at once; the
// calls that start those writes (which allocate the file's blocks on the way)
// are made on a thread of their own, not on the thread that writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace kavor::cli {

class write_behind {
 public:
  explicit write_behind(int fd) : fd_(fd) {}
  ~write_behind();  // stops the thread; what it has not sent, fsync will
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;

  // The bytes before end are written: once a step more than was sent, they
  // are sent (a hint only: nothing waits for the disk, and a failure is
  // left to the fsync). Without a thread, the call makes the request itself.
  void written_up_to(std::size_t end);

 private:
  static constexpr std::size_t step = std::size_t(8) << 20;
  void send(std::size_t from, std::size_t to) const;
  void run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::thread thread_;
  bool started_ = false, stop_ = false;
  std::size_t requested_ = 0;  // guarded by mutex_
  std::size_t sent_ = 0;       // by the caller without a thread, else by it
};

}  // namespace kavor::cli
