// Pointwise posterior standard errors and confidence bands of a fitted
// spline, from the inverse of the system the fit solved.
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "api/prepare/validate.hpp"
#include "api/result/spline_state.hpp"
#include "bspline/cubic.hpp"
#include "bspline/interval_search.hpp"
#include "kavor.h"

namespace kavor {

namespace {

// The deriv-th derivatives (0 .. 3) at t in [0, 1] of the four B-splines
// nonzero there, and the first of them (0-based).
int basis_derivatives(const detail::spline_state& s, double t, int deriv,
                      double g[4]) {
  const int ncoef = static_cast<int>(s.coefs.size());
  const int count = ncoef + 1, order = 4, nderiv = deriv + 1;
  int interval = 0, position = 0;
  interv_(s.knots.data(), &count, &t, &interval, &position);
  if (interval > ncoef) interval = ncoef;
  if (interval < 4) interval = 4;
  double work[16], derivs[16];
  bsplvd_(s.knots.data(), &order, &t, &interval, work, derivs, &nderiv);
  for (int a = 0; a < 4; ++a) g[a] = derivs[4 * deriv + a];
  return interval - 4;
}

// The straight-line part of a value (deriv 0) or a derivative at t.
void line_part(double t, int deriv, double u[2]) {
  u[0] = deriv == 0 ? 1.0 : 0.0;
  u[1] = deriv == 0 ? t : deriv == 1 ? 1.0 : 0.0;
}

// b'A^-1 b for the deriv-th derivative at x on the mapped scale.
double form_at(const detail::spline_state& s, double x, int deriv) {
  const detail::inverse_form& inv = s.inverse_values();
  if (x >= s.x_min && x <= s.x_max) {
    const double t = (x - s.x_min) / s.range;
    double g[4], u[2];
    const int first = basis_derivatives(s, t, deriv, g);
    line_part(t, deriv, u);
    return inv.quad(first, g, u);
  }
  // Beyond the data: the tangent line at the nearest end t0, whose value at
  // t0 + dt is the form of b(t0) + dt b'(t0), and whose slope is b'(t0).
  if (deriv >= 2) return 0.0;
  const double t0 = x < s.x_min ? 0.0 : 1.0;
  const double dt = (x - (x < s.x_min ? s.x_min : s.x_max)) / s.range;
  double g0[4], g1[4], u0[2], u1[2];
  const int first = basis_derivatives(s, t0, 0, g0);
  basis_derivatives(s, t0, 1, g1);
  line_part(t0, 0, u0);
  line_part(t0, 1, u1);
  double g[4], u[2];
  for (int a = 0; a < 4; ++a) g[a] = deriv == 1 ? g1[a] : g0[a] + dt * g1[a];
  for (int a = 0; a < 2; ++a) u[a] = deriv == 1 ? u1[a] : u0[a] + dt * u1[a];
  return inv.quad(first, g, u);
}

double root_form(const detail::spline_state& s, double x, int deriv) {
  const double q = form_at(s, x, deriv);
  return std::sqrt(q > 0.0 ? q : 0.0);
}

void check_deriv(int deriv) {
  if (deriv < 0 || deriv > 3)
    throw error("deriv = " + std::to_string(deriv) +
                ": it must be 0, 1, 2 or 3");
}

// The standard normal quantile of p in (0, 1): a rational first guess
// refined by Newton steps on erfc, good to a few ulps.
double normal_quantile(double p) {
  double z = 0.0;
  {
    // Acklam's approximation of the central and tail regions.
    const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                        -2.759285104469687e+02, 1.383577518672690e+02,
                        -3.066479806614716e+01, 2.506628277459239e+00};
    const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                        -1.556989798598866e+02, 6.680131188771972e+01,
                        -1.328068155288572e+01};
    const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                        -2.400758277161838e+00, -2.549732539343734e+00,
                        4.374664141464968e+00,  2.938163982698783e+00};
    const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                        2.445134137142996e+00, 3.754408661907416e+00};
    const double lo = 0.02425;
    if (p < lo || p > 1.0 - lo) {
      const double q = std::sqrt(-2.0 * std::log(p < lo ? p : 1.0 - p));
      z = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q +
           c[5]) /
          ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
      if (p > 1.0 - lo) z = -z;
    } else {
      const double q = p - 0.5, r = q * q;
      z = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r +
           a[5]) *
          q /
          (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double cdf = 0.5 * std::erfc(-z / std::sqrt(2.0));
    const double pdf =
        std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi);
    z = z - (cdf - p) / pdf;
  }
  return z;
}

}  // namespace

