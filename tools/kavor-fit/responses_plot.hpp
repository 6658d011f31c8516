// The SVG figure of the responses of one file (--y a,b,c, --y-all): what
// kavor-fit --plot writes for them.
#pragma once

#include <string>
#include <vector>

#include "fit_plot.hpp"
#include "series.hpp"

namespace kavor::cli {

// One panel of every fitted response's curve at a fixed number of points:
// up to max_curves (svg_curves.hpp) each in its colour with its
// observations and a legend entry (its name and df); beyond, their
// pointwise median within the range from the 10 % to the 90 % quantile of
// the curves, without the observations. A note names the responses that
// were not fitted; with a band level another says that the bands are not
// drawn (the outputs hold them).
std::string responses_plot(const std::string& title, const axis_names& names,
                           const std::vector<fitted_series>& series, bool band);

}  // namespace kavor::cli
