// The text summary of a fit that kavor-fit prints unless --quiet.
#pragma once

#include <string>

#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::cli {

// One line each: input, observations, distinct abscissae, knots, lambda,
// spar, df, criterion, RSS and, when it is finite, sigma (sigma_given: it
// came from --sigma rather than from the residuals).
std::string summary(const std::string& source, const dataset& d,
                    const smoothing_spline& s, bool sigma_given);

}  // namespace kavor::cli
