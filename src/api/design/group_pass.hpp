// The per-group work of a fit at one lambda, shared by the exact search and
// the fit at a given lambda: where each group takes its fitted value and its
// leverage, and the passes over runs of groups in blocks, the fitted values,
// leverages and criterion terms of a block first, in straight-line code over
// the block's groups (the knots, coefficients and the block of the inverse
// are the same for all of them), then the sums of the criterion in
// increasing group order, each as the core's fit at one lambda accumulates
// it. Every value has the bits of that fit.
#pragma once

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/support/vector_clones.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "fit/criteria.hpp"
#include "fit/fit_one_lambda.hpp"
#include "fit/work_layout.hpp"
#include "kavor.h"

namespace kavor::detail {

// Consecutive groups whose fitted values lie in one knot interval and whose
// leverages take their basis values on one interval.
struct group_run {
  int begin = 0, end = 0;  // groups [begin, end), 0-based
  int value_interval = 0;  // 1-based; 0 where the spline is 0 (outside)
  int basis_interval = 0;  // 4..ncoef; 0 where the leverage is NaN
};

// The four B-splines of the knot interval whose knots(interval - 2 ..
// interval + 3) are t[0..5], at each of `count` abscissae, as cubic_basis
// forms them. One interval for all, each pointer its own array: the compiler
// forms several points at once.
KAVOR_VECTOR_CLONES inline void basis_on_interval(
    const double* __restrict t, const double* __restrict x,
    double* __restrict g0, double* __restrict g1, double* __restrict g2,
    double* __restrict g3, int count) {
  for (int k = 0; k < count; ++k) {
    double g[4], right[3], left[3];
    cubic_basis(t, x[k], 3, g, right, left);
    g0[k] = g[0];
    g1[k] = g[1];
    g2[k] = g[2];
    g3[k] = g[3];
  }
}

// The two interval searches of the core's fit at one lambda over the groups
// (`lookups` of them), each group's place found as it finds it, and the
// B-spline values of the leverages.
class group_locator {
 public:
  group_locator(const fit_system& s, long long lookups)
      : knots_(s.d().knots.data()),
        nb_(s.d().ncoef),
        values_(knots_, nb_ + 4, lookups),
        bases_(knots_, nb_ + 1, lookups) {}

  // Group i at abscissa x, the next in increasing order, appended to
  // `runs`. Returns where its leverage takes its basis values: x, or x
  // moved just inside the knots.
  double locate(int i, double x, std::vector<group_run>& runs) {
    // Most groups lie in the knot interval of the one before, which both
    // searches would find again: inside it, where the knots are
    // nondecreasing (a fit's are), each finds the one interval holding x.
    if (!runs.empty() && lo_ <= x && x < hi_) {
      runs.back().end = i + 1;
      return x;
    }
    const int vi = cubic_value_interval(values_, knots_, nb_, x);
    double xv = x;
    int bi = 0;
    if (!leverage_point(bases_, knots_, nb_, xv, bi)) bi = 0;
    if (runs.empty() || runs.back().value_interval != vi ||
        runs.back().basis_interval != bi)
      runs.push_back({i, i, vi, bi});
    runs.back().end = i + 1;
    // The span in which both searches give these intervals again: where x
    // itself lies inside both.
    lo_ = std::numeric_limits<double>::infinity();
    hi_ = -lo_;
    if (vi != 0 && bi != 0 && xv == x) {
      const double lo = std::max(knots_[vi - 1], knots_[bi - 1]);
      const double hi = std::min(knots_[vi], knots_[bi]);
      if (lo <= x && x < hi) {
        lo_ = lo;
        hi_ = hi;
      }
    }
    return xv;
  }

  // The four B-spline values of the leverages of the groups of `run`, at
  // the places xb that locate() returned for them, into g[q][0 ..]: xb and g
  // start at the run's first group. 0 where the leverage is NaN.
  void basis(const group_run& run, const double* xb, double* const g[4]) const {
    const int count = run.end - run.begin;
    if (run.basis_interval == 0) {
      for (int q = 0; q < 4; ++q) std::fill(g[q], g[q] + count, 0.0);
      return;
    }
    double t[6];
    for (int q = 0; q < 6; ++q) t[q] = knots_[run.basis_interval - 3 + q];
    basis_on_interval(t, xb, g[0], g[1], g[2], g[3], count);
  }

