// The stable route of a fit: Givens rotations of the weighted design and the
// penalty rows, in band form.
#include "api/stable/stable_fit.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "api/stable/basis_locator.hpp"
#include "api/stable/givens.hpp"
#include "api/stable/two_sided_leverage.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

// The data rows of s and the penalty rows at lambda rotated into r, with
// their right-hand sides (the penalty rows' are 0); where steps is given,
// the rotations' steps on the right-hand sides are recorded in it, and in
// *source the row each right-hand side comes from (0 .. nband + 1: s.data's
// rhs then rhs22; -1: a penalty row).
void rotate_in(const stable_system& s, double lambda, bordered_factor& r,
               rhs_steps* steps = nullptr, std::vector<int>* source = nullptr) {
  const int nband = s.data.nband;
  const double root_l = std::sqrt(lambda);
  const double no_border[2] = {0.0, 0.0};
  auto add = [&](int first, const double* v, const double* u, double b,
                 int row) {
    if (steps) {
      r.add_row(first, v, u, b, *steps);
      source->push_back(row);
    } else {
      r.add_row(first, v, u, b);
    }
  };
  std::size_t p = 0;
  for (int k = 0; k < nband; ++k) {
    const double* dk = s.data.row(k);
    add(k, dk, dk + 4, s.data.rhs[std::size_t(k)], k);
    for (; p < s.pen_first.size() && std::max(s.pen_first[p], 0) == k; ++p) {
      if (lambda == 0.0) continue;
      for (int q = 0; q < 2; ++q) {
        double v[4];
        for (int a = 0; a < 4; ++a)
          v[a] = root_l * s.pen_rows[8 * p + 4 * q + a];
        add(s.pen_first[p], v, no_border, 0.0, -1);
      }
    }
  }
  const double zero[4] = {0.0, 0.0, 0.0, 0.0};
  const double u0[2] = {s.data.r22[0], s.data.r22[1]};
  const double u1[2] = {0.0, s.data.r22[2]};
  add(nband, zero, u0, s.data.rhs22[0], nband);
  add(nband, zero, u1, s.data.rhs22[1], nband + 1);
}

// The factor at lambda of rows a design shares: formed once per lambda (by
// the first response to ask; the rotations do not depend on the right-hand
// sides) and kept while there is room, and s's right-hand sides replayed
// through its steps: the bits of rotate_in on s.
bordered_factor shared_factor(const stable_system& s, double lambda) {
  shared_factors& shared = *s.shared;
  const std::uint64_t key = std::bit_cast<std::uint64_t>(lambda);
  const shared_factors::at_lambda* at = nullptr;
  std::unique_ptr<const shared_factors::at_lambda> formed;
  {
    std::shared_lock lock(shared.mutex);
    const auto it = shared.factors.find(key);
    if (it != shared.factors.end()) at = it->second.get();
  }
  if (!at) {
    auto e = std::make_unique<shared_factors::at_lambda>();
    e->factor = bordered_factor(s.data.nband);
    rotate_in(s, lambda, e->factor, &e->steps, &e->source);
    const std::size_t bytes =
        sizeof(double) * (e->factor.r.size() + e->factor.rhs.size()) +
        sizeof(rhs_steps::step) * e->steps.steps.size() +
        sizeof(int) * e->source.size();
    at = e.get();
    formed = std::move(e);
    std::unique_lock lock(shared.mutex);
    if (shared.bytes + bytes <= shared.max_bytes) {
      const auto [it, fresh] = shared.factors.emplace(key, std::move(formed));
      if (fresh) shared.bytes += bytes;
      at = it->second.get();
    }
  }
  bordered_factor r = at->factor;
  const int nband = s.data.nband;
  std::size_t row = 0;
  replay_steps(
      at->steps,
      [&] {
        const int k = at->source[row++];
        return k < 0       ? 0.0
               : k < nband ? s.data.rhs[std::size_t(k)]
                           : s.data.rhs22[std::size_t(k - nband)];
      },
      r);
  return r;
}

}  // namespace

