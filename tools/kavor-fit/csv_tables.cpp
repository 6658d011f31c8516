// Rows are formatted into a buffer that goes to the sink every 64 KiB.
#include "csv_tables.hpp"

#include <fmt/format.h>

#include <iterator>

namespace kavor::cli {

namespace {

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

}  // namespace

void write_observations(text_sink& out, const dataset& d,
                        const smoothing_spline& s) {
  row_buffer b(out);
  b.row("x,y,w,fitted,residual,leverage\n");
  for (std::size_t i = 0; i < d.x.size(); ++i)
    b.row("{},{},{},{},{},{}\n", d.x[i], d.y[i], d.has_weights ? d.w[i] : 1.0,
          s.fitted()[i], s.residuals()[i], s.leverages()[i]);
  b.flush();
}

void write_evaluation(text_sink& out, std::size_t count,
                      const std::function<double(std::size_t)>& point,
                      const smoothing_spline& s, int deriv) {
  row_buffer b(out);
  if (deriv == 0)
    b.row("x,value\n");
  else
    b.row("x,deriv{}\n", deriv);
  for (std::size_t k = 0; k < count; ++k) {
    const double t = point(k);
    b.row("{},{}\n", t, s.evaluate(t, deriv));
  }
  b.flush();
}

}  // namespace kavor::cli
