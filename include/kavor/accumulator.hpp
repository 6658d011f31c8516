// kavor::accumulator: one smoothing-spline fit from data seen in chunks, in
// memory of the order of the number of knots whatever the number of
// observations.
//
//   kavor::accumulator a(knots);              // on the scale of x
//   for (chunk : chunks) a.add(chunk.x, chunk.y, chunk.w);
//   other.merge(a);                           // from another process
//   kavor::smoothing_spline s = a.fit();      // GCV over the observations
//
// What is kept: the triangular factor of the weighted design rows
// [B_2(x) .. B_{ncoef-1}(x) | 1, x] of every observation (the rows of the
// stable route of a fit), rotated in by Givens rotations chunk by chunk,
// with the response rotated alongside and the sum of squares rotated out;
// B'WB and the moments of the weights and abscissae (for the trace of the
// smoother and the smoothing exponent); the count of observations. merge()
// rotates the rows of the other factor into this one. Every fit is made on
// the stable route from these, so it is accurate for every lambda.
//
// The fit is the one over the observations: each observation is its own
// row, RSS sums over the observations and n in GCV is the number of
// observations of positive weight. Without tied abscissae this is the
// in-memory fit on the same knots with tie_tolerance = 0 (by default that
// fit merges abscissae that differ in their last digits). With ties the
// coefficients at a lambda are the same (the group means are sufficient), but
// the in-memory fit counts groups: its RSS omits the scatter within groups and
// its n is the number of groups, so its GCV, and the lambda it chooses, differ
// (REML counts the observations in memory as well: no difference).
//
// Reproducibility: the same chunks added in the same order (and merged in
// the same tree) give the same bits; another order or merge tree changes
// the last bits only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace kavor {

namespace detail {
struct accumulated;
}

class accumulator {
 public:
  // knots: the abscissae at which the spline's pieces join, strictly
  // increasing, at least 4; the first and last bound the data (an
  // observation outside [knots.front(), knots.back()] is refused). The fit
  // maps [knots.front(), knots.back()] to [0, 1].
  explicit accumulator(std::span<const double> knots);
  accumulator(const accumulator& other);
  accumulator& operator=(const accumulator& other);
  accumulator(accumulator&&) noexcept;
  accumulator& operator=(accumulator&&) noexcept;
  ~accumulator();

  // Adds a chunk of observations (w empty: every weight 1). Checked as
  // fit() checks its data (finite, weights >= 0, equal lengths), and within
  // the knot range; a chunk with an error adds nothing.
  void add(std::span<const double> x, std::span<const double> y,
           std::span<const double> w = {});
  // Adds everything `other` holds; other must have the same knots.
  void merge(const accumulator& other);

  // A versioned byte string that from_bytes() reads back to the same bits.
  // from_bytes checks every field and throws kavor::error for anything that
  // is not such a string.
  std::vector<std::uint8_t> to_bytes() const;
  static accumulator from_bytes(std::span<const std::uint8_t> bytes);

  // The fit of everything added: lambda given, from spar, searched by GCV
  // or REML (the default search over the smoothing exponent, on the stable
  // route) or met to a df target. REML is the in-memory fit's criterion over
  // the observations (m of positive weight, RSS with the scatter of tied
  // responses, log det from the factor), so with ties too it is the
  // in-memory criterion on the same knots. Not available: criterion::cv (it
  // needs every leverage at every trial, which an accumulator does not keep:
  // use GCV or a df target), knot placement options (the knots are the
  // accumulator's), a nonzero tie_tolerance (unset or 0: every observation is
  // its own row), robust options (they reweight every observation). The
  // responses are centred on the first one of positive weight added (the result
  // adds it back), so that a large common offset costs no accuracy. The result
  // has no per-observation arrays (observations() counts what was added,
  // groups() the observations of positive weight); fitted values come from
  // evaluate() and leverages from leverages(x, w).
  smoothing_spline fit(const fit_options& options = {}) const;

  std::size_t observations() const;  // every observation added
  std::size_t positive() const;      // those with weight > 0
  std::span<const double> knots() const;

 private:
  explicit accumulator(std::unique_ptr<detail::accumulated> state);
  std::unique_ptr<detail::accumulated> state_;
};

}  // namespace kavor
