// kavor::knot_summary: the knots of a fit placed from a one-pass, mergeable
// summary of the abscissae, for data seen once (a first pass over a file,
// or built while the data are written), to make a kavor::accumulator.
//
//   kavor::knot_summary k;
//   for (chunk : chunks) k.add(chunk.x, chunk.w);
//   kavor::accumulator a(k.knots());
//
// It keeps the count, the range and a quantile sketch: levels of at most
// `capacity` abscissae, level l standing for 2^l observations each; a full
// level is sorted and every other abscissa (alternately the first or the
// second) moves up. Each such step moves a rank by at most 2^l, so over L
// levels a rank is off by at most L n / capacity: with capacity 2^15,
// below 1e-3 n up to n = 2^47 observations, in at most 48 levels of 2^15
// doubles. Below the capacity it is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kavor {

namespace detail {
struct sketch;
}

class knot_summary {
 public:
  knot_summary();
  knot_summary(const knot_summary& other);
  knot_summary& operator=(const knot_summary& other);
  knot_summary(knot_summary&&) noexcept;
  knot_summary& operator=(knot_summary&&) noexcept;
  ~knot_summary();

  // The abscissae of positive weight (w empty: all); kavor::error for a
  // value that is not finite or a negative weight (the chunk adds nothing).
  void add(std::span<const double> x, std::span<const double> w = {});
  void merge(const knot_summary& other);

  std::uint64_t count() const;  // observations of positive weight
  double x_min() const;
  double x_max() const;

  // Knot positions by the rule of knot_placement::count (knot_count >= 4)
  // or, with 0, of knot_placement::automatic for count() abscissae: the
  // abscissae at ranks floor((j - 1)(n - 1) / (nsel - 1)), j = 1 .. nsel,
  // the first and last the exact x_min and x_max, each within 1e-3 n of its
  // rank (see above); equal neighbours are given once. The in-memory rule
  // counts distinct abscissae, this one observations: the same without ties.
  std::vector<double> knots(int knot_count = 0) const;

  // Versioned bytes, checked in full by from_bytes (kavor::error).
  std::vector<std::uint8_t> to_bytes() const;
  static knot_summary from_bytes(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<detail::sketch> s_;
};

}  // namespace kavor
