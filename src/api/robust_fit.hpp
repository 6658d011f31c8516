// Outlier-resistant fits by iterative reweighting (fit_options::robust).
#pragma once

#include <span>

#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

// fit() with fit_options::robust other than none; the data and options are
// validated by the caller.
smoothing_spline robust_fit(std::span<const double> x,
                            std::span<const double> y,
                            std::span<const double> w,
                            const fit_options& options);

}  // namespace kavor::detail
