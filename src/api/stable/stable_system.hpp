// What the stable route keeps of a design, whatever lambda: the data rows of
// the stacked least-squares problem (stable_fit.hpp) reduced to triangular
// form, and the coordinates that keep the straight lines exact.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "api/design/fit_system.hpp"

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
};

stable_system reduce_for_stable_fit(const fit_system& system);
// The parts that depend on the knots alone (a clamped sequence on [0, 1]):
// greville and the penalty rows with pen_first.
void add_penalty_rows(stable_system& s, const std::vector<double>& knots);
// That of the design, reduced on first use and kept with it.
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
