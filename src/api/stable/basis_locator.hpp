// The four B-splines nonzero at each of many points on a fit's knots.
#pragma once

#include "api/design/fit_system.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"

namespace kavor::detail {

// The interval (1-based, 4 .. ncoef) whose four B-splines are the ones
// nonzero at t in [knots(4), knots(ncoef + 1)]: the right end belongs to the
// last interval.
class basis_locator {
 public:
  basis_locator(const fit_system& s, long long lookups)
      : basis_locator(s.d().knots.data(), s.d().ncoef, lookups) {}
  basis_locator(const double* knots, int ncoef, long long lookups)
      : knots_(knots), ncoef_(ncoef), finder_(knots, ncoef + 1, lookups) {}
  // The interval, and the four B-spline values at t in g.
  int at(double t, double g[4]) {
    const int interval = interval_of(t);
    basis(t, interval, g);
    return interval;
  }
  // The two halves of at: the interval alone, and the values on it.
  int interval_of(double t) {
    int interval = 0, position = 0;
    finder_.locate(t, interval, position);
    if (interval > ncoef_) interval = ncoef_;
    if (interval < 4) interval = 4;
    return interval;
  }
  void basis(double t, int interval, double g[4]) const {
    double right[3], left[3];
    cubic_basis(knots_, t, interval, g, right, left);
  }

 private:
  const double* knots_;
  int ncoef_;
  interval_finder finder_;
};

}  // namespace kavor::detail
