// The assembly of a design and its factor at one lambda.
#include "api/design/design.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <string>

#include "api/design/cross_products.hpp"
#include "api/prepare/validate.hpp"
#include "api/support/parallel_for.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

// r[i] = sqrt(w[i]) for group weights (>= 0, so that the roots of 0 and -0
// are the weights themselves, as the fit takes them), two at a time with
// SSE2: the same correctly rounded roots, without the library's check for
// negative arguments that keeps std::sqrt out of vector code.
void square_roots(const double* w, double* r, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= count; i += 2)
    _mm_storeu_pd(r + i, _mm_sqrt_pd(_mm_loadu_pd(w + i)));
#endif
  for (; i < count; ++i) r[i] = w[i] > 0.0 ? std::sqrt(w[i]) : w[i];
}

// The penalty, the root weights and xbar: everything of the design but B'WB
// and sxx.
design prepared(grouped_data data, std::vector<double> knots) {
  design s;
  s.data = std::move(data);
  s.ngroups = static_cast<int>(s.data.xs.size());
  s.ncoef = static_cast<int>(knots.size()) - 4;
  s.knots = std::move(knots);
  const work_layout at = s.layout();
  s.gram.assign(std::size_t(at.length()), 0.0);
  double* wk = s.gram.data();
  const int nb = s.ncoef;
  sgram_(wk + at.pen(0), wk + at.pen(1), wk + at.pen(2), wk + at.pen(3),
         s.knots.data(), &nb);
  if (!s.data.unit_weights) {
    const big_vector<double>& w = s.data.w;
    s.root_w.resize(w.size());
    parallel_chunks(
        chunk_bounds(w.size(), s.data.threads),
        [&](std::size_t b, std::size_t e, std::size_t) {
          square_roots(w.data() + b, s.root_w.data() + b, e - b);
        },
        s.data.pool.get());
  }
  s.xbar = s.data.sums.wx / s.data.sums.w;
  return s;
}

// sum w (x - xbar)^2 over the groups.
void set_sxx(design& s) {
  const grouped_data& d = s.data;
  s.sxx = 0.0;
  for (std::size_t i = 0; i < d.xs.size(); ++i) {
    const double dx = d.xs[i] - s.xbar;
    s.sxx = s.sxx + d.w[i] * (dx * dx);
  }
}

}  // namespace

design prepare_design(grouped_data data, std::vector<double> knots,
                      bool with_sxx) {
  design s = prepared(std::move(data), std::move(knots));
  if (with_sxx) set_sxx(s);
  return s;
}

void finish_design(design& s) {
  s.trace_ratio = trace_ratio(s.gram.data(), s.ncoef);
  if (std::isfinite(s.trace_ratio) && s.trace_ratio > 0.0) return;
  const std::size_t nc = std::size_t(s.ncoef);
  // The penalty grows like 1 / width^3 of a knot interval: knots very close
  // together compared with the data range overflow it.
  bool penalty_finite = true;
  const double* pen = s.pen_diagonal(0);
  for (std::size_t i = 0; i < 4 * nc; ++i)
    penalty_finite = penalty_finite && std::isfinite(pen[i]);
  if (!penalty_finite) {
    std::size_t j = 0;  // the narrowest non-empty knot interval
    for (std::size_t i = 1; i + 1 < s.knots.size(); ++i)
      if (s.knots[i + 1] > s.knots[i] &&
          (j == 0 || s.knots[i + 1] - s.knots[i] < s.knots[j + 1] - s.knots[j]))
        j = i;
    throw error("the roughness penalty overflows: the knots at x = " +
                number(s.data.x_min + s.knots[j] * s.data.range) + " and x = " +
                number(s.data.x_min + s.knots[j + 1] * s.data.range) +
                " are too close together for the data range; merge nearby "
                "abscissae with tie_tolerance, or use fewer knots");
  }
  throw error("the assembled normal equations are degenerate (trace ratio " +
              number(s.trace_ratio) + ")");
}

design make_design(grouped_data data, std::vector<double> knots) {
  design s = prepared(std::move(data), std::move(knots));
  set_sxx(s);
  add_groups(s, 0, s.ngroups);
  finish_design(s);
  return s;
}

void add_groups(design& s, int first, int count) {
  const work_layout at = s.layout();
  double* wk = s.gram.data();
  add_gram(s.data.xs.data() + first, s.root_weights() + first, count,
           s.knots.data(), s.ncoef, wk + at.bwb(0), wk + at.bwb(1),
           wk + at.bwb(2), wk + at.bwb(3));
}

void merge_gram(design& s, const design& other) {
  if (other.ncoef != s.ncoef || other.knots != s.knots)
    throw error("designs on different knots cannot be merged");
  for (int d = 0; d <= 3; ++d) {
    double* b = s.gram.data() + s.layout().bwb(d);
    const double* o = other.bwb_diagonal(d);
    for (int i = 0; i < s.ncoef; ++i) b[i] = b[i] + o[i];
  }
}

void design::penalised_band(double lambda, double* band) const {
  for (int d = 0; d <= 3; ++d) {
    const double* b = bwb_diagonal(d);
    const double* p = pen_diagonal(d);
    for (int i = 0; i + d < ncoef; ++i)
      band[std::size_t(3 - d) + compact_ldband * std::size_t(i + d)] =
          b[i] + lambda * p[i];
  }
}

int design::factor(double lambda, double* band) const {
  penalised_band(lambda, band);
  return factor_band(band);
}

int design::factor_band(double* band) const {
  int status = 0;
  dpbfa_(band, &compact_ldband, &ncoef, &band_width, &status);
  return status;
}

void design::solve(const double* factor, double* x) const {
  dpbsl_(factor, &compact_ldband, &ncoef, &band_width, x);
}

void design::inverse_band(const double* factor, double* inv_band,
                          double* inv_full) const {
  const int band_only = 0;
  sinerp_(factor, &compact_ldband, &ncoef, inv_band, inv_full, &compact_ldfull,
          &band_only);
}

double design::log_determinant(const double* factor) const {
  double sum = 0.0;
  for (int j = 0; j < ncoef; ++j)
    sum =
        sum +
        std::log(
            factor[std::size_t(band_width) + compact_ldband * std::size_t(j)]);
  return 2.0 * sum;
}

}  // namespace kavor::detail
