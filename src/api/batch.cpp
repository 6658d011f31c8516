// fit_batch: independent fits handed out to a pool of threads.
#include "kavor/batch.hpp"

#include <exception>

#include "api/support/parallel_for.hpp"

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
  // Every fit allocates its own arrays and writes only its own slot of
  // `results`.
  detail::parallel_for(data.size(), threads,
                       [&](std::size_t i) { results[i] = fit_one(data[i]); });
  return results;
}

}  // namespace kavor
