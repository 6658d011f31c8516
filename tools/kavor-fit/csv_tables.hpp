// The CSV outputs of kavor-fit, written a chunk of rows at a time to a sink
// so that their size is not held in memory. Numbers are written in the shortest
// form that reads back to the same double; a key is quoted as RFC 4180 has it
// where it needs to be.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"
#include "series.hpp"
#include "text_sink.hpp"

namespace kavor::cli {

// s as a CSV field: quoted (with doubled quotes) when it is empty or holds
// a comma, quote, '#', a control byte (line ends, ESC, NUL, DEL ...), or
// blanks at either end. Quoted, the bytes are kept: the field reads back as
// it was.
std::string csv_field(const std::string& s);

// --output: x,y,w,fitted,residual,leverage per observation in input order,
// robust_weight after them for a robust fit, with a band level also
// se,lower,upper (the pointwise interval of the curve at the observation's
// abscissa); with by, the key column first. One row per data row of the
// input, so that row i of the output is row i of the data: a row dropped for
// a missing value has every field empty, a row of a series that failed empty
// fitted fields. With drop_skipped both are left out instead. The rows are
// formatted on up to `threads` threads, the text
// being the same for any number.
void write_observations(text_sink& out, const dataset& d,
                        const std::vector<fitted_series>& series, bool by,
                        std::optional<double> band_level, bool drop_skipped,
                        unsigned threads);

// What the evaluation writes: x, then per order value (order 0) or derivK,
// with se,lower,upper of that order for a band level (suffixed _value,
// _derivK when there are several orders).
// Beyond the data the values follow `extrapolate`; the band is that of the
// straight-line continuation, NaN under extrapolation::nan.
struct evaluation_columns {
  std::vector<int> orders = {0};
  std::optional<double> band_level;
  extrapolation extrapolate = extrapolation::linear;
};

// The evaluation of each fitted series at point(s, 0) .. point(s,
// count(s) - 1); with key_name the key column (of that name) first. Blocks
// of points are evaluated and formatted on up to `threads` threads (point is
// called from them), the text being the same for any number.
void write_evaluation(
    text_sink& out, const std::vector<fitted_series>& series,
    const std::string* key_name,
    const std::function<std::size_t(const smoothing_spline&)>& count,
    const std::function<double(const smoothing_spline&, std::size_t)>& point,
    const evaluation_columns& columns, unsigned threads);

}  // namespace kavor::cli
