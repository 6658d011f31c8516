// The shared lambda of many responses: the default search's scan and
// refinement on the sum of the responses' criteria.
#include "api/search/shared_search.hpp"

#include <algorithm>
#include <cmath>

#include "api/search/criterion_scan.hpp"
#include "api/search/reml.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/support/chunk_pool.hpp"

namespace kavor::detail {

namespace {

// Sums the criteria of many responses at one common lambda, so that minimise_criterion can search
// a single exponent for all of them. The constructor cuts the responses into runs on one design
// and lays out their right-hand sides. At each exponent, at() factors every design once, evaluates
// the responses' terms on the pool and then adds them up. The trials, terms and slopes are mutable
// workspace overwritten by each call, so calls of at() on one object must not overlap. The designs
// and responses are held as spans and have to outlive it.
class summed_criterion : public exponent_criterion {
 public:
  summed_criterion(std::span<const design* const> designs,
                   std::span<const shared_response> rs,
                   const criterion_settings& c, chunk_pool& pool)
      : designs_(designs),
        rs_(rs),
        c_(c),
        pool_(&pool),
        terms_(rs.size()),
        slopes_(rs.size()) {
    trials_.reserve(designs.size());
    for (const design* d : designs) trials_.emplace_back(*d);
    // Runs of up to rss_block_size responses on one design, in order.
    constexpr std::size_t block = design_trial::rss_block_size;
    // Responses are never reordered: designs 0, 0, 1, 0 give the runs {0,0}, {1}, {0} when a block
    // holds at least two, so a design that comes back starts a new run.
    for (std::size_t j = 0; j < rs.size(); ++j)
      if (blocks_.empty() || blocks_.back().count == block ||
          rs[blocks_.back().first].design != rs[j].design)
        blocks_.push_back({j, 1, 0});
      else
        ++blocks_.back().count;
    // Their B'W (y - ybar) side by side, as every trial reads them.
    std::size_t size = 0;
    // All offsets are fixed before the resize, since interleave writes through pointers into the
    // buffer. Each run takes its design's full block_size(), even when it holds fewer responses.
    for (run& b : blocks_) {
      b.at = size;
      size += trials_[rs[b.first].design].block_size();
    }
    interleaved_.resize(size);
    for (const run& b : blocks_) {
      const centred_response* r[block];
      for (std::size_t l = 0; l < b.count; ++l) r[l] = &rs[b.first + l].y;
      trials_[rs[b.first].design].interleave(r, int(b.count),
                                             interleaved_.data() + b.at);
    }
    top_ = double(std::min(designs[0]->ngroups, designs[0]->ncoef));
  }
  // The first design's trace_ratio converts the exponent for all designs, so they share lambda
  // itself; converting with each design's own ratio would give different lambdas.
  double lambda(double e) const override {
    return lambda_from_spar(designs_[0]->trace_ratio, e);
  }
  double top_df() const override { return top_; }
  double groups() const override { return designs_[0]->ngroups; }

