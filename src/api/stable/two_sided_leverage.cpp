#include "api/stable/two_sided_leverage.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "api/stable/basis_locator.hpp"
#include "api/stable/extended_precision.hpp"
#include "api/stable/givens.hpp"
#include "api/stable/sweep_factor.hpp"
#include "api/stable/wide_basis.hpp"

namespace kavor::detail {

// A row of the stacked problem, as one side of a sweep meets it: band
// entries at columns first .. first + 3 and the line part.
template <class real>
struct stacked_row {
  int first;
  real v[4], u[2], rhs = 0;
};

// What the rows in wide_real hold that does not depend on lambda: the data
// rows, and the penalty rows of stable_system.hpp (add_penalty_rows) before
// their factor lambda^1/2, on the interval of band column pen_first (knots
// t[i], t[i + 1], i = pen_first + 4): sqrt(h) s''(midpoint) and
// sqrt(h (0.333 - 1/4)) D. Forming them (second derivatives in wide_real)
// costs as much as a sweep, and a fit sweeps them three or more times.
struct wide_rows {
  std::vector<int> pen_first;  // of the stable system they were formed for
  std::vector<stacked_row<wide_real>> data;
  std::vector<wide_real> penalty;
};

namespace {

std::shared_ptr<const wide_rows> wide_rows_of(const fit_system& s,
                                              const stable_system& st) {
  if (s.wide_rows_cache && s.wide_rows_cache->pen_first == st.pen_first)
    return s.wide_rows_cache;
  auto rows = std::make_shared<wide_rows>();
  rows->pen_first = st.pen_first;
  basis_locator locate(s, s.d().ngroups);
  rows->data.reserve(std::size_t(s.d().ngroups));
  for (int i = 0; i < s.d().ngroups; ++i) {
    stacked_row<wide_real> r;
    double g[4];
    const double x = s.d().data.xs[std::size_t(i)];
    const int interval = locate.at(x, g);
    r.first = interval - 4 - 1;
    wide_real gw[4];
    wide_basis_values(s.d().knots.data(), interval - 1, wide_real(x), gw);
    const wide_real w = root(wide_real(s.d().data.w[std::size_t(i)]));
    for (int a = 0; a < 4; ++a) r.v[a] = w * gw[a];
    r.u[0] = w;
    r.u[1] = w * wide_real(x);
    r.rhs = w * wide_real(s.y.values[i]);
    rows->data.push_back(r);
  }
  const double* t = s.d().knots.data();
  const wide_real quad = wide_real(0.333) - wide_real(0.25);
  rows->penalty.assign(st.pen_rows.size(), wide_real(0));
  for (std::size_t p = 0; p < st.pen_first.size(); ++p) {
    const int i = st.pen_first[p] + 4;
    const wide_real h = wide_real(t[i + 1]) - wide_real(t[i]);
    wide_real start[4], end[4];
    wide_second_derivatives(t, i, wide_real(t[i]), start);
    wide_second_derivatives(t, i, wide_real(t[i + 1]), end);
    const wide_real root_h = root(h), root_qh = root(quad * h);
    for (int a = 0; a < 4; ++a) {
      rows->penalty[8 * p + std::size_t(a)] =
          root_h * ((start[a] + end[a]) / wide_real(2));
      rows->penalty[8 * p + 4 + std::size_t(a)] = root_qh * (end[a] - start[a]);
    }
  }
  s.wide_rows_cache = rows;
  return rows;
}

// The rows of a sweep's factor that still take part when it reaches a group
// whose B-splines start at band column `first`: in the local columns 0 .. 3
// (band columns first .. first + 3) and 4, 5 (the line), and in 6 their
// right-hand side. Six rows of six columns and the right-hand side.
template <class real>
using local_rows = std::array<std::array<real, 7>, 6>;

// The rows in order of their first band column, the penalty rows of a
// column before its data rows; for the sweep from the right the same order
// read backwards. In double the rows are those of the stable route; in a
// wider type they are formed in it, from the abscissae, knots and weights
// (wide_rows_of), and the penalty rows scaled by lambda^1/2 as they are met.
template <class real>
class row_sequence {
 public:
  row_sequence(const fit_system& s, const stable_system& st, double lambda)
      : s_(s), st_(st), root_lambda_(std::sqrt(lambda)) {
    if constexpr (std::is_same_v<real, double>) {
      basis_locator locate(s, s.d().ngroups);
      const double* root_w = s.d().root_weights();
      own_rows_.reserve(std::size_t(s.d().ngroups));
      for (int i = 0; i < s.d().ngroups; ++i) {
        stacked_row<real> r;
        double g[4];
        const double x = s.d().data.xs[std::size_t(i)], rw = root_w[i];
        r.first = locate.at(x, g) - 4 - 1;
        for (int a = 0; a < 4; ++a) r.v[a] = rw * g[a];
        r.u[0] = rw;
        r.u[1] = rw * x;
        r.rhs = rw * s.y.values[i];
        own_rows_.push_back(r);
      }
      rows_ = &own_rows_;
    } else {
      wide_ = wide_rows_of(s, st);
      rows_ = &wide_->data;
      penalty_ = &wide_->penalty;
      root_l_ = root(real(lambda));
    }
  }
  int groups() const { return s_.d().ngroups; }
  int intervals() const { return static_cast<int>(st_.pen_first.size()); }
  const stacked_row<real>& data_row(int i) const {
    return (*rows_)[std::size_t(i)];
  }
  // Penalty row q (0 or 1) of interval p at this lambda.
  stacked_row<real> penalty_row(int p, int q) const {
    stacked_row<real> r;
    r.first = st_.pen_first[std::size_t(p)];
    for (int a = 0; a < 4; ++a) {
      const std::size_t k =
          8 * std::size_t(p) + 4 * std::size_t(q) + std::size_t(a);
      if constexpr (std::is_same_v<real, double>)
        r.v[a] = root_lambda_ * st_.pen_rows[k];
      else
        r.v[a] = root_l_ * (*penalty_)[k];
    }
    r.u[0] = r.u[1] = real(0);
    return r;
  }
  bool penalty_first(int p, int i) const {
    return st_.pen_first[std::size_t(p)] <= (*rows_)[std::size_t(i)].first;
  }

