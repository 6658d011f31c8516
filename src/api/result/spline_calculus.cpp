// The fitted curve as cubic pieces on the scale of x, for integrals, roots
// and extrema, and its evaluation under each continuation beyond the data.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/result/spline_state.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor {

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// The cubic of the knot interval [l, r] in u = x - l, from the value and the
// three derivatives at its midpoint (where the interval the evaluation
// picks is never in doubt), shifted to l.
std::vector<double> piece(const smoothing_spline& s, double l, double r) {
  const double m = l + (r - l) / 2.0;
  double d[4];
  for (int k = 0; k < 4; ++k) d[k] = s.evaluate(m, k);
  const double v = l - m;
  return {d[0] + v * (d[1] + v * (d[2] / 2.0 + v * (d[3] / 6.0))),
          d[1] + v * (d[2] + v * (d[3] / 2.0)), d[2] / 2.0 + v * (d[3] / 2.0),
          d[3] / 6.0};
}

// The cubic p (in u = x - l) re-expanded about u = h.
std::vector<double> shifted(const std::vector<double>& p, double h) {
  return {p[0] + h * (p[1] + h * (p[2] + h * p[3])),
          p[1] + h * (2.0 * p[2] + h * (3.0 * p[3])), p[2] + h * (3.0 * p[3]),
          p[3]};
}

// The distinct knots on the scale of x, increasing.
std::vector<double> breaks_of(const smoothing_spline& s) {
  const std::vector<double> k = s.knots_original();
  std::vector<double> b;
  for (std::size_t i = 3; i + 3 < k.size(); ++i)
    if (b.empty() || k[i] > b.back()) b.push_back(k[i]);
  return b;
}

// The tails of continuation e at the left (x_min) or right (x_max) end,
// given the end cubic re-expanded about that end.
std::vector<double> tail(const smoothing_spline& s, extrapolation e, bool left,
                         const std::vector<double>& end_cubic) {
  const double x0 = left ? s.x_min() : s.x_max();
  switch (e) {
    case extrapolation::linear:
      return {s.evaluate(x0), s.evaluate(x0, 1), 0.0, 0.0};
    case extrapolation::cubic:
      return end_cubic;
    case extrapolation::constant:
      return {s.evaluate(x0), 0.0, 0.0, 0.0};
    case extrapolation::nan:
      break;
  }
  return std::vector<double>(4, nan_value);
}

// The end cubic about x_min (left) or x_max, for the cubic continuation.
std::vector<double> end_cubic(const smoothing_spline& s, bool left) {
  const std::span<const double> k = s.knots();
  const double range = s.x_max() - s.x_min();
  if (left) {
    const double r = k[4] >= 1.0 ? s.x_max() : s.x_min() + k[4] * range;
    return piece(s, s.x_min(), r);
  }
  const double t = k[k.size() - 5];
  const double l = t <= 0.0 ? s.x_min() : s.x_min() + t * range;
  return shifted(piece(s, l, s.x_max()), s.x_max() - l);
}

double horner_derivative(const std::vector<double>& p, int deriv, double u) {
  double v = 0.0;
  for (std::size_t k = p.size(); k-- > std::size_t(deriv);) {
    double f = 1.0;
    for (int j = 0; j < deriv; ++j) f *= double(k - std::size_t(j));
    v = v * u + f * p[k];
  }
  return v;
}

void check_deriv(int deriv) {
  if (deriv < 0 || deriv > 3)
    throw error("deriv = " + std::to_string(deriv) +
                ": it must be 0, 1, 2 or 3");
}

// The deriv-th derivative at x beyond [x_min, x_max] under e (not linear).
double beyond(const smoothing_spline& s, double x, int deriv, extrapolation e) {
  const bool left = x < s.x_min();
  switch (e) {
    case extrapolation::cubic:
      return horner_derivative(end_cubic(s, left), deriv,
                               x - (left ? s.x_min() : s.x_max()));
    case extrapolation::constant:
      return deriv == 0 ? s.evaluate(left ? s.x_min() : s.x_max()) : 0.0;
    case extrapolation::linear:
      return s.evaluate(x, deriv);
    case extrapolation::nan:
      break;
  }
  return nan_value;
}

}  // namespace

