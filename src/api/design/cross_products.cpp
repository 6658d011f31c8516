// B'Wy and B'WB of the groups as the core's stxwx_ forms them, every sum in
// the same order with the same operations, but in runs of groups on one knot
// interval: the B-spline values of a run are formed several groups at once,
// and its sums are carried in registers across the run.
#include "api/design/cross_products.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "api/design/group_pass.hpp"
#include "api/support/parallel_for.hpp"
#include "bspline/interval_search.hpp"

namespace kavor::detail {

namespace {

// Adds the groups of one run to the ten entries of B'WB (with Gram) and
// four of B'Wy (with Y) its four B-splines reach (bwy[0..3], bwb_d[0..3 - d],
// the run's first basis function at index 0), in increasing group order.
template <bool Gram, bool Y>
void add_run(const double* __restrict y, const double* __restrict w,
             const double* __restrict g0, const double* __restrict g1,
             const double* __restrict g2, const double* __restrict g3,
             int count, double* bwy, double* bwb0, double* bwb1, double* bwb2,
             double* bwb3) {
  double y0 = 0.0, y1 = 0.0, y2 = 0.0, y3 = 0.0;
  if constexpr (Y) {
    y0 = bwy[0];
    y1 = bwy[1];
    y2 = bwy[2];
    y3 = bwy[3];
  }
  double d00 = 0.0, d01 = 0.0, d02 = 0.0, d03 = 0.0;
  double d10 = 0.0, d11 = 0.0, d12 = 0.0;
  double d20 = 0.0, d21 = 0.0;
  double d30 = 0.0;
  if constexpr (Gram) {
    d00 = bwb0[0], d01 = bwb0[1], d02 = bwb0[2], d03 = bwb0[3];
    d10 = bwb1[0], d11 = bwb1[1], d12 = bwb1[2];
    d20 = bwb2[0], d21 = bwb2[1];
    d30 = bwb3[0];
  }
  for (int k = 0; k < count; ++k) {
    const double q = w[k] * w[k];
    const double v0 = g0[k], v1 = g1[k], v2 = g2[k], v3 = g3[k];
    if constexpr (Y) {
      const double qy = q * y[k];
      y0 = y0 + qy * v0;
      y1 = y1 + qy * v1;
      y2 = y2 + qy * v2;
      y3 = y3 + qy * v3;
    }
    if constexpr (Gram) {
      d00 = d00 + q * (v0 * v0);
      d01 = d01 + q * (v1 * v1);
      d02 = d02 + q * (v2 * v2);
      d03 = d03 + q * (v3 * v3);
      const double q0 = q * v0, q1 = q * v1, q2 = q * v2;
      d10 = d10 + q0 * v1;
      d11 = d11 + q1 * v2;
      d12 = d12 + q2 * v3;
      d20 = d20 + q0 * v2;
      d21 = d21 + q1 * v3;
      d30 = d30 + q0 * v3;
    }
  }
  if constexpr (Y) {
    bwy[0] = y0;
    bwy[1] = y1;
    bwy[2] = y2;
    bwy[3] = y3;
  }
  if constexpr (Gram) {
    bwb0[0] = d00;
    bwb0[1] = d01;
    bwb0[2] = d02;
    bwb0[3] = d03;
    bwb1[0] = d10;
    bwb1[1] = d11;
    bwb1[2] = d12;
    bwb2[0] = d20;
    bwb2[1] = d21;
    bwb3[0] = d30;
  }
}

// The groups whose interval lies in [first_at, end_at) only, where given.
template <bool Gram, bool Y>
void add_in_runs(const double* x, const double* y, const double* w, int n,
                 const double* knots, int ncoef, double* bwy, double* bwb0,
                 double* bwb1, double* bwb2, double* bwb3, int first_at = 0,
                 int end_at = std::numeric_limits<int>::max()) {
  const int nb = ncoef;
  const double right_end = knots[nb];  // knots(nb + 1)
  interval_finder finder(knots, nb + 1, n);
  // The interval of each group of a block (0: left out), found as stxwx_
  // finds it: at or just beyond the last knot the last interval, further
  // right or left of knots(4) (or NaN) none. Inside the span of the interval
  // found last the search would find it again.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  int last = 0;
  int interval[group_block];
  double basis[4][group_block];
  for (int b = 0; b < n; b += group_block) {
    const int e = std::min(n, b + group_block);
    for (int i = b; i < e; ++i) {
      const double xv = x[i];
      if (lo <= xv && xv < hi) {
        interval[i - b] = last;
        continue;
      }
      int at = 0, position = 0;
      finder.locate(xv, at, position);
      lo = std::numeric_limits<double>::infinity();
      hi = -lo;
      if (position == 1) {
        at = xv <= right_end + 1e-10 ? at - 1 : 0;
      } else if (at >= 4 && knots[at - 1] <= xv && xv < knots[at]) {
        lo = knots[at - 1];
        hi = knots[at];
      }
      interval[i - b] = at >= 4 ? at : 0;
      last = interval[i - b];
    }
    // Runs of one interval: their basis values, then their sums.
    for (int s = b; s < e;) {
      const int at = interval[s - b];
      int t = s + 1;
      while (t < e && interval[t - b] == at) ++t;
      if (at != 0 && at >= first_at && at < end_at) {
        double kn[6];
        for (int q = 0; q < 6; ++q) kn[q] = knots[at - 3 + q];
        double* g[4];
        for (int q = 0; q < 4; ++q) g[q] = basis[q] + (s - b);
        basis_on_interval(kn, x + s, g[0], g[1], g[2], g[3], t - s);
        const int j0 = at - 4;
        add_run<Gram, Y>(y + (Y ? s : 0), w + s, g[0], g[1], g[2], g[3], t - s,
                         Y ? bwy + j0 : bwy, Gram ? bwb0 + j0 : bwb0,
                         Gram ? bwb1 + j0 : bwb1, Gram ? bwb2 + j0 : bwb2,
                         Gram ? bwb3 + j0 : bwb3);
      }
      s = t;
    }
  }
}

// The sums of add_in_runs over increasing x in chunks of whole knot
// intervals, on a thread each, with the bits of one pass. An entry of
// B'WB or B'Wy of basis function j takes the groups of intervals j + 1 ..
// j + 4 (1-based, as add_in_runs numbers them), in increasing order. A
// chunk of intervals [a, a') adds its groups onto a copy of the sums
// passed in: the entries j in [a - 1, a' - 5] take no other groups, so
// they come out as one pass leaves them. The three entries j in [a - 4,
// a - 2] also take groups of the chunk before; for those the groups of
// intervals a .. a + 2 are added again, in order, onto that chunk's values.
// Chunks are at least four intervals wide, so that no entry spans three.
template <bool Gram, bool Y>
void add_in_chunks(
    const double* x, const double* y, const double* w, int n,
    const double* knots, int ncoef, double* bwy, double* bwb0, double* bwb1,
    double* bwb2, double* bwb3, unsigned threads, chunk_pool* pool,
    const std::function<void(std::size_t, std::size_t)>* beside) {
  const int nb = ncoef;
  const std::vector<std::size_t> nominal =
      chunk_bounds(std::size_t(n),
                   beside && threads != 1 ? followed_chunks(threads) : threads);
  // The first interval of each chunk, from the interval of its nominal
  // first group (intervals 4 .. nb hold the fit's groups).
  std::vector<int> first{4};
  for (std::size_t c = 1; c + 1 < nominal.size(); ++c) {
    const double v = x[nominal[c]];
    int at = int(std::upper_bound(knots, knots + nb + 1, v) - knots);
    at = std::max(at, first.back() + 4);
    if (at + 4 > nb + 1) break;
    first.push_back(at);
  }
  const std::size_t chunks = first.size();
  if (chunks == 1) {
    add_in_runs<Gram, Y>(x, y, w, n, knots, ncoef, bwy, bwb0, bwb1, bwb2, bwb3);
    if (beside) (*beside)(0, std::size_t(n));
    return;
  }
  // The groups from which intervals at and beyond lie: x >= knots(at).
  const auto from_interval = [&](int at) {
    return int(std::lower_bound(x, x + n, knots[at - 1]) - x);
  };
  std::vector<int> begin(chunks + 1, n);
  begin[0] = 0;
  for (std::size_t c = 1; c < chunks; ++c) begin[c] = from_interval(first[c]);
  // The sums of each chunk: chunk 0 in place, the others on copies.
  double* const out[5] = {bwy, bwb0, bwb1, bwb2, bwb3};
  const std::size_t nc = std::size_t(nb);
  std::vector<double> copies(5 * nc * chunks);
  const auto sums = [&](std::size_t c, int q) {
    return c == 0 ? out[q] : copies.data() + (5 * c + q) * nc;
  };
  const auto used = [&](int q) { return q == 0 ? Y : Gram; };
  // The groups [b, e) of intervals [first_at, end_at) added into to[0..4]
  // (B'Wy, then the diagonals of B'WB), those of the sums not formed null.
  const auto add = [&](int b, int e, double* const* to, int first_at,
                       int end_at) {
    double* p[5];
    for (int q = 0; q < 5; ++q) p[q] = used(q) ? to[q] : nullptr;
    add_in_runs<Gram, Y>(x + b, Y ? y + b : y, w + b, e - b, knots, ncoef, p[0],
                         p[1], p[2], p[3], p[4], first_at, end_at);
  };
  for (std::size_t c = 1; c < chunks; ++c)
    for (int q = 0; q < 5; ++q)
      if (used(q)) std::copy(out[q], out[q] + nc, sums(c, q));
  run_followed(
      pool, chunks,
      [&](std::size_t c) {
        double* const to[5] = {sums(c, 0), sums(c, 1), sums(c, 2), sums(c, 3),
                               sums(c, 4)};
        add(begin[c], begin[c + 1], to, 0, std::numeric_limits<int>::max());
      },
      [&](std::size_t c) {
        if (beside) (*beside)(std::size_t(begin[c]), std::size_t(begin[c + 1]));
      });
  // The entries shared with the chunk before, each from that chunk's sums.
  std::vector<double> shared(5 * nc * chunks);
  run_tasks(pool, chunks - 1, [&](std::size_t k) {
    const std::size_t c = k + 1;
    const int a = first[c];
    // Intervals a .. a + 2 reach the entries a - 4 .. a + 1.
    const int lo = std::max(0, a - 4), hi = std::min(nb, a + 2);
    double* base[5];
    for (int q = 0; q < 5; ++q) {
      base[q] = shared.data() + (5 * c + q) * nc;
      if (used(q))
        std::copy(sums(c - 1, q) + lo, sums(c - 1, q) + hi, base[q] + lo);
    }
    add(begin[c], std::max(begin[c], from_interval(a + 3)), base, a, a + 3);
    for (int q = 0; q < 5; ++q)
      if (used(q)) std::copy(base[q] + lo, base[q] + a - 1, sums(c, q) + lo);
  });
  // Each chunk's entries from its first shared one on.
  for (std::size_t c = 1; c < chunks; ++c) {
    const int lo = std::max(0, first[c] - 4);
    const int hi = c + 1 < chunks ? first[c + 1] - 4 : nb;
    for (int q = 0; q < 5; ++q)
      if (used(q)) std::copy(sums(c, q) + lo, sums(c, q) + hi, out[q] + lo);
  }
}

}  // namespace

void cross_products_in_runs(const double* x, const double* y, const double* w,
                            int n, const double* knots, int ncoef, double* bwy,
                            double* bwb0, double* bwb1, double* bwb2,
                            double* bwb3) {
  const int nb = ncoef;
  std::fill(bwy, bwy + nb, 0.0);
  std::fill(bwb0, bwb0 + nb, 0.0);
  std::fill(bwb1, bwb1 + nb, 0.0);
  std::fill(bwb2, bwb2 + nb, 0.0);
  std::fill(bwb3, bwb3 + nb, 0.0);
  add_in_runs<true, true>(x, y, w, n, knots, ncoef, bwy, bwb0, bwb1, bwb2,
                          bwb3);
}

void add_cross_products(
    const double* x, const double* y, const double* w, int n,
    const double* knots, int ncoef, double* bwy, double* bwb0, double* bwb1,
    double* bwb2, double* bwb3, unsigned threads, chunk_pool* pool,
    const std::function<void(std::size_t, std::size_t)>* beside) {
  add_in_chunks<true, true>(x, y, w, n, knots, ncoef, bwy, bwb0, bwb1, bwb2,
                            bwb3, threads, pool, beside);
}

void add_gram(const double* x, const double* w, int n, const double* knots,
              int ncoef, double* bwb0, double* bwb1, double* bwb2, double* bwb3,
              unsigned threads, chunk_pool* pool) {
  add_in_chunks<true, false>(x, nullptr, w, n, knots, ncoef, nullptr, bwb0,
                             bwb1, bwb2, bwb3, threads, pool, nullptr);
}

void add_response_products(const double* x, const double* y, const double* w,
                           int n, const double* knots, int ncoef, double* bwy) {
  add_in_runs<false, true>(x, y, w, n, knots, ncoef, bwy, nullptr, nullptr,
                           nullptr, nullptr);
}

}  // namespace kavor::detail
