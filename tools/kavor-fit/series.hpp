// The series a run fits: the whole data set, or with --by one per key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::cli {

struct fitted_series {
  std::string key;  // empty without --by
  std::span<const double> x, y, w;
  std::optional<smoothing_spline> spline;
  std::string error;  // why the fit failed (then no spline)
  bool ok() const { return spline.has_value(); }

  // With --by, the series' own copies of its rows.
  std::vector<double> own_x, own_y, own_w;
};

// What the reader's x holds as the C++ API's unit, and back.
x_units units_of(x_kind k);
x_kind kind_of(x_units u);

// One series of all rows (x in its unit), fitted by kavor::fit (which
// throws on failure).
std::vector<fitted_series> fit_whole(const dataset& d,
                                     const fit_options& options);

// One series per key, in the order of the keys, fitted by kavor::fit_batch
// on `threads` threads (0: all cores); a failure is the series' error.
std::vector<fitted_series> fit_by_key(const dataset& d,
                                      const fit_options& options,
                                      unsigned threads);

// For each row of d, its position within its series.
std::vector<std::size_t> positions_in_series(const dataset& d);

}  // namespace kavor::cli
