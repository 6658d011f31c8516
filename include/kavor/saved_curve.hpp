// The checks a saved curve must pass before it is evaluated: the ones that
// smoothing_spline::from_json applies to the curve of a saved model, for
// callers that keep the knots and coefficients of saved models themselves
// (kavor.dask keeps them in data frame columns).
#pragma once

#include <span>

namespace kavor {

// Throws kavor::error naming the first field (and entry) that no fit gives:
// at least 8 knots on [0, 1], four equal to 0, four equal to 1 and those
// between strictly increasing inside (0, 1); knots - 4 finite coefficients;
// a finite data range with x_min < x_max.
void check_saved_curve(std::span<const double> knots_unit,
                       std::span<const double> coefficients, double x_min,
                       double x_max);

}  // namespace kavor
