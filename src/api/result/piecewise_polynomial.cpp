// Piecewise polynomials in the local power basis: evaluation, derivatives,
// antiderivatives, integrals, roots and extrema, interval by interval.
#include "kavor/piecewise_polynomial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "api/prepare/validate.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor {

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr int max_degree = 8;

using poly = std::vector<double>;  // coefficients by increasing power

double horner(std::span<const double> a, double u) {
  double v = 0.0;
  for (std::size_t k = a.size(); k-- > 0;) v = v * u + a[k];
  return v;
}

poly derivative_of(std::span<const double> a, int deriv) {
  poly d(a.begin(), a.end());
  for (int n = 0; n < deriv; ++n) {
    if (d.size() <= 1) return {0.0};
    for (std::size_t k = 1; k < d.size(); ++k) d[k - 1] = double(k) * d[k];
    d.pop_back();
  }
  return d;
}

double derivative_at(std::span<const double> a, int deriv, double u) {
  if (deriv == 0) return horner(a, u);
  const poly d = derivative_of(a, deriv);
  return horner(d, u);
}

// The antiderivative of a that is `at0` at u = 0.
poly antiderivative_of(std::span<const double> a, double at0) {
  poly p(a.size() + 1);
  p[0] = at0;
  for (std::size_t k = 0; k < a.size(); ++k) p[k + 1] = a[k] / double(k + 1);
  return p;
}

// a without its zero leading (highest) coefficients; empty for the zero
// polynomial.
poly trimmed(poly a) {
  while (!a.empty() && a.back() == 0.0) a.pop_back();
  return a;
}

int sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// The real roots of the cubic a0 + a1 u + a2 u^2 + a3 u^3 (a3 != 0) in
// closed form (Cardano, or the trigonometric form for three real roots):
// starting points, to be polished.
std::vector<double> cubic_roots(const poly& a) {
  const double b = a[2] / a[3], c = a[1] / a[3], d = a[0] / a[3];
  const double shift = b / 3.0;
  const double p = c - b * b / 3.0;
  const double q = 2.0 * b * b * b / 27.0 - b * c / 3.0 + d;
  const double disc = q * q / 4.0 + p * p * p / 27.0;
  if (!std::isfinite(disc)) return {};
  if (disc > 0.0 || p == 0.0) {
    const double r = std::sqrt(std::max(disc, 0.0));
    return {std::cbrt(-q / 2.0 + r) + std::cbrt(-q / 2.0 - r) - shift};
  }
  const double m = 2.0 * std::sqrt(-p / 3.0);
  const double arg = std::clamp(3.0 * q / (p * m), -1.0, 1.0);  // cos(3 theta)
  const double theta = std::acos(arg) / 3.0;
  const double pi = std::acos(-1.0);
  std::vector<double> r;
  for (int k = 0; k < 3; ++k)
    r.push_back(m * std::cos(theta - 2.0 * pi * k / 3.0) - shift);
  return r;
}

// The real roots of a0 + a1 u + a2 u^2 (a2 != 0) in the closed form that
// avoids cancellation.
std::vector<double> quadratic_roots(const poly& a) {
  const double disc = a[1] * a[1] - 4.0 * a[2] * a[0];
  if (!(disc >= 0.0)) return {};
  const double q = -0.5 * (a[1] + std::copysign(std::sqrt(disc), a[1]));
  std::vector<double> r;
  r.push_back(q / a[2]);
  if (q != 0.0) r.push_back(a[0] / q);
  std::sort(r.begin(), r.end());
  return r;
}