 private:
  const double* knots_;
  int nb_;
  interval_finder values_, bases_;
  double lo_ = 0.0, hi_ = 0.0;  // the last searched group's span
};

// The solve of the core's fit at one lambda: A = B'WB + lambda Omega formed
// and factored in `band` (compact_ldband rows), coefs = A^-1 B'Wy and, with
// `inverse`, the band of A^-1 in inv_band (inv_full: sinerp_'s scratch of
// compact_ldfull rows). Returns the factorisation's status; where it fails,
// coefs holds B'Wy.
inline int solve_at_lambda(const fit_system& s, double lambda, double* band,
                           double* coefs, double* inv_band, double* inv_full,
                           bool inverse) {
  std::copy(s.y.bwy.begin(), s.y.bwy.end(), coefs);
  const int status = s.d().factor(lambda, band);
  if (status != 0) return status;
  s.d().solve(band, coefs);
  if (inverse) s.d().inverse_band(band, inv_band, inv_full);
  return 0;
}

// Groups per block: the terms of a block stay in the first-level cache
// until they are summed.
inline constexpr int group_block = 256;

// A run whose fitted values take the straight-line evaluation with all four
// coefficients inside the spline, and whose leverages are defined.
inline bool regular(const group_run& r, int ncoef) {
  return r.value_interval >= 4 && r.value_interval <= ncoef &&
         r.basis_interval != 0;
}

// The inputs of one block and where its results go.
struct block_io {
  const double* x;
  const double* y;
  const double* w;  // square roots of the weights
  const double* g[4];
  double* fitted;
  double* lev;
  double* term;  // the criterion's term per group (where it reads residuals)
  int count;
};

// The straight-line pass over a block of a regular run on value interval i
// and basis interval j + 3: t holds knots(i - 3 .. i + 3) and c
// coefs(i - 3 .. i), addressed as for interval 4; sb the inverse-band
// columns j..j+3 (rows 1..4 each), addressed as columns 1..4. Every pointer
// is its own array, which lets the compiler evaluate several groups at once.
template <class K>
KAVOR_VECTOR_CLONES void regular_pass(
    const double* __restrict t, const double* __restrict c,
    const double* __restrict sb, const double* __restrict x,
    const double* __restrict y, const double* __restrict w,
    const double* __restrict g0, const double* __restrict g1,
    const double* __restrict g2, const double* __restrict g3,
    double* __restrict fitted, double* __restrict lev, double* __restrict term,
    int count) {
  auto inv = [sb](int row, int col) { return sb[(col - 1) * 4 + (row - 1)]; };
  for (int k = 0; k < count; ++k) {
    const double f = cubic_value_interior<0>(t, c, x[k], 4);
    fitted[k] = f;
    if constexpr (K::code != KAVOR_CRIT_NONE) {
      const double g[4] = {g0[k], g1[k], g2[k], g3[k]};
      const double h = leverage_form(inv, 1, g) * (w[k] * w[k]);
      lev[k] = h;
      if constexpr (K::uses_residuals)
        term[k] = K::term((y[k] - f) * w[k], 1.0 - h);
    }
  }
}

// Fitted value, leverage and criterion term of every group of a block in a
// regular run on value interval i and basis interval i_b, the knots,
// coefficients and inverse entries it reads copied out first.
template <class K>
void regular_block(const fit_system& s, const double* coefs,
                   const double* inv_band, int i, int i_b, const block_io& io) {
  double t[7], c[4], sb[16];
  for (int q = 0; q < 7; ++q) t[q] = s.d().knots[std::size_t(i - 4 + q)];
  for (int q = 0; q < 4; ++q) c[q] = coefs[i - 4 + q];
  for (int q = 0; q < 16; ++q) sb[q] = inv_band[(i_b - 4) * compact_ldband + q];
  regular_pass<K>(t, c, sb, io.x, io.y, io.w, io.g[0], io.g[1], io.g[2],
                  io.g[3], io.fitted, io.lev, io.term, io.count);
}

// The same for a block of any other run, group by group through the core's
// general routines.
template <class K>
void general_block(const fit_system& s, const double* coefs,
                   const double* inv_band, const group_run& r,
                   const block_io& io) {
  auto inv = [inv_band](int row, int col) {
    return inv_band[static_cast<long long>(col - 1) * compact_ldband +
                    (row - 1)];
  };
  for (int k = 0; k < io.count; ++k) {
    const double f =
        r.value_interval == 0
            ? 0.0
            : cubic_value_in(s.d().knots.data(), coefs, s.d().ncoef, io.x[k], 0,
                             r.value_interval);
    io.fitted[k] = f;
    if constexpr (K::code != KAVOR_CRIT_NONE) {
      double h = std::numeric_limits<double>::quiet_NaN();
      if (r.basis_interval != 0) {
        const double g[4] = {io.g[0][k], io.g[1][k], io.g[2][k], io.g[3][k]};
        h = leverage_form(inv, r.basis_interval - 3, g) * (io.w[k] * io.w[k]);
      }
      io.lev[k] = h;
      if constexpr (K::uses_residuals)
        io.term[k] = K::term((io.y[k] - f) * io.w[k], 1.0 - h);
    }
  }
}

// The passes without a criterion: fitted values only (the trials of a
// search by crit_kind KAVOR_CRIT_NONE).
struct fitted_only {
  static constexpr int code = KAVOR_CRIT_NONE;
};

// The sums of the criterion, in increasing group order.
template <class K>
void add_block(const block_io& io, criterion_sums& sums) {
  if constexpr (K::code != KAVOR_CRIT_NONE) {
    for (int k = 0; k < io.count; ++k)
      K::add(sums, K::uses_residuals ? io.term[k] : 0.0, io.lev[k]);
  }
}

// Fitted values, leverages and the criterion sums of the groups of `runs`
// (in increasing order) for the coefficients and inverse band of one fit:
// basis[q][i - first] holds B-spline q of group i.
template <class K>
void pass_over_runs(const fit_system& s, const double* coefs,
                    const double* inv_band, std::span<const group_run> runs,
                    const double* const basis[4], int first, double* fitted,
                    double* lev, criterion_sums& sums) {
  const grouped_data& d = s.d().data;
  const double* root_w = s.d().root_weights();
  double term[group_block];
  for (const group_run& run : runs) {
    for (int b = run.begin; b < run.end; b += group_block) {
      const int at = b - first;
      const block_io io{
          d.xs.data() + b,
          s.y.values + b,
          root_w + b,
          {basis[0] + at, basis[1] + at, basis[2] + at, basis[3] + at},
          fitted + b,
          lev + b,
          term,
          std::min(group_block, run.end - b)};
      if (regular(run, s.d().ncoef))
        regular_block<K>(s, coefs, inv_band, run.value_interval,
                         run.basis_interval, io);
      else
        general_block<K>(s, coefs, inv_band, run, io);
      add_block<K>(io, sums);
    }
  }
}

}  // namespace kavor::detail
