// The mergeable summary of the abscissae behind kavor::knot_summary.
#include "kavor/knot_summary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "api/prepare/validate.hpp"
#include "prep/knot_count.hpp"

namespace kavor {

namespace detail {

namespace {

// Sorts v (no NaN) by its bits: a double's bits with the sign bit flipped,
// or all bits flipped when negative, compare as unsigned integers in the
// order of the values (-0 just before +0). Eight passes of a byte each,
// skipping those where every key has the same byte: a fraction of the cost
// of comparisons, and the same result.
void sort_values(std::vector<double>& v) {
  // Non-negative values get the sign bit set and negative ones are complemented, so the key of
  // -1.0 starts with hex 400F and that of 1.0 with BFF0.
  constexpr std::uint64_t sign = std::uint64_t(1) << 63;
  // Kept per thread, so repeated sorts reuse the storage.
  thread_local std::vector<std::uint64_t> keys, spare;
  keys.resize(v.size());
  spare.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(v[i]);
    keys[i] = (b & sign) != 0 ? ~b : b | sign;
  }
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t start[257] = {};
    // Counts go one slot high, so that the running sum below turns start[d] into the number of
    // keys whose byte is less than d, the first position of bucket d.
    for (const std::uint64_t k : keys) ++start[((k >> shift) & 0xff) + 1];
    bool one_bucket = false;
    for (int d = 1; d <= 256; ++d) one_bucket |= start[d] == keys.size();
    if (one_bucket) continue;
    for (int d = 1; d <= 256; ++d) start[d] += start[d - 1];
    // Keys are taken in their present order, which keeps the pass stable; the order of the lower
    // bytes would be lost otherwise.
    for (const std::uint64_t k : keys) spare[start[(k >> shift) & 0xff]++] = k;
    keys.swap(spare);
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint64_t k = keys[i];
    // A set top bit marks a value that was not negative, so only that bit is cleared; the others
    // are flipped back whole.
    v[i] = std::bit_cast<double>((k & sign) != 0 ? k & ~sign : ~k);
  }
}

}  // namespace

// A value at level l stands for 2^l observations. Values enter at level 0, and a level that
// reaches capacity is thinned into the next, so memory grows with the logarithm of count. Between
// calls every level holds fewer than capacity values, which from_bytes also demands.
struct sketch {
  static constexpr std::size_t capacity = std::size_t(1) << 15;
  std::uint64_t count = 0;
  // Infinities the wrong way round let the first value set both ends, and make merging an empty
  // sketch change nothing.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> levels;
  std::uint64_t compactions = 0;  // alternates the half that moves up

  void push(std::size_t l, double v) {
    if (levels.size() <= l) levels.resize(l + 1);
    levels[l].push_back(v);
  }
  // Sorts level l and moves every other value up (an odd one out stays), so
  // that the weight, size times 2^l summed over the levels, stays count.
  void compact(std::size_t l) {
    // Filling the next level may bring that one to capacity too, so the loop carries on upwards.
    while (l < levels.size() && levels[l].size() >= capacity) {
      std::vector<double>& v = levels[l];
      sort_values(v);
      double kept = 0.0;
      // Five values of weight 1 cannot become whole pairs of weight 2, so the largest stays behind
      // at its old weight.
      const bool odd = v.size() % 2 == 1;
      if (odd) {
        kept = v.back();
        v.pop_back();
      }
      // From sorted 1, 2, 3, 4, offset 0 moves up 1 and 3, offset 1 moves up 2 and 4; alternating
      // keeps the ranks from drifting to one side.
      const std::size_t offset = compactions++ % 2;
      // Growing the outer vector can move the levels, so v must not be used after this.
      if (levels.size() <= l + 1) levels.resize(l + 2);
      std::vector<double>& up = levels[l + 1];  // after the resize
      std::vector<double>& here = levels[l];
      for (std::size_t i = offset; i < here.size(); i += 2)
        up.push_back(here[i]);
      here.clear();
      if (odd) here.push_back(kept);
      ++l;
    }
  }
};

}  // namespace detail

