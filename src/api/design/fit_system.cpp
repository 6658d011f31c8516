// Fits at one lambda on the stored normal equations, each with the bits of
// sslvrg_.
#include "api/design/fit_system.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "api/design/group_pass.hpp"
#include "api/prepare/validate.hpp"
#include "api/support/parallel_for.hpp"
#include "kavor.h"

namespace kavor::detail {

std::vector<double> fit_system::work_area() const {
  std::vector<double> work = d().gram;
  std::copy(y.bwy.begin(), y.bwy.end(), work.begin() + d().layout().bwy());
  return work;
}

namespace {

// Adds the groups [b, e) of a fit to its sums, in increasing order; without
// Totals, all but df and rss.
template <bool Totals = true>
void add_to_sums(const fit_system& s, const double* fitted,
                 const double* leverage, std::size_t b, std::size_t e,
                 fit_sums& t) {
  const double* y = s.y.values;
  const double* root_w = s.d().root_weights();
  for (std::size_t i = b; i < e; ++i) {
    const double h = leverage[i], f = fitted[i];
    if constexpr (Totals) {
      t.df = t.df + h;
      const double r = (y[i] - f) * root_w[i];
      t.rss = t.rss + r * r;
    }
    t.finite = t.finite && std::isfinite(f) && std::isfinite(h);
    t.leverage_min = std::min(t.leverage_min, h);
    t.leverage_max = std::max(t.leverage_max, h);
  }
}

// The groups [b, e) of a fit at one lambda, in blocks: each block's
// intervals and B-spline values found, then its fitted values, leverages
// and criterion terms (group_pass.hpp), then its sums (without Totals all
// of fit_sums but df and rss), while the block is in the first-level cache.
template <class K, bool Totals>
void pass_over_groups(const fit_system& s, const double* coefs,
                      const double* inv_band, std::size_t b0, std::size_t e0,
                      double* fitted, double* leverage, criterion_sums& sums,
                      fit_sums& t) {
  group_locator locator(s, static_cast<long long>(e0 - b0));
  std::vector<group_run> runs;
  double xb[group_block], basis[4][group_block];
  const double* const basis_of[4] = {basis[0], basis[1], basis[2], basis[3]};
  for (std::size_t b = b0; b < e0; b += group_block) {
    const std::size_t e = std::min(e0, b + group_block);
    runs.clear();
    for (std::size_t i = b; i < e; ++i)
      xb[i - b] = locator.locate(int(i), s.d().data.xs[i], runs);
    for (const group_run& run : runs) {
      const std::size_t at = std::size_t(run.begin) - b;
      double* const g[4] = {basis[0] + at, basis[1] + at, basis[2] + at,
                            basis[3] + at};
      locator.basis(run, xb + at, g);
    }
    pass_over_runs<K>(s, coefs, inv_band, runs, basis_of, int(b), fitted,
                      leverage, sums);
    add_to_sums<Totals>(s, fitted, leverage, b, e, t);
  }
}

// fit_at_lambda for the criterion K. A large fit takes its groups in
// chunks on several threads: each chunk's fitted values and leverages, and
// the extremes of fit_sums; the sums of the criterion and of the fit follow
// the chunks on the calling thread, in increasing group order, each term
// formed as the pass over a block forms it, so that the bits are those of
// one pass.
template <class K>
group_fit fit_in_one_pass(const fit_system& s, const criterion_settings& c,
                          double lambda) {
  const std::size_t nc = std::size_t(s.d().ncoef),
                    n = std::size_t(s.d().ngroups);
  std::vector<double> band(compact_ldband * nc), inv_band(compact_ldband * nc),
      inv_full(compact_ldfull * nc);
  group_fit r;
  r.lambda = lambda;
  r.coefs.resize(nc);
  r.status = solve_at_lambda(s, lambda, band.data(), r.coefs.data(),
                             inv_band.data(), inv_full.data(), true);
  if (r.status != 0) {
    r.fitted.assign(n, 0.0);
    r.leverage.assign(n, 0.0);
    return r;
  }
  r.fitted.resize(n);
  r.leverage.resize(n);
  double* fitted = r.fitted.data();
  double* leverage = r.leverage.data();
  criterion_sums sums;
  fit_sums t;
  const unsigned threads = s.d().data.threads;
  const std::vector<std::size_t> bounds =
      chunk_bounds(n, threads == 1 ? 1 : followed_chunks(threads), group_block);
  if (bounds.size() == 2) {
    pass_over_groups<K, !K::sums_rss_and_trace>(
        s, r.coefs.data(), inv_band.data(), 0, n, fitted, leverage, sums, t);
  } else {
    std::vector<fit_sums> parts(bounds.size() - 1);
    const double* y = s.y.values;
    const double* root_w = s.d().root_weights();
    // The sums of each chunk in order as soon as it is done.
    run_followed(
        s.d().data.pool.get(), parts.size(),
        [&](std::size_t k) {
          criterion_sums ignored;
          pass_over_groups<K, false>(s, r.coefs.data(), inv_band.data(),
                                     bounds[k], bounds[k + 1], fitted, leverage,
                                     ignored, parts[k]);
        },
        [&](std::size_t k) {
          for (std::size_t i = bounds[k]; i < bounds[k + 1]; ++i) {
            const double h = leverage[i], f = fitted[i];
            if constexpr (K::code != KAVOR_CRIT_NONE) {
              double term = 0.0;
              if constexpr (K::uses_residuals)
                term = K::term((y[i] - f) * root_w[i], 1.0 - h);
              K::add(sums, term, h);
            }
            if constexpr (!K::sums_rss_and_trace) {
              t.df = t.df + h;
              const double e = (y[i] - f) * root_w[i];
              t.rss = t.rss + e * e;
            }
          }
        });
    for (const fit_sums& p : parts) {
      t.finite = t.finite && p.finite;
      t.leverage_min = std::min(t.leverage_min, p.leverage_min);
      t.leverage_max = std::max(t.leverage_max, p.leverage_max);
    }
  }
  r.criterion = K::value(c.params(), s.d().ngroups, sums);
  if constexpr (K::sums_rss_and_trace) {
    // The criterion has summed the same leverages and squared residuals in
    // the same order.
    t.df = sums.tr;
    t.rss = sums.rss;
  }
  r.sums = t;
  r.inverse.band = std::move(inv_band);
  return r;
}

}  // namespace

fit_sums sum_fit(const fit_system& s, const group_fit& f) {
  fit_sums t;
  add_to_sums(s, f.fitted.data(), f.leverage.data(), 0, f.leverage.size(), t);
  return t;
}

group_fit fit_at_lambda(const fit_system& s, const criterion_settings& c,
                        double lambda) {
  return with_criterion(c, [&](auto kind) {
    return fit_in_one_pass<decltype(kind)>(s, c, lambda);
  });
}

void check_fit(const group_fit& f) {
  if (!std::isfinite(f.lambda))
    throw error("lambda = " + number(f.lambda) +
                " is not finite (a spar too large for the data?)");
  if (f.status != 0)
    throw error("the penalised system is not positive definite at lambda = " +
                number(f.lambda) + " (band factorisation failed at column " +
                std::to_string(f.status) +
                "): the penalty or the data dominate the system so far that it "
                "is singular to working precision; try a spar nearer the "
                "middle of [0, 1.5] or fewer knots");
  auto finite = [](const auto& v) {
    for (double e : v)
      if (!std::isfinite(e)) return false;
    return true;
  };
  const bool groups_finite =
      f.sums ? f.sums->finite : finite(f.fitted) && finite(f.leverage);
  if (!finite(f.coefs) || !groups_finite)
    throw error("the fit at lambda = " + number(f.lambda) +
                " produced non-finite values");
}

}  // namespace kavor::detail
