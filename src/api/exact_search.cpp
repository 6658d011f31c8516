// The exact search on a basis cache. A trial solves the band system as the
// core's fit at one lambda does and then passes over the runs of the cache in
// blocks: the fitted values, leverages and criterion terms of a block first,
// in straight-line code over the block's groups (the knots, coefficients and
// the block of the inverse are the same for all of them), then the sums of
// the criterion in increasing group order, each as the core accumulates it.
#include "api/exact_search.hpp"

#include <algorithm>
#include <limits>

#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "fit/exponent_search.hpp"
#include "fit/fit_one_lambda.hpp"
#include "fit/work_layout.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

constexpr int ldband = compact_ldband;
constexpr int ldfull = compact_ldfull;
constexpr int bandwidth = 3;
// Groups per block: the terms of a block stay in the first-level cache
// until they are summed.
constexpr int block = 256;

// A run whose fitted values take the straight-line evaluation with all four
// coefficients inside the spline, and whose leverages are defined.
bool regular(const basis_cache::run& r, int ncoef) {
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
  double* term;  // the criterion's term per group (GCV, CV)
  int count;
};

// The straight-line pass over a block of a regular run on value interval i
// and basis interval j + 3: t holds knots(i - 3 .. i + 3) and c
// coefs(i - 3 .. i), addressed as for interval 4; sb the inverse-band
// columns j..j+3 (rows 1..4 each), addressed as columns 1..4. Every pointer
// is its own array, which lets the compiler evaluate several groups at once.
template <int Kind>
void regular_pass(const double* __restrict t, const double* __restrict c,
                  const double* __restrict sb, const double* __restrict x,
                  const double* __restrict y, const double* __restrict w,
                  const double* __restrict g0, const double* __restrict g1,
                  const double* __restrict g2, const double* __restrict g3,
                  double* __restrict fitted, double* __restrict lev,
                  double* __restrict term, int count) {
  auto inv = [sb](int row, int col) { return sb[(col - 1) * 4 + (row - 1)]; };
  for (int k = 0; k < count; ++k) {
    const double f = cubic_value_interior<0>(t, c, x[k], 4);
    fitted[k] = f;
    if constexpr (Kind != KAVOR_CRIT_NONE) {
      const double g[4] = {g0[k], g1[k], g2[k], g3[k]};
      const double h = leverage_form(inv, 1, g) * (w[k] * w[k]);
      lev[k] = h;
      if constexpr (Kind == KAVOR_CRIT_GCV) {
        const double r = (y[k] - f) * w[k];
        term[k] = r * r;
      } else if constexpr (Kind == KAVOR_CRIT_CV) {
        const double r = ((y[k] - f) * w[k]) / (1.0 - h);
        term[k] = r * r;
      }
    }
  }
}

// Fitted value, leverage and criterion term of every group of a block in a
// regular run on value interval i and basis interval i_b, the knots,
// coefficients and inverse entries it reads copied out first.
template <int Kind>
void regular_block(const fit_system& s, const double* coefs,
                   const double* inv_band, int i, int i_b, const block_io& io) {
  double t[7], c[4], sb[16];
  for (int q = 0; q < 7; ++q) t[q] = s.knots[std::size_t(i - 4 + q)];
  for (int q = 0; q < 4; ++q) c[q] = coefs[i - 4 + q];
  for (int q = 0; q < 16; ++q) sb[q] = inv_band[(i_b - 4) * ldband + q];
  regular_pass<Kind>(t, c, sb, io.x, io.y, io.w, io.g[0], io.g[1], io.g[2],
                     io.g[3], io.fitted, io.lev, io.term, io.count);
}

