#include "api/stable/two_sided_leverage.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "api/stable/basis_locator.hpp"
#include "api/stable/givens.hpp"

namespace kavor::detail {

namespace {

// The rows of a sweep's factor that still take part when it reaches a group
// whose B-splines start at band column `first`: in the local columns 0 .. 3
// (band columns first .. first + 3) and 4, 5 (the line), and in 6 their
// right-hand side. Six rows of six columns and the right-hand side.
using local_rows = std::array<std::array<double, 7>, 6>;

// A row of the stacked problem, as one side of a sweep meets it: band
// entries at columns first .. first + 3 and the line part.
struct stacked_row {
  int first;
  double v[4], u[2], rhs = 0.0;
};

// The rows in order of their first band column, the penalty rows of a
// column before its data rows; for the sweep from the right the same order
// read backwards.
class row_sequence {
 public:
  row_sequence(const fit_system& s, const stable_system& st, double lambda)
      : s_(s), st_(st), root_lambda_(std::sqrt(lambda)) {
    basis_locator locate(s, s.ngroups);
    const double* root_w = s.root_weights();
    rows_.reserve(std::size_t(s.ngroups));
    for (int i = 0; i < s.ngroups; ++i) {
      stacked_row r;
      double g[4];
      const double x = s.data.xs[std::size_t(i)], rw = root_w[i];
      r.first = locate.at(x, g) - 4 - 1;
      for (int a = 0; a < 4; ++a) r.v[a] = rw * g[a];
      r.u[0] = rw;
      r.u[1] = rw * x;
      r.rhs = rw * s.y.values[i];
      rows_.push_back(r);
    }
  }
  int groups() const { return s_.ngroups; }
  int intervals() const { return static_cast<int>(st_.pen_first.size()); }
  const stacked_row& data_row(int i) const { return rows_[std::size_t(i)]; }
  // Penalty row q (0 or 1) of interval p at this lambda.
  stacked_row penalty_row(int p, int q) const {
    stacked_row r;
    r.first = st_.pen_first[std::size_t(p)];
    for (int a = 0; a < 4; ++a)
      r.v[a] = root_lambda_ * st_.pen_rows[8 * std::size_t(p) +
                                           4 * std::size_t(q) + std::size_t(a)];
    r.u[0] = r.u[1] = 0.0;
    return r;
  }
  bool penalty_first(int p, int i) const {
    return st_.pen_first[std::size_t(p)] <= rows_[std::size_t(i)].first;
  }