stable_solution stable_solve(const stable_system& s, double lambda) {
  const int nband = s.data.nband;
  stable_solution out;
  if (s.shared) {
    out.factor = shared_factor(s, lambda);
  } else {
    out.factor = bordered_factor(nband);
    rotate_in(s, lambda, out.factor);
  }
  bordered_factor& r = out.factor;

  std::vector<double> b;
  double a[2];
  if (!r.solve(b, a)) return out;
  // ||W^1/2 (y - X theta)||^2 = ||R_d theta - Q'W^1/2 y||^2 + what the
  // reduction of the data rotated out: a sum of squares, no cancellation.
  double rss = 0.0;
  for (int k = 0; k < nband; ++k) {
    const double* rk = s.data.row(k);
    double v = rk[4] * a[0] + rk[5] * a[1] - s.data.rhs[std::size_t(k)];
    for (int q = 0; q <= 3 && k + q < nband; ++q)
      v = v + rk[q] * b[std::size_t(k + q)];
    rss = rss + v * v;
  }
  const double v0 =
      s.data.r22[0] * a[0] + s.data.r22[1] * a[1] - s.data.rhs22[0];
  const double v1 = s.data.r22[2] * a[1] - s.data.rhs22[1];
  out.rss = s.data.residual + (rss + (v0 * v0 + v1 * v1));
  out.coefs = spline_coefficients(s, b, a);
  out.ok = std::isfinite(out.rss);
  for (double v : out.coefs) out.ok = out.ok && std::isfinite(v);
  return out;
}

// The parts of S = (R'R)^-1 that leverages and the trace need, with
// R = [R11 R12; 0 R22] and R^-1 = [A B; 0 C]: A = R11^-1, C = R22^-1 and
// B = -A R12 C. The band of A A' = (R11'R11)^-1 (from the band recurrence),
// B (nband x 2) and C (upper 2 x 2). For a row r = (g, u),
// r'Sr = g' A A' g + ||B'g + C'u||^2: two sums of squares.

inverse_form inverse_of(const bordered_factor& f) {
  const int nband = f.nband, band_only = 0;
  inverse_form out;
  out.split = true;
  // R11 in the band storage of the Cholesky kernels: element (i, k),
  // k - 3 <= i <= k, at band(4 + i - k, k).
  std::vector<double> band(compact_ldband * std::size_t(nband), 0.0);
  for (int i = 0; i < nband; ++i)
    for (int q = 0; q <= 3 && i + q < nband; ++q)
      band[std::size_t(compact_ldband) * std::size_t(i + q) +
           std::size_t(3 - q)] = f.row(i)[q];
  out.band.assign(compact_ldband * std::size_t(nband), 0.0);
  double unused = 0.0;
  sinerp_(band.data(), &compact_ldband, &nband, out.band.data(), &unused,
          &compact_ldfull, &band_only);
  out.c00 = 1.0 / f.r22[0];
  out.c11 = 1.0 / f.r22[2];
  out.c01 = -(f.r22[1] * out.c11) / f.r22[0];
  // X = R11^-1 R12 by back substitution, then B = -X C.
  std::vector<double> x(2 * std::size_t(nband), 0.0);
  for (int k = nband - 1; k >= 0; --k) {
    const double* rk = f.row(k);
    for (int c = 0; c < 2; ++c) {
      double v = rk[4 + c];
      for (int q = 1; q <= 3 && k + q < nband; ++q)
        v = v - rk[q] * x[2 * std::size_t(k + q) + std::size_t(c)];
      x[2 * std::size_t(k) + std::size_t(c)] = v / rk[0];
    }
  }
  out.border.resize(2 * std::size_t(nband));
  for (int k = 0; k < nband; ++k) {
    const double x0 = x[2 * std::size_t(k)], x1 = x[2 * std::size_t(k) + 1];
    out.border[2 * std::size_t(k)] = -(x0 * out.c00);
    out.border[2 * std::size_t(k) + 1] = -(x0 * out.c01 + x1 * out.c11);
  }
  return out;
}

