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

// The standard errors and the interval of one block of points.
struct block_band {
  std::vector<double> se;
  smoothing_spline::band band;
  void compute(const smoothing_spline& s, std::span<const double> x,
               double level, int deriv) {
    se = s.standard_error(x, deriv);
    band = s.confidence_band(x, level, deriv);
  }
};

}  // namespace

void write_observations(text_sink& out, const dataset& d,
                        const smoothing_spline& s,
                        std::optional<double> band_level) {
  row_buffer b(out);
  b.row("x,y,w,fitted,residual,leverage{}\n",
        band_level ? ",se,lower,upper" : "");
  block_band e;
  for (std::size_t start = 0; start < d.x.size(); start += block) {
    const std::size_t end = std::min(d.x.size(), start + block);
    if (band_level)
      e.compute(s, std::span(d.x).subspan(start, end - start), *band_level, 0);
    for (std::size_t i = start; i < end; ++i) {
      b.row("{},{},{},{},{},{}", d.x[i], d.y[i], d.has_weights ? d.w[i] : 1.0,
            s.fitted()[i], s.residuals()[i], s.leverages()[i]);
      if (band_level) {
        const std::size_t k = i - start;
        b.row(",{},{},{}", e.se[k], e.band.lower[k], e.band.upper[k]);
      }
      b.row("\n");
    }
  }
  b.flush();
}

void write_evaluation(text_sink& out, std::size_t count,
                      const std::function<double(std::size_t)>& point,
                      const smoothing_spline& s, int deriv,
                      std::optional<double> band_level) {
  row_buffer b(out);
  if (deriv == 0)
    b.row("x,value");
  else
    b.row("x,deriv{}", deriv);
  b.row("{}\n", band_level ? ",se,lower,upper" : "");
  std::vector<double> x;
  block_band e;
  for (std::size_t start = 0; start < count; start += block) {
    const std::size_t end = std::min(count, start + block);
    x.clear();
    for (std::size_t k = start; k < end; ++k) x.push_back(point(k));
    const std::vector<double> v = s.evaluate(x, deriv);
    if (band_level) e.compute(s, x, *band_level, deriv);
    for (std::size_t k = 0; k < x.size(); ++k) {
      b.row("{},{}", x[k], v[k]);
      if (band_level)
        b.row(",{},{},{}", e.se[k], e.band.lower[k], e.band.upper[k]);
      b.row("\n");
    }
  }
  b.flush();
}

}  // namespace kavor::cli