// The root of a in (lo, hi), where a has the sign s_lo at lo and -s_lo at
// hi and is monotone: Newton steps from `start`, kept inside a bracket that
// shrinks with every step, bisection where a step would leave it.
double polish(const poly& a, double lo, double hi, int s_lo, double start) {
  const poly d = derivative_of(a, 1);
  double x = (start > lo && start < hi) ? start : lo + (hi - lo) / 2.0;
  for (int iter = 0; iter < 4000; ++iter) {
    const double fx = horner(a, x);
    if (fx == 0.0 || std::isnan(fx)) return x;  // NaN: beyond refinement
    if (sign(fx) == s_lo)
      lo = x;
    else
      hi = x;
    const double mid = lo + (hi - lo) / 2.0;
    if (mid <= lo || mid >= hi) break;  // adjacent doubles
    const double step = fx / horner(d, x);
    const double next = x - step;
    if (std::isfinite(next) && next > lo && next < hi && next != x) {
      x = next;
    } else {
      x = mid;
    }
  }
  const double flo = std::fabs(horner(a, lo)), fhi = std::fabs(horner(a, hi));
  return flo <= fhi ? lo : hi;
}

// A bound on the magnitude of every root of a (Cauchy's), and so of the
// roots of its derivatives.
double root_bound(const poly& a) {
  double m = 0.0;
  for (std::size_t k = 0; k + 1 < a.size(); ++k)
    m = std::max(m, std::fabs(a[k] / a.back()));
  const double r = 1.0 + m;
  return std::isfinite(r) ? r : std::numeric_limits<double>::max();
}

// The points in (lo, hi) at which a changes sign, increasing.
std::vector<double> sign_changes(const poly& raw, double lo, double hi);

// The points of [lo, hi] that split a into monotone pieces (the sign
// changes of its derivative) with lo and hi, increasing.
std::vector<double> monotone_splits(const poly& a, double lo, double hi) {
  std::vector<double> pts{lo};
  for (double s : sign_changes(derivative_of(a, 1), lo, hi)) pts.push_back(s);
  pts.push_back(hi);
  return pts;
}

// Starting points for the roots of a: closed forms up to degree 3.
std::vector<double> starts_for(const poly& a) {
  if (a.size() == 3) return quadratic_roots(a);
  if (a.size() == 4) return cubic_roots(a);
  return {};
}

double start_in(const std::vector<double>& starts, double lo, double hi) {
  for (double s : starts)
    if (s > lo && s < hi) return s;
  return nan_value;
}

std::vector<double> sign_changes(const poly& raw, double lo, double hi) {
  const poly a = trimmed(raw);
  if (a.size() <= 1) return {};
  if (a.size() == 2) {
    const double r = -a[0] / a[1];
    if (r > lo && r < hi) return {r};
    return {};
  }
  const std::vector<double> pts = monotone_splits(a, lo, hi);
  const std::vector<double> starts = starts_for(a);
  std::vector<double> out;
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const int s0 = sign(horner(a, pts[k])), s1 = sign(horner(a, pts[k + 1]));
    if (k > 0 && s0 == 0) out.push_back(pts[k]);
    if (s0 != 0 && s1 == -s0)
      out.push_back(polish(a, pts[k], pts[k + 1], s0,
                           start_in(starts, pts[k], pts[k + 1])));
  }
  return out;
}

// One piece of the line: the polynomial in u, the extent [lo, hi] in u
// (infinite for a tail), x = origin + u, and the x of a finite hi (the
// break itself, which origin + hi need not round to).
struct segment {
  poly a;
  double lo, hi, origin, end_x;
  double x_of(double u) const {
    return u == hi ? end_x : std::min(origin + u, end_x);
  }
};

// A point where p - c vanishes, with the signs of p - c just before and
// just after it (0 where this segment does not see that side).
struct crossing {
  double x;
  int before, after;
  int direction() const {
    return before < 0 && after > 0 ? 1 : (before > 0 && after < 0 ? -1 : 0);
  }
};

