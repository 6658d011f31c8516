// The data of a streamed fit as the cells of a fine raster that hold at
// least one observation, built a chunk at a time in fixed memory, for the
// plot (which draws such cells above a few thousand observations anyway).
//
// The columns split the x range, known before the data (the knots'), into
// equal parts. The rows are y intervals [k 2^e, (k + 1) 2^e): when a chunk
// reaches beyond the rows held, e grows until the occupied rows fit, and
// row k becomes row floor(k / 2), so that a cell holds exactly the
// observations it would have held had e been chosen at the start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavor::cli {

class binned_scatter {
 public:
  static constexpr std::size_t columns = 1024, rows = 1024;

  binned_scatter(double x_lo, double x_hi);
  // Finite x and y (the reader's); x beyond the range counts in its end
  // column.
  void add(std::span<const double> x, std::span<const double> y);

  std::uint64_t count() const { return count_; }
  // The centres of the occupied cells, column by column.
  void centres(std::vector<double>& x, std::vector<double>& y) const;

 private:
  void cover(double lo, double hi);

  double x_lo_, x_hi_;
  int e_ = 0;          // rows are 2^e_ high
  double base_ = 0.0;  // the row index (y / 2^e_ rounded down) of row 0
  double low_ = 0.0, high_ = 0.0;  // the occupied row indices, if any
  std::uint64_t count_ = 0;
  std::vector<std::uint8_t> filled_;  // column-major, rows per column
};

}  // namespace kavor::cli
