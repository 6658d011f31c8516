// The cubic B-splines and their second derivatives on one knot interval in
// any real type, from the knots as doubles: the rows of the stable route in
// wide_real. In double the penalty rows of an interval 1e-14 wide are
// differences of second derivatives of order 1e28 and keep few digits; the
// same recurrences with 106-bit significands keep the rows to their data.
#pragma once

namespace kavor::detail {

// The four B-splines nonzero on [t[i], t[i + 1]) (t 0-based, t[i] < t[i + 1])
// at x, the recurrence of de Boor from the indicator of the interval.
template <class real>
void wide_basis_values(const double* t, int i, real x, real g[4]) {
  real right[3], left[3];
  for (int j = 0; j < 3; ++j) {
    right[j] = real(t[i + 1 + j]) - x;
    left[j] = x - real(t[i - j]);
  }
  g[0] = real(1);
  for (int j = 0; j < 3; ++j) {
    real saved = real(0);
    for (int r = 0; r <= j; ++r) {
      const real term = g[r] / (right[r] + left[j - r]);
      g[r] = saved + right[r] * term;
      saved = left[j - r] * term;
    }
    g[j + 1] = saved;
  }
}

// Their second derivatives at x on that interval's polynomial pieces:
// B''_m = 3 (N'_m / (t_{m+3} - t_m) - N'_{m+1} / (t_{m+4} - t_{m+1})) with
// N'_k = 2 (L_k / (t_{k+2} - t_k) - L_{k+1} / (t_{k+3} - t_{k+1})) for the
// quadratic and linear B-splines N and L, of which only L_{i-1} and L_i are
// nonzero on the interval (a term over an empty support is 0).
template <class real>
void wide_second_derivatives(const double* t, int i, real x, real d2[4]) {
  auto gap = [t](int a, int b) { return real(t[a]) - real(t[b]); };
  auto over = [](real v, real d) { return d > real(0) ? v / d : real(0); };
  const real h = gap(i + 1, i);
  auto linear = [&](int k) {
    if (k == i - 1) return (real(t[i + 1]) - x) / h;
    if (k == i) return (x - real(t[i])) / h;
    return real(0);
  };
  auto quadratic_slope = [&](int k) {
    return real(2) * (over(linear(k), gap(k + 2, k)) -
                      over(linear(k + 1), gap(k + 3, k + 1)));
  };
  for (int a = 0; a < 4; ++a) {
    const int m = i - 3 + a;
    d2[a] = real(3) * (over(quadratic_slope(m), gap(m + 3, m)) -
                       over(quadratic_slope(m + 1), gap(m + 4, m + 1)));
  }
}

}  // namespace kavor::detail
