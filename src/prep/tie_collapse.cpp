// Reduction of observations to one point per group (the caller's grouping,
// normally tied abscissae) and the mapping of group values back. A group index
// outside the range a routine accepts is skipped, never used as an address.
#include "kavor.h"

namespace {

void pack(int n, int ngroups, const int* group, const double* values,
          double* sums) {
  for (int g = 0; g < ngroups; ++g) sums[g] = 0.0;
  for (int i = 0; i < n; ++i) {
    const int g = group[i];
    if (g < 1 || g > ngroups) continue;
    sums[g - 1] = sums[g - 1] + values[i];
  }
}

}  // namespace

extern "C" int pack_(const int* n, const int* ngroups, const int* group,
                     const double* values, double* sums) {
  pack(*n, *ngroups, group, values, sums);
  return 0;
}

extern "C" void suff(const int* n, const int* ngroups, const int* group,
                     const double* x, const double* y, const double* w,
                     double* xgroup, double* ymean, double* wsum,
                     double* scratch) {
  const int nn = *n;
  const int ng = *ngroups;
  pack(nn, ng, group, w, wsum);
  for (int i = 0; i < nn; ++i) {
    const int g = group[i];
    if (g >= 1 && g <= ng) xgroup[g - 1] = x[i];
  }
  for (int i = 0; i < nn; ++i) scratch[i] = y[i] * w[i];
  pack(nn, ng, group, scratch, ymean);
  // Weighted mean, with 0 for a group whose weight is not positive.
  for (int g = 0; g < ng; ++g)
    ymean[g] = wsum[g] > 0.0 ? ymean[g] / wsum[g] : 0.0;
}

extern "C" int unpack_(const int* n, const int* ngroups, const int* group,
                       double* gvalues, double* ovalues) {
  const int nn = *n;
  const int ng = *ngroups;
  // With fewer groups than observations, index ngroups + 1 stands for "no
  // group" and reads 0.
  int top = ng;
  if (ng < nn && ng >= 0) {
    gvalues[ng] = 0.0;
    top = ng + 1;
  }
  for (int i = 0; i < nn; ++i) {
    const int g = group[i];
    if (g >= 1 && g <= top) ovalues[i] = gvalues[g - 1];
  }
  return 0;
}
