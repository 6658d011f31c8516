// Plain transcriptions of the per-point routines, step by step as the library
// defines them, with no fast path: the interval search from the left end on
// every call, the general-order recurrences, and the continuation state of the
// B-spline recurrence held in an explicit object. The fast-path tests compare
// the library against these bit for bit.
#pragma once

#include <cmath>
#include <limits>

namespace kavor::test::plain {

// Indices are 1-based. position is -1 left of the first break (interval 1), 0 inside, and 1 at or
// beyond the last break (interval count), so a point equal to the last break does not count as
// inside.
inline void interv(const double* breaks, int count, double xv, int& interval,
                   int& position) {
  auto b = [breaks](int i) { return breaks[i - 1]; };
  if (count <= 0) {
    interval = 1;
    position = -1;
    return;
  }
  int lo = 1, hi = 2;
  if (hi >= count) {
    if (xv >= b(count)) {
      interval = count;
      position = 1;
      return;
    }
    // With a single break this must return here, since the test below reads b(2).
    if (count <= 1) {
      interval = 1;
      position = -1;
      return;
    }
  }
  if (xv >= b(hi)) {
    int step = 1;
    // The step doubles until b(hi) exceeds xv. With count 10 and xv between b(6) and b(7), (lo,
    // hi) goes (2, 3), (3, 5), (5, 9), and the bisection then ends at 6.
    for (;;) {
      lo = hi;
      hi = lo + step;
      if (hi >= count) {
        if (xv >= b(count)) {
          interval = count;
          position = 1;
          return;
        }
        hi = count;
        break;
      }
      if (xv < b(hi)) break;
      step = 2 * step;
    }
  } else {
    if (xv >= b(lo)) {
      interval = 1;
      position = 0;
      return;
    }
    if (xv < b(1)) {
      interval = 1;
      position = -1;
      return;
    }
    // Only an xv that fails every comparison, a NaN, gets here; the bisection then stops at once
    // with interval 1 and position 0.
    lo = hi = 1;
  }
  // Keeps b(lo) <= xv < b(hi), so among repeated breaks the last one is chosen and the interval
  // found has positive width.
  for (;;) {
    const int mid = (lo + hi) / 2;
    if (mid == lo) {
      interval = lo;
      position = 0;
      return;
    }
    if (xv < b(mid))
      hi = mid;
    else
      lo = mid;
  }
}

struct basis_state {
  int order_reached = 1;
  double right[20] = {};
  double left[20] = {};
};

// Mode 2 continues from the order held in st, so basis, xv and interval must be those of the
// preceding call; it raises the order at least once. Other modes restart at order 1.
inline void bsplvb(basis_state& st, const double* t, int order_to, int mode,
                   double xv, int interval, double* basis) {
  if (mode != 2) {
    st.order_reached = 1;
    basis[0] = 1.0;
    if (st.order_reached >= order_to) return;
  }
  do {
    const int j = st.order_reached;
    // right and left hold 20 entries, so j = 20 is the last order that can be raised.
    if (j >= 21) return;
    st.right[j - 1] = t[interval + j - 1] - xv;
    st.left[j - 1] = xv - t[interval - j];
    double saved = 0.0;
    // Each old value is split between two neighbours, with saved carrying the left share onward.
    // On unit-spaced knots at a midpoint, (0.5, 0.5) becomes (0.125, 0.75, 0.125).
    for (int i = 1; i <= j; ++i) {
      const double term =
          basis[i - 1] / (st.right[i - 1] + st.left[j + 1 - i - 1]);
      basis[i - 1] = saved + st.right[i - 1] * term;
      saved = st.left[j + 1 - i - 1] * term;
    }
    basis[j] = saved;
    st.order_reached = j + 1;
  } while (st.order_reached < order_to);
}

inline double bvalue(const double* knots, const double* coefs, int n, int k,
                     double xv, int deriv) {
  if (deriv >= k) return 0.0;
  auto t = [knots](int i) { return knots[i - 1]; };
  double a[21], dl[21], dr[21];  // 1-based
  int i;
  // interv reports the last knot as outside, which would give 0; taking interval n yields the
  // limit from the left instead.
  if (xv == t(n + 1) && t(n + 1) == t(n + k)) {
    i = n;
  } else {
    int position;
    interv(knots, n + k, xv, i, position);
    if (position != 0) return 0.0;
  }
  const int km1 = k - 1;
  if (km1 <= 0) return coefs[i - 1];
  int jmin = 1;
  const int s = i - k;
  // Near the left end the missing coefficients count as zero and dl repeats its last real
  // difference. For k = 4, i = 2, a[1] and a[2] are zero while a[3] and a[4] take the first two
  // coefficients.
  if (s < 0) {
    jmin = 1 - s;
    for (int j = 1; j <= i; ++j) dl[j] = xv - t(i + 1 - j);
    for (int j = i; j <= km1; ++j) {
      a[k - j] = 0.0;
      dl[j] = dl[i];
    }
  } else {
    for (int j = 1; j <= km1; ++j) dl[j] = xv - t(i + 1 - j);
  }
  int jmax = k;
  // Mirror case at the right end: jmax stops at knot n + k, the last one.
  const int r = n - i;
  if (r < 0) {
    jmax = k + r;
    for (int j = 1; j <= jmax; ++j) dr[j] = t(i + j) - xv;
    for (int j = jmax; j <= km1; ++j) {
      a[j + 1] = 0.0;
      dr[j] = dr[jmax];
    }
  } else {
    for (int j = 1; j <= km1; ++j) dr[j] = t(i + j) - xv;
  }
  for (int j = jmin; j <= jmax; ++j) a[j] = coefs[s + j - 1];
  // Each pass replaces the coefficients by scaled differences, leaving one fewer. Ascending q is
  // needed because a[q + 1] must still hold its old value.
  for (int j = 1; j <= deriv; ++j) {
    const int m = k - j;
    const double f = m;
    int l = m;
    for (int q = 1; q <= m; ++q) {
      a[q] = ((a[q + 1] - a[q]) / (dl[l] + dr[q])) * f;
      l = l - 1;
    }
  }
  // Repeated weighted averages of neighbours reduce what remains to a[1].
  for (int j = deriv + 1; j <= km1; ++j) {
    const int m = k - j;
    int l = m;
    for (int q = 1; q <= m; ++q) {
      a[q] = (a[q + 1] * dl[l] + a[q] * dr[q]) / (dl[l] + dr[q]);
      l = l - 1;
    }
  }
  return a[1];
}

// B'W y and B'W B (four diagonals) as the cross-product assembly forms them.
inline void stxwx(const double* x, const double* y, const double* w, int n,
                  const double* knots, int nb, double* bwy, double* const* bwb,
                  basis_state& st) {
  for (int j = 0; j < nb; ++j)
    bwy[j] = bwb[0][j] = bwb[1][j] = bwb[2][j] = bwb[3][j] = 0.0;
  for (int i = 0; i < n; ++i) {
    int interval, position;
    interv(knots, nb + 1, x[i], interval, position);
    // A point at most 1e-10 beyond knots(nb + 1) is counted in the last interval; farther ones
    // contribute nothing.
    if (position == 1) {
      if (!(x[i] <= knots[interval - 1] + 1e-10)) continue;
      interval = interval - 1;
    }
    // Below interval 4 the first target index would be negative; this also drops points left of
    // the knots.
    if (interval < 4) continue;
    double v[4];
    bsplvb(st, knots, 4, 1, x[i], interval, v);
    const double q = w[i] * w[i];
    for (int a = 1; a <= 4; ++a) {
      const int j = interval - 4 + a - 1;
      // The grouping of the products here and below fixes the rounding, so regrouping could break
      // bitwise equality.
      bwy[j] = bwy[j] + (q * y[i]) * v[a - 1];
      bwb[0][j] = bwb[0][j] + q * (v[a - 1] * v[a - 1]);
      for (int d = 1; d <= 4 - a; ++d)
        bwb[d][j] = bwb[d][j] + (q * v[a - 1]) * v[a - 1 + d];
    }
  }
}

// The fitted values and leverages of the fit at one lambda, from the solved
// coefficients and the band of the inverse (inverse-band layout, ld rows).
inline void fitted_and_leverage(const double* x, const double* w, int n,
                                const double* knots, int nb,
                                const double* coefs, const double* inv_band,
                                int ld, double* fitted, double* leverage,
                                basis_state& st) {
  for (int i = 0; i < n; ++i) fitted[i] = bvalue(knots, coefs, nb, 4, x[i], 0);
  // Row 4 holds the diagonal and row 4 - d the entry (col, col + d) of the inverse.
  auto inv = [inv_band, ld](int row, int col) {
    return inv_band[(col - 1) * ld + row - 1];
  };
  for (int i = 0; i < n; ++i) {
    double xv = x[i];
    int interval, position;
    interv(knots, nb + 1, xv, interval, position);
    // Unlike the assembly, points outside at any distance are moved just inside the nearest end
    // and get the leverage there.
    if (position == -1) {
      interval = 4;
      xv = knots[3] + 1e-11;
    }
    if (position == 1) {
      interval = nb;
      xv = knots[nb] - 1e-11;
    }
    // Reached, for example, by a NaN x, which interv places in interval 1.
    if (interval < 4 || interval > nb) {
      leverage[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    double g[4];
    bsplvb(st, knots, 4, 1, xv, interval, g);
    const int j = interval - 3;
    // The quadratic form g' S g over four basis values: four squares, plus six off-diagonal
    // products doubled because only one triangle is stored.
    const double sum =
        inv(4, j) * (g[0] * g[0]) + ((inv(3, j) * 2.0) * g[0]) * g[1] +
        ((inv(2, j) * 2.0) * g[0]) * g[2] + ((inv(1, j) * 2.0) * g[0]) * g[3] +
        inv(4, j + 1) * (g[1] * g[1]) + ((inv(3, j + 1) * 2.0) * g[1]) * g[2] +
        ((inv(2, j + 1) * 2.0) * g[1]) * g[3] + inv(4, j + 2) * (g[2] * g[2]) +
        ((inv(3, j + 2) * 2.0) * g[2]) * g[3] + inv(4, j + 3) * (g[3] * g[3]);
    leverage[i] = sum * (w[i] * w[i]);
  }
}

}  // namespace kavor::test::plain
