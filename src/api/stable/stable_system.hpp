// What the stable route keeps of a design, whatever lambda: the data rows of
// the stacked least-squares problem (stable_fit.hpp) reduced to triangular
// form, and the coordinates that keep the straight lines exact.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/stable/givens.hpp"
#include "api/stable/sweep_factor.hpp"

namespace kavor::detail {

// The straight lines carry no penalty, but rounding in the penalty rows
// would not keep that exact. The coefficients are therefore written
//
//     c = N a + (0, b, 0),   N = [1, t*],  t*_j = (t_{j+1} + t_{j+2} + t_{j+3})
//     / 3,
//
// so that B N a = a_1 + a_2 x exactly and the penalty falls on b (the
// coefficients 2 .. ncoef - 1) alone: a data row is
// [B_2(x) .. B_{ncoef-1}(x) | 1, x], band plus a border of two columns, and
// a penalty row the interval's row without the first and last columns. As
// lambda grows b tends to 0 and the fit to the weighted least-squares line,
// whatever the knots. Anchoring the line at the two end coefficients keeps
// a of the size of c (a_1 = c_1, a_2 = c_ncoef - c_1 on [0, 1]), so no
// cancellation in c = N a + b when lambda is small.

// What the rotations of data rows do to their right-hand sides, in order.
// The rotations depend on the rows' matrix entries alone, so replaying the
// steps on another response's right-hand sides (replay_rhs) gives the
// rotated right-hand side that reducing the rows with it would, bit for bit.
// Each row's steps end with a take or a rest.
struct rhs_steps {
  // rotate: (slot, b) rotated by (c, s); take: slot = c b (c = +-1), an
  // empty row of R took the row; rest: residual + b^2, the row rotated out.
  using kind = rhs_step;
  static constexpr kind rotate = rhs_step::rotate, take = rhs_step::take,
                        rest = rhs_step::rest;
  struct step {
    double c, s;
    int slot;  // 0 .. nband - 1: rhs; nband, nband + 1: rhs22
    kind what;
  };
  std::vector<step> steps;
};

struct shared_factors;

// An upper triangular matrix of band-plus-border form: row k < nband holds
// R(k, k .. k + 3) at r[6k .. 6k + 3] (entries past column nband - 1 are 0) and
// its two border entries at r[6k + 4 .. 6k + 5]; the last 2 x 2 block, on
// the border columns, is r22 = (R(0, 0), R(0, 1), R(1, 1)).
struct bordered_factor {
  int nband = 0;
  std::vector<double> r, rhs;
  double r22[3] = {0.0, 0.0, 0.0}, rhs22[2] = {0.0, 0.0};
  double residual = 0.0;  // sum of squares rotated out of the system

  explicit bordered_factor(int band_columns = 0)
      : nband(band_columns),
        r(6 * std::size_t(band_columns), 0.0),
        rhs(std::size_t(band_columns), 0.0) {}
  double* row(int k) { return r.data() + 6 * std::size_t(k); }
  const double* row(int k) const { return r.data() + 6 * std::size_t(k); }

