// The canonical order of the observations: a radix sort on the bits of the
// abscissae, in time linear in n, then runs of equal abscissae by response
// and weight.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "api/grouping.hpp"

namespace kavor::detail {

namespace {

// The bits of a finite double (-0 already made +0) as an unsigned integer
// that orders as the double does: negative numbers with every bit flipped,
// the others with the sign bit set.
std::uint64_t order_key(double v) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

struct keyed {
  std::uint64_t key;
  std::uint32_t index;
};

// Six passes of 11 bits cover the 64 of a key.
constexpr int digit_bits = 11;
constexpr int digits = (64 + digit_bits - 1) / digit_bits;
constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
constexpr std::size_t buckets = std::size_t{1} << digit_bits;
// Below this many observations a comparison sort costs less than the
// histograms.
constexpr std::size_t radix_from = 4096;

std::size_t digit(std::uint64_t key, int d) {
  return static_cast<std::size_t>((key >> (d * digit_bits)) & digit_mask);
}

// Least-significant digit first, each pass stable, so the keys end in
// increasing order. A digit that every key shares is skipped: it would move
// nothing (with abscissae of one sign and binade most high digits are such).
void radix_sort(big_vector<keyed>& a) {
  const std::size_t m = a.size();
  std::vector<std::uint32_t> count(digits * buckets, 0);
  for (const keyed& e : a)
    for (int d = 0; d < digits; ++d) ++count[d * buckets + digit(e.key, d)];
  big_vector<keyed> b(m);
  for (int d = 0; d < digits; ++d) {
    std::uint32_t* c = count.data() + d * buckets;
    if (c[digit(a[0].key, d)] == m) continue;
    std::uint32_t start = 0;
    for (std::size_t k = 0; k < buckets; ++k) {
      const std::uint32_t here = c[k];
      c[k] = start;
      start += here;
    }
    for (const keyed& e : a) b[c[digit(e.key, d)]++] = e;
    a.swap(b);
  }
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
  if (sorted) return order;

  big_vector<keyed> a(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    a[k] = {order_key(x[order[k]] + 0.0), order[k]};
  const auto by_value = [&](const keyed& p, const keyed& q) {
    return before(p.index, q.index);
  };
  if (a.size() < radix_from) {
    std::sort(a.begin(), a.end(), by_value);
  } else {
    radix_sort(a);
    // Runs of one abscissa, by response and weight.
    for (std::size_t s = 0; s < a.size();) {
      std::size_t e = s + 1;
      while (e < a.size() && a[e].key == a[s].key) ++e;
      if (e - s > 1)
        std::sort(a.begin() + std::ptrdiff_t(s), a.begin() + std::ptrdiff_t(e),
                  by_value);
      s = e;
    }
  }
  for (std::size_t k = 0; k < a.size(); ++k) order[k] = a[k].index;
  return order;
}

}  // namespace kavor::detail
