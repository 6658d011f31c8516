// The rows of one knot interval reduced into a banded factor at once, by
// Householder reflections, instead of row by row by Givens rotations.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "api/stable/stable_system.hpp"

namespace kavor::detail {

// Rows of the form bordered_factor::add_row takes, all of one interval:
// band entries at columns first .. first + 3 (those outside 0 .. nband - 1
// are dropped), the two border entries, the right-hand side. Kept from
// interval to interval (clear() keeps the storage).
class interval_block {
 public:
  static constexpr std::size_t width = 7;  // 4 band, 2 border, 1 rhs

  void clear(int first) {
    first_ = first;
    count_ = 0;
    if (m_.size() < top * width) m_.resize(top * width);
    for (double& b : big_) b = 0.0;
  }
  void push(const double v[4], const double u[2], double b) {
    const std::size_t at = (top + count_) * width;
    if (m_.size() < at + width) m_.resize(2 * (at + width));
    double* r = m_.data() + at;
    for (int q = 0; q < 4; ++q) r[q] = v[q];
    r[4] = u[0];
    r[5] = u[1];
    r[6] = b;
    for (std::size_t l = 0; l < width; ++l) {
      const double e = std::fabs(r[l]);
      big_[l] = e <= big_[l] ? big_[l] : e;  // a NaN is kept
    }
    ++count_;
  }
  std::size_t size() const { return count_; }
  int first() const { return first_; }

  // Triangularises the factor's rows on these columns stacked on the rows,
  // and writes them back: the same factor as adding the rows one by one, to
  // rounding. Needs the factor's rows right of column first + 3 empty
  // (rows added in nondecreasing interval). Where an entry's size could
  // overflow or underflow in a sum of squares, the rows go in by
  // add_row_quick instead.
  void reduce_into(bordered_factor& f);

 private:
  // The factor's rows: band columns first .. first + 3, then the border.
  static constexpr std::size_t top = 6;
  bool in_range() const;
  void load(const bordered_factor& f);
  void reflect();
  void store(bordered_factor& f) const;

  int first_ = 0;
  std::size_t count_ = 0;
  std::vector<double> m_;   // row-major, width per row, top rows first
  double big_[width] = {};  // per column, the largest |entry| of the rows
};

}  // namespace kavor::detail
