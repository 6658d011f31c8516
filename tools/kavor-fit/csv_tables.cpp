// Rows are formatted into a buffer that goes to the sink every 64 KiB; the
// values, standard errors and bands are computed a block of points at a time
// through the API's span functions.
#include "csv_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace kavor::cli {

namespace {

constexpr std::size_t block = 4096;

class row_buffer {
 public:
  explicit row_buffer(text_sink& out) : out_(out) {}
  template <class... T>
  void row(fmt::format_string<T...> f, T&&... args) {
    fmt::format_to(std::back_inserter(buf_), f, std::forward<T>(args)...);
    if (buf_.size() >= (std::size_t(1) << 16)) flush();
  }
  void flush() {
    out_.write({buf_.data(), buf_.size()});
    buf_.clear();
  }

 private:
  text_sink& out_;
  fmt::memory_buffer buf_;
};

// The standard errors and the interval at the points of one series.
struct point_band {
  std::vector<double> se;
  smoothing_spline::band band;
  void compute(const smoothing_spline& s, std::span<const double> x,
               double level, int order) {
    se = s.standard_error(x, order);
    band = s.confidence_band(x, level, order);
  }
};

std::string order_name(int k) {
  return k == 0 ? "value" : "deriv" + std::to_string(k);
}

}  // namespace

std::string csv_field(const std::string& s) {
  const bool plain = !s.empty() &&
                     s.find_first_of(",\"#\r\n") == std::string::npos &&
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
                        std::optional<double> band_level) {
  row_buffer b(out);
  const std::string key_prefix = by ? csv_field(d.key_name) + "," : "";
  b.row("{}x,y,w,fitted,residual,leverage{}\n", key_prefix,
        band_level ? ",se,lower,upper" : "");
  std::vector<point_band> bands(series.size());
  std::vector<std::string> keys(series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (!series[k].ok()) continue;
    if (band_level)
      bands[k].compute(*series[k].spline, series[k].x, *band_level, 0);
    if (by) keys[k] = csv_field(series[k].key) + ",";
  }
  const std::vector<std::size_t> pos = positions_in_series(d);
  for (std::size_t r = 0; r < d.x.size(); ++r) {
    const std::size_t k = by ? d.series[r] : 0;
    if (!series[k].ok()) continue;
    const smoothing_spline& s = *series[k].spline;
    const std::size_t i = pos[r];
    b.row("{}{},{},{},{},{},{}", keys[k], d.x[r], d.y[r],
          d.has_weights ? d.w[r] : 1.0, s.fitted()[i], s.residuals()[i],
          s.leverages()[i]);
    if (band_level)
      b.row(",{},{},{}", bands[k].se[i], bands[k].band.lower[i],
            bands[k].band.upper[i]);
    b.row("\n");
  }
  b.flush();
}

void write_evaluation(
    text_sink& out, const std::vector<fitted_series>& series,
    const std::string* key_name,
    const std::function<std::size_t(const smoothing_spline&)>& count,
    const std::function<double(const smoothing_spline&, std::size_t)>& point,
    const evaluation_columns& columns) {
  row_buffer b(out);
  if (key_name) b.row("{},", csv_field(*key_name));
  b.row("x");
  const bool several = columns.orders.size() > 1;
  for (int k : columns.orders) {
    b.row(",{}", order_name(k));
    if (columns.band_level) {
      if (several)
        b.row(",se_{0},lower_{0},upper_{0}", order_name(k));
      else
        b.row(",se,lower,upper");
    }
  }
  b.row("\n");
  std::vector<double> x;
  std::vector<std::vector<double>> values(columns.orders.size());
  std::vector<point_band> bands(columns.orders.size());
  for (const fitted_series& fs : series) {
    if (!fs.ok()) continue;
    const smoothing_spline& s = *fs.spline;
    const std::string key = key_name ? csv_field(fs.key) + "," : "";
    const std::size_t n = count(s);
    for (std::size_t start = 0; start < n; start += block) {
      const std::size_t end = std::min(n, start + block);
      x.clear();
      for (std::size_t k = start; k < end; ++k) x.push_back(point(s, k));
      for (std::size_t j = 0; j < columns.orders.size(); ++j) {
        values[j] = s.evaluate(x, columns.orders[j]);
        if (columns.band_level)
          bands[j].compute(s, x, *columns.band_level, columns.orders[j]);
      }
      for (std::size_t k = 0; k < x.size(); ++k) {
        b.row("{}{}", key, x[k]);
        for (std::size_t j = 0; j < columns.orders.size(); ++j) {
          b.row(",{}", values[j][k]);
          if (columns.band_level)
            b.row(",{},{},{}", bands[j].se[k], bands[j].band.lower[k],
                  bands[j].band.upper[k]);
        }
        b.row("\n");
      }
    }
  }
  b.flush();
}

}  // namespace kavor::cli
