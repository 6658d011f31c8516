// The text summary of a fit that kavor-fit prints unless --quiet.
#pragma once

#include <string>

#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::cli {

// One line each: input, observations, distinct abscissae, knots, lambda,
// spar, df, criterion and RSS.
std::string summary(const std::string& source, const dataset& d,
                    const smoothing_spline& s);

}  // namespace kavor::cli
