// The exported routines allocate nothing: every call below runs with the C
// allocator and operator new counted, after one warm-up call (the first use of
// thread-local storage may allocate in the loader). The C++ API allocates a
// fixed number of blocks per fit, O(n) bytes, however many trials the search
// makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "kavor.h"
#include "kavor/smoothing_spline.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> bytes{0};

void note(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
  }
}
}  // namespace

// Every allocation of the process, the shared libraries' included, comes here.
extern "C" void* malloc(std::size_t size) {
  note(size);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  note(n * size);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  note(size);
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

struct counted {
  long allocations;
  long bytes;
};

template <class F>
counted count(F&& f) {
  allocations = 0;
  bytes = 0;
  counting = true;
  f();
  counting = false;
  return {allocations.load(), bytes.load()};
}

struct data {
  std::vector<double> x, y, w;
};

data sine(int n) {
  data d;
  unsigned s = 7;
  for (int i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    d.x.push_back((i + 0.5) / n);
    d.y.push_back(std::sin(6.0 * d.x.back()) + ((s >> 8) / 16777216.0 - 0.5));
    d.w.push_back(1.0);
  }
  return d;
}

TEST(Allocation, ExportedRoutinesAllocateNothing) {
  data d = sine(2000);
  int n = 2000, nknots = 0, all = 0;
  std::vector<double> knots(n + 6);
  sknot(d.x.data(), &n, knots.data(), &nknots, &all);
  const int ncoef = nknots - 4, ld = 4, ldfull = 1;
  std::vector<double> work(9 * ncoef + 2 * ld * ncoef + ldfull * ncoef + 1);
  std::vector<double> coefs(ncoef), fitted(n), lev(n), w(d.w), out(n);
  std::vector<int> group(n);
  for (int i = 0; i < n; ++i) group[i] = i + 1;
  std::vector<double> inv_band(ld * ncoef), inv_full(ncoef * ncoef);
  std::vector<double> xg(n + 1), yg(n + 1), wg(n + 1), scratch(n);
  auto run = [&] {
    suff(&n, &n, group.data(), d.x.data(), d.y.data(), d.w.data(), xg.data(),
         yg.data(), wg.data(), scratch.data());
    sknot(d.x.data(), &n, knots.data(), &nknots, &all);
    for (int crit : {1, 2, 3}) {
      double dparams[4] = {1.0, 5.0, 0.0, 0.0};
      int iparams[6] = {n, ncoef, 0, ld, ldfull, 0};
      int modes[2] = {crit, 0};
      w = d.w;
      qsbart(dparams, iparams, d.x.data(), d.y.data(), w.data(), knots.data(),
             coefs.data(), fitted.data(), lev.data(), modes, nullptr,
             work.data());
    }
    for (int deriv = 0; deriv < 4; ++deriv)
      bvalues(&n, knots.data(), coefs.data(), &ncoef, d.x.data(), out.data(),
              &deriv);
    // The band of the inverse and its full upper triangle, from the factor
    // the last fit left in work.
    const int full = 1;
    sinerp_(work.data() + 9 * ncoef + 1, &ld, &ncoef, inv_band.data(),
            inv_full.data(), &ncoef, &full);
    unpack_(&n, &n, group.data(), yg.data(), out.data());
  };
  run();  // warm-up
  const counted c = count(run);
  EXPECT_EQ(c.allocations, 0) << c.bytes << " bytes";
}

TEST(Allocation, ApiAllocatesAFixedNumberOfBlocksPerFit) {
  // The number of blocks must not grow with n (no per-point or per-trial
  // allocation); the bytes grow linearly.
  const data small = sine(1000), large = sine(100000);
  kavor::fit(small.x, small.y);  // warm-up
  const counted a = count([&] { kavor::fit(small.x, small.y); });
  const counted b = count([&] { kavor::fit(large.x, large.y); });
  EXPECT_GT(a.allocations, 0);
  EXPECT_LE(b.allocations, a.allocations + 8)
      << "n = 1000: " << a.allocations
      << " blocks, n = 100000: " << b.allocations << " blocks";
  EXPECT_LT(b.bytes, 100 * 100000L * static_cast<long>(sizeof(double)))
      << "more than 100 doubles per observation";
}

}  // namespace
