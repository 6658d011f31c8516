// The numerically stable route of a fit: a banded QR (Givens) factorisation
// of the stacked least-squares problem
//
//     minimise || [ W^1/2 B         ] c  -  [ W^1/2 y ] ||^2
//              || [ lambda^1/2 P    ]       [ 0       ] ||
//
// where P'P = Omega is the roughness penalty written as a sum of squares, two
// rows per knot interval. On an interval of width h the penalty of the
// assembled normal equations is h (S^2 + S D + 0.333 D^2), S and D the
// second derivative at the left end and its change over the interval, which
// is h ((S + D/2)^2 + (0.333 - 0.25) D^2): the rows are sqrt(h) s''(midpoint)
// and sqrt(h (0.333 - 0.25)) D.
//
// Forming B'WB + lambda Omega squares the condition number of this problem,
// and its rounding does not keep the penalty's null space (the straight
// lines) exact; for every abscissa a knot or a large lambda that loses all
// digits. Orthogonal rotations of the stacked rows lose digits only with the
// condition number itself, and rows of very different size (weights over
// many decades, a huge lambda) are handled row by row.
#pragma once

#include <cstddef>
#include <vector>

#include "api/fit_system.hpp"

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

// An upper triangular matrix of band-plus-border form: row k < nb holds
// R(k, k .. k + 3) at r[6k .. 6k + 3] (entries past column nb - 1 are 0) and
// its two border entries at r[6k + 4 .. 6k + 5]; the last 2 x 2 block, on
// the border columns, is r22 = (R(0, 0), R(0, 1), R(1, 1)).
struct bordered_factor {
  int nb = 0;
  std::vector<double> r, rhs;
  double r22[3] = {0.0, 0.0, 0.0}, rhs22[2] = {0.0, 0.0};
  double residual = 0.0;  // sum of squares rotated out of the system

  explicit bordered_factor(int band_columns = 0)
      : nb(band_columns),
        r(6 * std::size_t(band_columns), 0.0),
        rhs(std::size_t(band_columns), 0.0) {}
  double* row(int k) { return r.data() + 6 * std::size_t(k); }
  const double* row(int k) const { return r.data() + 6 * std::size_t(k); }

  // Rotates a row (band entries v at columns first .. first + 3, border u,
  // right-hand side b) into the matrix. Rows must come in nondecreasing
  // first column: then no rotation fills in beyond the band.
  void add_row(int first, const double v[4], const double u[2], double b);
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
};

stable_system reduce_for_stable_fit(const fit_system& system);

// One solve at lambda >= 0 on the stacked problem.
struct stable_solution {
  bool ok = false;  // false: the system is singular (lambda 0, too few data)
  bordered_factor factor;
  std::vector<double> coefs;  // B-spline coefficients c
  double rss = 0.0;  // weighted residual sum of squares over the groups
};
stable_solution stable_solve(const stable_system& s, double lambda);
// The B-spline coefficients c = N a + (0, b, 0).
std::vector<double> spline_coefficients(const stable_system& s,
                                        const std::vector<double>& b,
                                        const double a[2]);

// The trace of the smoother, tr((R'R)^-1 X'WX), in O(ncoef); *magnitude,
// where given, the sum of the absolute values of its terms, which bounds
// what rounding cancelled in it.
double stable_trace(const fit_system& system, const stable_system& s,
                    const bordered_factor& factor, double* magnitude = nullptr);

// Where 1 - h falls below this, a group's term of the CV criterion is its
// leave-one-out residual from both sides of it (two_sided_leverage.hpp):
// (y - fitted) / (1 - h) from the fit is then a quotient of two numbers near
// their rounding (log-spaced abscissae at a small lambda, leverages
// 1 - 1e-20). On the normal equations, whose leverages carry up to about
// 1e8 eps of rounding, from 1 - h = 1e-3; on the stable route from 1e-6, or
// where the rounding of h exceeds 1e-9 of 1 - h.
inline constexpr double cv_leverage_margin = 1e-3;
inline constexpr double stable_cv_leverage_margin = 1e-6;

// The fit at lambda by the stable route: coefficients, fitted values,
// leverages and criterion as the fit at one lambda computes them. status is
// nonzero when the system is singular. The leverages come from the inverse
// of the factor, or from both sides of each group (two_sided_leverage.hpp)
// where that form would cancel; `every_leverage_two_sided` takes every one
// from both sides, which costs a small QR per group but does not depend on
// the inverse, whose entries lose accuracy where the B-splines are nearly
// dependent.
group_fit stable_fit_at(const fit_system& system, const stable_system& s,
                        const criterion_settings& c, double lambda,
                        bool every_leverage_two_sided = false);

}  // namespace kavor::detail