// The points where a - c vanishes on one segment, with the signs at its
// ends given (so that neighbouring segments agree on a break).
void segment_crossings(const segment& sg, double c, int s_lo, int s_hi,
                       std::vector<crossing>& out) {
  poly a = sg.a;
  a[0] = a[0] - c;
  a = trimmed(a);
  if (a.empty()) {  // p equals c on the whole segment
    if (std::isfinite(sg.lo)) out.push_back({sg.x_of(sg.lo), 0, 0});
    if (std::isfinite(sg.hi)) out.push_back({sg.x_of(sg.hi), 0, 0});
    return;
  }
  const double lo = std::isfinite(sg.lo) ? sg.lo : -root_bound(a);
  const double hi = std::isfinite(sg.hi) ? sg.hi : root_bound(a);
  const std::vector<double> pts = monotone_splits(a, lo, hi);
  const std::size_t last = pts.size() - 1;
  std::vector<int> signs(pts.size());
  for (std::size_t k = 0; k <= last; ++k) signs[k] = sign(horner(a, pts[k]));
  signs.front() = s_lo;
  signs.back() = s_hi;
  const std::vector<double> starts = starts_for(a);
  for (std::size_t k = 0; k <= last; ++k) {
    const bool open_end = (k == 0 && !std::isfinite(sg.lo)) ||
                          (k == last && !std::isfinite(sg.hi));
    if (signs[k] == 0 && !open_end)
      out.push_back({sg.x_of(pts[k]), k > 0 ? signs[k - 1] : 0,
                     k < last ? signs[k + 1] : 0});
    if (k < last && signs[k] != 0 && signs[k + 1] == -signs[k]) {
      // The sign at a break comes from the piece on its right: where this
      // piece itself does not change sign the change is at the break (a
      // jump, or rounding between the two pieces).
      double u = pts[k + 1];
      if (k + 1 < last || sign(horner(a, u)) != signs[k])
        u = polish(a, pts[k], pts[k + 1], signs[k],
                   start_in(starts, pts[k], pts[k + 1]));
      out.push_back({sg.x_of(u), signs[k], signs[k + 1]});
    }
  }
}

}  // namespace

const char* extrapolation_name(extrapolation e) {
  switch (e) {
    case extrapolation::linear:
      return "linear";
    case extrapolation::cubic:
      return "cubic";
    case extrapolation::constant:
      return "constant";
    case extrapolation::nan:
      return "nan";
  }
  throw error("unknown extrapolation " + std::to_string(int(e)));
}

std::optional<extrapolation> extrapolation_from_name(std::string_view name) {
  for (extrapolation e : {extrapolation::linear, extrapolation::cubic,
                          extrapolation::constant, extrapolation::nan})
    if (name == extrapolation_name(e)) return e;
  return std::nullopt;
}

piecewise_polynomial::piecewise_polynomial(std::vector<double> breaks,
                                           std::vector<double> coefficients,
                                           int degree,
                                           std::vector<double> left_tail,
                                           std::vector<double> right_tail)
    : breaks_(std::move(breaks)),
      coefs_(std::move(coefficients)),
      left_(std::move(left_tail)),
      right_(std::move(right_tail)),
      degree_(degree) {
  if (degree < 0 || degree > max_degree)
    throw error("piecewise polynomial: degree " + std::to_string(degree) +
                " is not in 0 .. " + std::to_string(max_degree));
  if (breaks_.size() < 2)
    throw error("piecewise polynomial: " + std::to_string(breaks_.size()) +
                " breaks; at least 2 are needed");
  for (std::size_t j = 0; j < breaks_.size(); ++j)
    if (!std::isfinite(breaks_[j]) || (j > 0 && !(breaks_[j] > breaks_[j - 1])))
      throw error("piecewise polynomial: breaks[" + std::to_string(j) +
                  "] = " + detail::number(breaks_[j]) +
                  " is not finite and above the break before it");
  const std::size_t m = std::size_t(degree) + 1;
  if (coefs_.size() != m * intervals())
    throw error("piecewise polynomial: " + std::to_string(coefs_.size()) +
                " coefficients for " + std::to_string(intervals()) +
                " intervals of degree " + std::to_string(degree) +
                " (expected " + std::to_string(m * intervals()) + ")");
  for (std::size_t k = 0; k < coefs_.size(); ++k)
    if (!std::isfinite(coefs_[k]))
      throw error("piecewise polynomial: coefficients[" + std::to_string(k) +
                  "] is not finite");
  if (left_.size() != m || right_.size() != m)
    throw error(
        "piecewise polynomial: a tail has " +
        std::to_string(left_.size() != m ? left_.size() : right_.size()) +
        " coefficients, not " + std::to_string(m));
}

