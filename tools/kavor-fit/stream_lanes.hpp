// The chunks of a streamed pass spread over a fixed number of lanes, chunk
// k to lane k mod lanes, each lane adding its chunks in order on a thread
// of its own while the reader goes on. The lanes' states are then merged in
// lane order, so that the result depends on the chunks and the number of
// lanes only, not on the machine or the timing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace kavor::cli {

// The lanes of kavor-fit --stream: a fixed number, so that its bits do not
// depend on the machine's cores.
inline constexpr std::size_t stream_lanes = 8;

class lane_pool {
 public:
  struct chunk {
    std::vector<double> x, y, w;
  };
  using adder = std::function<void(std::size_t lane, const chunk& c)>;

  lane_pool(std::size_t lanes, adder add);
  ~lane_pool();  // stops the lanes (a pass that failed)
  lane_pool(const lane_pool&) = delete;
  lane_pool& operator=(const lane_pool&) = delete;

  // Copies the chunk to the next lane, waiting while that lane holds two
  // chunks not yet added; rethrows the first failure of a lane.
  void push(std::span<const double> x, std::span<const double> y,
            std::span<const double> w);
  // Waits until every chunk is added; rethrows the first failure of a lane.
  void finish();

 private:
  static constexpr std::size_t slots = 2;
  struct lane {
    std::mutex m;
    std::condition_variable changed;
    chunk slot[slots];
    std::size_t pushed = 0, added = 0;  // counts of chunks
    bool stop = false;
    std::thread thread;
  };
  void work(std::size_t k);
  void rethrow();

  adder add_;
  std::vector<lane> lanes_;
  std::size_t next_ = 0;
  std::mutex error_mutex_;
  std::exception_ptr error_;
};

}  // namespace kavor::cli
