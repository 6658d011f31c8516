// The fast search of lambda: trials in O(ncoef) on the assembled system.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "api/design/fit_system.hpp"
#include "api/search/reml.hpp"

namespace kavor::detail {

// The GCV, df-match or REML criterion at one lambda from the set-up alone, in
// O(ncoef): with A = B'WB + lambda Omega and c = A^-1 B'W y,
//   tr(S) = tr(A^-1 B'WB), which needs only the band of A^-1,
//   rss   = y'Wy - 2 c'B'Wy + c'B'WB c,
// with y centred by its weighted mean so that the three terms stay of the
// size of the residuals rather than of the data. Where they still cancel by
// more than six digits the rss is summed over the groups instead.
struct fast_trial {
  double trace = 0.0, rss = 0.0, criterion = 0.0;
  int status = 0;  // 0, or the column at which the factorisation failed
  // The largest diagonal entry of A over the smallest squared pivot of its
  // factor: a lower bound of its condition number, free with the factor.
  double pivot_ratio = 0.0;
  // For REML: log det A from the factor, and rss + lambda c'Omega c.
  reml_parts reml;
};

// A response as the trials take it: centred by its weighted mean ybar,
// B'W (y - ybar) and (y - ybar)' W (y - ybar), and the size of the rounding
// in its rss estimate.
struct centred_response {
  const double* y = nullptr;  // per group
  double ybar = 0.0, ywy = 0.0, rss_scale = 0.0;
  std::vector<double> bwy;
};
centred_response centre_response(const design& d, const response& r);

// The design's parts of trials (status, pivot ratio, trace and the factor)
// kept by lambda, for a design that many responses share: their searches
// try the same lambdas first (the scan's fixed exponents), and each lambda
// is factored once for all of them. Safe to use from many threads; it stops
// taking lambdas when it holds max_bytes of factors.
class trial_cache {
 public:
  struct entry {
    fast_trial trial;  // status, pivot_ratio, trace
    std::vector<double> factor;
  };
  explicit trial_cache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  // The entry of exactly this lambda, or null.
  const entry* find(double lambda) const;
  // Keeps e for lambda unless full (or another thread kept it first).
  void keep(double lambda, entry e);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<const entry>> entries_;
  std::size_t bytes_ = 0, max_bytes_;
};
// Makes the trials of design d (and its copies) share one trial_cache.
void share_trials(design& d);

// The part of a trial that depends on the design alone, shared by every
// response on it: A factored at lambda, its pivot ratio and the trace; then
// the rss of any response at that lambda in O(ncoef).
class design_trial {
 public:
  explicit design_trial(const design& d);
  // Factors A at lambda, or takes the factor from the design's trial_cache
  // where it shares one; t.status, t.pivot_ratio and (on success) t.trace.
  fast_trial factor_at(double lambda);
  // The rss of r at the lambda last factored successfully; scratch holds
  // the coefficients (and fitted values), so that many threads can take
  // responses at one factor, each with its own.
  double rss(const centred_response& r, std::vector<double>& scratch) const;
  // The rss of count <= rss_block_size responses at once: rss[l] that of
  // *r[l], the bits of rss(*r[l], ...), their solves side by side.
  static constexpr int rss_block_size = 32;
  void rss_block(const centred_response* const* r, int count, double* rss,
                 std::vector<double>& scratch) const;
  // The same with the responses' B'W (y - ybar) given side by side in bw
  // (interleave), for responses taken at many lambdas: formed once, read
  // in sequence at each.
  std::size_t block_size() const;  // the doubles of one such block
  void interleave(const centred_response* const* r, int count,
                  double* bw) const;
  void rss_block(const double* bw, const centred_response* const* r, int count,
                 double* rss, std::vector<double>& scratch) const;
  // log det A from the factor of the lambda last factored successfully.
  double log_determinant() const;

 private:
  fast_trial factor_here(double lambda);
  // The rss summed over the groups, the coefficients at the front of
  // scratch.
  double summed_rss(const centred_response& r,
                    std::vector<double>& scratch) const;
  const design* design_;
  std::vector<double> band_, inv_band_;
  const double* factor_ = nullptr;  // band_, or a cached factor
};

class fast_criterion {
 public:
  fast_criterion(const fit_system& system, const criterion_settings& c);
  fast_trial at(double lambda);
  // c'Omega c of the (centred) coefficients of the last successful at().
  double roughness() const;

 private:
  const fit_system* system_;
  criterion_settings c_;
  centred_response y_;
  design_trial trial_;
  std::vector<double> scratch_;
};

// The search of search_lambda over the same exponents and lambda map, with
// fast_criterion trials, then one exact fit at the lambda found. CV needs
// every leverage at every trial: it takes search_lambda.
group_fit search_lambda_fast(const fit_system& system,
                             const criterion_settings& c);

}  // namespace kavor::detail