knot_summary::knot_summary() : s_(std::make_unique<detail::sketch>()) {}
knot_summary::knot_summary(const knot_summary& o)
    : s_(std::make_unique<detail::sketch>(*o.s_)) {}
knot_summary& knot_summary::operator=(const knot_summary& o) {
  // The new sketch is built before the old one is released, so a failed allocation leaves this
  // summary as it was.
  if (this != &o) s_ = std::make_unique<detail::sketch>(*o.s_);
  return *this;
}
knot_summary::knot_summary(knot_summary&&) noexcept = default;
knot_summary& knot_summary::operator=(knot_summary&&) noexcept = default;
knot_summary::~knot_summary() = default;

void knot_summary::add(std::span<const double> x, std::span<const double> w) {
  detail::validate_data(x, x, w);
  detail::sketch& s = *s_;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Observations without positive weight are not counted; beyond that the size of a weight plays
    // no part.
    if (!w.empty() && !(w[i] > 0.0)) continue;
    // Adding 0.0 turns -0 into +0.
    const double v = x[i] + 0.0;
    ++s.count;
    s.lo = std::min(s.lo, v);
    s.hi = std::max(s.hi, v);
    s.push(0, v);
    if (s.levels[0].size() >= detail::sketch::capacity) s.compact(0);
  }
}

void knot_summary::merge(const knot_summary& other) {
  const detail::sketch o = *other.s_;  // a copy: other may be *this
  detail::sketch& s = *s_;
  s.count += o.count;
  s.lo = std::min(s.lo, o.lo);
  s.hi = std::max(s.hi, o.hi);
  for (std::size_t l = 0; l < o.levels.size(); ++l)
    for (double v : o.levels[l]) s.push(l, v);
  // The size is read again each time, since compact can add a level.
  for (std::size_t l = 0; l < s.levels.size(); ++l) s.compact(l);
}

std::uint64_t knot_summary::count() const { return s_->count; }
double knot_summary::x_min() const { return s_->lo; }
double knot_summary::x_max() const { return s_->hi; }

std::vector<double> knot_summary::knots(int knot_count) const {
  const detail::sketch& s = *s_;
  // The negated comparison also catches an empty summary, whose lo is above its hi.
  if (s.count < 2 || !(s.hi > s.lo))
    throw error("knots need at least two distinct abscissae (the summary has " +
                std::to_string(s.count) + " observations)");
  if (knot_count != 0 && knot_count < 4)
    throw error("knot_count = " + std::to_string(knot_count) +
                ": it must be at least 4");
  const long long n = static_cast<long long>(s.count);
  const long long nsel = knot_count != 0 ? std::min<long long>(knot_count, n)
                                         : detail::selection_count(n, false);
  // The values in order with their weights; the rank of a value is the
  // summed weight before it.
  std::vector<std::pair<double, std::uint64_t>> all;
  for (std::size_t l = 0; l < s.levels.size(); ++l)
    for (double v : s.levels[l]) all.push_back({v, std::uint64_t(1) << l});
  std::sort(all.begin(), all.end());
  // The ends come from lo and hi, because compaction may have dropped the extreme values from the
  // levels.
  std::vector<double> out{s.lo};
  std::size_t at = 0;
  std::uint64_t below = 0;  // weight of all[0 .. at)
  for (long long j = 2; j < nsel; ++j) {
    // With n = 11 and nsel = 5 the inner ranks are 2, 5 and 7; ranks 0 and 10 are the two ends.
    // The division is reached only when nsel is at least 3.
    const std::uint64_t rank = std::uint64_t(((j - 1) * (n - 1)) / (nsel - 1));
    // The value at `at` covers ranks below to below + weight - 1. Ranks never decrease with j, so
    // the scan goes on from where it stopped.
    while (at + 1 < all.size() && below + all[at].second <= rank)
      below += all[at++].second;
    const double v = all[at].first;
    // Repeated values are dropped to keep the knots strictly increasing, so fewer than nsel may be
    // returned.
    if (v > out.back() && v < s.hi) out.push_back(v);
  }
  out.push_back(s.hi);
  return out;
}

