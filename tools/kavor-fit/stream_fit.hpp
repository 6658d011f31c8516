// kavor-fit --stream: the data read in chunks of rows, each added to a
// kavor::accumulator as it is parsed, so that memory does not grow with the
// number of rows; the knots from a first pass (a kavor::knot_summary of x)
// unless they are given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "binned_scatter.hpp"
#include "command_line.hpp"
#include "csv_reader.hpp"
#include "kavor/accumulator.hpp"
#include "series.hpp"
#include "text_sink.hpp"

namespace kavor::cli {

// The rows of one chunk: the accumulator's result depends on the chunks
// (the same chunks in the same order give the same bits), which are thus
// these many rows each but the last, in input order, whatever the input.
// Chunk k goes to the accumulator (and knot summary) of lane k mod
// stream_lanes (stream_lanes.hpp), merged into lane 0's in lane order.
inline constexpr std::size_t stream_chunk_rows = 65536;

struct streamed_data {
  dataset data;  // the reader's account of the input, without its rows
  kavor::accumulator sums;
  std::optional<binned_scatter> scatter;  // with --plot
};

// The knots (given, over --knot-range, or from a first pass over the file),
// then the pass that accumulates the rows.
streamed_data read_streamed(const settings& o);

// The fit of what was accumulated, as the one series of the run.
std::vector<fitted_series> fit_streamed(const streamed_data& s,
                                        const settings& o);

// --output from a second pass over the input file: x,y,w,fitted,residual,
// leverage (se,lower,upper with --band) per row fitted, in input order.
void write_streamed_observations(text_sink& out, const settings& o,
                                 const smoothing_spline& s);

}  // namespace kavor::cli