// The same for a block of any other run, group by group through the core's
// general routines.
template <int Kind>
void general_block(const fit_system& s, const double* coefs,
                   const double* inv_band, const basis_cache::run& r,
                   const block_io& io) {
  auto inv = [inv_band](int row, int col) {
    return inv_band[static_cast<long long>(col - 1) * ldband + (row - 1)];
  };
  for (int k = 0; k < io.count; ++k) {
    const double f = r.value_interval == 0
                         ? 0.0
                         : cubic_value_in(s.knots.data(), coefs, s.ncoef,
                                          io.x[k], 0, r.value_interval);
    io.fitted[k] = f;
    if constexpr (Kind != KAVOR_CRIT_NONE) {
      double h = std::numeric_limits<double>::quiet_NaN();
      if (r.basis_interval != 0) {
        const double g[4] = {io.g[0][k], io.g[1][k], io.g[2][k], io.g[3][k]};
        h = leverage_form(inv, r.basis_interval - 3, g) * (io.w[k] * io.w[k]);
      }
      io.lev[k] = h;
      if constexpr (Kind == KAVOR_CRIT_GCV) {
        const double e = (io.y[k] - f) * io.w[k];
        io.term[k] = e * e;
      } else if constexpr (Kind == KAVOR_CRIT_CV) {
        const double e = ((io.y[k] - f) * io.w[k]) / (1.0 - h);
        io.term[k] = e * e;
      }
    }
  }
}

// The sums of the criterion, in increasing group order.
struct criterion_sums {
  double rss = 0.0, tr = 0.0, cv = 0.0;
};

// Everything a trial reads besides the cache, and its scratch.
class trial_fit {
 public:
  trial_fit(const fit_system& s, const criterion_settings& c,
            const basis_cache& cache, int crit_kind)
      : s_(s),
        c_(c),
        crit_kind_(crit_kind),
        cache_(cache),
        band_(std::size_t(ldband) * std::size_t(s.ncoef)),
        inv_band_(band_.size()),
        inv_full_(std::size_t(ldfull) * std::size_t(s.ncoef)) {}

  // The fit at lambda into r, as sslvrg_ leaves its outputs: a failed
  // factorisation sets the status and the coefficients to B'Wy and leaves
  // everything else as it was.
  void at(double lambda, group_fit& r) {
    switch (crit_kind_) {
      case KAVOR_CRIT_NONE:
        return fit<KAVOR_CRIT_NONE>(lambda, r);
      case KAVOR_CRIT_GCV:
        return fit<KAVOR_CRIT_GCV>(lambda, r);
      case KAVOR_CRIT_CV:
        return fit<KAVOR_CRIT_CV>(lambda, r);
      default:
        return fit<KAVOR_CRIT_DF_MATCH>(lambda, r);
    }
  }

  // The band of the inverse from the last trial that computed a criterion.
  const std::vector<double>& inverse_band() const { return inv_band_; }

 private:
  template <int Kind>
  void fit(double lambda, group_fit& r) {
    const int nb = s_.ncoef;
    double* coefs = r.coefs.data();
    std::copy(s_.work.begin(), s_.work.begin() + nb, coefs);  // B'Wy
    const double* bwb[4] = {s_.bwb_diagonal(0), s_.bwb_diagonal(1),
                            s_.bwb_diagonal(2), s_.bwb_diagonal(3)};
    const double* pen[4] = {s_.pen_diagonal(0), s_.pen_diagonal(1),
                            s_.pen_diagonal(2), s_.pen_diagonal(3)};
    penalised_band(bwb, pen, lambda, band_.data(), ldband, nb);
    dpbfa_(band_.data(), &ldband, &nb, &bandwidth, &r.status);
    if (r.status != 0) return;
    dpbsl_(band_.data(), &ldband, &nb, &bandwidth, coefs);
    if constexpr (Kind != KAVOR_CRIT_NONE) {
      const int band_only = 0;
      sinerp_(band_.data(), &ldband, &nb, inv_band_.data(), inv_full_.data(),
              &ldfull, &band_only);
    }

    const grouped_data& d = s_.data;
    const double* root_w = s_.root_weights();
    double term[block];
    criterion_sums sums;
    for (const basis_cache::run& run : cache_.runs()) {
      for (int b = run.begin; b < run.end; b += block) {
        const block_io io{d.xs.data() + b,
                          d.y.data() + b,
                          root_w + b,
                          {cache_.basis(0) + b, cache_.basis(1) + b,
                           cache_.basis(2) + b, cache_.basis(3) + b},
                          r.fitted.data() + b,
                          r.leverage.data() + b,
                          term,
                          std::min(block, run.end - b)};
        if (regular(run, nb))
          regular_block<Kind>(s_, coefs, inv_band_.data(), run.value_interval,
                              run.basis_interval, io);
        else
          general_block<Kind>(s_, coefs, inv_band_.data(), run, io);
        add_block<Kind>(io, sums);
      }
    }
    if constexpr (Kind != KAVOR_CRIT_NONE)
      r.criterion = criterion_from_sums(Kind, c_.df_penalty, c_.df_offset,
                                        s_.ngroups, sums.rss, sums.tr, sums.cv);
  }

