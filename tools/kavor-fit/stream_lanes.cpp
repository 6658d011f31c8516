/*
 * Passes chunks from one calling thread to the lanes' threads through a small ring of slots per
 * lane. The counts pushed and added steer it: their difference is the number of chunks waiting,
 * and each count modulo slots gives the slot to fill or to read. Since next_ is unguarded, push
 * must be called from one thread only.
 */
#include "stream_lanes.hpp"

#include "worker_pool.hpp"

namespace kavor::cli {

lane_pool::lane_pool(std::size_t lanes, adder add)
    : add_(std::move(add)), lanes_(lanes) {
  try {
    for (std::size_t k = 0; k < lanes_.size(); ++k)
      lanes_[k].thread = signal_free_thread([this, k] { work(k); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so the threads already started are
    // stopped and joined here.
    for (lane& l : lanes_) {
      {
        std::lock_guard<std::mutex> g(l.m);
        l.stop = true;
      }
      l.changed.notify_all();
      if (l.thread.joinable()) l.thread.join();
    }
    throw;
  }
}

lane_pool::~lane_pool() {
  for (lane& l : lanes_) {
    {
      std::lock_guard<std::mutex> g(l.m);
      l.stop = true;
    }
    l.changed.notify_all();
  }
  for (lane& l : lanes_)
    if (l.thread.joinable()) l.thread.join();
}

void lane_pool::work(std::size_t k) {
  lane& l = lanes_[k];
  while (true) {
    std::unique_lock<std::mutex> lock(l.m);
    l.changed.wait(lock, [&] { return l.stop || l.added < l.pushed; });
    // A stopped lane still adds the chunks it holds before it returns.
    if (l.added == l.pushed) return;  // stopped, nothing left
    // The slot is read without the lock: push cannot reuse it until added has moved on.
    const chunk& c = l.slot[l.added % slots];
    lock.unlock();
    try {
      add_(k, c);
    } catch (...) {
      std::lock_guard<std::mutex> g(error_mutex_);
      // Only the first failure is kept, and the count still advances, so that finish does not wait
      // for ever.
      if (!error_) error_ = std::current_exception();
    }
    lock.lock();
    ++l.added;
    l.changed.notify_all();
  }
}

void lane_pool::rethrow() {
  std::lock_guard<std::mutex> g(error_mutex_);
  if (error_) std::rethrow_exception(error_);
}

void lane_pool::push(std::span<const double> x, std::span<const double> y,
                     std::span<const double> w) {
  rethrow();
  lane& l = lanes_[next_];
  next_ = (next_ + 1) % lanes_.size();
  std::unique_lock<std::mutex> lock(l.m);
  l.changed.wait(lock, [&] { return l.pushed - l.added < slots; });
  chunk& c = l.slot[l.pushed % slots];
  lock.unlock();
  c.x.assign(x.begin(), x.end());
  c.y.assign(y.begin(), y.end());
  c.w.assign(w.begin(), w.end());
  lock.lock();
  ++l.pushed;
  l.changed.notify_all();
}

void lane_pool::finish() {
  for (lane& l : lanes_) {
    std::unique_lock<std::mutex> lock(l.m);
    l.changed.wait(lock, [&] { return l.added == l.pushed; });
  }
  rethrow();
}

}  // namespace kavor::cli
