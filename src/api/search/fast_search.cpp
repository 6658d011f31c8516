// The fast search of lambda: after the assembly every trial works on the
// ncoef x ncoef band system alone, and only the lambda found is fitted over
// the groups.
#include "api/search/fast_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>

#include "api/prepare/validate.hpp"
#include "api/search/exact_search.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/support/vector_clones.hpp"
#include "fit/exponent_search.hpp"
#include "kavor.h"

namespace kavor::detail {

centred_response centre_response(const design& s, const response& y) {
  centred_response r;
  const std::size_t nc = std::size_t(s.ncoef);
  const double sum_w = s.data.sums.w;
  // Constants lie in the spline space and carry no penalty, so fitting
  // y - ybar moves every coefficient by -ybar and leaves the residuals, the
  // trace and the criterion as they are.
  r.y = y.values;
  r.ybar = y.ybar;
  r.ywy = y.ywy;

  // B'W (y - ybar) = B'Wy - ybar B'W1, and B'W1 is the row sum of B'WB since
  // the B-splines sum to 1 at every point: no second pass over the data.
  // The stored B'Wy carries rounding of relative size eps in sums of
  // w |y| B, so the centred vector is only good to about eps |ybar| / sd
  // relative; the cancellation guard in rss() allows for it.
  const double* b[4] = {s.bwb_diagonal(0), s.bwb_diagonal(1), s.bwb_diagonal(2),
                        s.bwb_diagonal(3)};
  r.bwy = y.bwy;
  for (std::size_t j = 0; j < nc; ++j) {
    double row = b[0][j];
    for (std::size_t e = 1; e <= 3; ++e) {
      if (j + e < nc) row = row + b[e][j];
      if (j >= e) row = row + b[e][j - e];
    }
    r.bwy[j] = r.bwy[j] - r.ybar * row;
  }
  // The size against which the estimated rss is judged: y'Wy for the
  // centred responses plus the part the offset brings, |ybar| sd sum(w).
  const double sd = std::sqrt(r.ywy / sum_w);
  r.rss_scale = r.ywy + std::fabs(r.ybar) * sd * sum_w;
  return r;
}

design_trial::design_trial(const design& d) : design_(&d) {
  const std::size_t nc = std::size_t(d.ncoef);
  band_.assign(compact_ldband * nc, 0.0);
  inv_band_.assign(compact_ldband * nc, 0.0);
}

const trial_cache::entry* trial_cache::find(double lambda) const {
  const std::uint64_t key = std::bit_cast<std::uint64_t>(lambda);
  std::shared_lock lock(mutex_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

void trial_cache::keep(double lambda, entry e) {
  const std::uint64_t key = std::bit_cast<std::uint64_t>(lambda);
  const std::size_t bytes = e.factor.size() * sizeof(double) + sizeof(entry);
  std::unique_lock lock(mutex_);
  if (bytes_ + bytes > max_bytes_) return;
  if (entries_.emplace(key, std::make_unique<const entry>(std::move(e))).second)
    bytes_ += bytes;
}

void share_trials(design& d) {
  // Enough for the scan's lambdas and many refinements on any knots.
  constexpr std::size_t max_bytes = std::size_t(64) << 20;
  d.shared_trials = std::make_shared<trial_cache>(max_bytes);
}

fast_trial design_trial::factor_at(double lambda) {
  trial_cache* cache = design_->shared_trials.get();
  if (cache) {
    if (const trial_cache::entry* e = cache->find(lambda)) {
      factor_ = e->factor.data();
      return e->trial;
    }
  }
  const fast_trial t = factor_here(lambda);
  factor_ = band_.data();
  if (cache) {
    trial_cache::entry e{t, {}};
    if (t.status == 0) e.factor = band_;
    cache->keep(lambda, std::move(e));
  }
  return t;
}

fast_trial design_trial::factor_here(double lambda) {
  const design& s = *design_;
  const int nc = s.ncoef;
  fast_trial t;

  s.penalised_band(lambda, band_.data());
  double diag_max = 0.0;
  for (int j = 0; j < nc; ++j)
    diag_max = std::max(
        diag_max,
        band_[std::size_t(band_width) + compact_ldband * std::size_t(j)]);
  t.status = s.factor_band(band_.data());
  if (t.status != 0) return t;
  double pivot_min = std::numeric_limits<double>::infinity();
  for (int j = 0; j < nc; ++j) {
    const double r =
        band_[std::size_t(band_width) + compact_ldband * std::size_t(j)];
    pivot_min = std::min(pivot_min, r * r);
  }
  t.pivot_ratio = diag_max / pivot_min;
  double unused = 0.0;  // inv_full, which the band of the inverse leaves
  s.inverse_band(band_.data(), inv_band_.data(), &unused);

  // tr(A^-1 B'WB) = sum_j S(j,j) bwb0(j) + 2 sum_{d=1..3} S(j,j+d) bwbd(j):
  // B'WB is banded, so only the band of S = A^-1 meets it. S(j, j + d) is
  // inv_band(4 - d, j); outside the matrix it is +0.
  const double* b0 = s.bwb_diagonal(0);
  const double* b1 = s.bwb_diagonal(1);
  const double* b2 = s.bwb_diagonal(2);
  const double* b3 = s.bwb_diagonal(3);
  double trace = 0.0;
  for (int j = 0; j < nc; ++j) {
    const double* inv = inv_band_.data() + compact_ldband * std::size_t(j);
    trace = trace + (inv[3] * b0[j] + 2.0 * ((inv[2] * b1[j] + inv[1] * b2[j]) +
                                             inv[0] * b3[j]));
  }
  t.trace = trace;
  return t;
}

double design_trial::log_determinant() const {
  return design_->log_determinant(factor_);
}

double design_trial::rss(const centred_response& r,
                         std::vector<double>& scratch) const {
  const design& s = *design_;
  const int nc = s.ncoef;
  scratch.assign(r.bwy.begin(), r.bwy.end());
  const double* coefs = scratch.data();
  s.solve(factor_, scratch.data());
  // c'B'WB c and c'B'W y, for rss = y'Wy - 2 c'B'Wy + c'B'WB c.
  const double* b0 = s.bwb_diagonal(0);
  const double* b1 = s.bwb_diagonal(1);
  const double* b2 = s.bwb_diagonal(2);
  const double* b3 = s.bwb_diagonal(3);
  auto c = [&](int j) { return j < nc ? coefs[j] : 0.0; };
  double cbc = 0.0, cby = 0.0;
  for (int j = 0; j < nc; ++j) {
    const double cj = c(j);
    cbc =
        cbc + cj * (b0[j] * cj + 2.0 * ((b1[j] * c(j + 1) + b2[j] * c(j + 2)) +
                                        b3[j] * c(j + 3)));
    cby = cby + cj * r.bwy[std::size_t(j)];
  }
  const double rss = (r.ywy - 2.0 * cby) + cbc;
  // The estimate carries an error of a few eps times rss_scale; below 1e-6
  // of it more than six of the sixteen digits are gone: sum the residuals
  // instead.
  if (rss > 1e-6 * r.rss_scale) return rss;
  return summed_rss(r, scratch);
}

double design_trial::summed_rss(const centred_response& r,
                                std::vector<double>& scratch) const {
  // The fitted values after the coefficients in scratch.
  const design& s = *design_;
  const int nc = s.ncoef;
  const int n = s.ngroups, deriv = 0;
  scratch.resize(std::size_t(nc) + std::size_t(n));
  double* fitted = scratch.data() + nc;
  bvalues(&n, s.knots.data(), scratch.data(), &s.ncoef, s.data.xs.data(),
          fitted, &deriv);
  const double* root_w = s.root_weights();
  double rss = 0.0;
  for (std::size_t i = 0; i < std::size_t(n); ++i) {
    const double e = ((r.y[i] - r.ybar) - fitted[i]) * root_w[i];
    rss = rss + e * e;
  }
  return rss;
}

std::size_t design_trial::block_size() const {
  return (std::size_t(design_->ncoef) + 3) * rss_block_size;
}

void design_trial::interleave(const centred_response* const* r, int count,
                              double* bw) const {
  constexpr int L = rss_block_size;
  const int nc = design_->ncoef;
  std::fill(bw, bw + block_size(), 0.0);
  for (int l = 0; l < count; ++l)
    for (int j = 0; j < nc; ++j) bw[std::size_t(j) * L + l] = r[l]->bwy[j];
}

void design_trial::rss_block(const centred_response* const* r, int count,
                             double* rss, std::vector<double>& scratch) const {
  std::vector<double> bw(block_size());
  interleave(r, count, bw.data());
  rss_block(bw.data(), r, count, rss, scratch);
}

namespace {

// The kernel of design_trial::rss_block: the L right-hand sides v (rows of
// L lanes, three rows of zeros after the last) solved on the band factor
// f, then c'B'WB c and c'B'W y per lane (bw: B'W y in the same layout).
template <int L>
KAVOR_VECTOR_CLONES void solve_lanes(const double* f, int nc,
                                     const double* const* b,
                                     const double* __restrict bw,
                                     double* __restrict v, double* cbc,
                                     double* cby) {
  constexpr int m = band_width, ld = compact_ldband;
  static_assert(m == 3);
  // Forward, R'y = b: row k takes the c = min(k, 3) rows before it, each
  // lane's dot product summed from +0 in increasing order as band_solve
  // sums it (rows from 3 on written out, for the vectoriser).
  for (int k = 0; k < nc; ++k) {
    const int c = k < m ? k : m;
    const double* u = f + std::size_t(k) * ld + (m - c);
    const double* p = v + std::size_t(k - c) * L;
    double* at = v + std::size_t(k) * L;
    const double d = f[std::size_t(k) * ld + m];
    if (c == m) {
      for (int l = 0; l < L; ++l) {
        double x = 0.0;
        x = x + u[0] * p[l];
        x = x + u[1] * p[L + l];
        x = x + u[2] * p[2 * L + l];
        at[l] = (at[l] - x) / d;
      }
      continue;
    }
    for (int l = 0; l < L; ++l) {
      double x = 0.0;
      for (int i = 0; i < c; ++i) x = x + u[i] * p[i * L + l];
      at[l] = (at[l] - x) / d;
    }
  }
  // Backward, R x = y: row k divided by its pivot, then -x_k times its
  // column added to the c rows before it.
  for (int k = nc - 1; k >= 0; --k) {
    const int c = k < m ? k : m;
    const double* u = f + std::size_t(k) * ld + (m - c);
    const double d = f[std::size_t(k) * ld + m];
    double* at = v + std::size_t(k) * L;
    double* p = v + std::size_t(k - c) * L;
    if (c == m) {
      for (int l = 0; l < L; ++l) {
        at[l] = at[l] / d;
        const double x = -at[l];
        p[l] = p[l] + x * u[0];
        p[L + l] = p[L + l] + x * u[1];
        p[2 * L + l] = p[2 * L + l] + x * u[2];
      }
      continue;
    }
    for (int l = 0; l < L; ++l) {
      at[l] = at[l] / d;
      const double x = -at[l];
      for (int i = 0; i < c; ++i) p[i * L + l] = p[i * L + l] + x * u[i];
    }
  }
  for (int l = 0; l < L; ++l) cbc[l] = cby[l] = 0.0;
  for (int j = 0; j < nc; ++j) {
    const double* c0 = v + std::size_t(j) * L;
    const double* y = bw + std::size_t(j) * L;
    for (int l = 0; l < L; ++l) {
      const double cj = c0[l];
      cbc[l] = cbc[l] + cj * (b[0][j] * cj + 2.0 * ((b[1][j] * c0[L + l] +
                                                     b[2][j] * c0[2 * L + l]) +
                                                    b[3][j] * c0[3 * L + l]));
      cby[l] = cby[l] + cj * y[l];
    }
  }
}

}  // namespace

void design_trial::rss_block(const double* bw, const centred_response* const* r,
                             int count, double* rss,
                             std::vector<double>& scratch) const {
  constexpr int L = rss_block_size;
  const design& s = *design_;
  const int nc = s.ncoef;
  // The right-hand sides side by side, v[j L + l] of response l, solved as
  // design::solve solves each (forward, then backward substitution), every
  // operation of a response in the same order; lanes past count solve 0.
  // The rows of zeros after the last coefficient stand for the coefficients
  // past the end in c'B'WB c: every loop runs over all lanes at once,
  // without branches, and so the compiler takes them in vector registers.
  scratch.assign(bw, bw + block_size());
  double* v = scratch.data();
  const double* b[4] = {s.bwb_diagonal(0), s.bwb_diagonal(1), s.bwb_diagonal(2),
                        s.bwb_diagonal(3)};
  // c'B'WB c and c'B'W y per response, as rss sums them.
  double cbc[L], cby[L];
  solve_lanes<L>(factor_, nc, b, bw, v, cbc, cby);
  std::vector<double> own;
  for (int l = 0; l < count; ++l) {
    rss[l] = (r[l]->ywy - 2.0 * cby[l]) + cbc[l];
    if (rss[l] > 1e-6 * r[l]->rss_scale) continue;
    own.resize(std::size_t(nc));
    for (int j = 0; j < nc; ++j)
      own[std::size_t(j)] = v[std::size_t(j) * L + l];
    rss[l] = summed_rss(*r[l], own);
  }
}

fast_criterion::fast_criterion(const fit_system& s, const criterion_settings& c)
    : system_(&s), c_(c), y_(centre_response(s.d(), s.y)), trial_(s.d()) {}

fast_trial fast_criterion::at(double lambda) {
  fast_trial t = trial_.factor_at(lambda);
  if (t.status != 0) return t;
  t.rss = trial_.rss(y_, scratch_);
  if (needs_log_determinant(c_.kind)) {
    // Constants carry no penalty: the centred coefficients (at the front of
    // scratch_) give c'Omega c.
    t.reml.log_det = trial_.log_determinant();
    t.reml.penalty = lambda * penalty_form(system_->d(), scratch_);
    t.reml.penalised = t.rss + t.reml.penalty;
    t.criterion = reml_value(c_, system_->d().ncoef, lambda, t.reml);
    return t;
  }
  criterion_sums sums;
  sums.rss = t.rss;
  sums.tr = t.trace;
  t.criterion = criterion_value(c_, sums, system_->d().ngroups);
  return t;
}

double fast_criterion::roughness() const {
  // Constants carry no penalty: the centred coefficients at the front of
  // scratch_ give the same form with less rounding.
  return penalty_form(system_->d(), scratch_);
}

group_fit search_lambda_fast(const fit_system& s, const criterion_settings& c) {
  if (needs_leverages(c.kind)) return search_lambda(s, c);
  fast_criterion f(s, c);
  // As in the exact search, a trial whose factorisation fails takes the
  // criterion of the trial before it (0 before any).
  double last = 0.0;
  const exponent_search_result found = search_exponent([&](double e) {
    const fast_trial t = f.at(lambda_from_spar(s.d().trace_ratio, e));
    if (t.status == 0) last = t.criterion;
    return last;
  });
  const double lambda = lambda_from_spar(s.d().trace_ratio, found.best);
  if (!std::isfinite(lambda))
    throw error("the search for lambda failed (lambda " + number(lambda) + ")");
  return fit_accurately(s, c, lambda);
}

}  // namespace kavor::detail