double smoothing_spline::evaluate(double x, int deriv, extrapolation e) const {
  check_deriv(deriv);
  if (e == extrapolation::linear || std::isnan(x) ||
      (x >= x_min() && x <= x_max()))
    return evaluate(x, deriv);
  return beyond(*this, x, deriv, e);
}

std::vector<double> smoothing_spline::evaluate(std::span<const double> x,
                                               int deriv,
                                               extrapolation e) const {
  std::vector<double> out = evaluate(x, deriv);
  if (e == extrapolation::linear) return out;
  const std::vector<double> ends[2] = {
      e == extrapolation::cubic ? end_cubic(*this, true)
                                : std::vector<double>{},
      e == extrapolation::cubic ? end_cubic(*this, false)
                                : std::vector<double>{}};
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(x[i] < x_min() || x[i] > x_max())) continue;
    const bool left = x[i] < x_min();
    if (e == extrapolation::cubic)
      out[i] = horner_derivative(ends[left ? 0 : 1], deriv,
                                 x[i] - (left ? x_min() : x_max()));
    else
      out[i] = beyond(*this, x[i], deriv, e);
  }
  return out;
}

namespace {

// The curve's pieces, with what lies within rounding of the evaluation taken
// out: a term c_k u^k (k >= 1) that changes the value by at most 64 ulps of
// the curve's scale over its interval is noise of the arithmetic, not a
// feature of the fit (a constant fit would otherwise wiggle, with roots and
// extrema of that noise), and with a level, a value within as much of it is
// the level itself.
piecewise_polynomial pieces(const smoothing_spline& s, extrapolation e,
                            std::optional<double> level) {
  const std::vector<double> b = breaks_of(s);
  std::vector<double> coefs;
  coefs.reserve(4 * (b.size() - 1));
  std::vector<double> first, last;
  for (std::size_t j = 0; j + 1 < b.size(); ++j) {
    std::vector<double> p = piece(s, b[j], b[j + 1]);
    if (j == 0) first = p;
    if (j + 2 == b.size()) last = shifted(p, b[j + 1] - b[j]);
    coefs.insert(coefs.end(), p.begin(), p.end());
  }
  for (double c : coefs)
    if (!std::isfinite(c))
      throw error(
          "the curve's polynomial pieces exceed the largest double (responses "
          "near it); evaluate the spline instead");
  double scale = 0.0;
  for (std::size_t j = 0; j + 1 < b.size(); ++j) {
    double hk = 1.0;
    for (std::size_t k = 0; k < 4; ++k, hk *= b[j + 1] - b[j])
      scale = std::max(scale, std::fabs(coefs[4 * j + k]) * hk);
  }
  const double noise = 64.0 * std::numeric_limits<double>::epsilon() * scale;
  for (std::size_t j = 0; j + 1 < b.size(); ++j) {
    const double h = b[j + 1] - b[j];
    double hk = h;
    for (std::size_t k = 1; k < 4; ++k, hk *= h)
      if (std::fabs(coefs[4 * j + k]) * hk <= noise) coefs[4 * j + k] = 0.0;
  }
  std::vector<double> left = tail(s, e, true, first);
  std::vector<double> right = tail(s, e, false, last);
  if (level) {
    const auto snap = [&](double& v) {
      if (std::fabs(v - *level) <= noise) v = *level;
    };
    for (std::size_t j = 0; j + 1 < b.size(); ++j) snap(coefs[4 * j]);
    snap(left[0]);
    snap(right[0]);
  }
  return {b, std::move(coefs), 3, std::move(left), std::move(right)};
}

}  // namespace

piecewise_polynomial smoothing_spline::to_piecewise(extrapolation e) const {
  return pieces(*this, e, std::nullopt);
}

double smoothing_spline::integrate(double a, double b, extrapolation e) const {
  return to_piecewise(e).integrate(a, b);
}

piecewise_polynomial smoothing_spline::antiderivative(extrapolation e) const {
  return to_piecewise(e).antiderivative();
}

std::vector<double> smoothing_spline::roots(double c, extrapolation e) const {
  if (!std::isfinite(c))
    throw error("roots: the level c = " + std::to_string(c) +
                " must be finite");
  return pieces(*this, e, c).roots(c);
}

std::vector<piecewise_polynomial::extremum> smoothing_spline::extrema(
    extrapolation e) const {
  return to_piecewise(e).extrema();
}

}  // namespace kavor
