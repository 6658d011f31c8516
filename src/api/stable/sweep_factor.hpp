// The rotations and solve of the stable route's band-plus-border triangular
// factor (bordered_factor, stable_system.hpp) in any real type: in double
// they are the stable route's; in wide_real its extended-precision retry
// (two_sided_leverage.cpp's sweeps).
#pragma once

#include <cstddef>
#include <vector>

#include "api/stable/givens.hpp"

namespace kavor::detail {

// What a row's rotations do to its right-hand side b, step by step, for a
// caller that records them (stable_system.hpp's rhs_steps): rotated with an
// entry (slot) of the factor's right-hand side by (c, s); taken into an
// empty row of R at slot with the sign c; or rotated out entirely (rest).
enum class rhs_step : unsigned char { rotate, take, rest };
struct no_rhs_steps {
  template <class real>
  void operator()(rhs_step, int, real, real) const {}
};

// The rotations of a row into a band-plus-border factor (nband band
// columns; row k < nband at r[6k .. 6k + 5], R(k, k .. k + 3) then its two
// border entries; r22 = (R(0, 0), R(0, 1), R(1, 1)) of the border block),
// as stable_system.hpp's bordered_factor::add_row describes them: band
// entries v at columns first .. first + 3 (those left of column 0 dropped),
// border u, right-hand side b. True when the row was rotated through every
// column, b then what is left of its right-hand side; false when it became
// an empty row of R. With quick, rotate_quick's rotations (double only).
// Each operation on b is also passed to record.
template <class real, bool quick = false, class Record = no_rhs_steps>
bool rotate_into(int nband, real* r, real* rhs, real* r22, real* rhs22,
                 int first, const real v_in[4], const real u_in[2], real& b,
                 Record record = {}) {
  // Entries left of column 0 belong to the straight-line part and are
  // dropped; the row then starts at column 0, so that it spans every column
  // of the R rows it meets (R row k reaches column k + 3).
  real v[4] = {0, 0, 0, 0};
  const int shift = first < 0 ? -first : 0;
  for (int q = shift; q < 4; ++q) v[q - shift] = v_in[q];
  first = first + shift;
  real u[2] = {u_in[0], u_in[1]};
  // v is a window on columns k .. k + 3 as the row meets R row k. After the
  // rotation at column k it holds columns k + 1 .. k + 3 and the fill from
  // R row k's entry at column k + 4, which is 0 when no row before reached
  // further than this one (rows in nondecreasing first column): then the
  // window is empty after four columns. A row that comes after rows further
  // right moves on until its window is empty, possibly to the last column.
  const int last = first + 3;  // the row's own last column
  for (int k = first; k < nband; ++k) {
    const real a = v[0];
    if (a != real(0)) {
      real* rk = r + 6 * std::size_t(k);
      if (rk[0] == real(0)) {
        // An empty row of R (nothing has reached column k yet) takes the
        // rest of the row as it is, its sign turned so that the diagonal is
        // positive.
        const real sign = a > real(0) ? real(1) : real(-1);
        for (int q = 0; q < 4; ++q)
          if (k + q <= last || v[q] != real(0)) rk[q] = sign * v[q];
        rk[4] = sign * u[0];
        rk[5] = sign * u[1];
        rhs[std::size_t(k)] = sign * b;
        record(rhs_step::take, k, sign, real(0));
        return false;
      }
      const basic_rotation<real> g = rotate_as<quick>(rk[0], a);
      rk[0] = g.rho;
      for (int q = 1; q < 4; ++q) apply(g, rk[q], v[q]);
      apply(g, rk[4], u[0]);
      apply(g, rk[5], u[1]);
      apply(g, rhs[std::size_t(k)], b);
      record(rhs_step::rotate, k, g.c, g.s);
    }
    v[0] = v[1];
    v[1] = v[2];
    v[2] = v[3];
    v[3] = real(0);
    bool rest = false;  // entries left in the band
    for (int q = 0; q < 3; ++q)
      rest = rest || (v[q] != real(0) && k + 1 + q < nband);
    if (!rest) break;
  }
  // What is left lies on the two border columns.
  if (u[0] != real(0)) {
    if (r22[0] == real(0)) {
      const real sign = u[0] > real(0) ? real(1) : real(-1);
      r22[0] = sign * u[0];
      r22[1] = sign * u[1];
      rhs22[0] = sign * b;
      record(rhs_step::take, nband, sign, real(0));
      return false;
    }
    const basic_rotation<real> g = rotate_as<quick>(r22[0], u[0]);
    r22[0] = g.rho;
    apply(g, r22[1], u[1]);
    apply(g, rhs22[0], b);
    record(rhs_step::rotate, nband, g.c, g.s);
  }
  if (u[1] != real(0)) {
    if (r22[2] == real(0)) {
      const real sign = u[1] > real(0) ? real(1) : real(-1);
      r22[2] = sign * u[1];
      rhs22[1] = sign * b;
      record(rhs_step::take, nband + 1, sign, real(0));
      return false;
    }
    const basic_rotation<real> g = rotate_as<quick>(r22[2], u[1]);
    r22[2] = g.rho;
    apply(g, rhs22[1], b);
    record(rhs_step::rotate, nband + 1, g.c, g.s);
  }
  record(rhs_step::rest, 0, real(0), real(0));
  return true;
}

// Solves R (b, a) = rhs for such a factor; false when a diagonal entry is 0
// or not finite.
template <class real>
bool solve_bordered(int nband, const real* r, const real* rhs, const real* r22,
                    const real* rhs22, std::vector<real>& b, real a[2]) {
  auto usable = [](real d) {
    return d != real(0) && magnitude(d) <= real(1.7976931348623157e308);
  };
  if (!usable(r22[0]) || !usable(r22[2])) return false;
  a[1] = rhs22[1] / r22[2];
  a[0] = (rhs22[0] - r22[1] * a[1]) / r22[0];
  b.assign(std::size_t(nband), real(0));
  for (int k = nband - 1; k >= 0; --k) {
    const real* rk = r + 6 * std::size_t(k);
    if (!usable(rk[0])) return false;
    real v = rhs[std::size_t(k)] - rk[4] * a[0] - rk[5] * a[1];
    for (int q = 1; q <= 3 && k + q < nband; ++q)
      v = v - rk[q] * b[std::size_t(k + q)];
    b[std::size_t(k)] = v / rk[0];
  }
  return true;
}

// Such a factor in real, for the sweeps of two_sided_leverage.cpp.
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

  void add_row(int first, const real v[4], const real u[2], real b) {
    rotate_into(nband, r.data(), rhs.data(), r22, rhs22, first, v, u, b);
  }
  bool solve(std::vector<real>& b, real a[2]) const {
    return solve_bordered(nband, r.data(), rhs.data(), r22, rhs22, b, a);
  }
};

}  // namespace kavor::detail