 private:
  const fit_system& s_;
  const stable_system& st_;
  double root_lambda_;
  std::vector<stacked_row> rows_;
};

// The sweep from the left holds its factor in the band columns as they are;
// the sweep from the right holds it with the band columns reversed (column j
// as nband - 1 - j), so that it too meets rows in nondecreasing first column.
stacked_row mirrored(const stacked_row& r, int nband) {
  stacked_row m;
  m.first = nband - 4 - r.first;
  for (int a = 0; a < 4; ++a) m.v[a] = r.v[3 - a];
  m.u[0] = r.u[0];
  m.u[1] = r.u[1];
  m.rhs = r.rhs;
  return m;
}

void add(bordered_factor& f, const stacked_row& r) {
  f.add_row(r.first, r.v, r.u, r.rhs);
}

// Rotates every row into f, from the left as the rows are or from the right
// mirrored, calling before(i) just before data row i goes in.
template <class Before>
void sweep(const row_sequence& seq, bool penalised, bool from_right,
           bordered_factor& f, Before before) {
  const int nband = f.nband, ng = seq.groups(), np = seq.intervals();
  auto penalty = [&](int p) {
    if (!penalised) return;
    for (int k = 0; k < 2; ++k) {
      const stacked_row r = seq.penalty_row(p, from_right ? 1 - k : k);
      add(f, from_right ? mirrored(r, nband) : r);
    }
  };
  if (!from_right) {
    int p = 0;
    for (int i = 0; i < ng; ++i) {
      for (; p < np && seq.penalty_first(p, i); ++p) penalty(p);
      before(i);
      add(f, seq.data_row(i));
    }
    for (; p < np; ++p) penalty(p);
    return;
  }
  int p = np - 1;
  for (int i = ng - 1; i >= 0; --i) {
    for (; p >= 0 && !seq.penalty_first(p, i); --p) penalty(p);
    before(i);
    add(f, mirrored(seq.data_row(i), nband));
  }
  for (; p >= 0; --p) penalty(p);
}

// The rows of f that a group at band column `first` meets, in local columns;
// `mirror`: f is the factor of the sweep from the right.
local_rows rows_met(const bordered_factor& f, int first, bool mirror) {
  local_rows out{};
  const int nband = f.nband;
  const int start = mirror ? nband - 4 - first : first;
  for (int c = 0; c < 4; ++c) {
    const int k = start + c;
    if (k < 0 || k >= nband) continue;
    const double* rk = f.row(k);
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
struct both_sides {
  double q = 0.0, loo_residual = 0.0;
};
both_sides information_ratio(const local_rows& left, const local_rows& right,
                             const stacked_row& r, int nband) {
  double R[6][7] = {};
  auto take = [&R](std::array<double, 7> v) {
    for (int j = 0; j < 6; ++j) {
      if (v[std::size_t(j)] == 0.0) continue;
      if (R[j][j] == 0.0) {
        const double sign = v[std::size_t(j)] > 0.0 ? 1.0 : -1.0;
        for (int k = j; k < 7; ++k) R[j][k] = sign * v[std::size_t(k)];
        return;
      }
      const rotation g = rotate(R[j][j], v[std::size_t(j)]);
      R[j][j] = g.rho;
      for (int k = j + 1; k < 7; ++k) apply(g, R[j][k], v[std::size_t(k)]);
    }
  };
  for (const auto& v : left) take(v);
  for (const auto& v : right) take(v);
  double rr[6] = {r.v[0], r.v[1], r.v[2], r.v[3], r.u[0], r.u[1]};
  // Columns outside the band (the end B-splines, part of the line) are
  // empty on both sides and in r.
  for (int j = 0; j < 4; ++j)
    if (r.first + j < 0 || r.first + j >= nband) rr[j] = 0.0;
  both_sides out;
  double z[6];
  for (int j = 0; j < 6; ++j) {
    double v = rr[j];
    for (int k = 0; k < j; ++k) v = v - R[k][j] * z[k];
    if (R[j][j] == 0.0) {
      if (v != 0.0) {
        out.q = std::numeric_limits<double>::infinity();
        out.loo_residual = std::numeric_limits<double>::quiet_NaN();
        return out;
      }
      z[j] = 0.0;
      continue;
    }
    z[j] = v / R[j][j];
    out.q = out.q + z[j] * z[j];
  }
  // The fit without the group on its six unknowns (an uninformed one, which
  // r does not need, taken as 0), and its prediction of the group.
  double c[6];
  double prediction = 0.0;
  for (int j = 5; j >= 0; --j) {
    double v = R[j][6];
    for (int k = j + 1; k < 6; ++k) v = v - R[j][k] * c[k];
    c[j] = R[j][j] == 0.0 ? 0.0 : v / R[j][j];
  }
  for (int j = 0; j < 6; ++j) prediction = prediction + rr[j] * c[j];
  out.loo_residual = r.rhs - prediction;
  return out;
}

}  // namespace

std::vector<double> two_sided_leverages(const fit_system& s,
                                        const stable_system& st, double lambda,
                                        std::span<const int> groups,
                                        std::span<double> leverage,
                                        std::vector<double>* loo_residuals) {
  std::vector<double> complement(groups.size());
  if (loo_residuals) loo_residuals->assign(groups.size(), 0.0);
  if (groups.empty()) return complement;
  const int nband = s.ncoef - 2;
  const row_sequence seq(s, st, lambda);
  const bool penalised = lambda > 0.0;

  // From the left: the rows each listed group meets before it is added.
  std::vector<local_rows> left(groups.size());
  {
    bordered_factor f(nband);
    std::size_t next = 0;
    sweep(seq, penalised, false, f, [&](int i) {
      if (next < groups.size() && groups[next] == i)
        left[next++] = rows_met(f, seq.data_row(i).first, false);
    });
  }
  // From the right, the same rows in the reverse order, each listed group
  // combined with its left side as the sweep reaches it.
  bordered_factor f(nband);
  std::size_t next = groups.size();
  sweep(seq, penalised, true, f, [&](int i) {
    if (next == 0 || groups[next - 1] != i) return;
    --next;
    const stacked_row& r = seq.data_row(i);
    const both_sides b =
        information_ratio(left[next], rows_met(f, r.first, true), r, nband);
    const double q = b.q;
    const bool finite = q < std::numeric_limits<double>::infinity();
    leverage[std::size_t(i)] = finite ? q / (1.0 + q) : 1.0;
    complement[next] = finite ? 1.0 / (1.0 + q) : 0.0;
    if (loo_residuals) (*loo_residuals)[next] = b.loo_residual;
  });
  return complement;
}

std::vector<double> coefficients_from_the_right(const fit_system& s,
                                                const stable_system& st,
                                                double lambda) {
  const int nband = s.ncoef - 2;
  const row_sequence seq(s, st, lambda);
  bordered_factor f(nband);
  sweep(seq, lambda > 0.0, true, f, [](int) {});
  std::vector<double> mb;
  double a[2];
  if (!f.solve(mb, a)) return {};
  std::vector<double> b(mb.rbegin(), mb.rend());
  return spline_coefficients(st, b, a);
}

}  // namespace kavor::detail
