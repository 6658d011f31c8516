// Knots for the cubic smoothing spline: nsel of the sorted distinct abscissae
// at evenly spaced indices, the first and last repeated to make four equal
// knots at each end. log2(nsel) is, up to truncation, linear in n between the
// points (50, 50), (200, 100), (800, 140) and (3200, 200); beyond 3200 nsel
// grows with the fifth root of the excess.
#include <climits>
#include <cmath>

#include "kavor.h"
#include "kernels/sign_power.hpp"

namespace {

int selection_count(int n, bool all_points) {
  using kavor::detail::power;
  if (n < 50 || all_points) return n;
  const double a50 = std::log(50.0) / std::log(2.0);
  const double a100 = std::log(100.0) / std::log(2.0);
  const double a140 = std::log(140.0) / std::log(2.0);
  const double a200 = std::log(200.0) / std::log(2.0);
  const double dn = static_cast<double>(n);
  double e;
  if (n < 200)
    e = a50 + ((a100 - a50) * (dn - 50.0)) / 150.0;
  else if (n < 800)
    e = a100 + ((a140 - a100) * (dn - 200.0)) / 600.0;
  else if (n < 3200)
    e = a140 + ((a200 - a140) * (dn - 800.0)) / 2400.0;
  else
    return static_cast<int>(power(static_cast<double>(n - 3200), 0.2) + 200.0);
  return static_cast<int>(power(2.0, e));
}

}  // namespace

extern "C" void sknot(const double* x, const int* n, double* knots, int* nknots,
                      const int* all_points) {
  const int nx = *n;
  if (nx < 2) {  // no knot sequence for fewer than two abscissae
    *nknots = 0;
    return;
  }
  const int nsel = selection_count(nx, *all_points != 0);
  if (nsel >
      INT_MAX - 6) {  // every abscissa used: nsel + 6 knots not countable
    *nknots = 0;
    return;
  }
  *nknots = nsel + 6;
  knots[0] = knots[1] = knots[2] = x[0];
  // The product (j - 1)(n - 1) is formed in 64 bits: it exceeds the 32-bit
  // range for a few tens of thousands of abscissae when all are used.
  for (long long j = 1; j <= nsel; ++j) {
    const long long r = ((j - 1) * (nx - 1)) / (nsel - 1);
    knots[j + 2] = x[r];
  }
  knots[nsel + 3] = knots[nsel + 4] = knots[nsel + 5] = x[nx - 1];
}
