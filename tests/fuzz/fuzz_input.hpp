// Turning fuzzer bytes into sizes, reals and knot sequences, and heap arrays
// of an exact extent so that AddressSanitizer sees every access outside them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace kavor::fuzz {

// Reads the input from the front; once it is used up every read gives 0, so
// any input decodes to some call.
class input {
 public:
  input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  bool flag() { return (byte() & 1) != 0; }

  // An integer in [lo, hi] (hi - lo below 2^16).
  int integer(int lo, int hi) {
    const unsigned span = static_cast<unsigned>(hi - lo) + 1u;
    const unsigned v = (static_cast<unsigned>(byte()) << 8) | byte();
    return lo + static_cast<int>(v % span);
  }

  // Mostly ordinary values on a coarse grid (so that ties and repeated knots
  // are common), then the awkward ones, then arbitrary bit patterns.
  double real() {
    const std::uint8_t c = byte();
    if (c < 144) return (static_cast<double>(c) - 72.0) / 16.0;
    if (c < 208) return special(c - 144);
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits = (bits << 8) | byte();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  // A nonnegative step for sorted sequences: often 0 (a repeated value).
  double step() {
    const std::uint8_t c = byte();
    if (c < 64) return 0.0;
    if (c < 224) return static_cast<double>(c - 63) / 32.0;
    return std::fabs(special(c - 224));
  }

 private:
  static double special(int k) {
    using lim = std::numeric_limits<double>;
    static const double table[] = {
        lim::quiet_NaN(),
        lim::infinity(),
        -lim::infinity(),
        lim::max(),
        -lim::max(),
        lim::min(),
        -lim::min(),
        lim::denorm_min(),
        -0.0,
        1e-300,
        -1e-300,
        1e300,
        -1e300,
        1e-11,
        1 + 1e-10,
        1e150,
        0.1,
        1.0 / 3.0,
        1e-10,
        -lim::quiet_NaN(),
    };
    return table[k % (sizeof table / sizeof table[0])];
  }

  const std::uint8_t* p_;
  std::size_t n_;
};

// A heap array of exactly `count` elements (none for count <= 0; the pointer
// is still a distinct allocation, so even a read of element 0 is reported).
template <class T>
class heap {
 public:
  explicit heap(long long count)
      : n_(count > 0 ? static_cast<std::size_t>(count) : 0), p_(new T[n_]) {}
  T* data() { return p_.get(); }
  const T* data() const { return p_.get(); }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }

 private:
  std::size_t n_;
  std::unique_ptr<T[]> p_;
};

template <class T>
bool same_contents(const heap<T>& a, const heap<T>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <class T>
heap<T> copy_of(const heap<T>& a) {
  heap<T> c(static_cast<long long>(a.size()));
  if (a.size() != 0) std::memcpy(c.data(), a.data(), a.size() * sizeof(T));
  return c;
}

inline void fill(input& in, heap<double>& a) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.real();
}

// Knot-like sequences: arbitrary values, nondecreasing, or nondecreasing with
// `clamp` equal values at each end (the shape the fit builds).
inline void fill_knots(input& in, heap<double>& t, int clamp = 4) {
  const std::size_t n = t.size();
  switch (in.byte() % 4) {
    case 0:
      fill(in, t);
      return;
    case 1:
    case 2: {
      double v = in.real();
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) v = v + in.step();
        t[i] = v;
      }
      if (in.byte() % 2 == 0) return;
      const std::size_t c = static_cast<std::size_t>(clamp);
      if (n < 2 * c) return;
      for (std::size_t i = 1; i < c; ++i) t[i] = t[0];
      for (std::size_t i = n - c; i + 1 < n; ++i) t[i] = t[n - 1];
      return;
    }
    default: {  // sorted, then a few entries disturbed
      double v = 0.0;
      for (std::size_t i = 0; i < n; ++i) t[i] = v = v + in.step();
      const int k = in.integer(1, 3);
      for (int j = 0; j < k && n > 0; ++j)
        t[static_cast<std::size_t>(in.integer(0, static_cast<int>(n) - 1))] =
            in.real();
      return;
    }
  }
}

// Abscissae for a knot sequence: knot values themselves, points between
// knots, or arbitrary values.
inline void fill_points(input& in, heap<double>& x, const heap<double>& t) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::uint8_t c = in.byte();
    if (t.size() == 0 || c >= 192) {
      x[i] = in.real();
      continue;
    }
    const std::size_t k =
        static_cast<std::size_t>(in.integer(0, static_cast<int>(t.size()) - 1));
    if (c < 64 || k + 1 == t.size()) {
      x[i] = t[k];
    } else {
      const double f = static_cast<double>(in.byte()) / 256.0;
      x[i] = t[k] + f * (t[k + 1] - t[k]);
    }
  }
}

// A documented property that does not hold: report it as a crash.
[[noreturn]] inline void violated(const char* what, int line) {
  std::fprintf(stderr, "fuzz: contract violated at line %d: %s\n", line, what);
  std::abort();
}

}  // namespace kavor::fuzz

#define KAVOR_FUZZ_REQUIRE(cond) \
  ((cond) ? (void)0 : ::kavor::fuzz::violated(#cond, __LINE__))
