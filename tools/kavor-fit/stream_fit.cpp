/*
 * Fits a spline to input that is read in chunks and never held whole. The knots are settled first,
 * from the options or from a pass of their own, because the accumulators are built on them. A
 * second pass checks each chunk against the knots' range and spreads the chunks over the lanes,
 * whose sums are merged into one accumulator. The fit then works on those sums alone. Writing the
 * fitted rows takes another pass, so the input must be readable again for it.
 */
#include "stream_fit.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "grid.hpp"
#include "input_file.hpp"
#include "kavor/knot_summary.hpp"
#include "message_text.hpp"
#include "number_text.hpp"
#include "stream_lanes.hpp"
#include "text_buffer.hpp"

namespace kavor::cli {

namespace {

// One pass over the input, the rows handed to take a chunk at a time.
dataset pass(const settings& o, const row_chunk_sink& take) {
  return with_input(o.input, [&](std::istream& in, const std::string& name) {
    return read_csv_chunks(in, name, o.read, stream_chunk_rows, take);
  });
}

// The knots as given, evenly spaced over --knot-range, or placed from a
// first pass over the file by the count rule of an in-memory fit.
std::vector<double> stream_knots(const settings& o) {
  if (!o.fit.knot_positions.empty()) return o.fit.knot_positions;
  // validate_stream lets --knot-range through only with knot_placement::count, so the evenly
  // spaced branch finds the requested number here. Otherwise 0 tells the summary that no count was
  // asked for.
  const int count = o.fit.knots == knot_placement::count ? o.fit.knot_count : 0;
  if (!o.knot_range.empty()) {
    std::vector<double> k;
    for (int j = 0; j < count; ++j)
      k.push_back(grid_point(o.knot_range[0], o.knot_range[1], std::size_t(j),
                             std::size_t(count)));
    return k;
  }
  // One summary per lane: each is touched by its own lane's thread only, so add needs no lock.
  std::vector<kavor::knot_summary> lanes(stream_lanes);
  {
    lane_pool pool(stream_lanes, [&](std::size_t k, const lane_pool::chunk& c) {
      lanes[k].add(c.x, c.w);
    });
    // The y values are left out, as the knots depend on x and the weights alone.
    pass(o, [&](std::span<const double> x, std::span<const double>,
                std::span<const double> w) { pool.push(x, {}, w); });
    // The summaries may be read only once finish has returned: it waits for the chunks still
    // queued and rethrows a lane's failure.
    pool.finish();
  }
  kavor::knot_summary& summary = lanes[0];
  for (std::size_t k = 1; k < lanes.size(); ++k) summary.merge(lanes[k]);
  if (summary.count() < 4)
    throw input_error(input_name(o.input) + ": " +
                      std::to_string(summary.count()) +
                      " observations of positive weight; a fit needs at "
                      "least 4");
  return summary.knots(count);
}

double weight(std::span<const double> w, std::size_t i) {
  return w.empty() ? 1.0 : w[i];
}

}  // namespace

streamed_data read_streamed(const settings& o) {
  const std::string source = input_name(o.input);
  const std::vector<double> knots = stream_knots(o);
  std::vector<kavor::accumulator> lanes(stream_lanes,
                                        kavor::accumulator(knots));
  // The pool is declared after lanes and is therefore destroyed first, so its threads are joined
  // before the accumulators go, also when the pass throws.
  lane_pool pool(stream_lanes, [&](std::size_t k, const lane_pool::chunk& c) {
    lanes[k].add(c.x, c.y, c.w);
  });
  std::optional<binned_scatter> scatter;
  if (!o.plot.empty()) scatter.emplace(knots.front(), knots.back());
  std::size_t row = 0;  // rows handed on before the chunk
  // The range test is written as a negation so that a NaN x fails it too; rows of weight 0 may lie
  // outside. With row = 65536 and i = 2 the message names data row 65539.
  dataset d = pass(o, [&](std::span<const double> x, std::span<const double> y,
                          std::span<const double> w) {
    // The accumulator names the index within the chunk; the message names
    // the row of the data.
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(x[i] >= knots.front() && x[i] <= knots.back()) &&
          weight(w, i) > 0.0)
        throw input_error(source + ": data row " + std::to_string(row + i + 1) +
                          ": x = " + number(x[i]) +
                          " lies outside the knots' range [" +
                          number(knots.front()) + ", " + number(knots.back()) +
                          "] (the first and last knots must bound the data)");
    pool.push(x, y, w);
    // The scatter is filled on the reading thread, beside the lanes, and so needs no lock.
    if (scatter) scatter->add(x, y);
    row += x.size();
  });
  pool.finish();
  // Merging in lane order keeps the floating-point sums reproducible, since the order of additions
  // affects their last bits.
  for (std::size_t k = 1; k < lanes.size(); ++k) lanes[0].merge(lanes[k]);
  return streamed_data{std::move(d), std::move(lanes[0]), std::move(scatter)};
}

std::vector<fitted_series> fit_streamed(const streamed_data& s,
                                        const settings& o) {
  fit_options options = o.fit;
  // The accumulator holds the knots, and fits every observation as its own
  // row (validate_stream refused any other tie tolerance).
  options.knots = knot_placement::automatic;
  options.knot_count = 0;
  options.knot_positions.clear();
  options.tie_tolerance.reset();
  // The unit comes from the data set, as the reader knows it only once it has read the input.
  options.units = units_of(s.data.x_is);
  std::vector<fitted_series> out(1);
  out[0].spline = s.sums.fit(options);
  return out;
}

void write_streamed_observations(text_sink& out, const settings& o,
                                 const smoothing_spline& s) {
  out.write(std::string("x,y,w,fitted,residual,leverage") +
            (o.band ? ",se,lower,upper" : "") + "\n");
  // The number of columns in a row; it must agree with the header above and with the calls of next
  // below.
  const std::size_t numbers = o.band ? 9 : 6;
  text_buffer text;
  pass(o, [&](std::span<const double> x, std::span<const double> y,
              std::span<const double> w) {
    // The curve is evaluated a chunk at a time, so the memory needed here is bounded by the chunk
    // size and not by the file.
    const std::vector<double> fitted = s.evaluate(x);
    const std::vector<double> leverage = s.leverages(x, w);
    std::vector<double> se;
    smoothing_spline::band band;
    if (o.band) {
      se = s.standard_error(x);
      band = s.confidence_band(x, *o.band);
    }
    text.clear();
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Room for the longest possible row: each number with a separator, and the newline. p writes
      // into the buffer directly, and advance then records how far it came.
      char* p = text.room(numbers * (max_number_text + 1) + 1);
      const auto next = [&](double v, bool first = false) {
        if (!first) *p++ = ',';
        p = write_number(p, v);
      };
      next(x[i], true);
      next(y[i]);
      next(weight(w, i));
      next(fitted[i]);
      next(y[i] - fitted[i]);
      next(leverage[i]);
      if (o.band) {
        next(se[i]);
        next(band.lower[i]);
        next(band.upper[i]);
      }
      *p++ = '\n';
      text.advance(p);
    }
    out.write(text.view());
  });
}

}  // namespace kavor::cli
