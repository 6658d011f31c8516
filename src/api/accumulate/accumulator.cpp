// kavor::accumulator over its state (accumulated.hpp).
#include "kavor/accumulator.hpp"

#include "api/accumulate/accumulated.hpp"

namespace kavor {

accumulator::accumulator(std::span<const double> knots)
    : state_(std::make_unique<detail::accumulated>(
          detail::make_accumulated(knots))) {}
// Takes ownership of a state already built; from_bytes comes through here once the bytes have been
// checked.
accumulator::accumulator(std::unique_ptr<detail::accumulated> state)
    : state_(std::move(state)) {}
accumulator::accumulator(const accumulator& other)
    : state_(std::make_unique<detail::accumulated>(*other.state_)) {}
accumulator& accumulator::operator=(const accumulator& other) {
  // The copy is complete before the old state is released, so an allocation that throws leaves
  // this accumulator as it was.
  if (this != &other)
    state_ = std::make_unique<detail::accumulated>(*other.state_);
  return *this;
}
// Moving leaves the source's state_ null, and the other methods dereference it unchecked: a
// moved-from accumulator may only be destroyed or assigned to.
accumulator::accumulator(accumulator&&) noexcept = default;
accumulator& accumulator::operator=(accumulator&&) noexcept = default;
accumulator::~accumulator() = default;

void accumulator::add(std::span<const double> x, std::span<const double> y,
                      std::span<const double> w) {
  detail::add_chunk(*state_, x, y, w);
}

void accumulator::merge(const accumulator& other) {
  detail::merge_into(*state_, *other.state_);
}

std::vector<std::uint8_t> accumulator::to_bytes() const {
  return detail::to_bytes(*state_);
}

accumulator accumulator::from_bytes(std::span<const std::uint8_t> bytes) {
  return accumulator(
      std::make_unique<detail::accumulated>(detail::from_bytes(bytes)));
}

// The fit completes its own copy of the design, so chunks can still be added afterwards and the
// fit repeated.
smoothing_spline accumulator::fit(const fit_options& options) const {
  return detail::fit_accumulated(*state_, options);
}

std::size_t accumulator::observations() const {
  return std::size_t(state_->count);
}
// fit() throws while this is below 2.
std::size_t accumulator::positive() const {
  return std::size_t(state_->positive);
}
// The span views the state's own vector: assigning to or destroying the accumulator leaves it
// dangling.
std::span<const double> accumulator::knots() const { return state_->given; }

}  // namespace kavor
