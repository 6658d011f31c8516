// The band-plus-border triangular factor of stable_system.hpp
// (bordered_factor) in any real type, for the sweeps of
// two_sided_leverage.cpp: in double they round as the stable route does;
// in wide_real they are its extended-precision retry.
#pragma once

#include <cstddef>
#include <vector>

#include "api/stable/givens.hpp"

namespace kavor::detail {

// Row k < nband holds R(k, k .. k + 3) at r[6k .. 6k + 3] and its border
// entries at r[6k + 4 .. 6k + 5]; r22 = (R(0, 0), R(0, 1), R(1, 1)) of the
// border block.
template <class real>
struct sweep_factor {
  int nband = 0;
  std::vector<real> r, rhs;
  real r22[3] = {0, 0, 0}, rhs22[2] = {0, 0};

  explicit sweep_factor(int band_columns)
      : nband(band_columns),
        r(6 * std::size_t(band_columns), real(0)),
        rhs(std::size_t(band_columns), real(0)) {}
  real* row(int k) { return r.data() + 6 * std::size_t(k); }
  const real* row(int k) const { return r.data() + 6 * std::size_t(k); }

  // As bordered_factor::add_row: band entries v at columns first ..
  // first + 3 (those left of column 0 dropped), border u, right-hand side b.
  void add_row(int first, const real v_in[4], const real u_in[2], real b) {
    real v[4] = {0, 0, 0, 0};
    const int shift = first < 0 ? -first : 0;
    for (int q = shift; q < 4; ++q) v[q - shift] = v_in[q];
    first = first + shift;
    real u[2] = {u_in[0], u_in[1]};
    const int last = first + 3;
    for (int k = first; k < nband; ++k) {
      const real a = v[0];
      if (a != real(0)) {
        real* rk = row(k);
        if (rk[0] == real(0)) {
          const real sign = a > real(0) ? real(1) : real(-1);
          for (int q = 0; q < 4; ++q)
            if (k + q <= last || v[q] != real(0)) rk[q] = sign * v[q];
          rk[4] = sign * u[0];
          rk[5] = sign * u[1];
          rhs[std::size_t(k)] = sign * b;
          return;
        }
        const basic_rotation<real> g = rotate(rk[0], a);
        rk[0] = g.rho;
        for (int q = 1; q < 4; ++q) apply(g, rk[q], v[q]);
        apply(g, rk[4], u[0]);
        apply(g, rk[5], u[1]);
        apply(g, rhs[std::size_t(k)], b);
      }
      v[0] = v[1];
      v[1] = v[2];
      v[2] = v[3];
      v[3] = real(0);
      bool rest = false;
      for (int q = 0; q < 3; ++q)
        rest = rest || (v[q] != real(0) && k + 1 + q < nband);
      if (!rest) break;
    }
    if (u[0] != real(0)) {
      if (r22[0] == real(0)) {
        const real sign = u[0] > real(0) ? real(1) : real(-1);
        r22[0] = sign * u[0];
        r22[1] = sign * u[1];
        rhs22[0] = sign * b;
        return;
      }
      const basic_rotation<real> g = rotate(r22[0], u[0]);
      r22[0] = g.rho;
      apply(g, r22[1], u[1]);
      apply(g, rhs22[0], b);
    }
    if (u[1] != real(0)) {
      if (r22[2] == real(0)) {
        const real sign = u[1] > real(0) ? real(1) : real(-1);
        r22[2] = sign * u[1];
        rhs22[1] = sign * b;
        return;
      }
      const basic_rotation<real> g = rotate(r22[2], u[1]);
      r22[2] = g.rho;
      apply(g, rhs22[1], b);
    }
  }

  // Solves R (b, a) = rhs; false when a diagonal entry is 0 or not finite.
  bool solve(std::vector<real>& b, real a[2]) const {
    auto usable = [](real d) {
      return d != real(0) && magnitude(d) <= real(1.7976931348623157e308);
    };
    if (!usable(r22[0]) || !usable(r22[2])) return false;
    a[1] = rhs22[1] / r22[2];
    a[0] = (rhs22[0] - r22[1] * a[1]) / r22[0];
    b.assign(std::size_t(nband), real(0));
    for (int k = nband - 1; k >= 0; --k) {
      const real* rk = row(k);
      if (!usable(rk[0])) return false;
      real v = rhs[std::size_t(k)] - rk[4] * a[0] - rk[5] * a[1];
      for (int q = 1; q <= 3 && k + q < nband; ++q)
        v = v - rk[q] * b[std::size_t(k + q)];
      b[std::size_t(k)] = v / rk[0];
    }
    return true;
  }
};

}  // namespace kavor::detail
