// kavor: piecewise polynomials, the form in which a fitted spline is
// integrated, differentiated and solved.
//
//   kavor::piecewise_polynomial p = s.to_piecewise();   // the cubic pieces
//   double area = p.integrate(0.0, 1.0);
//   kavor::piecewise_polynomial F = p.antiderivative(); // degree 4
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavor {

// How a curve continues beyond the data range [x_min, x_max]:
//   linear   the tangent line at the nearest end (value and slope continuous;
//            the default everywhere),
//   cubic    the end cubic piece continued,
//   constant the value at the nearest end (all derivatives 0),
//   nan      not a number.
enum class extrapolation { linear, cubic, constant, nan };

// The names "linear", "cubic", "constant", "nan"; extrapolation_from_name()
// is the inverse, std::nullopt for any other name.
const char* extrapolation_name(extrapolation e);
std::optional<extrapolation> extrapolation_from_name(std::string_view name);

// A polynomial of degree `degree` on each interval [breaks[j], breaks[j+1]]
// of strictly increasing, finite breaks, written in the local variable
// u = x - breaks[j]:
//   p(x) = sum_k coefficients[j * (degree + 1) + k] * u^k,
// and beyond the breaks a left and a right tail polynomial in u = x -
// breaks.front() and u = x - breaks.back(), of the same number of
// coefficients (NaN coefficients: NaN there). A point on a break belongs to
// the interval on its right (the last break to the last interval).
class piecewise_polynomial {
 public:
  // Throws kavor::error for fewer than two breaks, breaks that are not
  // finite and strictly increasing, coefficient counts that do not match, a
  // degree outside 0 .. 8, or a non-finite coefficient inside the breaks.
  piecewise_polynomial(std::vector<double> breaks,
                       std::vector<double> coefficients, int degree,
                       std::vector<double> left_tail,
                       std::vector<double> right_tail);

  int degree() const { return degree_; }
  std::size_t intervals() const { return breaks_.size() - 1; }
  std::span<const double> breaks() const { return breaks_; }
  std::span<const double> coefficients() const { return coefs_; }
  std::span<const double> left_tail() const { return left_; }
  std::span<const double> right_tail() const { return right_; }

  // The deriv-th derivative at x (deriv >= 0; kavor::error otherwise). NaN
  // gives NaN.
  double evaluate(double x, int deriv = 0) const;

  // The deriv-th derivative as a piecewise polynomial (degree lowered by
  // deriv, at least a constant 0).
  piecewise_polynomial derivative(int deriv = 1) const;

  // The antiderivative that is 0 at breaks.front(), continuous everywhere:
  // its degree is one more. Tails become their own antiderivatives, so it
  // is the integral of this polynomial on the whole line.
  piecewise_polynomial antiderivative() const;

  // The integral from a to b (b < a: the negative of the one from b to a),
  // tails included: NaN when [a, b] reaches a NaN tail; a or b NaN gives
  // NaN; kavor::error for infinite bounds and for an integral (or a part of
  // it) beyond the largest double.
  double integrate(double a, double b) const;

  // The real x, in increasing order, at which p(x) = c, on the whole line
  // (NaN tails are skipped). Each interval is solved exactly: the points
  // where its polynomial is stationary (the roots of its derivative, found
  // the same way; a quadratic in closed form) split it into monotone
  // pieces, and each piece whose ends straddle c holds one root, started
  // from the closed-form root of the cubic that lies in it and polished by
  // safeguarded Newton steps to full precision. A stationary point at
  // which p equals c exactly (a double root) is a root. Where p equals c on
  // a whole interval, its two ends are reported; on a whole tail, its
  // finite end. A root that falls on a break is reported once.
  std::vector<double> roots(double c = 0.0) const;

  // Local minima and maxima: the points where the derivative changes sign
  // (from - to +: a minimum), with the value there. Plateaus (derivative 0
  // on an interval) and points where the derivative touches 0 without
  // changing sign are not extrema.
  struct extremum {
    double x, value;
    bool maximum;
  };
  std::vector<extremum> extrema() const;

 private:
  std::vector<double> breaks_, coefs_, left_, right_;
  int degree_ = 0;
};

}  // namespace kavor
