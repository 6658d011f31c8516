// The work area of sbart_ and qsbart, in one place: where each block lies,
// how long the area must be, and the two numbers the search forms from it
// (the trace ratio and the lambda of a smoothing exponent). The fit driver
// lays the area out with it, and whatever else fills or reads such an area
// (the C++ API, the benchmarks, the test helpers) goes through it too.
//
//   work(1)                             bwy (ncoef)
//   work(ncoef + 1)                     unused
//   work(ncoef + 2)                     bwb0, bwb1, bwb2, bwb3 (ncoef each)
//   work(5 ncoef + 2)                   pen0, pen1, pen2, pen3 (ncoef each)
//   work(9 ncoef + 2)                   band (ldband x ncoef)
//   work(9 ncoef + ldband ncoef + 2)    inv_band (ldband x ncoef)
//   work(9 ncoef + 2 ldband ncoef + 2)  inv_full (ldfull x ncoef)
#pragma once

#include <cmath>
#include <cstddef>

#include "kavor.h"

namespace kavor::detail {

// The smallest leading dimensions the fit takes: band storage of three
// super-diagonals needs four rows, and inv_full, which the fit never writes,
// one.
inline constexpr int compact_ldband = 4;
inline constexpr int compact_ldfull = 1;
// The super-diagonals of B'WB + lambda Omega (cubic B-splines overlap on at
// most four knot intervals).
inline constexpr int band_width = 3;

// 0-based offsets of the blocks, in 64-bit arithmetic so that they do not
// overflow for any int sizes.
struct work_layout {
  std::ptrdiff_t ncoef = 0;
  std::ptrdiff_t ldband = compact_ldband;
  std::ptrdiff_t ldfull = compact_ldfull;

  constexpr std::ptrdiff_t bwy() const { return 0; }
  // Diagonal d (0..3) of B'WB and of the penalty, in four-diagonal form.
  constexpr std::ptrdiff_t bwb(int d) const { return (1 + d) * ncoef + 1; }
  constexpr std::ptrdiff_t pen(int d) const { return (5 + d) * ncoef + 1; }
  constexpr std::ptrdiff_t band() const { return 9 * ncoef + 1; }
  constexpr std::ptrdiff_t inv_band() const { return band() + ldband * ncoef; }
  constexpr std::ptrdiff_t inv_full() const {
    return inv_band() + ldband * ncoef;
  }
  // The doubles the caller must provide: 9 ncoef + 2 ldband ncoef +
  // ldfull ncoef + 1.
  constexpr std::ptrdiff_t length() const {
    return inv_full() + ldfull * ncoef;
  }
};

// trace(B'WB) / trace(Omega) over the interior coefficients 3..ncoef-3,
// from the diagonals bwb0 and pen0 stored in work, each trace summed in
// increasing index: it scales lambda so that the range of the smoothing
// exponent means the same for any data. 0/0 (NaN) for fewer than six
// coefficients.
inline double trace_ratio(const double* work, int ncoef) {
  const work_layout at{ncoef};
  const double* bwb0 = work + at.bwb(0);
  const double* pen0 = work + at.pen(0);
  double t1 = 0.0;
  double t2 = 0.0;
  for (int i = 3; i <= ncoef - 3; ++i) t1 = t1 + bwb0[i - 1];
  for (int i = 3; i <= ncoef - 3; ++i) t2 = t2 + pen0[i - 1];
  return t1 / t2;
}

// The lambda the search tries at smoothing exponent spar:
// trace_ratio * 16^(6 spar - 2), the power through pow_dd.
inline double lambda_from_spar(double trace_ratio, double spar) {
  const double base = 16.0;
  const double exponent = spar * 6.0 - 2.0;
  return trace_ratio * pow_dd(&base, &exponent);
}

// The smoothing exponent of a lambda, the inverse of lambda_from_spar:
// (log(lambda / trace_ratio) / log 256 + 1) / 3.
inline double spar_from_lambda(double trace_ratio, double lambda) {
  return (std::log(lambda / trace_ratio) / std::log(256.0) + 1.0) / 3.0;
}

}  // namespace kavor::detail