double stable_trace(const design& sys, const stable_system& s,
                    const bordered_factor& factor, double* magnitude) {
  const inverse_form p = inverse_of(factor);
  const int nband = factor.nband;
  // M_bb is B'WB without its first and last rows and columns. Every entry
  // of B'WB, of cross and of border_gram is a sum of nonnegative terms, so
  // the rounding of the trace is bounded by that of the sum of the absolute
  // values of its terms, which `size` accumulates.
  auto m_bb = [&sys](int j, int e) { return sys.bwb_diagonal(e)[j + 1]; };
  double trace = 0.0, size = 0.0;
  for (int j = 0; j < nband; ++j) {
    const double d = p.entry(j, 0) * m_bb(j, 0);
    trace = trace + d;
    size = size + std::fabs(d);
    for (int e = 1; e <= 3 && j + e < nband; ++e) {
      const double o = 2.0 * (p.entry(j, e) * m_bb(j, e));
      trace = trace + o;
      size = size + std::fabs(o);
    }
  }
  // tr([B; C]' M [B; C]), column by column.
  const double cc[2][2] = {{p.c00, 0.0}, {p.c01, p.c11}};  // cc[q]: C(., q)
  for (int q = 0; q < 2; ++q) {
    double bmb = 0.0, bma = 0.0;
    for (int j = 0; j < nband; ++j) {
      const double bj = p.border[2 * std::size_t(j) + std::size_t(q)];
      double mb = m_bb(j, 0) * bj, mb_size = std::fabs(mb);
      for (int e = 1; e <= 3; ++e) {
        if (j + e < nband) {
          const double v =
              m_bb(j, e) * p.border[2 * std::size_t(j + e) + std::size_t(q)];
          mb = mb + v;
          mb_size = mb_size + std::fabs(v);
        }
        if (j - e >= 0) {
          const double v = m_bb(j - e, e) *
                           p.border[2 * std::size_t(j - e) + std::size_t(q)];
          mb = mb + v;
          mb_size = mb_size + std::fabs(v);
        }
      }
      bmb = bmb + bj * mb;
      const double ma = s.cross[2 * std::size_t(j)] * cc[q][0] +
                        s.cross[2 * std::size_t(j) + 1] * cc[q][1];
      bma = bma + bj * ma;
      size = size + std::fabs(bj) * mb_size +
             2.0 * std::fabs(bj) *
                 (s.cross[2 * std::size_t(j)] * std::fabs(cc[q][0]) +
                  s.cross[2 * std::size_t(j) + 1] * std::fabs(cc[q][1]));
    }
    const double c0 = cc[q][0], c1 = cc[q][1];
    const double cmc = c0 * (s.border_gram[0] * c0 + s.border_gram[1] * c1) +
                       c1 * (s.border_gram[1] * c0 + s.border_gram[2] * c1);
    trace = trace + ((bmb + 2.0 * bma) + cmc);
    const double a0 = std::fabs(c0), a1 = std::fabs(c1);
    size = size + (a0 * (s.border_gram[0] * a0 + s.border_gram[1] * a1) +
                   a1 * (s.border_gram[1] * a0 + s.border_gram[2] * a1));
  }
  if (magnitude) *magnitude = size;
  return trace;
}