  scan_trial at(double e) const override {
    scan_trial t;
    t.s = e;
    const double lam = lambda(e);
    // Written as a negation so that a NaN lambda is turned away along with an infinite or negative
    // one.
    if (!(std::isfinite(lam) && lam >= 0.0)) return t;
    std::vector<double> trace(designs_.size()), log_det(designs_.size());
    for (std::size_t k = 0; k < designs_.size(); ++k) {
      // The factor stays in trials_[k] for the log determinant and the residual sums below, so
      // every design is factored before the pool starts. One design that fails refuses the
      // exponent for all responses.
      const fast_trial f = trials_[k].factor_at(lam);
      if (f.status != 0 || !(f.pivot_ratio <= normal_condition_limit)) return t;
      trace[k] = f.trace;
      // Once per design, shared by its responses.
      if (needs_log_determinant(c_.kind))
        log_det[k] = trials_[k].log_determinant();
    }
    t.df = trace[0];
    const design& d0 = *designs_[0];
    const double n = double(d0.ngroups);
    const bool refused = with_criterion(c_, [&](auto kind) {
      using K = decltype(kind);
      for (double tr : trace)
        if (!K::defined_at(c_.params(), n, tr)) return true;
      // With 50 groups and 52 coefficients, a df of 49.3 exceeds 49 and counts as interpolating: a
      // criterion that vanishes there would otherwise draw the minimum to it.
      if (K::vanishes_at_interpolation && d0.ncoef >= d0.ngroups &&
          t.df > n - 1.0)
        t.interpolating = true;
      return t.interpolating;
    });
    if (refused) return t;
    // Each response's term on its own, then their sum in response order;
    // without REML's parts a block of responses at a time (the bits of each
    // alone, their band solves side by side).
    if (!needs_log_determinant(c_.kind)) {
      // The runs partition the responses, so each task writes only its own entries of terms_ and
      // slopes_ and needs no lock.
      pool_->run(blocks_.size(), [&](std::size_t b) {
        thread_local std::vector<double> scratch;
        constexpr int block = design_trial::rss_block_size;
        const std::size_t first = blocks_[b].first;
        const int count = int(blocks_[b].count);
        const centred_response* r[block];
        double rss[block];
        for (int l = 0; l < count; ++l) r[l] = &rs_[first + std::size_t(l)].y;
        const std::size_t on = rs_[first].design;
        trials_[on].rss_block(interleaved_.data() + blocks_[b].at, r, count,
                              rss, scratch);
        for (int l = 0; l < count; ++l) {
          const std::size_t j = first + std::size_t(l);
          criterion_sums sums;
          sums.rss = rss[l];
          sums.tr = trace[on];
          terms_[j] = criterion_on_data_scale(c_, rs_[j].y_exponent,
                                              criterion_value(c_, sums, n));
          // One NaN makes the summed slope NaN, which marks it as undefined here.
          slopes_[j] = std::nan("");
        }
      });
    } else {
      pool_->run(rs_.size(), [&](std::size_t j) {
        thread_local std::vector<double> scratch;
        const shared_response& r = rs_[j];
        criterion_sums sums;
        const design_trial& trial = trials_[r.design];
        // Has to precede penalty_form, which reads the coefficients this call leaves in scratch.
        sums.rss = trial.rss(r.y, scratch);
        sums.tr = trace[r.design];
        // The centred coefficients at the front of scratch give c'Omega c
        // (constants carry no penalty).
        reml_parts parts;
        parts.log_det = log_det[r.design];
        parts.penalty = lam * penalty_form(*designs_[r.design], scratch);
        parts.penalised = sums.rss + parts.penalty;
        // r.reml rather than c_, because the within-group and total sums of squares differ between
        // responses.
        terms_[j] = criterion_on_data_scale(
            r.reml, r.y_exponent, reml_value(r.reml, d0.ncoef, lam, parts));
        slopes_[j] = reml_slope(r.reml, sums.tr, parts);
      });
    }
    double sum = 0.0, slope = 0.0;
    for (double term : terms_) sum = sum + term;
    for (double v : slopes_) slope = slope + v;
    t.crit = sum;
    t.slope = slope;
    t.valid = std::isfinite(t.crit) && std::isfinite(t.df);
    return t;
  }

 private:
  std::span<const design* const> designs_;
  std::span<const shared_response> rs_;
  criterion_settings c_;
  chunk_pool* pool_;
  double top_ = 0.0;
  mutable std::vector<design_trial> trials_;
  mutable std::vector<double> terms_, slopes_;
  struct run {
    std::size_t first, count, at = 0;  // at: its place in interleaved_
  };
  std::vector<run> blocks_;
  std::vector<double> interleaved_;
};

}  // namespace

std::vector<double> shared_exponents(std::span<const design* const> designs,
                                     std::span<const shared_response> rs,
                                     const criterion_settings& c,
                                     chunk_pool& pool) {
  if (needs_leverages(c.kind))
    throw error(
        std::string("a shared lambda is chosen by GCV or REML, not by ") +
        criterion_label(c.kind));
  // The result holds exponents, not lambdas; the first design's trace_ratio converts them.
  return minimise_criterion(summed_criterion(designs, rs, c, pool));
}

}  // namespace kavor::detail
