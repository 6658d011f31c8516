#include "binned_scatter.hpp"

#include <algorithm>
#include <cmath>

namespace kavor::cli {

namespace {

// The index of the row of y for rows 2^e high; an integer of at most 2^53
// in magnitude for the exponents cover() chooses.
double row_index(double y, int e) { return std::floor(std::ldexp(y, -e)); }

}  // namespace

binned_scatter::binned_scatter(double x_lo, double x_hi)
    : x_lo_(x_lo), x_hi_(x_hi), filled_(columns * rows, 0) {}

void binned_scatter::cover(double lo, double hi) {
  if (count_ > 0) {
    lo = std::min(lo, std::ldexp(low_, e_));
    hi = std::max(hi, std::ldexp(high_, e_));
  }
  // The smallest exponent (not below the one in use) whose rows are few
  // enough to hold [lo, hi], and coarse enough that indices are exact.
  const double span = hi / 2 - lo / 2;
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  int e = count_ > 0 ? e_ : -1074;
  if (span > 0.0) e = std::max(e, std::ilogb(span) - 9);
  if (largest > 0.0) e = std::max(e, std::ilogb(largest) - 52);
  while (row_index(hi, e) - row_index(lo, e) + 1 > double(rows)) ++e;
  if (count_ > 0 && e == e_ && row_index(lo, e) >= base_ &&
      row_index(hi, e) < base_ + double(rows))
    return;
  // The occupied rows move to their coarser indices, centred in the rows.
  const double new_low = row_index(lo, e), new_high = row_index(hi, e);
  const double new_base =
      new_low - std::floor((double(rows) - (new_high - new_low + 1)) / 2);
  std::vector<std::uint8_t> moved(columns * rows, 0);
  if (count_ > 0)
    for (std::size_t c = 0; c < columns; ++c)
      for (std::size_t r = 0; r < rows; ++r)
        if (filled_[c * rows + r]) {
          const double k = std::floor(std::ldexp(base_ + double(r), e_ - e));
          moved[c * rows + std::size_t(k - new_base)] = 1;
        }
  filled_.swap(moved);
  e_ = e;
  base_ = new_base;
  low_ = new_low;  // [lo, hi] holds the occupied rows' lower edges
  high_ = new_high;
}

void binned_scatter::add(std::span<const double> x, std::span<const double> y) {
  if (x.empty()) return;
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  cover(*lo, *hi);
  const double scale = double(columns) / (x_hi_ - x_lo_);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double c = std::clamp(std::floor((x[i] - x_lo_) * scale), 0.0,
                                double(columns - 1));
    const double k = row_index(y[i], e_);
    filled_[std::size_t(c) * rows + std::size_t(k - base_)] = 1;
    low_ = std::min(low_, k);
    high_ = std::max(high_, k);
  }
  count_ += x.size();
}

void binned_scatter::centres(std::vector<double>& x,
                             std::vector<double>& y) const {
  const double width = (x_hi_ - x_lo_) / double(columns);
  for (std::size_t c = 0; c < columns; ++c)
    for (std::size_t r = 0; r < rows; ++r)
      if (filled_[c * rows + r]) {
        x.push_back(x_lo_ + (double(c) + 0.5) * width);
        y.push_back(std::ldexp(base_ + double(r) + 0.5, e_));
      }
}

}  // namespace kavor::cli
