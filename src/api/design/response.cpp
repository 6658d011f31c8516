// Responses on a design, and the response step of a fit at one lambda.
#include "api/design/response.hpp"

#include "api/design/cross_products.hpp"
#include "kavor.h"

namespace kavor::detail {

namespace {

// The moments of the groups [b, e) added onto those of r about ybar (set
// beforehand) and, with Sxx, onto *sxx, in increasing group order.
template <bool Sxx>
void add_moments(const design& d, response& r, double* sxx, std::size_t b,
                 std::size_t e) {
  const grouped_data& g = d.data;
  const double* root_w = d.root_weights();
  const double* y = r.values;
  // The sums in locals, which the loads of the arrays cannot alias.
  const double xbar = d.xbar, ybar = r.ybar;
  double xx = Sxx ? *sxx : 0.0, sxy = r.sxy, syy = r.syy, ywy = r.ywy;
  for (std::size_t i = b; i < e; ++i) {
    const double dx = g.xs[i] - xbar, dy = y[i] - ybar;
    if constexpr (Sxx) xx = xx + g.w[i] * (dx * dx);
    sxy = sxy + g.w[i] * (dx * dy);
    syy = syy + g.w[i] * (dy * dy);
    const double e2 = dy * root_w[i];
    ywy = ywy + e2 * e2;
  }
  r.sxy = sxy;
  r.syy = syy;
  r.ywy = ywy;
  if constexpr (Sxx) *sxx = xx;
}

// The moments of r about ybar and, with Sxx, the design's sxx, in one pass.
template <bool Sxx>
void moments(const design& d, double sum_wy, response& r, double* sxx) {
  start_moments(d, sum_wy, r);
  if constexpr (Sxx) *sxx = 0.0;
  add_moments<Sxx>(d, r, sxx, 0, d.data.xs.size());
}

}  // namespace

void start_moments(const design& d, double sum_wy, response& r) {
  r.ybar = sum_wy / d.data.sums.w;
}

void add_moments_and_sxx(design& d, response& r, std::size_t b, std::size_t e) {
  add_moments<true>(d, r, &d.sxx, b, e);
}

void set_moments(const design& d, double sum_wy, response& r) {
  moments<false>(d, sum_wy, r, nullptr);
}

void set_moments_and_sxx(design& d, double sum_wy, response& r) {
  moments<true>(d, sum_wy, r, &d.sxx);
}

std::vector<response> make_responses(const design& d,
                                     std::span<const double* const> columns) {
  std::vector<response> out(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    response& r = out[k];
    r.values = columns[k];
    r.bwy.assign(std::size_t(d.ncoef), 0.0);
    add_response_products(d.data.xs.data(), r.values, d.root_weights(),
                          d.ngroups, d.knots.data(), d.ncoef, r.bwy.data());
    double sum_wy = 0.0;
    for (std::size_t i = 0; i < d.data.w.size(); ++i)
      sum_wy = sum_wy + d.data.w[i] * r.values[i];
    set_moments(d, sum_wy, r);
  }
  return out;
}

response_fit fit_response(const design& d, const double* factor,
                          const response& r) {
  response_fit f;
  f.coefs = r.bwy;
  d.solve(factor, f.coefs.data());
  const int n = d.ngroups, deriv = 0;
  f.fitted.resize(std::size_t(n));
  bvalues(&n, d.knots.data(), f.coefs.data(), &d.ncoef, d.data.xs.data(),
          f.fitted.data(), &deriv);
  const double* root_w = d.root_weights();
  for (std::size_t i = 0; i < std::size_t(n); ++i) {
    const double e = (r.values[i] - f.fitted[i]) * root_w[i];
    f.rss = f.rss + e * e;
  }
  return f;
}

}  // namespace kavor::detail
