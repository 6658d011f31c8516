// The scan of a criterion over the smoothing exponent, the refinement of its
// best local minima and the root of df(lambda) = target, for any criterion
// seen through exponent_criterion: the default search's (a design), the
// shared lambda of many responses' and the accumulated fit's. Defined in
// global_search.cpp.
#pragma once

#include <limits>
#include <vector>

#include "api/search/criterion.hpp"

namespace kavor::detail {

// The criterion at a smoothing exponent, as the scan and its refinement see
// it: whatever holds the data (a design, many responses, an accumulated
// factor) supplies it.
struct scan_trial {
  double s = 0.0, crit = 0.0, df = 0.0;
  bool valid = false;
  bool interpolating = false;  // refused as the GCV limit at interpolation
  // The criterion's derivative in log lambda where it is formed accurately
  // from the fit (REML), else NaN: the refinement then ends at its root.
  double slope = std::numeric_limits<double>::quiet_NaN();
  // For GCV's slope (gcv_slope.hpp): the residual sum of squares and the
  // roughness c'Omega c of the fit, where the trial's route gives the trace
  // and these accurately enough to difference them, else NaN.
  double rss = std::numeric_limits<double>::quiet_NaN();
  double roughness = std::numeric_limits<double>::quiet_NaN();
  // The size of the rounding the slope may carry where it is estimated (0
  // where not): the slope's root is not resolved further once the slope is
  // well below it.
  double slope_rounding = 0.0;
  // A bound of the rounding in df where the route gives one (the stable
  // route's trace, from the size of its terms), else 0.
  double trace_rounding = 0.0;
};
class exponent_criterion {
 public:
  virtual ~exponent_criterion() = default;
  virtual double lambda(double exponent) const = 0;
  virtual double top_df() const = 0;  // the largest df a fit can reach
  virtual double groups() const = 0;  // the points the criterion counts
  virtual scan_trial at(double exponent) const = 0;
  // The trial with its slope as accurate as the data allow, for the slope's
  // root (by default the trial itself).
  virtual scan_trial accurate_at(double exponent) const { return at(exponent); }
  // The trial with the criterion's slope, for the slope's root: REML's is
  // accurate_at's, GCV's is formed from accurate trials around it
  // (gcv_slope.hpp). NaN slope where there is none.
  virtual scan_trial slope_at(double exponent) const {
    return accurate_at(exponent);
  }
};

// Whether a trial at df t.df over n points on ncoef coefficients is not
// valid: where the criterion's denominator vanishes, or, marked
// t.interpolating, near interpolation, where the rss and the denominator of
// GCV vanish together and it falls towards 0 (a limit, not a minimum).
bool refused_trial(const criterion_settings& c, double n, int ncoef,
                   scan_trial& t);

// The exponents to fit, best first: the refined local minima of the scan,
// then the other points of the scan by their criterion. The first whose fit
// is accurate is the result; the others stand by for a minimum at which the
// fit cannot be computed accurately (a lambda so small that the leverages
// are lost to rounding). Throws kavor::error when no scan_trial is valid.
std::vector<double> minimise_criterion(const exponent_criterion& f);
// The exponent at which df meets the target: df falls monotonically from
// top_df() to 2 as lambda grows. Bracket, then regula falsi with the
// Illinois modification, bisecting when it stalls.
double solve_df(const exponent_criterion& f, double target);

}  // namespace kavor::detail
