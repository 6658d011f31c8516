// Knots for the cubic smoothing spline: nsel of the sorted distinct abscissae
// at evenly spaced indices (nsel from selection_count, knot_count.hpp), the
// first and last repeated to make four equal knots at each end.
#include <climits>
#include <cmath>

#include "kavor.h"
#include "prep/knot_count.hpp"

extern "C" void sknot(const double* x, const int* n, double* knots, int* nknots,
                      const int* all_points) {
  const int nx = *n;
  if (nx < 2) {  // no knot sequence for fewer than two abscissae
    *nknots = 0;
    return;
  }
  const int nsel =
      static_cast<int>(kavor::detail::selection_count(nx, *all_points != 0));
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
