// Input checks of the C++ interface, and the number format of its messages.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// Sizes, finiteness of x and y, weights finite and >= 0. An empty w means
// unit weights. Large data are checked in chunks on up to `threads` threads
// (0: every hardware thread); the message is the same.
void validate_data(std::span<const double> x, std::span<const double> y,
                   std::span<const double> w, unsigned threads = 1);
// Everything about the options that does not depend on the data.
void validate_options(const fit_options& options);
// The df target and the knot count against the number of groups.
void validate_for_groups(const fit_options& options, std::size_t ngroups);

// "1.5" style formatting for messages: shortest round-trip form.
std::string number(double v);

}  // namespace kavor::detail