double smoothing_spline::sigma() const { return state_->sigma; }

std::vector<double> smoothing_spline::leverages(
    std::span<const double> x, std::span<const double> w) const {
  detail::validate_data(x, x, w);
  const detail::spline_state& s = *state_;
  std::vector<double> h(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double wi = w.empty() ? 1.0 : w[i];
    double v = wi > 0.0 ? wi * form_at(s, x[i], 0) : 0.0;
    // The exact value lies in [0, 1]; within rounding of it, it is moved
    // onto it, and beyond that it was not computed accurately.
    if (v < 0.0 && v >= -1e-9) v = 0.0;
    if (v > 1.0 && v <= 1.0 + 1e-9) v = 1.0;
    if (!(v >= 0.0 && v <= 1.0))
      throw error("the leverage at x[" + std::to_string(i) +
                  "] = " + detail::number(x[i]) + " with weight " +
                  detail::number(wi) + " is " + detail::number(v) +
                  ", outside [0, 1]: it cannot be computed accurately there");
    h[i] = v;
  }
  return h;
}

double smoothing_spline::standard_error(double x, int deriv) const {
  check_deriv(deriv);
  const detail::spline_state& s = *state_;
  if (!std::isfinite(s.sigma))
    throw error(
        "no standard errors: the fit leaves no residual degrees of freedom "
        "to estimate the noise level from (groups - df = 0); give "
        "fit_options::sigma");
  if (std::isnan(x)) return x;
  double se = s.sigma * root_form(s, x, deriv);
  for (int k = 0; k < deriv; ++k) se = se / s.range;
  return se;
}

std::vector<double> smoothing_spline::standard_error(std::span<const double> x,
                                                     int deriv) const {
  check_deriv(deriv);
  std::vector<double> out(x.size());
  if (deriv != 0 || x.empty()) {
    for (std::size_t i = 0; i < x.size(); ++i)
      out[i] = standard_error(x[i], deriv);
    return out;
  }
  // The curve's standard errors inside the data with the interval found
  // from the previous point's and the cubic values on scalars: the same
  // values as point by point, for sorted points without a search each.
  const detail::spline_state& s = *state_;
  if (!std::isfinite(s.sigma)) return {standard_error(x[0], 0)};  // throws
  const int ncoef = static_cast<int>(s.coefs.size());
  detail::interval_finder finder(s.knots.data(), ncoef + 1,
                                 static_cast<long long>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double xv = x[i];
    if (!(xv >= s.x_min && xv <= s.x_max)) {
      out[i] = standard_error(xv, 0);
      continue;
    }
    const double t = (xv - s.x_min) / s.range;
    int interval = 0, position = 0;
    finder.locate(t, interval, position);
    if (interval > ncoef) interval = ncoef;
    if (interval < 4) interval = 4;
    double g[4], right[3], left[3];
    detail::cubic_basis(s.knots.data(), t, interval, g, right, left);
    const double u[2] = {1.0, t};
    const double q = s.inverse_values().quad(interval - 4, g, u);
    out[i] = s.sigma * std::sqrt(q > 0.0 ? q : 0.0);
  }
  return out;
}

smoothing_spline::band smoothing_spline::confidence_band(
    std::span<const double> x, double level, int deriv) const {
  if (!(level > 0.0 && level < 1.0))
    throw error("level = " + detail::number(level) +
                ": it must lie strictly between 0 and 1");
  const double z = normal_quantile(0.5 + 0.5 * level);
  const std::vector<double> fit = evaluate(x, deriv);
  const std::vector<double> se = standard_error(x, deriv);
  band b;
  b.lower.resize(x.size());
  b.upper.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    b.lower[i] = fit[i] - z * se[i];
    b.upper[i] = fit[i] + z * se[i];
  }
  return b;
}

}  // namespace kavor
