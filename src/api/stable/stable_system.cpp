// The reduction of a design's data rows for the stable route, and the
// rotations that build its triangular factors.
#include "api/stable/stable_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/stable/basis_locator.hpp"
#include "api/stable/sweep_factor.hpp"
#include "api/support/route_counts.hpp"
#include "kavor.h"

namespace kavor::detail {

void bordered_factor::add_row(int first, const double v[4], const double u[2],
                              double b) {
  if (rotate_into(nband, r.data(), rhs.data(), r22, rhs22, first, v, u, b))
    residual = residual + b * b;
}

void bordered_factor::add_row(int first, const double v[4], const double u[2],
                              double b, rhs_steps& steps) {
  if (rotate_into(nband, r.data(), rhs.data(), r22, rhs22, first, v, u, b,
                  [&](rhs_step what, int slot, double c, double s) {
                    steps.steps.push_back({c, s, slot, what});
                  }))
    residual = residual + b * b;
}

void replay_rhs(const rhs_steps& steps, const double* y, const double* root_w,
                bordered_factor& f) {
  std::size_t i = 0;
  replay_steps(
      steps,
      [&] {
        const double b = root_w[i] * y[i];
        ++i;
        return b;
      },
      f);
}

void bordered_factor::add_row_quick(int first, const double v[4],
                                    const double u[2], double b) {
  if (rotate_into<double, true>(nband, r.data(), rhs.data(), r22, rhs22, first,
                                v, u, b))
    residual = residual + b * b;
}

bool bordered_factor::solve(std::vector<double>& b, double a[2]) const {
  return solve_bordered(nband, r.data(), rhs.data(), r22, rhs22, b, a);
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

namespace {

// The data rows of the groups of s reduced, with right-hand sides
// root_w[i] y[i] (y per group), or where steps is given +0 and the steps of
// their rotations recorded.
stable_system reduce_rows(const design& s, const double* y, rhs_steps* steps) {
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
  basis_locator locate(s.knots.data(), s.ncoef,
                       static_cast<long long>(d.xs.size()));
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
    if (steps)
      out.data.add_row(first, v, u, 0.0, *steps);
    else
      out.data.add_row(first, v, u, rw * y[i]);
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

}  // namespace

stable_system reduce_for_stable_fit(const fit_system& s) {
  return reduce_rows(s.d(), s.y.values, nullptr);
}

stable_system reduce_design_for_stable_fit(const design& d, rhs_steps* steps) {
  return reduce_rows(d, nullptr, steps);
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

namespace {

// Beyond this many groups the steps of the rows' rotations (some 120 bytes
// a group) are not kept: each response reduces the rows itself.
constexpr int max_replayed_groups = 1 << 21;

}  // namespace

const stable_system& stable_system_of(const fit_system& s) {
  if (s.stable_cache) return *s.stable_cache;
  shared_stable_rows* shared = s.d().shared_rows.get();
  if (shared && s.d().ngroups <= max_replayed_groups) {
    // The design's rows, reduced once for every response on it, and this
    // response's right-hand sides rotated as they were.
    std::call_once(shared->formed, [&] {
      shared->rows = reduce_design_for_stable_fit(s.d(), &shared->steps);
      ++route_statistics.row_reductions;
    });
    auto own = std::make_shared<stable_system>(shared->rows);
    replay_rhs(shared->steps, s.y.values, s.d().root_weights(), own->data);
    own->shared =
        std::shared_ptr<shared_factors>(s.d().shared_rows, &shared->of_rows);
    s.stable_cache = std::move(own);
    return *s.stable_cache;
  }
  auto own = std::make_shared<stable_system>(reduce_for_stable_fit(s));
  ++route_statistics.row_reductions;
  // The rows, whatever the response, are those of every response on the
  // design: their factors at a lambda are shared all the same.
  if (shared)
    own->shared =
        std::shared_ptr<shared_factors>(s.d().shared_rows, &shared->of_rows);
  s.stable_cache = std::move(own);
  return *s.stable_cache;
}

void share_stable_rows(design& d) {
  d.shared_rows = std::make_shared<shared_stable_rows>();
}

}  // namespace kavor::detail
