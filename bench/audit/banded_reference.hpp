// The exact minimiser of a fit's penalised least-squares problem in a real
// type wider than double, by Givens rotations of the stacked problem
// [W^1/2 B; lambda^1/2 P] c ~ [W^1/2 y; 0] into a banded triangle R (four
// coefficients per row), P'P = Omega as tests/support/extended_reference.hpp
// writes it (two rows per knot interval). Orthogonal steps keep weights over
// any number of decades accurate; the solve is linear in the rows, so the
// audit can check fits of thousands of observations.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "support/extended_reference.hpp"

namespace kavor::audit {

using wide = kavor::test::extended::widest;

struct reference {
  std::vector<double> fitted, leverage;
  double df = 0.0;
};

namespace banded {

// sqrt in any real type, for values beyond the range of double too: scaled
// by an even power of two into it, Newton's iteration from the double root.
inline wide root(wide v) {
  if (!(v > wide(0))) return wide(0);
  if (v - v != wide(0)) return v;  // infinite
  wide scale = wide(1);
  const wide up = wide(0x1p600), down = wide(0x1p-600);
  while (v < wide(1e-200)) {
    v *= up;
    scale *= wide(0x1p-300);
  }
  while (v > wide(1e200)) {
    v *= down;
    scale *= wide(0x1p300);
  }
  return kavor::test::extended::square_root(v) * scale;
}

// The eight knots around interval iv, so that the B-splines nonzero there
// are those of the window's interval 3.
inline std::vector<wide> window(const std::vector<wide>& t, int iv) {
  return std::vector<wide>(t.begin() + (iv - 3), t.begin() + (iv + 5));
}

inline int interval_of(const std::vector<wide>& t, int m, wide v) {
  // The last interval of positive width holding v (the right end included).
  int lo = 3, hi = m - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (t[std::size_t(mid)] <= v)
      lo = mid;
    else
      hi = mid - 1;
  }
  while (lo > 3 && !(t[std::size_t(lo + 1)] > t[std::size_t(lo)])) --lo;
  return lo;
}

// Rotates `row` (values at columns first .. first + 3, then the response)
// into the triangle.
struct triangle {
  int m;
  std::vector<std::array<wide, 5>> r;  // r[j][k]: column j + k, k = 4 the rhs
  std::vector<bool> used;
  explicit triangle(int ncoef)
      : m(ncoef), r(std::size_t(ncoef)), used(std::size_t(ncoef), false) {}

  void add(int first, std::array<wide, 4> v, wide rhs) {
    // v holds the columns j .. j + 3; rotating it against row j of the
    // triangle (the same columns) clears column j, then v moves on by one.
    auto shift = [&v] {
      for (int k = 0; k < 3; ++k) v[std::size_t(k)] = v[std::size_t(k + 1)];
      v[3] = wide(0);
    };
    for (int j = first; j < m; ++j, shift()) {
      const wide q = v[0];
      if (q == wide(0)) continue;
      std::array<wide, 5>& top = r[std::size_t(j)];
      if (!used[std::size_t(j)]) {
        for (int k = 0; k < 4; ++k) top[std::size_t(k)] = v[std::size_t(k)];
        top[4] = rhs;
        used[std::size_t(j)] = true;
        return;
      }
      // Scaled by the larger entry, so that squares neither underflow nor
      // overflow however far the rows' scales lie apart.
      const wide p = top[0];
      const wide big = std::max(p < 0 ? -p : p, q < 0 ? -q : q);
      const wide ps = p / big, qs = q / big;
      const wide rho = big * root(ps * ps + qs * qs);
      const wide c = p / rho, s = q / rho;
      for (int k = 0; k < 4; ++k) {
        const wide u = top[std::size_t(k)], w = v[std::size_t(k)];
        top[std::size_t(k)] = c * u + s * w;
        v[std::size_t(k)] = c * w - s * u;
      }
      const wide u = top[4];
      top[4] = c * u + s * rhs;
      rhs = c * rhs - s * u;
    }
  }
};

}  // namespace banded