 private:
  const fit_system& s_;
  const stable_system& st_;
  double root_lambda_;
  std::vector<stacked_row<real>> own_rows_;  // in double
  const std::vector<stacked_row<real>>* rows_ = nullptr;
  // In a wider type: the rows held, whatever later fits cache.
  std::shared_ptr<const wide_rows> wide_;
  const std::vector<real>* penalty_ = nullptr;
  real root_l_ = real(0);
};

// The sweep from the left holds its factor in the band columns as they are;
// the sweep from the right holds it with the band columns reversed (column j
// as nband - 1 - j), so that it too meets rows in nondecreasing first column.
template <class real>
stacked_row<real> mirrored(const stacked_row<real>& r, int nband) {
  stacked_row<real> m;
  m.first = nband - 4 - r.first;
  for (int a = 0; a < 4; ++a) m.v[a] = r.v[3 - a];
  m.u[0] = r.u[0];
  m.u[1] = r.u[1];
  m.rhs = r.rhs;
  return m;
}

template <class real>
void add(sweep_factor<real>& f, const stacked_row<real>& r) {
  f.add_row(r.first, r.v, r.u, r.rhs);
}

// Rotates every row into f, from the left as the rows are or from the right
// mirrored, calling before(i) just before data row i goes in; with `stop`
// a group, no row after before(stop) (what follows it is not read).
template <class real, class Before>
void sweep(const row_sequence<real>& seq, bool penalised, bool from_right,
           sweep_factor<real>& f, Before before, int stop = -1) {
  const int nband = f.nband, ng = seq.groups(), np = seq.intervals();
  auto penalty = [&](int p) {
    if (!penalised) return;
    for (int k = 0; k < 2; ++k) {
      const stacked_row<real> r = seq.penalty_row(p, from_right ? 1 - k : k);
      add(f, from_right ? mirrored(r, nband) : r);
    }
  };
  if (!from_right) {
    int p = 0;
    for (int i = 0; i < ng; ++i) {
      for (; p < np && seq.penalty_first(p, i); ++p) penalty(p);
      before(i);
      if (i == stop) return;
      add(f, seq.data_row(i));
    }
    for (; p < np; ++p) penalty(p);
    return;
  }
  int p = np - 1;
  for (int i = ng - 1; i >= 0; --i) {
    for (; p >= 0 && !seq.penalty_first(p, i); --p) penalty(p);
    before(i);
    if (i == stop) return;
    add(f, mirrored(seq.data_row(i), nband));
  }
  for (; p >= 0; --p) penalty(p);
}

// The rows of f that a group at band column `first` meets, in local columns;
// `mirror`: f is the factor of the sweep from the right.
template <class real>
local_rows<real> rows_met(const sweep_factor<real>& f, int first, bool mirror) {
  local_rows<real> out{};
  const int nband = f.nband;
  const int start = mirror ? nband - 4 - first : first;
  for (int c = 0; c < 4; ++c) {
    const int k = start + c;
    if (k < 0 || k >= nband) continue;
    const real* rk = f.row(k);
    // Entries past column nband - 1 are not part of the factor (the rotations
    // leave them as they come).
    for (int q = 0; q < 4 && c + q < 4 && k + q < nband; ++q)
      out[std::size_t(c)][std::size_t(mirror ? 3 - c - q : c + q)] = rk[q];
    out[std::size_t(c)][4] = rk[4];
    out[std::size_t(c)][5] = rk[5];
    out[std::size_t(c)][6] = f.rhs[std::size_t(k)];
  }
  out[4][4] = f.r22[0];
  out[4][5] = f.r22[1];
  out[4][6] = f.rhs22[0];
  out[5][5] = f.r22[2];
  out[5][6] = f.rhs22[1];
  return out;
}

// What both sides tell about a group: q = r'(R'R)^-1 r for the triangular
// factor R of the twelve rows of both sides (a sum of squares by forward
// substitution; a direction r needs that no other row informs makes q
// infinite), and the group's leave-one-out residual. The twelve rows with
// their right-hand sides are the whole problem without the group, reduced
// to its six unknowns (the complete rows of each sweep are met exactly by
// the unknowns they eliminate), so their least-squares solution is the fit
// without the group there, and w^1/2 y less r' times it the residual of
// predicting the group from the others, weighted: (y - fitted) w^1/2 /
// (1 - h) without forming either factor.
template <class real>
struct both_sides {
  real q = 0, loo_residual = 0;
  bool informed = true;  // false: no other row informs a direction r needs
};
template <class real>
both_sides<real> information_ratio(const local_rows<real>& left,
                                   const local_rows<real>& right,
                                   const stacked_row<real>& r, int nband) {
  real R[6][7] = {};
  auto take = [&R](std::array<real, 7> v) {
    for (int j = 0; j < 6; ++j) {
      if (v[std::size_t(j)] == real(0)) continue;
      if (R[j][j] == real(0)) {
        const real sign = v[std::size_t(j)] > real(0) ? real(1) : real(-1);
        for (int k = j; k < 7; ++k) R[j][k] = sign * v[std::size_t(k)];
        return;
      }
      const basic_rotation<real> g = rotate(R[j][j], v[std::size_t(j)]);
      R[j][j] = g.rho;
      for (int k = j + 1; k < 7; ++k) apply(g, R[j][k], v[std::size_t(k)]);
    }
  };
  for (const auto& v : left) take(v);
  for (const auto& v : right) take(v);
  real rr[6] = {r.v[0], r.v[1], r.v[2], r.v[3], r.u[0], r.u[1]};
  // Columns outside the band (the end B-splines, part of the line) are
  // empty on both sides and in r.
  for (int j = 0; j < 4; ++j)
    if (r.first + j < 0 || r.first + j >= nband) rr[j] = real(0);
  both_sides<real> out;
  real z[6];
  for (int j = 0; j < 6; ++j) {
    real v = rr[j];
    for (int k = 0; k < j; ++k) v = v - R[k][j] * z[k];
    if (R[j][j] == real(0)) {
      if (v != real(0)) {
        out.informed = false;
        return out;
      }
      z[j] = real(0);
      continue;
    }
    z[j] = v / R[j][j];
    out.q = out.q + z[j] * z[j];
  }
  // The fit without the group on its six unknowns (an uninformed one, which
  // r does not need, taken as 0), and its prediction of the group.
  real c[6];
  real prediction = 0;
  for (int j = 5; j >= 0; --j) {
    real v = R[j][6];
    for (int k = j + 1; k < 6; ++k) v = v - R[j][k] * c[k];
    c[j] = R[j][j] == real(0) ? real(0) : v / R[j][j];
  }
  for (int j = 0; j < 6; ++j) prediction = prediction + rr[j] * c[j];
  out.loo_residual = r.rhs - prediction;
  return out;
}

// The coefficients of the fit from a sweep's complete factor (from the
// right: the band columns reversed); empty where it is singular.
template <class real>
std::vector<double> coefficients_of(sweep_factor<real>& f,
                                    const stable_system& st, bool from_right) {
  const int nband = f.nband;
  std::vector<real> mb;
  real a[2];
  if (!f.solve(mb, a)) return {};
  std::vector<double> b(static_cast<std::size_t>(nband));
  for (int k = 0; k < nband; ++k)
    b[std::size_t(k)] =
        static_cast<double>(mb[std::size_t(from_right ? nband - 1 - k : k)]);
  const double line[2] = {static_cast<double>(a[0]), static_cast<double>(a[1])};
  return spline_coefficients(st, b, line);
}

// two_sided_leverages and the coefficients from one side, in real.
template <class real>
std::vector<double> leverages_from_both_sides(
    const fit_system& s, const stable_system& st, double lambda,
    std::span<const int> groups, std::span<double> leverage,
    std::vector<double>* loo_residuals, swept_coefficients* coefficients) {
  std::vector<double> complement(groups.size());
  if (loo_residuals) loo_residuals->assign(groups.size(), 0.0);
  if (groups.empty()) return complement;
  const int nband = s.d().ncoef - 2;
  const row_sequence<real> seq(s, st, lambda);
  const bool penalised = lambda > 0.0;

  // From the left: the rows each listed group meets before it is added.
  // Without the coefficients each sweep ends at the last group it lists.
  std::vector<local_rows<real>> left(groups.size());
  {
    sweep_factor<real> f(nband);
    std::size_t next = 0;
    sweep(
        seq, penalised, false, f,
        [&](int i) {
          if (next < groups.size() && groups[next] == i)
            left[next++] = rows_met(f, seq.data_row(i).first, false);
        },
        coefficients ? -1 : groups.back());
    if (coefficients) coefficients->from_left = coefficients_of(f, st, false);
  }
  // From the right, the same rows in the reverse order, each listed group
  // combined with its left side as the sweep reaches it.
  sweep_factor<real> f(nband);
  std::size_t next = groups.size();
  sweep(
      seq, penalised, true, f,
      [&](int i) {
        if (next == 0 || groups[next - 1] != i) return;
        --next;
        const stacked_row<real>& r = seq.data_row(i);
        const both_sides<real> b =
            information_ratio(left[next], rows_met(f, r.first, true), r, nband);
        const real q = b.q;
        leverage[std::size_t(i)] =
            b.informed ? static_cast<double>(q / (real(1) + q)) : 1.0;
        complement[next] =
            b.informed ? static_cast<double>(real(1) / (real(1) + q)) : 0.0;
        if (loo_residuals)
          (*loo_residuals)[next] =
              b.informed ? static_cast<double>(b.loo_residual)
                         : std::numeric_limits<double>::quiet_NaN();
      },
      coefficients ? -1 : groups.front());
  if (coefficients) coefficients->from_right = coefficients_of(f, st, true);
  return complement;
}

template <class real>
std::vector<double> coefficients_from_one_side(const fit_system& s,
                                               const stable_system& st,
                                               double lambda, bool from_right) {
  const row_sequence<real> seq(s, st, lambda);
  sweep_factor<real> f(s.d().ncoef - 2);
  sweep(seq, lambda > 0.0, from_right, f, [](int) {});
  return coefficients_of(f, st, from_right);
}

}  // namespace

std::vector<double> two_sided_leverages(const fit_system& s,
                                        const stable_system& st, double lambda,
                                        std::span<const int> groups,
                                        std::span<double> leverage,
                                        std::vector<double>* loo_residuals,
                                        bool extended, bool extended_ends,
                                        swept_coefficients* coefficients) {
  if (extended)
    return leverages_from_both_sides<wide_real>(s, st, lambda, groups, leverage,
                                                loo_residuals, coefficients);
  std::vector<double> complement = leverages_from_both_sides<double>(
      s, st, lambda, groups, leverage, loo_residuals, coefficients);
  if (!loo_residuals || !extended_ends || groups.empty()) return complement;
  // The prediction of an end group from the others extrapolates from their
  // last interval, along what only the penalty rows determine (the
  // straight line beyond the data): with leverages near 1 those rows are
  // far below the data rows, whose rounding in double then moves the
  // prediction by orders of magnitude (log-spaced abscissae at lambda
  // 1e-26: 1e7 where it is 0.15). With extended_ends the end groups listed
  // take it from sweeps in wide_real.
  std::vector<int> ends;
  std::vector<std::size_t> at;
  // Only where that group's leverage nears 1: elsewhere the data rows about
  // it determine its prediction.
  auto near_one = [&](std::size_t k) {
    return !(complement[k] >= cv_leverage_margin);
  };
  if (groups.front() == 0 && near_one(0)) ends.push_back(0), at.push_back(0);
  if (groups.back() == s.d().ngroups - 1 && s.d().ngroups > 1 &&
      near_one(groups.size() - 1))
    ends.push_back(s.d().ngroups - 1), at.push_back(groups.size() - 1);
  if (ends.empty()) return complement;
  std::vector<double> loo;
  const std::vector<double> rest = leverages_from_both_sides<wide_real>(
      s, st, lambda, ends, leverage, &loo, nullptr);
  for (std::size_t k = 0; k < ends.size(); ++k) {
    complement[at[k]] = rest[k];
    (*loo_residuals)[at[k]] = loo[k];
  }
  return complement;
}

std::vector<double> sweep_coefficients(const fit_system& s,
                                       const stable_system& st, double lambda,
                                       const sweep_options& o) {
  return o.extended
             ? coefficients_from_one_side<wide_real>(s, st, lambda,
                                                     o.from_right)
             : coefficients_from_one_side<double>(s, st, lambda, o.from_right);
}

}  // namespace kavor::detail
