// What an accumulator holds: the design rows of every observation reduced
// to triangular form, and the sums the fit reads besides them. O(knots)
// whatever the number of observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/design/design.hpp"
#include "api/stable/stable_system.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

struct accumulated {
  // The knots as given (the scale of x); the fit maps [lo, lo + range] to
  // [0, 1].
  std::vector<double> given;
  double lo = 0.0, range = 0.0;
  // The clamped knot sequence on [0, 1], the penalty, and B'WB summed over
  // the observations (its data part holds no groups).
  design shape;
  // The rows [W^1/2 B_2 .. B_{ncoef-1} | W^1/2 (1, t)] with right-hand side
  // W^1/2 (y - y_offset), rotated in, unscaled. y_offset is the response of
  // the first observation of positive weight added (0 before one is): the
  // responses seen in chunks cannot be centred on their range as a fit in
  // memory centres them, but centred on one of them a large common offset
  // (1e12 + noise) no longer costs the rotations its digits.
  bordered_factor rows;
  double y_offset = 0.0;
  // B'W (1, t) on the band columns and (1, t)' W (1, t): with B'WB the
  // normal matrix of the rows, for the trace of the smoother.
  std::vector<double> cross;
  double border_gram[3] = {0.0, 0.0, 0.0};
  std::uint64_t count = 0, positive = 0;
  // max |y - y_offset| over observations of positive weight (after a merge
  // of different offsets, a bound of it).
  double max_abs_y = 0.0;

  int ncoef() const { return shape.ncoef; }
  int nband() const { return shape.ncoef - 2; }
};

// An empty accumulator on the given knots (checked: finite, strictly
// increasing, at least 4).
accumulated make_accumulated(std::span<const double> knots);
// A chunk checked in full, then rotated in.
void add_chunk(accumulated& a, std::span<const double> x,
               std::span<const double> y, std::span<const double> w);
// The rows and sums of b added into a (the same knots, else kavor::error).
void merge_into(accumulated& a, const accumulated& b);

std::vector<std::uint8_t> to_bytes(const accumulated& a);
accumulated from_bytes(std::span<const std::uint8_t> bytes);

smoothing_spline fit_accumulated(const accumulated& a,
                                 const fit_options& options);

}  // namespace kavor::detail
