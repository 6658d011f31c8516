// The part of the inverse of the penalised normal matrix A that quadratic
// forms of one point need: b' A^-1 c, for b and c the values (or
// derivatives) of the four B-splines nonzero at a point. These give the
// leverages, and the posterior variances of the curve and its derivatives.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace kavor::detail {

struct inverse_form {
  // Coefficients as the fit solved for them: the B-spline coefficients
  // (normal equations), or, split, the coefficients 2 .. ncoef - 1 and the
  // straight line a (the stable route, see stable_fit.hpp). Split, with
  // R^-1 = [A B; 0 C]: the band of A A' here, B (2 per band column) and the
  // upper 2 x 2 C; then r'A^-1 s = g' A A' h + (B'g + C'u) . (B'h + C'v) for
  // r = (g, u), s = (h, v).
  bool split = false;
  std::vector<double> band;    // inverse-band layout: 4 per column
  std::vector<double> border;  // split: B
  double c00 = 0.0, c01 = 0.0, c11 = 0.0;

  bool empty() const { return band.empty(); }
  // (i, i + e) of the band part, +0 outside the matrix.
  double entry(int i, int e) const {
    return band[4 * std::size_t(i) + std::size_t(3 - e)];
  }

  // b'A^-1 c for B-spline values gb, gc of the B-splines first .. first + 3
  // (0-based) and, split, the straight-line parts ub, uc: (1, x) for a value
  // at x, (0, 1) for a slope, (0, 0) for higher derivatives.
  double form(int first, const double gb[4], const double ub[2],
              const double gc[4], const double uc[2]) const {
    const int off = split ? 1 : 0;  // band column of B-spline `first`
    const int n = static_cast<int>(band.size() / 4);
    double band_part = 0.0;
    double vb0 = 0.0, vb1 = 0.0, vc0 = 0.0, vc1 = 0.0;
    if (split) {
      vb0 = c00 * ub[0];
      vb1 = c01 * ub[0] + c11 * ub[1];
      vc0 = c00 * uc[0];
      vc1 = c01 * uc[0] + c11 * uc[1];
    }
    for (int a = 0; a < 4; ++a) {
      const int j = first + a - off;
      if (j < 0 || j >= n) continue;
      for (int b = 0; b < 4; ++b) {
        const int k = first + b - off;
        if (k < 0 || k >= n) continue;
        const double s = j <= k ? entry(j, k - j) : entry(k, j - k);
        band_part = band_part + s * (gb[a] * gc[b]);
      }
      if (split) {
        vb0 = vb0 + border[2 * std::size_t(j)] * gb[a];
        vb1 = vb1 + border[2 * std::size_t(j) + 1] * gb[a];
        vc0 = vc0 + border[2 * std::size_t(j)] * gc[a];
        vc1 = vc1 + border[2 * std::size_t(j) + 1] * gc[a];
      }
    }
    return band_part + (vb0 * vc0 + vb1 * vc1);
  }

  // form(first, g, u, g, u), unrolled where all four B-splines lie in the
  // band part (every point but those near the ends on the stable route).
  double quad(int first, const double g[4], const double u[2]) const {
    const int j0 = first - (split ? 1 : 0);
    const int n = static_cast<int>(band.size() / 4);
    if (j0 < 0 || j0 + 3 >= n) return form(first, g, u, g, u);
    const double* c0 = band.data() + 4 * std::size_t(j0);
    const double *c1 = c0 + 4, *c2 = c0 + 8, *c3 = c0 + 12;
    double q = ((c0[3] * (g[0] * g[0]) + c1[3] * (g[1] * g[1])) +
                (c2[3] * (g[2] * g[2]) + c3[3] * (g[3] * g[3]))) +
               2.0 * (((c0[2] * (g[0] * g[1]) + c0[1] * (g[0] * g[2])) +
                       (c0[0] * (g[0] * g[3]) + c1[2] * (g[1] * g[2]))) +
                      (c1[1] * (g[1] * g[3]) + c2[2] * (g[2] * g[3])));
    if (split) {
      const double* b = border.data() + 2 * std::size_t(j0);
      const double v0 = c00 * u[0] + ((b[0] * g[0] + b[2] * g[1]) +
                                      (b[4] * g[2] + b[6] * g[3]));
      const double v1 =
          (c01 * u[0] + c11 * u[1]) +
          ((b[1] * g[0] + b[3] * g[1]) + (b[5] * g[2] + b[7] * g[3]));
      q = q + (v0 * v0 + v1 * v1);
    }
    return q;
  }

  // A bound of what rounding can cancel in form(first, g, u, g, u), in units
  // of eps: sum |A^-1(j, k) g_j g_k| over the band part and, split, the
  // squares of the sums of the absolute values of the terms of B'g + C'u.
  double magnitude(int first, const double g[4], const double u[2]) const {
    const int off = split ? 1 : 0;
    const int n = static_cast<int>(band.size() / 4);
    double m = 0.0, m0 = 0.0, m1 = 0.0;
    if (split) {
      m0 = std::fabs(c00 * u[0]);
      m1 = std::fabs(c01 * u[0]) + std::fabs(c11 * u[1]);
    }
    for (int a = 0; a < 4; ++a) {
      const int j = first + a - off;
      if (j < 0 || j >= n) continue;
      for (int b = 0; b < 4; ++b) {
        const int k = first + b - off;
        if (k < 0 || k >= n) continue;
        const double s = j <= k ? entry(j, k - j) : entry(k, j - k);
        m = m + std::fabs(s * (g[a] * g[b]));
      }
      if (split) {
        m0 = m0 + std::fabs(border[2 * std::size_t(j)] * g[a]);
        m1 = m1 + std::fabs(border[2 * std::size_t(j) + 1] * g[a]);
      }
    }
    return m + (m0 * m0 + m1 * m1);
  }
};

}  // namespace kavor::detail
