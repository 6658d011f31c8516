// fit_batch: independent fits handed out to a pool of threads.
#include "kavor/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

namespace kavor {

namespace {

batch_result fit_one(const series& s) {
  batch_result r;
  try {
    r.spline.emplace(fit(s.x, s.y, s.w, s.options));
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace

std::vector<batch_result> fit_batch(std::span<const series> data,
                                    unsigned threads) {
  std::vector<batch_result> results(data.size());
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, data.size());

  // Each worker takes the next unclaimed series; every fit allocates its own
  // arrays and writes only its own slot of `results`, so the workers share
  // nothing but the index.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < data.size();
         i = next.fetch_add(1))
      results[i] = fit_one(data[i]);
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
  return results;
}

}  // namespace kavor