double piecewise_polynomial::evaluate(double x, int deriv) const {
  if (deriv < 0)
    throw error("deriv = " + std::to_string(deriv) + ": it must be >= 0");
  if (std::isnan(x)) return x;
  // A NaN tail is NaN in every derivative (its padding included).
  if (x < breaks_.front())
    return std::isnan(left_[0])
               ? nan_value
               : derivative_at(left_, deriv, x - breaks_.front());
  if (x > breaks_.back())
    return std::isnan(right_[0])
               ? nan_value
               : derivative_at(right_, deriv, x - breaks_.back());
  const std::size_t j = std::min<std::size_t>(
      std::size_t(std::upper_bound(breaks_.begin(), breaks_.end(), x) -
                  breaks_.begin()) -
          1,
      intervals() - 1);
  const std::size_t m = std::size_t(degree_) + 1;
  return derivative_at(std::span<const double>(coefs_).subspan(j * m, m), deriv,
                       x - breaks_[j]);
}

piecewise_polynomial piecewise_polynomial::derivative(int deriv) const {
  if (deriv < 0)
    throw error("deriv = " + std::to_string(deriv) + ": it must be >= 0");
  const std::size_t m = std::size_t(degree_) + 1;
  const int degree = std::max(0, degree_ - deriv);
  std::vector<double> coefs;
  for (std::size_t j = 0; j < intervals(); ++j) {
    poly d =
        derivative_of(std::span<const double>(coefs_).subspan(j * m, m), deriv);
    d.resize(std::size_t(degree) + 1, 0.0);
    coefs.insert(coefs.end(), d.begin(), d.end());
  }
  poly left = derivative_of(left_, deriv), right = derivative_of(right_, deriv);
  left.resize(std::size_t(degree) + 1, 0.0);
  right.resize(std::size_t(degree) + 1, 0.0);
  // A NaN tail stays NaN (the zero padding of a lowered degree included).
  if (std::isnan(left_[0])) std::fill(left.begin(), left.end(), nan_value);
  if (std::isnan(right_[0])) std::fill(right.begin(), right.end(), nan_value);
  return {breaks_, std::move(coefs), degree, std::move(left), std::move(right)};
}

piecewise_polynomial piecewise_polynomial::antiderivative() const {
  if (degree_ == max_degree)
    throw error("piecewise polynomial: the antiderivative of degree " +
                std::to_string(max_degree + 1) + " is beyond " +
                std::to_string(max_degree));
  const std::size_t m = std::size_t(degree_) + 1;
  std::vector<double> coefs;
  double at = 0.0;  // the antiderivative at the current break
  for (std::size_t j = 0; j < intervals(); ++j) {
    const poly p = antiderivative_of(
        std::span<const double>(coefs_).subspan(j * m, m), at);
    coefs.insert(coefs.end(), p.begin(), p.end());
    at = horner(p, breaks_[j + 1] - breaks_[j]);
  }
  if (!std::isfinite(at))
    throw error("piecewise polynomial: the antiderivative overflows");
  return {breaks_, std::move(coefs), degree_ + 1, antiderivative_of(left_, 0.0),
          antiderivative_of(right_, at)};
}

