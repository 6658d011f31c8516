// kavor: many independent fits at once.
//
//   std::vector<kavor::series> data = ...;        // spans into caller data
//   std::vector<kavor::batch_result> r = kavor::fit_batch(data);
//   if (r[3].ok()) use(*r[3].spline); else report(r[3].error);
//
// Each series is fitted exactly as kavor::fit(x, y, w, options) fits it, with
// its own knots and its own lambda, so the results are the same bit for bit
// whatever the number of threads and the order in which the series are taken.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace kavor {

// One data set. The spans must stay valid for the duration of fit_batch; an
// empty w means unit weights.
struct series {
  std::span<const double> x, y, w;
  fit_options options;
};

// The outcome of one series: the spline, or, when its fit threw, the message
// of the exception (a kavor::error for invalid data, options or a failed fit;
// any other std::exception, such as std::bad_alloc, is caught the same way).
struct batch_result {
  std::optional<smoothing_spline> spline;
  std::string error;
  bool ok() const { return spline.has_value(); }
};

// Fits every series, on `threads` threads (0:
// std::thread::hardware_concurrency, never more than there are series; the
// calling thread is one of them). A series that fails does not stop the others.
// The results are in input order.
std::vector<batch_result> fit_batch(std::span<const series> data,
                                    unsigned threads = 0);

}  // namespace kavor
