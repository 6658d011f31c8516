// B'Wy and B'WB of the groups as the core's stxwx_ forms them, every sum in
// the same order with the same operations, but in runs of groups on one knot
// interval: the B-spline values of a run are formed several groups at once,
// and its sums are carried in registers across the run.
#include "api/design/cross_products.hpp"

#include <algorithm>
#include <limits>

#include "api/design/group_pass.hpp"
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

template <bool Gram, bool Y>
void add_in_runs(const double* x, const double* y, const double* w, int n,
                 const double* knots, int ncoef, double* bwy, double* bwb0,
                 double* bwb1, double* bwb2, double* bwb3) {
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
      if (at != 0) {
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

void add_cross_products(const double* x, const double* y, const double* w,
                        int n, const double* knots, int ncoef, double* bwy,
                        double* bwb0, double* bwb1, double* bwb2,
                        double* bwb3) {
  add_in_runs<true, true>(x, y, w, n, knots, ncoef, bwy, bwb0, bwb1, bwb2,
                          bwb3);
}

void add_gram(const double* x, const double* w, int n, const double* knots,
              int ncoef, double* bwb0, double* bwb1, double* bwb2,
              double* bwb3) {
  add_in_runs<true, false>(x, nullptr, w, n, knots, ncoef, nullptr, bwb0, bwb1,
                           bwb2, bwb3);
}

void add_response_products(const double* x, const double* y, const double* w,
                           int n, const double* knots, int ncoef, double* bwy) {
  add_in_runs<false, true>(x, y, w, n, knots, ncoef, bwy, nullptr, nullptr,
                           nullptr, nullptr);
}

}  // namespace kavor::detail