namespace {
constexpr char magic[8] = {'K', 'A', 'V', 'O', 'R', 'K', 'N', 'S'};
constexpr std::uint32_t format_version = 1;

// Lowest byte first whatever the machine: the value 1 at width 4 gives 1, 0, 0, 0.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
  for (int k = 0; k < width; ++k) out.push_back(std::uint8_t(v >> (8 * k)));
}
}  // namespace

// from_bytes reads these fields in the same order and widths, so change both together, with
// format_version. Doubles go out as their bits and come back exactly.
std::vector<std::uint8_t> knot_summary::to_bytes() const {
  const detail::sketch& s = *s_;
  std::vector<std::uint8_t> out(magic, magic + 8);
  put(out, format_version, 4);
  put(out, s.count, 8);
  put(out, s.compactions, 8);
  put(out, std::bit_cast<std::uint64_t>(s.lo), 8);
  put(out, std::bit_cast<std::uint64_t>(s.hi), 8);
  put(out, s.levels.size(), 8);
  for (const auto& level : s.levels) {
    put(out, level.size(), 8);
    for (double v : level) put(out, std::bit_cast<std::uint64_t>(v), 8);
  }
  return out;
}

knot_summary knot_summary::from_bytes(std::span<const std::uint8_t> b) {
  std::size_t at = 8;
  const auto fail = [](const std::string& what) {
    return error("not a knot summary: " + what);
  };
  const auto get = [&](int width) {
    // `at` never passes b.size(), so the subtraction cannot wrap; the header check below must
    // therefore precede the first get.
    if (b.size() - at < std::size_t(width)) throw fail("the bytes end early");
    std::uint64_t v = 0;
    for (int k = 0; k < width; ++k)
      v |= std::uint64_t(b[at + std::size_t(k)]) << (8 * k);
    at += std::size_t(width);
    return v;
  };
  if (b.size() < 8 || std::memcmp(b.data(), magic, 8) != 0)
    throw fail("the bytes do not start with its header");
  const std::uint64_t version = get(4);
  if (version != format_version)
    throw error("knot summary format version " + std::to_string(version) +
                " is not supported (this library reads version " +
                std::to_string(format_version) + ")");
  knot_summary out;
  detail::sketch& s = *out.s_;
  s.count = get(8);
  s.compactions = get(8);
  s.lo = std::bit_cast<double>(get(8));
  s.hi = std::bit_cast<double>(get(8));
  const std::uint64_t nlevels = get(8);
  // With at most 48 levels of fewer than 2^15 values, the summed weight stays below 2^63 and
  // cannot overflow.
  if (nlevels > 48) throw fail(std::to_string(nlevels) + " levels");
  std::uint64_t weight = 0;
  for (std::uint64_t l = 0; l < nlevels; ++l) {
    const std::uint64_t size = get(8);
    // Bounded by the capacity and by the bytes left, before allocating.
    if (size >= detail::sketch::capacity || size > (b.size() - at) / 8)
      throw fail("a level of " + std::to_string(size) + " values");
    std::vector<double> level(size);
    for (double& v : level) {
      v = std::bit_cast<double>(get(8));
      // Written as a negation so that a NaN fails too.
      if (!(v >= s.lo && v <= s.hi)) throw fail("a value outside its range");
    }
    weight += size << l;
    s.levels.push_back(std::move(level));
  }
  if (at != b.size()) throw fail("bytes after its end");
  // knots() takes count as the total weight when it turns ranks into values, so the two must
  // agree.
  if (weight != s.count)
    throw fail("its levels hold " + std::to_string(weight) +
               " observations, its count says " + std::to_string(s.count));
  // An empty summary is exempt, as its range is still the initial infinities.
  if (s.count > 0 && !(std::isfinite(s.lo) && std::isfinite(s.hi)))
    throw fail("its range is not finite");
  return out;
}

}  // namespace kavor
