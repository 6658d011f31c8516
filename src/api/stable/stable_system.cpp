// The reduction of a design's data rows for the stable route, and the
// rotations that build its triangular factors.
#include "api/stable/stable_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/stable/basis_locator.hpp"
#include "api/stable/givens.hpp"
#include "api/support/route_counts.hpp"
#include "kavor.h"

namespace kavor::detail {

template <bool quick>
void bordered_factor::add_row_with(int first, const double v_in[4],
                                   const double u_in[2], double b) {
  const auto rotate = [](double d, double a) {
    return quick ? rotate_quick(d, a) : detail::rotate(d, a);
  };
  // Entries left of column 0 belong to the straight-line part and are
  // dropped; the row then starts at column 0, so that it spans every column
  // of the R rows it meets (R row k reaches column k + 3).
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  const int shift = first < 0 ? -first : 0;
  for (int q = shift; q < 4; ++q) v[q - shift] = v_in[q];
  first = first + shift;
  double u[2] = {u_in[0], u_in[1]};
  // v is a window on columns k .. k + 3 as the row meets R row k. After the
  // rotation at column k it holds columns k + 1 .. k + 3 and the fill from
  // R row k's entry at column k + 4, which is 0 when no row before reached
  // further than this one (rows in nondecreasing first column): then the
  // window is empty after four columns. A row that comes after rows further
  // right moves on until its window is empty, possibly to the last column.
  const int last = first + 3;  // the row's own last column
  for (int k = first; k < nband; ++k) {
    const double a = v[0];
    if (a != 0.0) {
      double* rk = row(k);
      if (rk[0] == 0.0) {
        // An empty row of R (nothing has reached column k yet) takes the
        // rest of the row as it is, its sign turned so that the diagonal is
        // positive.
        const double sign = a > 0.0 ? 1.0 : -1.0;
        for (int q = 0; q < 4; ++q)
          if (k + q <= last || v[q] != 0.0) rk[q] = sign * v[q];
        rk[4] = sign * u[0];
        rk[5] = sign * u[1];
        rhs[std::size_t(k)] = sign * b;
        return;
      }
      const rotation g = rotate(rk[0], a);
      rk[0] = g.rho;
      for (int q = 1; q < 4; ++q) apply(g, rk[q], v[q]);
      apply(g, rk[4], u[0]);
      apply(g, rk[5], u[1]);
      apply(g, rhs[std::size_t(k)], b);
    }
    v[0] = v[1];
    v[1] = v[2];
    v[2] = v[3];
    v[3] = 0.0;
    bool rest = false;  // entries left in the band
    for (int q = 0; q < 3; ++q)
      rest = rest || (v[q] != 0.0 && k + 1 + q < nband);
    if (!rest) break;
  }
  // What is left lies on the two border columns.
  if (u[0] != 0.0) {
    if (r22[0] == 0.0) {
      const double sign = u[0] > 0.0 ? 1.0 : -1.0;
      r22[0] = sign * u[0];
      r22[1] = sign * u[1];
      rhs22[0] = sign * b;
      return;
    }
    const rotation g = rotate(r22[0], u[0]);
    r22[0] = g.rho;
    apply(g, r22[1], u[1]);
    apply(g, rhs22[0], b);
  }
  if (u[1] != 0.0) {
    if (r22[2] == 0.0) {
      const double sign = u[1] > 0.0 ? 1.0 : -1.0;
      r22[2] = sign * u[1];
      rhs22[1] = sign * b;
      return;
    }
    const rotation g = rotate(r22[2], u[1]);
    r22[2] = g.rho;
    apply(g, rhs22[1], b);
  }
  residual = residual + b * b;
}
template void bordered_factor::add_row_with<false>(int, const double*,
                                                   const double*, double);
template void bordered_factor::add_row_with<true>(int, const double*,
                                                  const double*, double);

bool bordered_factor::solve(std::vector<double>& b, double a[2]) const {
  auto usable = [](double d) { return d != 0.0 && std::isfinite(d); };
  if (!usable(r22[0]) || !usable(r22[2])) return false;
  a[1] = rhs22[1] / r22[2];
  a[0] = (rhs22[0] - r22[1] * a[1]) / r22[0];
  b.assign(std::size_t(nband), 0.0);
  for (int k = nband - 1; k >= 0; --k) {
    const double* rk = row(k);
    if (!usable(rk[0])) return false;
    double v = rhs[std::size_t(k)] - rk[4] * a[0] - rk[5] * a[1];
    for (int q = 1; q <= 3 && k + q < nband; ++q)
      v = v - rk[q] * b[std::size_t(k + q)];
    b[std::size_t(k)] = v / rk[0];
  }
  return true;
}

void add_penalty_rows(stable_system& out, const std::vector<double>& knots) {
  const int nc = static_cast<int>(knots.size()) - 4;
  const double* t = knots.data();
  for (int j = 0; j < nc; ++j)
    out.greville.push_back((t[j + 1] + t[j + 2] + t[j + 3]) / 3.0);
  // The penalty rows, interval by interval as the penalty is assembled: the
  // second derivatives of the four B-splines at both ends of each interval
  // of positive width, from the polynomial pieces of that interval.
  const int count = nc + 1, order = 4, nderiv = 3;
  const double quad = 0.333 - 0.25;  // exact: both lie in [1/4, 1/2]
  for (int i = 1; i <= nc; ++i) {
    const double width = t[i] - t[i - 1];
    if (!(width > 0.0)) continue;
    int interval = 0, position = 0;
    interv_(t, &count, &t[i - 1], &interval, &position);
    if (interval < 4 || interval > nc) continue;
    double work[16], start[12], end[12];
    bsplvd_(t, &order, &t[i - 1], &interval, work, start, &nderiv);
    bsplvd_(t, &order, &t[i], &interval, work, end, &nderiv);
    const double root_h = std::sqrt(width), root_qh = std::sqrt(quad * width);
    out.pen_first.push_back(interval - 4 - 1);
    for (int a = 0; a < 4; ++a)  // column 3 of derivs: second derivatives
      out.pen_rows.push_back(root_h * (0.5 * (start[8 + a] + end[8 + a])));
    for (int a = 0; a < 4; ++a)
      out.pen_rows.push_back(root_qh * (end[8 + a] - start[8 + a]));
  }
}

stable_system reduce_for_stable_fit(const fit_system& s) {
  const grouped_data& d = s.data;
  const int nc = s.ncoef, nband = nc - 2;
  stable_system out;
  out.ncoef = nc;
  out.data = bordered_factor(nband);
  out.cross.assign(2 * std::size_t(nband), 0.0);
  out.column_norm.assign(std::size_t(nband) + 2, 0.0);
  add_penalty_rows(out, s.knots);
  const double* root_w = s.root_weights();

  // Data rows in increasing abscissa, so in nondecreasing first column. The
  // band column norms are accumulated scaled by their running maximum.
  std::vector<double> col_scale(std::size_t(nband), 0.0);
  double sw = 0.0, swx = 0.0, swxx = 0.0;
  basis_locator locate(s, static_cast<long long>(d.xs.size()));
  for (std::size_t i = 0; i < d.xs.size(); ++i) {
    double g[4];
    const double x = d.xs[i], w = d.w[i], rw = root_w[i];
    const int first = locate.at(x, g) - 4 - 1;  // in band columns
    double v[4];
    for (int a = 0; a < 4; ++a) {
      v[a] = rw * g[a];
      const int j = first + a;
      if (j < 0 || j >= nband) continue;
      out.cross[2 * std::size_t(j)] += w * g[a];
      out.cross[2 * std::size_t(j) + 1] += (w * g[a]) * x;
      const double av = std::fabs(v[a]);
      if (av == 0.0) continue;
      double& scale = col_scale[std::size_t(j)];
      double& sum = out.column_norm[std::size_t(j)];
      if (av > scale) {
        sum = 1.0 + sum * (scale / av) * (scale / av);
        scale = av;
      } else {
        sum = sum + (av / scale) * (av / scale);
      }
    }
    sw = sw + w;
    swx = swx + w * x;
    swxx = swxx + (w * x) * x;
    const double u[2] = {rw, rw * x};
    out.data.add_row(first, v, u, rw * d.y[i]);
  }
  for (int j = 0; j < nband; ++j)
    out.column_norm[std::size_t(j)] =
        col_scale[std::size_t(j)] * std::sqrt(out.column_norm[std::size_t(j)]);
  out.column_norm[std::size_t(nband)] = std::sqrt(sw);
  out.column_norm[std::size_t(nband) + 1] = std::sqrt(swxx);
  out.border_gram[0] = sw;
  out.border_gram[1] = swx;
  out.border_gram[2] = swxx;

  return out;
}

std::vector<double> spline_coefficients(const stable_system& s,
                                        const std::vector<double>& b,
                                        const double a[2]) {
  const int nband = s.data.nband;
  std::vector<double> c(std::size_t(s.ncoef));
  for (int j = 0; j < s.ncoef; ++j)
    c[std::size_t(j)] = (a[0] + a[1] * s.greville[std::size_t(j)]) +
                        (j >= 1 && j <= nband ? b[std::size_t(j - 1)] : 0.0);
  return c;
}

const stable_system& stable_system_of(const fit_system& s) {
  if (!s.stable_cache) {
    s.stable_cache =
        std::make_shared<const stable_system>(reduce_for_stable_fit(s));
    ++route_statistics.row_reductions;
  }
  return *s.stable_cache;
}

}  // namespace kavor::detail
