// Rows are formatted a chunk at a time straight into text buffers
// (number_text.hpp), the chunks on several threads (chunked_output.hpp); the
// values, standard errors and bands of the evaluation are computed a block
// of points (a chunk) at a time through the API's span functions.
#include "csv_tables.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "chunked_output.hpp"
#include "number_text.hpp"

namespace kavor::cli {

namespace {

// Turns fitted series into two kinds of CSV table: the observations with their fitted values, and
// the curves evaluated at chosen points. Both writers send the header to the sink, then give
// write_chunks a chunk count and a callback that formats the chunk of a given number. Quoted keys,
// and for the observations the bands, are prepared beforehand and only read by the callbacks, so
// chunks can be formatted on different threads. Within a callback a row_writer builds one row at a
// time in that chunk's buffer. Series that are not ok() contribute no rows.
constexpr std::size_t block = 4096;

// The rows of one text chunk of --output.
constexpr std::size_t rows_per_chunk = 4096;

// Writes text, then each number after a comma.
class row_writer {
 public:
  explicit row_writer(text_buffer& text) : text_(text) {}
  // Room for a row of the text and n numbers.
  void begin(std::string_view text, std::size_t n) {
    p_ = text_.room(text.size() + n * (max_number_text + 1) + 1);
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  void first(double v) { p_ = write_number(p_, v); }
  // n empty fields after the ones written.
  void empty(std::size_t n) {
    std::memset(p_, ',', n);
    p_ += n;
  }
  void next(double v) {
    *p_++ = ',';
    p_ = write_number(p_, v);
  }
  void end() {
    *p_++ = '\n';
    text_.advance(p_);
  }

 private:
  text_buffer& text_;
  char* p_ = nullptr;
};

// The standard errors and the interval at the points of one series.
struct point_band {
  std::vector<double> se;
  smoothing_spline::band band;
  void compute(const smoothing_spline& s, std::span<const double> x,
               double level, int order, bool nan_beyond = false) {
    se = s.standard_error(x, order);
    band = s.confidence_band(x, level, order);
    if (!nan_beyond) return;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (!(x[k] >= s.x_min() && x[k] <= s.x_max()))
        se[k] = band.lower[k] = band.upper[k] =
            std::numeric_limits<double>::quiet_NaN();
  }
};

std::string order_name(int k) {
  return k == 0 ? "value" : "deriv" + std::to_string(k);
}

}  // namespace

std::string csv_field(const std::string& s) {
  const bool control = std::any_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  const bool plain = !s.empty() && !control &&
                     s.find_first_of(",\"#") == std::string::npos &&
                     s.front() != ' ' && s.front() != '\t' && s.back() != ' ' &&
                     s.back() != '\t';
  if (plain) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void write_observations(text_sink& out, const dataset& d,
                        const std::vector<fitted_series>& series, bool by,
                        std::optional<double> band_level, bool drop_skipped,
                        unsigned threads) {
  // A robust fit adds each observation's robustness weight (the same
  // method for every series: the first fitted one tells).
  bool robust = false;
  for (const fitted_series& s : series)
    if (s.ok()) {
      robust = !s.spline->robust_weights().empty();
      break;
    }
  const std::string header =
      (by ? csv_field(d.key_name) + "," : std::string()) +
      "x,y,w,fitted,residual,leverage" + (robust ? ",robust_weight" : "") +
      (band_level ? ",se,lower,upper" : "") + "\n";
  out.write(header);
  std::vector<point_band> bands(series.size());
  std::vector<std::string> keys(series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (by) keys[k] = csv_field(series[k].key) + ",";
    if (series[k].ok() && band_level)
      bands[k].compute(*series[k].spline, series[k].x, *band_level, 0);
  }
  const std::vector<std::size_t> pos =
      by ? positions_in_series(d) : std::vector<std::size_t>();
  // One output row per data row unless drop_skipped: a row dropped for a
  // missing value has every field empty, a row of a series that failed its
  // fitted fields.
  const std::vector<std::size_t>& skipped = d.dropped_rows;
  const std::size_t rows = d.x.size() + (drop_skipped ? 0 : skipped.size());
  const std::size_t numbers = (band_level ? 9 : 6) + (robust ? 1 : 0);
  const std::string empty_row(numbers - (by ? 0 : 1), ',');
  const auto format = [&](std::size_t chunk, text_buffer& text) {
    row_writer row(text);
    const std::size_t begin = chunk * rows_per_chunk;
    const std::size_t end = std::min(rows, begin + rows_per_chunk);
    // The next skipped row, and the data row kept at output row `begin`.
    std::size_t next = 0;
    if (!drop_skipped)
      next =
          std::size_t(std::lower_bound(skipped.begin(), skipped.end(), begin) -
                      skipped.begin());
    std::size_t r = begin - next;
    for (std::size_t j = begin; j < end; ++j) {
      if (!drop_skipped && next < skipped.size() && skipped[next] == j) {
        ++next;
        row.begin(empty_row, 0);
        row.end();
        continue;
      }
      const std::size_t k = by ? d.series[r] : 0;
      if (!series[k].ok()) {
        if (!drop_skipped) {
          row.begin(keys[k], numbers);
          row.first(d.x[r]);
          row.next(d.y[r]);
          row.next(d.has_weights ? d.w[r] : 1.0);
          row.empty(numbers - 3);
          row.end();
        }
        ++r;
        continue;
      }
      const smoothing_spline& s = *series[k].spline;
      const std::size_t i = by ? pos[r] : r;
      row.begin(keys[k], numbers);
      row.first(d.x[r]);
      row.next(d.y[r]);
      row.next(d.has_weights ? d.w[r] : 1.0);
      row.next(s.fitted()[i]);
      row.next(s.residuals()[i]);
      row.next(s.leverages()[i]);
      if (robust) row.next(s.robust_weights()[i]);
      if (band_level) {
        row.next(bands[k].se[i]);
        row.next(bands[k].band.lower[i]);
        row.next(bands[k].band.upper[i]);
      }
      row.end();
      ++r;
    }
  };
  write_chunks(out, (rows + rows_per_chunk - 1) / rows_per_chunk, threads,
               format);
}

void write_evaluation(
    text_sink& out, const std::vector<fitted_series>& series,
    const std::string* key_name,
    const std::function<std::size_t(const smoothing_spline&)>& count,
    const std::function<double(const smoothing_spline&, std::size_t)>& point,
    const evaluation_columns& columns, unsigned threads) {
  std::string header = key_name ? csv_field(*key_name) + "," : std::string();
  header += "x";
  const bool several = columns.orders.size() > 1;
  for (int k : columns.orders) {
    const std::string name = order_name(k);
    header += ',';
    header += name;
    if (!columns.band_level) continue;
    if (!several) {
      header += ",se,lower,upper";
      continue;
    }
    for (const char* part : {",se_", ",lower_", ",upper_"}) {
      header += part;
      header += name;
    }
  }
  header += "\n";
  out.write(header);
  const std::size_t numbers =
      1 + columns.orders.size() * (columns.band_level ? 4 : 1);
  // The blocks of points, series after series: one chunk of text each.
  struct points_block {
    std::size_t series, start, end;
  };
  std::vector<points_block> blocks;
  std::vector<std::string> keys(series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (!series[k].ok()) continue;
    if (key_name) keys[k] = csv_field(series[k].key) + ",";
    const std::size_t n = count(*series[k].spline);
    for (std::size_t start = 0; start < n; start += block)
      blocks.push_back({k, start, std::min(n, start + block)});
  }
  const std::size_t orders = columns.orders.size();
  const auto format = [&](std::size_t c, text_buffer& text) {
    const points_block& b = blocks[c];
    const smoothing_spline& s = *series[b.series].spline;
    std::vector<double> x(b.end - b.start);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = point(s, b.start + k);
    std::vector<std::vector<double>> values(orders);
    std::vector<point_band> bands(orders);
    for (std::size_t j = 0; j < orders; ++j) {
      values[j] = s.evaluate(x, columns.orders[j], columns.extrapolate);
      if (columns.band_level)
        bands[j].compute(s, x, *columns.band_level, columns.orders[j],
                         columns.extrapolate == extrapolation::nan);
    }
    row_writer row(text);
    for (std::size_t k = 0; k < x.size(); ++k) {
      row.begin(keys[b.series], numbers);
      row.first(x[k]);
      for (std::size_t j = 0; j < orders; ++j) {
        row.next(values[j][k]);
        if (columns.band_level) {
          row.next(bands[j].se[k]);
          row.next(bands[j].band.lower[k]);
          row.next(bands[j].band.upper[k]);
        }
      }
      row.end();
    }
  };
  write_chunks(out, blocks.size(), threads, format);
}

}  // namespace kavor::cli
