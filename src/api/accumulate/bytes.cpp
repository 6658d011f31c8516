// An accumulator as bytes: "KAVORACC", a format version, the counts and the
// knots, then every double of its state, all little-endian. Reading checks
// the length against the knot count before it allocates, and every field.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "api/accumulate/accumulated.hpp"
#include "api/prepare/validate.hpp"

namespace kavor::detail {

namespace {

constexpr char magic[8] = {'K', 'A', 'V', 'O', 'R', 'A', 'C', 'C'};
constexpr std::uint32_t format_version = 2;
constexpr std::size_t header = 8 + 4 + 3 * 8;  // magic, version, counts

// The doubles after the knots: the responses' offset, max |y - offset|, the
// residual, border_gram, r22,
// rhs22, then per band column its row (6), rhs, cross (2), and per
// coefficient the four diagonals of B'WB.
std::size_t state_doubles(std::size_t knots) {
  const std::size_t nc = knots + 2, nb = knots;
  return 1 + 1 + 1 + 3 + 3 + 2 + 9 * nb + 4 * nc;
}

class writer {
 public:
  void bytes(const void* p, std::size_t n) {
    // resize and memcpy rather than a range insert, which GCC 12 at -O2
    // with ThreadSanitizer reports as an overflow it cannot happen to be.
    if (n == 0) return;
    const std::size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
  }
  void u64(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) out.push_back(std::uint8_t(v >> (8 * k)));
  }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  std::vector<std::uint8_t> out;
};

class reader {
 public:
  explicit reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint64_t u(int width) {
    std::uint64_t v = 0;
    for (int k = 0; k < width; ++k)
      v |= std::uint64_t(b_[at_ + std::size_t(k)]) << (8 * k);
    at_ += std::size_t(width);
    return v;
  }
  // A double that must be finite (and, with nonnegative, >= 0).
  double f64(const char* what, bool nonnegative = false) {
    const double v = std::bit_cast<double>(u(8));
    if (!std::isfinite(v) || (nonnegative && !(v >= 0.0)))
      throw error("not an accumulator: " + std::string(what) + " is " +
                  number(v));
    return v;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> to_bytes(const accumulated& a) {
  writer w;
  w.bytes(magic, sizeof magic);
  for (int k = 0; k < 4; ++k)
    w.out.push_back(std::uint8_t(format_version >> (8 * k)));
  w.u64(a.given.size());
  w.u64(a.count);
  w.u64(a.positive);
  for (double k : a.given) w.f64(k);
  w.f64(a.y_offset);
  w.f64(a.max_abs_y);
  w.f64(a.rows.residual);
  for (double v : a.border_gram) w.f64(v);
  for (double v : a.rows.r22) w.f64(v);
  for (double v : a.rows.rhs22) w.f64(v);
  for (int k = 0; k < a.nband(); ++k) {
    for (int q = 0; q < 6; ++q) w.f64(a.rows.row(k)[q]);
    w.f64(a.rows.rhs[std::size_t(k)]);
    w.f64(a.cross[2 * std::size_t(k)]);
    w.f64(a.cross[2 * std::size_t(k) + 1]);
  }
  for (int d = 0; d <= 3; ++d)
    for (int j = 0; j < a.ncoef(); ++j) w.f64(a.shape.bwb_diagonal(d)[j]);
  return std::move(w.out);
}

accumulated from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < header || std::memcmp(bytes.data(), magic, 8) != 0)
    throw error("not an accumulator: the bytes do not start with its header");
  reader r(bytes.subspan(8));
  const std::uint64_t version = r.u(4);
  if (version != format_version)
    throw error("accumulator format version " + std::to_string(version) +
                " is not supported (this library reads version " +
                std::to_string(format_version) + ")");
  const std::uint64_t nknots = r.u(8), count = r.u(8), positive = r.u(8);
  // The knot count bounds the length: checked before anything is allocated.
  const std::size_t left = (bytes.size() - header) / 8;
  if ((bytes.size() - header) % 8 != 0 || nknots < 4 || nknots > left ||
      left - nknots != state_doubles(std::size_t(nknots)))
    throw error("not an accumulator: " + std::to_string(bytes.size()) +
                " bytes do not hold the state of " + std::to_string(nknots) +
                " knots");
  if (positive > count)
    throw error("not an accumulator: " + std::to_string(positive) +
                " observations of positive weight among " +
                std::to_string(count));
  std::vector<double> knots(nknots);
  for (double& k : knots) k = r.f64("a knot");
  accumulated a = make_accumulated(knots);
  a.count = count;
  a.positive = positive;
  a.y_offset = r.f64("the responses' offset");
  a.max_abs_y = r.f64("max |y - offset|", true);
  a.rows.residual = r.f64("the residual sum of squares", true);
  a.border_gram[0] = r.f64("the sum of the weights", true);
  a.border_gram[1] = r.f64("the sum of w t", true);
  a.border_gram[2] = r.f64("the sum of w t^2", true);
  a.rows.r22[0] = r.f64("a diagonal entry of the factor", true);
  a.rows.r22[1] = r.f64("an entry of the factor");
  a.rows.r22[2] = r.f64("a diagonal entry of the factor", true);
  for (double& v : a.rows.rhs22) v = r.f64("a right-hand side");
  for (int k = 0; k < a.nband(); ++k) {
    double* row = a.rows.row(k);
    row[0] = r.f64("a diagonal entry of the factor", true);
    for (int q = 1; q < 6; ++q) row[q] = r.f64("an entry of the factor");
    a.rows.rhs[std::size_t(k)] = r.f64("a right-hand side");
    a.cross[2 * std::size_t(k)] = r.f64("a sum of w B", true);
    a.cross[2 * std::size_t(k) + 1] = r.f64("a sum of w B t", true);
  }
  const work_layout at = a.shape.layout();
  for (int d = 0; d <= 3; ++d)
    for (int j = 0; j < a.ncoef(); ++j)
      a.shape.gram[std::size_t(at.bwb(d) + j)] =
          r.f64("an entry of B'WB", true);
  if ((positive == 0) != (a.border_gram[0] == 0.0))
    throw error("not an accumulator: " + std::to_string(positive) +
                " observations of positive weight with total weight " +
                number(a.border_gram[0]));
  return a;
}

}  // namespace kavor::detail
