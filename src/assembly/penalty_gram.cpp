// The roughness penalty: entry (j, k) is the integral of B_j'' B_k'' over the
// knot range, in four-diagonal form (pen0 the diagonal, pen1..pen3 the
// super-diagonals). On one knot interval each B'' is linear, so the integral of
// a product follows from the values at the two ends:
//   width (s_a s_b + (c_a s_b + c_b s_a) / 2 + c_a c_b / 3)
// with s the start values and c the changes over the interval; the last
// coefficient is 0.333 here, not 1/3.
#include "assembly/assembly.hpp"
#include "bspline/bspline_basis.hpp"
#include "bspline/interval_search.hpp"
#include "kavor.h"

namespace kavor::detail {

void penalty_gram(double* pen0, double* pen1, double* pen2, double* pen3,
                  const double* knots, int ncoef) {
  const int nb = ncoef;
  auto t = [knots](int i) { return knots[i - 1]; };
  for (int j = 0; j < nb; ++j) pen0[j] = pen1[j] = pen2[j] = pen3[j] = 0.0;

  basis_state& state = thread_basis_state();
  double coefwork[16];
  double derivs[12];  // 4 x 3: values, first and second derivatives
  double start[4];
  double change[4];
  for (int i = 1; i <= nb; ++i) {
    int interval;
    int position;
    interval_search(knots, nb + 1, t(i), interval, position);
    // Indices 1 and 2 would need knots before knots(1), and nb + 1 entries
    // past the end of the diagonals: such intervals (knot sequences whose
    // first three knots differ, or with knots(nb) = knots(nb + 1)) add nothing.
    if (interval < 3 || interval > nb) continue;

    bspline_derivatives(state, knots, 4, t(i), interval, coefwork, derivs, 3);
    for (int a = 0; a < 4; ++a) start[a] = derivs[8 + a];
    bspline_derivatives(state, knots, 4, t(i + 1), interval, coefwork, derivs,
                        3);
    for (int a = 0; a < 4; ++a) change[a] = derivs[8 + a] - start[a];
    const double width = t(i + 1) - t(i);

    auto term = [&](int a, int b) {  // positions 1..4
      const double sa = start[a - 1], sb = start[b - 1];
      const double ca = change[a - 1], cb = change[b - 1];
      return width * ((sa * sb + (ca * sb + cb * sa) * 0.5) + ca * cb * 0.333);
    };
    if (interval >= 4) {
      const int j0 = interval - 4;  // position a is basis function j0 + a
      for (int a = 1; a <= 4; ++a) {
        pen0[j0 + a - 1] += term(a, a);
        if (a <= 3) pen1[j0 + a - 1] += term(a, a + 1);
        if (a <= 2) pen2[j0 + a - 1] += term(a, a + 2);
        if (a == 1) pen3[j0] += term(1, 4);
      }
    } else {  // interval 3 (only the first three knots equal): entries 1..3
      for (int a = 1; a <= 3; ++a) {
        pen0[a - 1] += term(a, a);
        if (a <= 2) pen1[a - 1] += term(a, a + 1);
        if (a == 1) pen2[0] += term(1, 3);
      }
    }
  }
}

}  // namespace kavor::detail

extern "C" int sgram_(double* pen0, double* pen1, double* pen2, double* pen3,
                      const double* knots, const int* ncoef) {
  if (const int bad = kavor::detail::assembly_ncoef_error(*ncoef)) return bad;
  kavor::detail::penalty_gram(pen0, pen1, pen2, pen3, knots, *ncoef);
  return 0;
}