  // Rotates a row (band entries v at columns first .. first + 3, border u,
  // right-hand side b) into the matrix. Rows in nondecreasing first column
  // cost four rotations each; a row after rows further right fills in below
  // its columns and costs up to one rotation per remaining column.
  void add_row(int first, const double v[4], const double u[2], double b);
  // The same, what the rotations do to b appended to steps.
  void add_row(int first, const double v[4], const double u[2], double b,
               rhs_steps& steps);
  // The same with rotate_quick's rotations (givens.hpp): cheaper, other bits.
  void add_row_quick(int first, const double v[4], const double u[2], double b);
  // Solves R (b, a) = rhs; false when a diagonal entry is 0 or not finite.
  bool solve(std::vector<double>& b, double a[2]) const;
};

// The parts of the stacked problem that do not depend on lambda.
struct stable_system {
  int ncoef = 0;
  // The data rows reduced to triangular form: every solve starts from these
  // rows instead of the groups.
  bordered_factor data;
  // B'W [1, x] on the coefficients 2 .. ncoef - 1 and [1, x]' W [1, x]: with
  // the stored B'WB, the normal matrix in the (b, a) coordinates.
  std::vector<double> cross;  // 2 per band column
  double border_gram[3] = {0.0, 0.0, 0.0};
  // Per knot interval of positive width: its first band column (-1 for the
  // first interval: columns outside the band are dropped) and its two
  // penalty rows.
  std::vector<int> pen_first;
  std::vector<double> pen_rows;  // 8 per interval
  std::vector<double> greville;  // t*_j, j = 1 .. ncoef
  // Column norms of the data rows, band columns then border, for the rank
  // test of an unpenalised fit.
  std::vector<double> column_norm;
  // A bound of the rounding that cancellation left in data.residual: 0 for
  // the rows' rotations (a sum of squares), positive for reduce_from_gram.
  double residual_rounding = 0.0;
  // Where a design shares these rows (the right-hand sides aside) among its
  // responses, their factors at a lambda, which serve each response (null
  // otherwise).
  std::shared_ptr<shared_factors> shared;
};

stable_system reduce_for_stable_fit(const fit_system& system);
// The same for the design alone, whatever response: the right-hand sides
// left +0, and what the rotations do to them appended to *steps.
stable_system reduce_design_for_stable_fit(const design& d, rhs_steps* steps);
// The right-hand sides of f, rotated from +0 by the recorded steps for rows
// whose right-hand sides next_b() gives in order. (Those f holds are
// overwritten: rotations of +0 can leave -0.)
template <class NextB>
void replay_steps(const rhs_steps& steps, NextB next_b, bordered_factor& f) {
  std::fill(f.rhs.begin(), f.rhs.end(), 0.0);
  f.rhs22[0] = f.rhs22[1] = 0.0;
  f.residual = 0.0;
  double b = 0.0;
  bool row_open = false;
  auto slot = [&](int k) -> double& {
    return k < f.nband ? f.rhs[std::size_t(k)]
                       : f.rhs22[std::size_t(k - f.nband)];
  };
  for (const rhs_steps::step& st : steps.steps) {
    if (!row_open) {
      b = next_b();
      row_open = true;
    }
    switch (st.what) {
      case rhs_steps::rotate:
        apply(rotation{st.c, st.s, 0.0}, slot(st.slot), b);
        break;
      case rhs_steps::take:
        slot(st.slot) = st.c * b;
        row_open = false;
        break;
      case rhs_steps::rest:
        f.residual = f.residual + b * b;
        row_open = false;
        break;
    }
  }
}
// The right-hand sides of f, reduced from +0 for the data rows
// root_w[i] y[i] of the groups in increasing order by the recorded steps.
void replay_rhs(const rhs_steps& steps, const double* y, const double* root_w,
                bordered_factor& f);
// The parts that depend on the knots alone (a clamped sequence on [0, 1]):
// greville and the penalty rows with pen_first.
void add_penalty_rows(stable_system& s, const std::vector<double>& knots);
// The data rows of a design that many responses share, reduced once (on
// first use, by whichever response needs them first) without a response.
// The factors at a lambda of data rows that many responses share bit for
// bit (each response's right-hand sides its own): the factor with the
// penalty rows, the steps of its rotations on the right-hand sides and the
// row each right-hand side comes from (stable_fit.cpp), kept by lambda up
// to max_bytes.
struct shared_factors {
  struct at_lambda {
    bordered_factor factor;
    rhs_steps steps;
    std::vector<int> source;
  };
  std::shared_mutex mutex;
  std::unordered_map<std::uint64_t, std::unique_ptr<const at_lambda>> factors;
  std::size_t bytes = 0, max_bytes = std::size_t(64) << 20;
};
struct shared_stable_rows {
  std::once_flag formed;
  stable_system rows;  // right-hand sides +0
  rhs_steps steps;
  // The factors at a lambda of these rows, and of the rows that
  // reduce_from_gram forms from B'WB (the same for every response too).
  shared_factors of_rows, of_gram;
};
// Makes the design share its reduced rows among the responses on it (and
// every copy of it): each response then replays the steps on its own
// right-hand sides instead of reducing the rows again.
void share_stable_rows(design& d);
// That of the system, formed on first use and kept with it: the rows
// reduced with its response, or where its design shares them (up to some
// two million groups), the shared rows with its right-hand sides replayed
// (the same bits).
const stable_system& stable_system_of(const fit_system& system);
// The same from B'WB and B'Wy in O(ncoef) instead of a pass over the groups:
// the Cholesky factor of the data rows' Gram matrix, where its condition
// number estimate is at most normal_condition_limit (accurate_fit.hpp), so
// that a solve on it at any lambda is as accurate as the normal equations
// are where they are taken; null where it is not. Its data.residual is a
// difference (residual_rounding says how much rounding it may carry).
std::shared_ptr<const stable_system> reduce_from_gram(const fit_system& system);

// The B-spline coefficients c = N a + (0, b, 0).
std::vector<double> spline_coefficients(const stable_system& s,
                                        const std::vector<double>& b,
                                        const double a[2]);

}  // namespace kavor::detail