group_fit stable_fit_at(const fit_system& s, const stable_system& st,
                        const criterion_settings& c, double lambda,
                        bool every_leverage_two_sided, bool extended,
                        std::vector<double>* right_coefficients,
                        stable_solution* solved) {
  const grouped_data& d = s.d().data;
  group_fit r;
  r.lambda = lambda;
  stable_solution sol =
      solved && solved->ok ? std::move(*solved) : stable_solve(st, lambda);
  if (!sol.ok) {
    r.status = -1;
    return r;
  }
  const int ng = s.d().ngroups, nc = s.d().ncoef, deriv = 0;
  r.leverage.assign(std::size_t(ng), 0.0);
  const bool loo_terms = needs_leverages(c.kind);
  std::vector<int> cancelled;
  if (every_leverage_two_sided) {
    cancelled.resize(std::size_t(ng));
    for (int i = 0; i < ng; ++i) cancelled[std::size_t(i)] = i;
  }
  std::vector<double> loo, complement;
  // Extended: the coefficients and leverages from sweeps in wide_real, the
  // coefficients from the factors of the leverages' two sweeps; the double
  // factor still gives the inverse that standard errors read.
  if (extended) {
    swept_coefficients swept;
    complement =
        two_sided_leverages(s, st, lambda, cancelled, r.leverage,
                            loo_terms ? &loo : nullptr, true, true, &swept);
    r.coefs = std::move(swept.from_left);
    if (right_coefficients) *right_coefficients = std::move(swept.from_right);
  } else {
    r.coefs = std::move(sol.coefs);
  }
  if (r.coefs.empty()) {
    r.status = -1;
    return r;
  }
  r.fitted.assign(std::size_t(ng), 0.0);
  bvalues(&ng, s.d().knots.data(), r.coefs.data(), &nc, d.xs.data(),
          r.fitted.data(), &deriv);

  inverse_form p = inverse_of(sol.factor);
  const double* root_w = s.d().root_weights();
  basis_locator locate(s, ng);
  for (int i = 0; i < ng && !every_leverage_two_sided; ++i) {
    double g[4];
    const double x = d.xs[std::size_t(i)];
    const int first = locate.at(x, g) - 4;
    const double u[2] = {1.0, x};
    const double h = p.quad(first, g, u) * d.w[std::size_t(i)];
    r.leverage[std::size_t(i)] = h;
    // The form cancels where the inverse is large against the result
    // (weights over very many decades, lambda near 0 or near-tied abscissae).
    // CV divides by 1 - h, which the form gives to its rounding against 1
    // only, and the residual it divides is near rounding as well as h nears
    // 1.
    const double rounding =
        1e-15 * (p.magnitude(first, g, u) * d.w[std::size_t(i)]);
    if (!(h >= 0.0 && h <= 1.0) || rounding > 1e-9 ||
        (loo_terms &&
         (1.0 - h < stable_cv_leverage_margin || rounding > 1e-9 * (1.0 - h))))
      cancelled.push_back(i);
  }
  if (!extended)
    complement = two_sided_leverages(s, st, lambda, cancelled, r.leverage,
                                     loo_terms ? &loo : nullptr, false,
                                     every_leverage_two_sided);
  criterion_sums sums;
  with_criterion(c, [&](auto kind) {
    using K = decltype(kind);
    std::size_t next = 0;
    for (int i = 0; i < ng; ++i) {
      const double h = r.leverage[std::size_t(i)];
      // 1 - h as computed with h where h rounds to 1; for CV, where the form
      // was not used, the leave-one-out residual from both sides directly.
      double rest = 1.0 - h, loo_residual = std::nan("");
      if (next < cancelled.size() && cancelled[next] == i) {
        rest = complement[next];
        if (loo_terms) loo_residual = loo[next];
        ++next;
      }
      if constexpr (K::needs_every_leverage) {
        if (std::isfinite(loo_residual)) {
          add_group_leave_one_out<K>(sums, loo_residual, h);
          continue;
        }
      }
      add_group<K>(sums, s.y.values[i], r.fitted[std::size_t(i)], root_w[i], h,
                   rest);
    }
  });
  r.criterion = criterion_value(c, sums, ng);
  r.inverse = std::move(p);
  return r;
}

}  // namespace kavor::detail
