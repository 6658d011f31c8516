// The canonical order of the observations: a radix sort on the leading bits
// of the abscissae, in time linear in n, then runs that those bits do not
// tell apart by abscissa, response and weight.
//
// Every comparison sort works on a copy of the values it compares, read once:
// the caller's arrays may be shared with a thread that writes them (a race
// in the caller's program), and std::sort given a comparison that changes
// its answers may run past the ends of the range. A race then gives a wrong
// order, which the grouping's checks report, never a fault.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "api/prepare/grouping.hpp"

namespace kavor::detail {

namespace {

// The bits of a finite double (-0 already made +0) as an unsigned integer
// that orders as the double does: negative numbers with every bit flipped,
// the others with the sign bit set.
std::uint64_t order_key(double v) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

constexpr int digit_bits = 8;
constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
constexpr std::size_t buckets = std::size_t{1} << digit_bits;
constexpr int max_digits = (64 + digit_bits - 1) / digit_bits;
// Below this many observations a comparison sort costs less than the
// histograms.
constexpr std::size_t radix_from = 4096;

// The digit of `word` at bit `shift`.
std::size_t digit(std::uint64_t word, int shift) {
  return static_cast<std::size_t>((word >> shift) & digit_mask);
}

// Sorts words whose low `low` bits are left in their order: least-significant
// digit first from bit `low`, each pass stable. `count` holds the histogram
// of every digit. A digit that every word shares is skipped: it would move
// nothing (with abscissae of one sign and binade most high digits are such).
void radix_sort(big_vector<std::uint64_t>& a, int low,
                std::vector<std::uint32_t>& count) {
  const std::size_t m = a.size();
  const int digits = (64 - low + digit_bits - 1) / digit_bits;
  big_vector<std::uint64_t> b(m);
  for (int d = 0; d < digits; ++d) {
    const int shift = low + d * digit_bits;
    std::uint32_t* c = count.data() + d * buckets;
    if (c[digit(a[0], shift)] == m) continue;
    std::uint32_t start = 0;
    for (std::size_t k = 0; k < buckets; ++k) {
      const std::uint32_t here = c[k];
      c[k] = start;
      start += here;
    }
    for (const std::uint64_t e : a) b[c[digit(e, shift)]++] = e;
    a.swap(b);
  }
}

// One observation as the comparison sort reads it.
struct observation {
  double x, y, w;
  std::uint32_t index;
};

// Sorts the positions [first, last) by value, then position (the first of
// equal observations is the one a message about its group names), on a copy
// of their values.
void sort_by_value(std::uint32_t* first, std::uint32_t* last,
                   std::span<const double> x, std::span<const double> y,
                   std::span<const double> w) {
  std::vector<observation> v(std::size_t(last - first));
  for (std::size_t k = 0; k < v.size(); ++k) {
    const std::uint32_t i = first[k];
    v[k] = {x[i] + 0.0, y[i], weight_at(w, i), i};
  }
  std::sort(v.begin(), v.end(), [](const observation& a, const observation& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.w != b.w) return a.w < b.w;
    return a.index < b.index;
  });
  for (std::size_t k = 0; k < v.size(); ++k) first[k] = v[k].index;
}

}  // namespace

big_vector<std::uint32_t> canonical_order(std::span<const double> x,
                                          std::span<const double> y,
                                          std::span<const double> w) {
  const std::size_t n = x.size();
  const auto before = [&](std::size_t a, std::size_t b) {
    return canonically_before(x, y, w, a, b);
  };

  // Sorted data with some weights of 0: the positions of positive weight
  // are the order already, and one pass tells.
  big_vector<std::uint32_t> order;
  order.reserve(n);
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(weight_at(w, i) > 0.0)) continue;
    if (sorted && !order.empty()) sorted = !before(i, order.back());
    order.push_back(static_cast<std::uint32_t>(i));
  }
  if (sorted || order.size() < 2) return order;
  if (order.size() < radix_from) {
    sort_by_value(order.data(), order.data() + order.size(), x, y, w);
    return order;
  }

  // Each observation as one word: the leading bits of its abscissa's key,
  // less the least key, above the bits of its index, which keep the words
  // distinct and in the order of the observations where the leading bits
  // agree. Eight bytes a word halve the memory each pass moves against a key
  // and an index apart, the digits of the index need no pass, and neither
  // do the leading digits that the subtraction leaves 0 for abscissae
  // spanning few binades.
  const int low = std::bit_width(n - 1);
  const std::uint64_t index_mask = (std::uint64_t{1} << low) - 1;
  const std::size_t m = order.size();
  big_vector<std::uint64_t> a(m);
  std::uint64_t least = ~std::uint64_t{0};
  for (std::size_t k = 0; k < m; ++k) {
    a[k] = order_key(x[order[k]] + 0.0);
    least = std::min(least, a[k]);
  }
  // The words, and the histograms of all their digits in the same pass.
  const int digits = (64 - low + digit_bits - 1) / digit_bits;
  std::vector<std::uint32_t> count(max_digits * buckets, 0);
  for (std::size_t k = 0; k < m; ++k) {
    const std::uint64_t e = ((a[k] - least) & ~index_mask) | order[k];
    a[k] = e;
    for (int d = 0; d < digits; ++d)
      ++count[d * buckets + digit(e, low + d * digit_bits)];
  }
  radix_sort(a, low, count);
  for (std::size_t k = 0; k < m; ++k)
    order[k] = static_cast<std::uint32_t>(a[k] & index_mask);
  // Runs of one leading part, by abscissa, response and weight.
  for (std::size_t s = 0; s < m;) {
    std::size_t e = s + 1;
    while (e < m && ((a[e] ^ a[s]) & ~index_mask) == 0) ++e;
    if (e - s > 1) sort_by_value(order.data() + s, order.data() + e, x, y, w);
    s = e;
  }
  return order;
}

}  // namespace kavor::detail