// The fit at lambda (mapped scale) of (x, y, w) on the clamped knots (x
// mapped to [0, 1] as the knots are, any order, ties and zero weights
// allowed: each observation is its own row).
inline reference banded_fit(const std::vector<double>& knots,
                            const std::vector<wide>& x,
                            const std::vector<double>& y,
                            const std::vector<double>& w, double lambda,
                            bool reversed = false) {
  namespace ext = kavor::test::extended;
  const int m = static_cast<int>(knots.size()) - 4;
  std::vector<wide> t;
  for (double v : knots) t.push_back(wide(v));
  struct row_of {
    int first;
    std::array<wide, 4> v;
    wide rhs;
  };
  std::vector<row_of> rows;
  std::vector<int> first(x.size());
  std::vector<std::array<wide, 4>> basis(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const int iv = banded::interval_of(t, m, x[i]);
    const std::vector<wide> b =
        ext::pieces<wide>(banded::window(t, iv), 3, x[i], 4);
    first[i] = iv - 3;
    const wide rw = banded::root(wide(w[i]));
    std::array<wide, 4> row{};
    for (int k = 0; k < 4; ++k) {
      basis[i][std::size_t(k)] = b[std::size_t(k)];
      row[std::size_t(k)] = rw * b[std::size_t(k)];
    }
    rows.push_back({first[i], row, rw * wide(y[i])});
  }
  const wide quad = static_cast<wide>(0.333) - wide(0.25);
  const wide root_l = banded::root(wide(lambda));
  if (lambda > 0.0)
    for (int iv = 3; iv < m; ++iv) {
      const wide h = t[std::size_t(iv + 1)] - t[std::size_t(iv)];
      if (!(h > wide(0))) continue;
      const std::vector<wide> win = banded::window(t, iv);
      const std::vector<wide> s =
          ext::second_derivatives<wide>(win, 3, win[3], 4);
      const std::vector<wide> e =
          ext::second_derivatives<wide>(win, 3, win[4], 4);
      std::array<wide, 4> mid{}, change{};
      for (int k = 0; k < 4; ++k) {
        const wide d = e[std::size_t(k)] - s[std::size_t(k)];
        mid[std::size_t(k)] =
            root_l * banded::root(h) * (s[std::size_t(k)] + d / wide(2));
        change[std::size_t(k)] = root_l * banded::root(h * quad) * d;
      }
      rows.push_back({iv - 3, mid, wide(0)});
      rows.push_back({iv - 3, change, wide(0)});
    }
  // The same rows in the reverse order round differently: where the two
  // solutions disagree the reference itself is not accurate enough.
  if (reversed) std::reverse(rows.begin(), rows.end());
  banded::triangle tri(m);
  for (const row_of& r : rows) tri.add(r.first, r.v, r.rhs);
  for (int j = 0; j < m; ++j)
    if (!tri.used[std::size_t(j)] || tri.r[std::size_t(j)][0] == wide(0))
      throw std::runtime_error("reference system singular");
  // Back substitution.
  std::vector<wide> c(std::size_t(m), wide(0));
  for (int j = m - 1; j >= 0; --j) {
    wide v = tri.r[std::size_t(j)][4];
    for (int k = 1; k < 4 && j + k < m; ++k)
      v -= tri.r[std::size_t(j)][std::size_t(k)] * c[std::size_t(j + k)];
    c[std::size_t(j)] = v / tri.r[std::size_t(j)][0];
  }
  // h_i = w_i |R^-T b_i|^2: the forward solve keeps every term a square,
  // where the band of (R'R)^-1 read backwards cancels on ill-conditioned R.
  auto leverage_form = [&](std::size_t i) {
    std::vector<wide> z;
    wide sum = wide(0);
    const int f = first[i];
    for (int j = f; j < m; ++j) {
      wide v = j - f < 4 ? basis[i][std::size_t(j - f)] : wide(0);
      for (int l = 1; l < 4 && j - l >= f; ++l)
        v -= tri.r[std::size_t(j - l)][std::size_t(l)] *
             z[std::size_t(j - l - f)];
      v /= tri.r[std::size_t(j)][0];
      z.push_back(v);
      sum += v * v;
    }
    return sum;
  };
  reference out;
  wide df = wide(0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    wide f = wide(0);
    for (int a = 0; a < 4; ++a)
      f += basis[i][std::size_t(a)] * c[std::size_t(first[i] + a)];
    const wide h = w[i] > 0.0 ? wide(w[i]) * leverage_form(i) : wide(0);
    out.fitted.push_back(static_cast<double>(f));
    out.leverage.push_back(static_cast<double>(h));
    df += h;
  }
  out.df = static_cast<double>(df);
  return out;
}

}  // namespace kavor::audit
