// The exact search on a basis cache. A trial solves the band system as the
// core's fit at one lambda does and then passes over the runs of the cache
// (group_pass.hpp).
#include "api/search/exact_search.hpp"

#include <cmath>

#include "api/design/group_pass.hpp"
#include "api/prepare/validate.hpp"
#include "api/stable/accurate_fit.hpp"
#include "fit/exponent_search.hpp"
#include "fit/work_layout.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

// Everything a trial reads besides the cache, and its scratch.
class trial_fit {
 public:
  trial_fit(const fit_system& s, const criterion_settings& c,
            const basis_cache& cache, int crit_kind)
      : s_(s),
        c_(c),
        crit_kind_(crit_kind),
        cache_(cache),
        band_(std::size_t(compact_ldband) * std::size_t(s.d().ncoef)),
        inv_band_(band_.size()),
        inv_full_(std::size_t(compact_ldfull) * std::size_t(s.d().ncoef)) {}

  // The fit at lambda into r, as sslvrg_ leaves its outputs: a failed
  // factorisation sets the status and the coefficients to B'Wy and leaves
  // everything else as it was.
  void at(double lambda, group_fit& r) {
    if (crit_kind_ == KAVOR_CRIT_NONE) return fit<fitted_only>(lambda, r);
    with_criterion(crit_kind_,
                   [&](auto kind) { fit<decltype(kind)>(lambda, r); });
  }

  // The band of the inverse from the last trial that computed a criterion.
  const std::vector<double>& inverse_band() const { return inv_band_; }

 private:
  template <class K>
  void fit(double lambda, group_fit& r) {
    r.status = solve_at_lambda(s_, lambda, band_.data(), r.coefs.data(),
                               inv_band_.data(), inv_full_.data(),
                               K::code != KAVOR_CRIT_NONE);
    if (r.status != 0) return;
    const double* basis[4] = {cache_.basis(0), cache_.basis(1), cache_.basis(2),
                              cache_.basis(3)};
    criterion_sums sums;
    pass_over_runs<K>(s_, r.coefs.data(), inv_band_.data(), cache_.runs(),
                      basis, 0, r.fitted.data(), r.leverage.data(), sums);
    if constexpr (K::code != KAVOR_CRIT_NONE)
      r.criterion = K::value(c_.params(), s_.d().ngroups, sums);
  }

  const fit_system& s_;
  const criterion_settings& c_;
  int crit_kind_;
  const basis_cache& cache_;
  std::vector<double> band_, inv_band_, inv_full_;
};

}  // namespace

basis_cache::basis_cache(const fit_system& s) {
  const int n = s.d().ngroups;
  if (!fit_ncoef_valid(s.d().ncoef) || n <= 0) return;
  groups_ = std::size_t(n);
  basis_.resize(4 * groups_);
  group_locator locator(s, n);
  // In blocks: the places of a block's leverages, then the basis values of
  // the parts of runs that lie in it.
  double xb[group_block];
  for (int b = 0; b < n; b += group_block) {
    const int e = std::min(n, b + group_block);
    const std::size_t from = runs_.empty() ? 0 : runs_.size() - 1;
    for (int i = b; i < e; ++i)
      xb[i - b] = locator.locate(i, s.d().data.xs[std::size_t(i)], runs_);
    for (std::size_t k = from; k < runs_.size(); ++k) {
      group_run part = runs_[k];
      part.begin = std::max(part.begin, b);
      if (part.begin >= part.end) continue;
      double* g[4];
      for (int q = 0; q < 4; ++q)
        g[q] = basis_.data() + q * groups_ + std::size_t(part.begin);
      locator.basis(part, xb + (part.begin - b), g);
    }
  }
}

group_fit exact_search(const fit_system& s, const criterion_settings& c,
                       const basis_cache& cache, int crit_kind) {
  group_fit r;
  r.coefs.assign(std::size_t(s.d().ncoef), 0.0);
  r.fitted.assign(std::size_t(s.d().ngroups), 0.0);
  r.leverage.assign(std::size_t(s.d().ngroups), 0.0);
  // A size the core refuses: it reports it and writes nothing else.
  if (!fit_ncoef_valid(s.d().ncoef)) {
    r.status = -8;
    return r;
  }
  trial_fit trial(s, c, cache, crit_kind);
  const double ratio = trace_ratio(s.d().gram.data(), s.d().ncoef);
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

group_fit search_lambda(const fit_system& s, const criterion_settings& c) {
  // qsbart's search, bit for bit, with the basis values of the groups
  // evaluated once for all its trials.
  group_fit searched = exact_search(s, c, basis_cache(s), core_code(c.kind));
  if (!std::isfinite(searched.lambda))
    throw error("the search for lambda failed (lambda " +
                number(searched.lambda) + ")");
  // The core's fit at the lambda it chose, unless that fit lost its
  // accuracy: then the accurate fit at the same lambda.
  if (!(searched.status == 0 && implausibility(s, searched).empty()))
    searched = fit_accurately(s, c, searched.lambda);
  if (criterion_matches_target(c.kind)) {
    double df = 0.0;
    for (double h : searched.leverage) df = df + h;
    if (!(std::fabs(df - c.df_offset) <= 1e-3 * c.df_offset))
      throw error("the exact search did not meet df = " + number(c.df_offset) +
                  " (its fit has df " + number(df) +
                  "); the default search meets every reachable target");
  }
  return searched;
}

}  // namespace kavor::detail
