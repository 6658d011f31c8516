// The checks of --knot-positions, --knot-range and --stream: the knots a
// streamed fit is built on, and the options a fit from data seen once in
// chunks cannot honour.
#pragma once

#include <string>

#include "command_line.hpp"

namespace kavor::cli {

// Parses --knot-positions and --knot-range into o and refuses what --stream
// cannot do; usage_error for anything wrong. Called once the other options
// are checked.
void validate_stream(settings& o, const std::string& knot_positions,
                     const std::string& knot_range);

}  // namespace kavor::cli
