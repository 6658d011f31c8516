// A real of 106 significant bits as the unevaluated sum hi + lo of two
// doubles (|lo| <= half an ulp of hi), built on the error-free
// transformations of a sum and a product of doubles. It has double's
// exponent range and costs some ten to twenty double operations per
// operation, against the hundreds of a 113-bit type in software. The
// library builds with -ffp-contract=off, so each expression below rounds as
// written; the product's error comes from Dekker's splitting, not from a
// fused multiply-add the target may lack.
#pragma once

#include <cmath>

namespace kavor::detail {

// s + e = a + b exactly, s = fl(a + b).
inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}
// The same where |a| >= |b| (or a = 0).
inline void quick_two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  e = b - (s - a);
}

// a = hi + lo with hi holding at most 26 significant bits, so that products
// of halves are exact. Values near the top of the range are scaled down
// first, lest 2^27 a overflow.
inline void split(double a, double& hi, double& lo) {
  constexpr double splitter = 134217729.0;       // 2^27 + 1
  constexpr double big = 6.69692879491417e+299;  // 2^996
  if (std::fabs(a) > big) {
    const double s = a * 3.7252902984619140625e-09;  // 2^-28
    const double c = splitter * s;
    hi = (c - (c - s)) * 268435456.0;  // 2^28
    lo = a - hi;
    return;
  }
  const double c = splitter * a;
  hi = c - (c - a);
  lo = a - hi;
}
// p + e = a * b exactly (barring underflow), p = fl(a * b).
inline void two_prod(double a, double b, double& p, double& e) {
  p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

struct double_double {
  double hi = 0.0, lo = 0.0;

  constexpr double_double() = default;
  constexpr double_double(double v) : hi(v) {}  // NOLINT: a double is exact
  constexpr double_double(double h, double l) : hi(h), lo(l) {}
  explicit constexpr operator double() const { return hi; }

  friend double_double operator-(double_double a) { return {-a.hi, -a.lo}; }

  friend double_double operator+(double_double a, double_double b) {
    double s, e, t, f;
    two_sum(a.hi, b.hi, s, e);
    two_sum(a.lo, b.lo, t, f);
    e = e + t;
    quick_two_sum(s, e, s, e);
    e = e + f;
    quick_two_sum(s, e, s, e);
    return {s, e};
  }
  friend double_double operator-(double_double a, double_double b) {
    return a + (-b);
  }
  friend double_double operator*(double_double a, double_double b) {
    double p, e;
    two_prod(a.hi, b.hi, p, e);
    e = e + (a.hi * b.lo + a.lo * b.hi);
    quick_two_sum(p, e, p, e);
    return {p, e};
  }
  // The double quotient q1 and a second digit from the remainder a - q1 b,
  // which is formed in full (its leading part cancels): together some 104
  // bits, at the cost of one product and one sum.
  friend double_double operator/(double_double a, double_double b) {
    const double q1 = a.hi / b.hi;
    const double_double r = a - scaled(b, q1);
    double s, e;
    quick_two_sum(q1, r.hi / b.hi, s, e);
    return {s, e};
  }
  // a * v for a double v: one exact product and a correction.
  friend double_double scaled(double_double a, double v) {
    double p, e;
    two_prod(a.hi, v, p, e);
    e = e + a.lo * v;
    quick_two_sum(p, e, p, e);
    return {p, e};
  }

  double_double& operator+=(double_double b) { return *this = *this + b; }
  double_double& operator-=(double_double b) { return *this = *this - b; }
  double_double& operator*=(double_double b) { return *this = *this * b; }
  double_double& operator/=(double_double b) { return *this = *this / b; }

  // Both parts compared: hi + lo is normalised, so hi alone orders all but
  // values of equal hi.
  friend bool operator==(double_double a, double_double b) {
    return a.hi == b.hi && a.lo == b.lo;
  }
  friend bool operator!=(double_double a, double_double b) { return !(a == b); }
  friend bool operator<(double_double a, double_double b) {
    return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
  }
  friend bool operator>(double_double a, double_double b) { return b < a; }
  friend bool operator<=(double_double a, double_double b) {
    return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo);
  }
  friend bool operator>=(double_double a, double_double b) { return b <= a; }
};

inline double_double magnitude(double_double v) { return v.hi < 0 ? -v : v; }

// The double root r corrected by (v - r^2) / 2r, with r^2 formed exactly:
// one Newton step from 53 bits reaches the 106 of the type. 0 for v <= 0.
inline double_double root(double_double v) {
  if (!(v.hi > 0)) return 0.0;
  const double r = std::sqrt(v.hi);
  double p, e;
  two_prod(r, r, p, e);
  const double_double rest = v - double_double(p, e);
  double s, t;
  quick_two_sum(r, rest.hi / (2.0 * r), s, t);
  return {s, t};
}

// sqrt(a^2 + b^2), the length of a Givens rotation's pair: the squares
// formed directly where neither they nor their low parts can leave the
// normal range (a division and a product cheaper than the scaled form of
// givens.hpp), that form elsewhere.
inline double_double norm2(double_double a, double_double b) {
  constexpr double top = 0x1p450, bottom = 0x1p-450;
  const double_double fa = magnitude(a), fb = magnitude(b);
  const double_double big = fa > fb ? fa : fb, small = fa > fb ? fb : fa;
  if (small == double_double(0.0)) return big;
  if (big.hi < top && small.hi > bottom) return root(fa * fa + fb * fb);
  const double_double q = small / big;
  return big * root(double_double(1.0) + q * q);
}

}  // namespace kavor::detail