double piecewise_polynomial::integrate(double a, double b) const {
  if (std::isnan(a) || std::isnan(b)) return nan_value;
  if (std::isinf(a) || std::isinf(b))
    throw error("integrate: the bounds must be finite (a = " +
                detail::number(a) + ", b = " + detail::number(b) + ")");
  if (b < a) return -integrate(b, a);
  const std::size_t m = std::size_t(degree_) + 1;
  // The integral of each piece over its part of [a, b].
  const auto part = [](std::span<const double> p, double u0, double u1) {
    const poly q = antiderivative_of(p, 0.0);
    return horner(q, u1) - horner(q, u0);
  };
  double sum = 0.0;
  const double first = breaks_.front(), last = breaks_.back();
  if (a < first) sum += part(left_, a - first, std::min(b, first) - first);
  for (std::size_t j = 0; j < intervals(); ++j) {
    const double l = breaks_[j], r = breaks_[j + 1];
    const double lo = std::max(a, l), hi = std::min(b, r);
    if (lo < hi)
      sum += part(std::span<const double>(coefs_).subspan(j * m, m), lo - l,
                  hi - l);
  }
  if (b > last) sum += part(right_, std::max(a, last) - last, b - last);
  const bool nan_tail = (a < first && std::isnan(left_[0])) ||
                        (b > last && std::isnan(right_[0]));
  if (!std::isfinite(sum) && !nan_tail)
    throw error("integrate: the integral from " + detail::number(a) + " to " +
                detail::number(b) + " exceeds the largest double");
  return sum;
}

namespace {

// The crossings of the level c by p on the whole line, in increasing order:
// the segments left to right, each end's sign taken from the polynomial on
// the right of the break (the last break's from the interval that ends
// there), so that a crossing at a break is found once.
std::vector<crossing> crossings(const piecewise_polynomial& p, double c) {
  const std::span<const double> breaks = p.breaks();
  const std::size_t n = p.intervals();
  const std::size_t m = std::size_t(p.degree()) + 1;
  const auto piece = [&](std::size_t j) {
    const auto s = p.coefficients().subspan(j * m, m);
    return poly(s.begin(), s.end());
  };
  std::vector<int> at_break(n + 1);
  for (std::size_t j = 0; j < n; ++j) at_break[j] = sign(piece(j)[0] - c);
  at_break[n] = sign(horner(piece(n - 1), breaks[n] - breaks[n - 1]) - c);
  const auto far_sign = [&](std::span<const double> tail, bool left) {
    poly a(tail.begin(), tail.end());
    a[0] = a[0] - c;
    a = trimmed(a);
    if (a.empty()) return 0;
    const int s = sign(a.back());
    return left && (a.size() % 2 == 0) ? -s : s;
  };
  std::vector<crossing> out;
  const poly left(p.left_tail().begin(), p.left_tail().end());
  const poly right(p.right_tail().begin(), p.right_tail().end());
  const double inf = std::numeric_limits<double>::infinity();
  if (!std::isnan(left[0]))
    segment_crossings({left, -inf, 0.0, breaks[0], breaks[0]}, c,
                      far_sign(left, true), at_break[0], out);
  for (std::size_t j = 0; j < n; ++j)
    segment_crossings(
        {piece(j), 0.0, breaks[j + 1] - breaks[j], breaks[j], breaks[j + 1]}, c,
        at_break[j], at_break[j + 1], out);
  if (!std::isnan(right[0]))
    segment_crossings({right, 0.0, inf, breaks[n], inf}, c, at_break[n],
                      far_sign(right, false), out);
  // A break is an end of two segments: one report of it, with the side
  // each of them saw.
  std::vector<crossing> merged;
  for (const crossing& k : out) {
    if (!merged.empty() && merged.back().x >= k.x) {
      crossing& b = merged.back();
      if (b.before == 0) b.before = k.before;
      if (k.after != 0) b.after = k.after;
      continue;
    }
    merged.push_back(k);
  }
  return merged;
}

}  // namespace

std::vector<double> piecewise_polynomial::roots(double c) const {
  if (!std::isfinite(c))
    throw error("roots: the level c = " + detail::number(c) +
                " must be finite");
  std::vector<double> out;
  for (const crossing& k : crossings(*this, c)) out.push_back(k.x);
  return out;
}

std::vector<piecewise_polynomial::extremum> piecewise_polynomial::extrema()
    const {
  std::vector<extremum> out;
  for (const crossing& k : crossings(derivative(1), 0.0))
    if (k.direction() != 0)
      out.push_back({k.x, evaluate(k.x), k.direction() < 0});
  return out;
}

}  // namespace kavor
