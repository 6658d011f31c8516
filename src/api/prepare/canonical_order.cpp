// The canonical order of the observations: a radix sort on the leading bits
// of the abscissae, in time linear in n and on the threads of the fit, then
// runs that those bits do not tell apart by abscissa, response and weight.
//
// Every comparison sort works on a copy of the values it compares, read once:
// the caller's arrays may be shared with a thread that writes them (a race
// in the caller's program), and std::sort given a comparison that changes
// its answers may run past the ends of the range. A race then gives a wrong
// order, which the grouping's checks report, never a fault.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/prepare/grouping.hpp"
#include "api/support/parallel_for.hpp"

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

// What one chunk of the input holds: its observations of positive weight,
// whether they are in canonical order, and the least key of their abscissae.
struct chunk_scan {
  std::size_t count = 0;
  bool sorted = true;
  std::uint32_t first = 0, last = 0;
  std::uint64_t least = ~std::uint64_t{0};
};

}  // namespace

big_vector<std::uint32_t> canonical_order(std::span<const double> x,
                                          std::span<const double> y,
                                          std::span<const double> w,
                                          unsigned threads, chunk_pool* pool) {
  const std::size_t n = x.size();
  const auto before = [&](std::size_t a, std::size_t b) {
    return canonically_before(x, y, w, a, b);
  };
  const std::vector<std::size_t> in = chunk_bounds(n, threads);
  const std::size_t chunks = in.size() - 1;
  std::unique_ptr<chunk_pool> own;
  if (chunks > 1 && !pool) {
    own = std::make_unique<chunk_pool>(unsigned(chunks - 1));
    pool = own.get();
  }

  // Each chunk of the input writes the positions of its positive weights
  // at its own start (w is read once: a caller's thread changing it cannot
  // make the counts disagree with what is written), notes whether they are
  // in order, and the least key of their abscissae.
  big_vector<std::uint32_t> order(n);
  std::vector<chunk_scan> scans(chunks);
  parallel_chunks(
      in,
      [&](std::size_t b, std::size_t e, std::size_t c) {
        chunk_scan s;
        for (std::size_t i = b; i < e; ++i) {
          if (!(weight_at(w, i) > 0.0)) continue;
          if (s.sorted && s.count > 0) s.sorted = !before(i, s.last);
          if (s.count == 0) s.first = static_cast<std::uint32_t>(i);
          s.last = static_cast<std::uint32_t>(i);
          order[b + s.count++] = static_cast<std::uint32_t>(i);
          s.least = std::min(s.least, order_key(x[i] + 0.0));
        }
        scans[c] = s;
      },
      pool);
  // Where the positions of chunk c go among all of them: at[c].
  std::vector<std::size_t> at(chunks + 1, 0);
  bool sorted = true;
  std::uint64_t least = ~std::uint64_t{0};
  std::size_t previous = chunks;  // the last chunk with observations so far
  for (std::size_t c = 0; c < chunks; ++c) {
    const chunk_scan& s = scans[c];
    at[c + 1] = at[c] + s.count;
    if (s.count == 0) continue;
    sorted = sorted && s.sorted &&
             (previous == chunks || !before(s.first, scans[previous].last));
    least = std::min(least, s.least);
    previous = c;
  }
  const std::size_t m = at[chunks];
  // Sorted data with some weights of 0: the positions of positive weight
  // are the order already.
  const auto compact = [&] {
    for (std::size_t c = 1; c < chunks; ++c)
      if (at[c] != in[c])  // before it: a forward copy may overlap
        std::copy_n(order.begin() + std::ptrdiff_t(in[c]), scans[c].count,
                    order.begin() + std::ptrdiff_t(at[c]));
    order.resize(m);  // shrinks: no new storage
  };
  if (sorted || m < 2) {
    compact();
    return order;
  }
  if (m < radix_from) {
    compact();
    sort_by_value(order.data(), order.data() + m, x, y, w);
    return order;
  }

  // Each observation as one word: the leading bits of its abscissa's key,
  // less the least key, above the bits of its index, which keep the words
  // distinct and in the order of the observations where the leading bits
  // agree. Eight bytes a word halve the memory each pass moves against a key
  // and an index apart, the digits of the index need no pass, and neither
  // do the leading digits that the subtraction leaves 0 for abscissae
  // spanning few binades. The words being distinct, their sorted sequence
  // is one and the same however the passes are split among threads.
  const int low = std::bit_width(n - 1);
  const std::uint64_t index_mask = (std::uint64_t{1} << low) - 1;
  const int digits = (64 - low + digit_bits - 1) / digit_bits;
  big_vector<std::uint64_t> a(m), b(m);
  // The words of chunk c at [at[c], at[c + 1]), and the chunk's histograms
  // of all their digits in the same pass; summed, those are the histograms
  // of all words wherever the passes move them. (The lambdas below copy
  // what they read into locals, which the stores to the histograms, of a
  // type that may alias an int, would otherwise make them load again.)
  std::vector<std::uint32_t> count(chunks * max_digits * buckets, 0);
  parallel_chunks(
      in,
      [&](std::size_t, std::size_t, std::size_t c) {
        std::uint32_t* const h = count.data() + c * max_digits * buckets;
        const std::uint32_t* const from = order.data() + in[c];
        std::uint64_t* const to = a.data() + at[c];
        const std::size_t size = scans[c].count;
        const std::uint64_t base = least, keep = ~index_mask;
        const int nd = digits, lowest = low;
        for (std::size_t j = 0; j < size; ++j) {
          const std::uint32_t i = from[j];
          const std::uint64_t e = ((order_key(x[i] + 0.0) - base) & keep) | i;
          to[j] = e;
          for (int d = 0; d < nd; ++d)
            ++h[d * buckets + digit(e, lowest + d * digit_bits)];
        }
      },
      pool);

  // Least-significant digit first from bit `low`, each pass stable: each
  // chunk of the words scatters its own in order to where the words of its
  // digit and of the chunks before it end. A digit that every word shares
  // is skipped: it would move nothing (with abscissae of one sign and
  // binade most high digits are such). The first pass that moves words
  // takes the chunks' histograms as formed; after it the chunks hold other
  // words, and count them again (one chunk holds all words, whose
  // histograms stay).
  std::vector<std::uint32_t> start(chunks * buckets);
  bool moved = false;
  for (int d = 0; d < digits; ++d) {
    const int shift = low + d * digit_bits;
    std::uint32_t total = 0;
    for (std::size_t c = 0; c < chunks; ++c)
      total +=
          count[c * max_digits * buckets + d * buckets + digit(a[0], shift)];
    if (total == m) continue;
    if (moved && chunks > 1)
      parallel_chunks(
          at,
          [&, shift](std::size_t k0, std::size_t k1, std::size_t c) {
            std::uint32_t* const h = count.data() + c * max_digits * buckets +
                                     std::size_t(d) * buckets;
            const std::uint64_t* const from = a.data();
            std::fill_n(h, buckets, 0u);
            for (std::size_t k = k0; k < k1; ++k) ++h[digit(from[k], shift)];
          },
          pool);
    std::uint32_t next = 0;
    for (std::size_t k = 0; k < buckets; ++k)
      for (std::size_t c = 0; c < chunks; ++c) {
        start[c * buckets + k] = next;
        next += count[c * max_digits * buckets + d * buckets + k];
      }
    parallel_chunks(
        at,
        [&, shift](std::size_t k0, std::size_t k1, std::size_t c) {
          std::uint32_t* const s = start.data() + c * buckets;
          const std::uint64_t* const from = a.data();
          std::uint64_t* const to = b.data();
          for (std::size_t k = k0; k < k1; ++k) {
            const std::uint64_t e = from[k];
            to[s[digit(e, shift)]++] = e;
          }
        },
        pool);
    a.swap(b);
    moved = true;
  }
  b = {};

  // The positions, and the runs of one leading part sorted by abscissa,
  // response and weight: in chunks that begin where a leading part does.
  const auto leading = [&](std::size_t k) { return a[k] & ~index_mask; };
  std::vector<std::size_t> runs = at;
  for (std::size_t c = 1; c < chunks; ++c) {
    runs[c] = std::max(runs[c], runs[c - 1]);
    while (runs[c] > 0 && runs[c] < m &&
           leading(runs[c]) == leading(runs[c] - 1))
      ++runs[c];
  }
  order.resize(m);  // shrinks: no new storage
  parallel_chunks(
      runs,
      [&](std::size_t k0, std::size_t k1, std::size_t) {
        for (std::size_t k = k0; k < k1; ++k)
          order[k] = static_cast<std::uint32_t>(a[k] & index_mask);
        for (std::size_t s = k0; s < k1;) {
          std::size_t e = s + 1;
          while (e < k1 && leading(e) == leading(s)) ++e;
          if (e - s > 1)
            sort_by_value(order.data() + s, order.data() + e, x, y, w);
          s = e;
        }
      },
      pool);
  return order;
}

}  // namespace kavor::detail