  template <int Kind>
  static void add_block(const block_io& io, criterion_sums& sums) {
    for (int k = 0; k < io.count; ++k) {
      if constexpr (Kind == KAVOR_CRIT_GCV) {
        sums.rss = sums.rss + io.term[k];
        sums.tr = sums.tr + io.lev[k];
      } else if constexpr (Kind == KAVOR_CRIT_CV) {
        sums.cv = sums.cv + io.term[k];
      } else if constexpr (Kind != KAVOR_CRIT_NONE) {
        sums.tr = sums.tr + io.lev[k];
      }
    }
  }

  const fit_system& s_;
  const criterion_settings& c_;
  int crit_kind_;
  const basis_cache& cache_;
  std::vector<double> band_, inv_band_, inv_full_;
};

}  // namespace

basis_cache::basis_cache(const fit_system& s) {
  const int n = s.ngroups;
  const int nb = s.ncoef;
  if (!fit_ncoef_valid(nb) || n <= 0) return;
  groups_ = std::size_t(n);
  basis_.assign(4 * groups_, 0.0);
  const double* knots = s.knots.data();
  const double* x = s.data.xs.data();
  // The two searches of the core's fit at one lambda, in the same sequence.
  interval_finder value_intervals(knots, nb + 4, n);
  interval_finder basis_intervals(knots, nb + 1, n);
  double g[4], right[3], left[3];
  for (int i = 0; i < n; ++i) {
    const int vi = cubic_value_interval(value_intervals, knots, nb, x[i]);
    double xv = x[i];
    int bi = 0;
    if (leverage_point(basis_intervals, knots, nb, xv, bi)) {
      cubic_basis(knots, xv, bi, g, right, left);
      for (int q = 0; q < 4; ++q) basis_[std::size_t(q) * groups_ + i] = g[q];
    } else {
      bi = 0;
    }
    if (runs_.empty() || runs_.back().value_interval != vi ||
        runs_.back().basis_interval != bi)
      runs_.push_back({i, i, vi, bi});
    runs_.back().end = i + 1;
  }
}

group_fit exact_search(const fit_system& s, const criterion_settings& c,
                       const basis_cache& cache, int crit_kind) {
  group_fit r;
  r.coefs.assign(std::size_t(s.ncoef), 0.0);
  r.fitted.assign(std::size_t(s.ngroups), 0.0);
  r.leverage.assign(std::size_t(s.ngroups), 0.0);
  // A size the core refuses: it reports it and writes nothing else.
  if (!fit_ncoef_valid(s.ncoef)) {
    r.status = -8;
    return r;
  }
  trial_fit trial(s, c, cache, crit_kind);
  const double ratio = trace_ratio(s.work.data(), s.ncoef);
  const exponent_search_result found = search_exponent([&](double spar) {
    r.lambda = lambda_from_spar(ratio, spar);
    trial.at(r.lambda, r);
    return r.criterion;
  });
  r.lambda = lambda_from_spar(ratio, found.best);
  r.criterion = found.best_crit;
  // The last trial is the returned lambda's, its inverse band too.
  r.inverse.band = trial.inverse_band();
  return r;
}

}  // namespace kavor::detail
