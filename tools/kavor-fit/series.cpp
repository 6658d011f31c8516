// Rows are copied into their series in input order, so that a series'
// observations are in the order of the file.
#include "series.hpp"

#include <new>
#include <stdexcept>

#include "kavor/batch.hpp"

namespace kavor::cli {

// The inverse of kind_of; whatever is neither seconds nor days counts as a plain number.
x_units units_of(x_kind k) {
  return k == x_kind::seconds ? x_units::seconds
         : k == x_kind::days  ? x_units::days
                              : x_units::number;
}

x_kind kind_of(x_units u) {
  return u == x_units::seconds ? x_kind::seconds
         : u == x_units::days  ? x_kind::days
                               : x_kind::number;
}

namespace {

// The options with what x counts.
fit_options with_units(const dataset& d, fit_options o) {
  o.units = units_of(d.x_is);
  return o;
}

}  // namespace

std::vector<fitted_series> fit_whole(const dataset& d,
                                     const fit_options& options) {
  std::vector<fitted_series> out(1);
  // x, y and w are spans that view the rows held by d, without a copy, so d must outlive the
  // returned series. Without weights w stays empty.
  fitted_series& s = out[0];
  s.x = d.x;
  s.y = d.y;
  if (d.has_weights) s.w = d.w;
  s.spline = kavor::fit(s.x, s.y, s.w, with_units(d, options));
  return out;
}

std::vector<fitted_series> fit_by_key(const dataset& d,
                                      const fit_options& given,
                                      unsigned threads) {
  const fit_options options = with_units(d, given);
  std::vector<fitted_series> out(d.keys.size());
  // A first sweep counts the rows of each key, so that the vectors below are reserved once at
  // their final size.
  std::vector<std::size_t> count(d.keys.size(), 0);
  for (std::uint32_t k : d.series) ++count[k];
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k].key = d.keys[k];
    out[k].own_x.reserve(count[k]);
    out[k].own_y.reserve(count[k]);
    if (d.has_weights) out[k].own_w.reserve(count[k]);
  }
  for (std::size_t r = 0; r < d.series.size(); ++r) {
    fitted_series& s = out[d.series[r]];
    s.own_x.push_back(d.x[r]);
    s.own_y.push_back(d.y[r]);
    if (d.has_weights) s.own_w.push_back(d.w[r]);
  }
  std::vector<series> batch(out.size());
  // The spans are set only after the last push_back, which could have moved the buffers they view.
  // Moving out keeps those buffers, but a copied fitted_series would still view the original's.
  for (std::size_t k = 0; k < out.size(); ++k) {
    fitted_series& s = out[k];
    s.x = s.own_x;
    s.y = s.own_y;
    s.w = s.own_w;
    batch[k] = {s.x, s.y, s.w, options};
  }
  std::vector<batch_result> results = fit_batch(batch, threads);
  // Results are matched to the series by index, in the order of batch.
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k].spline = std::move(results[k].spline);
    out[k].error = std::move(results[k].error);
  }
  return out;
}

// Positions count from 0: rows of series 0, 1, 0, 0 get 0, 0, 1, 2. Without keys the position is
// the row's own index.
std::vector<std::size_t> positions_in_series(const dataset& d) {
  std::vector<std::size_t> pos(d.x.size()), next(d.keys.size(), 0);
  for (std::size_t r = 0; r < d.x.size(); ++r)
    pos[r] = d.series.empty() ? r : next[d.series[r]]++;
  return pos;
}

}  // namespace kavor::cli
