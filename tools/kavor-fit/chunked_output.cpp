// The chunks go round a ring of 2 * threads slots: a thread takes the next
// chunk number, waits until its slot has been written out, formats into it
// and marks it ready; the calling thread writes the slots in chunk order.
// Each side wakes the other only where it waits for what it did (the writer
// for the chunk just formatted, a thread for the slot just written): waking
// every thread at every chunk put a tenth of a large output's CPU samples in
// the scheduler.
#include "chunked_output.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "worker_pool.hpp"

namespace kavor::cli {

namespace {

// A cache line each: the formatting threads update their buffers' sizes
// row by row, which on a shared line would make the cores take the line
// from one another at every row.
struct alignas(64) slot {
  text_buffer text;
  bool ready = false;
};

class chunk_ring {
 public:
  chunk_ring(std::size_t count, unsigned threads, const chunk_formatter& f)
      : count_(count), slots_(2 * std::size_t(threads)), format_(f) {}

  // Formats chunks until none is left or the ring stops.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && next_ < count_) {
      const std::size_t k = next_++;
      if (!(k < written_ + slots_.size())) {
        ++waiting_for_slots_;
        slot_free_.wait(lock,
                        [&] { return stop_ || k < written_ + slots_.size(); });
        --waiting_for_slots_;
      }
      if (stop_) return;
      slot& s = slots_[k % slots_.size()];
      lock.unlock();
      try {
        s.text.clear();
        format_(k, s.text);
      } catch (...) {
        lock.lock();
        fail(std::current_exception());
        return;
      }
      lock.lock();
      s.ready = true;
      if (k == written_) chunk_ready_.notify_one();
    }
  }

  // Writes the chunks in order, up to the end or until the ring stops.
  void write_all(text_sink& out) {
    for (std::size_t k = 0; k < count_; ++k) {
      slot& s = slots_[k % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        chunk_ready_.wait(lock, [&] { return s.ready || stop_; });
        if (!s.ready) return;
      }
      out.write(s.text.view());
      std::lock_guard<std::mutex> lock(mutex_);
      s.ready = false;
      written_ = k + 1;
      if (waiting_for_slots_ > 0) slot_free_.notify_all();
    }
  }

  void stop(std::exception_ptr error = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail(error);
  }
  std::exception_ptr error() const { return error_; }

 private:
  // Called locked.
  void fail(std::exception_ptr error) {
    if (error && !error_) error_ = error;
    stop_ = true;
    chunk_ready_.notify_all();
    slot_free_.notify_all();
  }

  const std::size_t count_;
  std::vector<slot> slots_;
  const chunk_formatter& format_;
  std::mutex mutex_;
  // The writer waits on chunk_ready_, the formatting threads on slot_free_.
  std::condition_variable chunk_ready_, slot_free_;
  std::size_t next_ = 0, written_ = 0;
  unsigned waiting_for_slots_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace

void write_chunks(text_sink& out, std::size_t count, unsigned threads,
                  const chunk_formatter& format) {
  threads = unsigned(std::min<std::size_t>(threads, count));
  chunk_ring ring(count, threads, format);
  std::vector<std::thread> workers;
  if (threads > 1) {
    // As many threads as can be started.
    try {
      workers.reserve(threads);
      for (unsigned t = 0; t < threads; ++t)
        workers.push_back(signal_free_thread([&ring] { ring.work(); }));
    } catch (const std::exception&) {
    }
  }
  if (workers.empty()) {
    text_buffer text;
    for (std::size_t k = 0; k < count; ++k) {
      text.clear();
      format(k, text);
      out.write(text.view());
    }
    return;
  }
  try {
    ring.write_all(out);
    ring.stop();
  } catch (...) {
    ring.stop(std::current_exception());
  }
  for (std::thread& t : workers) t.join();
  if (ring.error()) std::rethrow_exception(ring.error());
}

}  // namespace kavor::cli
