// The fast search of lambda: trials in O(ncoef) on the assembled system.
#pragma once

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

class fast_criterion {
 public:
  fast_criterion(const fit_system& system, const criterion_settings& c);
  fast_trial at(double lambda);

 private:
  double exact_rss();

  const fit_system* system_;
  criterion_settings c_;
  double ybar_ = 0.0;        // weighted mean response
  std::vector<double> bwy_;  // B'W (y - ybar)
  double ywy_ = 0.0;         // (y - ybar)' W (y - ybar)
  double rss_scale_ = 0.0;   // the size of the rounding in the rss estimate
  std::vector<double> band_, inv_band_, coefs_, fitted_;
};

// The search of search_lambda over the same exponents and lambda map, with
// fast_criterion trials, then one exact fit at the lambda found. CV needs
// every leverage at every trial: it takes search_lambda.
group_fit search_lambda_fast(const fit_system& system,
                             const criterion_settings& c);

}  // namespace kavor::detail
