// The text summary of a run that kavor-fit prints unless --quiet, and the
// same facts as JSON (--json).
#pragma once

#include <string>
#include <vector>

#include "command_line.hpp"
#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"
#include "series.hpp"

namespace kavor::cli {

// One fit: a line each for input, observations, distinct abscissae, knots
// (with --knots adaptive, the counts tried), lambda, spar, df, criterion, RSS
// and, when it is finite, sigma (sigma_given: it came from --sigma rather than
// from the residuals), a line per warning of the fit; the columns used when
// they are not x, y, w, and the rows dropped for missing values; for a robust
// fit its method, steps, convergence, scale and zero weights.
std::string summary(const std::string& source, const dataset& d,
                    const smoothing_spline& s, bool sigma_given,
                    robustness robust);

// With --by: the input, rows and series counts, then one line per series:
// key, observations, distinct abscissae, lambda, spar, df and criterion
// (with a line below for each warning), or the error of that series.
std::string series_summary(const std::string& source, const dataset& d,
                           const std::vector<fitted_series>& series);

// Saved models evaluated by --load-model: the file and, per model, its x
// range, knots, lambda, df, criterion and sigma.
std::string model_summary(const std::string& source,
                          const std::vector<fitted_series>& models, bool set,
                          const std::string& key_name);

// The JSON summary: input, counts, and per fit (a list of series with --by)
// lambda on both scales, spar, df, the criterion's name and value, the knots
// count and the counts an adaptive fit tried (else []), the search method,
// sigma, the warnings (kind and message), for a robust fit "robust" (method,
// constant, steps, converged, scale, zero_weights); and the kavor version.
std::string json_summary(const dataset& d,
                         const std::vector<fitted_series>& series,
                         const settings& o);

}  // namespace kavor::cli
