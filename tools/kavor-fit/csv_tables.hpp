// The CSV outputs of kavor-fit, written row by row to a sink so that their
// size is not held in memory. Numbers are written in the shortest form that
// reads back to the same double.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"
#include "text_sink.hpp"

namespace kavor::cli {

// --output: x,y,w,fitted,residual,leverage per observation, input order;
// with a band level also se,lower,upper (the pointwise interval of the
// curve at the observation's abscissa).
void write_observations(text_sink& out, const dataset& d,
                        const smoothing_spline& s,
                        std::optional<double> band_level);

// The evaluation: x,value (x,derivK for deriv K > 0) at point(0) ..
// point(count - 1), with se,lower,upper of that derivative for a band level.
void write_evaluation(text_sink& out, std::size_t count,
                      const std::function<double(std::size_t)>& point,
                      const smoothing_spline& s, int deriv,
                      std::optional<double> band_level);

}  // namespace kavor::cli
