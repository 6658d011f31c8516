// libFuzzer target for kavor::fit: the bytes become x, y, w and the options
// (NaN, infinities, huge and tiny magnitudes, ties, unsorted abscissae, zero
// weights, contradictory options). A fit either throws kavor::error with a
// message or returns a spline whose fitted values, lambda and df are finite
// and which holds no NaN anywhere, whose leverages lie in [0, 1] and whose df
// in [2, groups]; evaluating it at a number never gives NaN.
// Any other exception, a crash or a sanitizer report is a finding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.hpp"
#include "kavor/smoothing_spline.hpp"

namespace {

using kavor::fuzz::input;

// Abscissae: small grids (many ties), unsorted; or a longer run past the
// knot-count thresholds.
std::vector<double> abscissae(input& in, std::size_t n) {
  std::vector<double> x(n);
  const std::uint8_t shape = in.byte() % 4;
  // Evenly spaced at a scale anywhere from subnormal to near overflow.
  const double scale = std::ldexp(1.0, in.integer(-1070, 1010));
  const double offset = in.real();
  for (std::size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0:
        x[i] = in.real();
        break;
      case 1:
        x[i] = static_cast<double>(in.byte() % 8);
        break;  // heavy ties
      case 2:
        x[i] = offset + scale * static_cast<double>(n - i);
        break;
      default:
        x[i] = i == 0 ? in.real() : x[i - 1] + in.step();
        break;
    }
  }
  return x;
}

std::vector<double> responses(input& in, const std::vector<double>& x) {
  std::vector<double> y(x.size());
  const double scale =
      in.flag() ? 1.0 : std::ldexp(1.0, in.integer(-1000, 1000));
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = in.flag() ? in.real() : scale * std::sin(x[i]);
  return y;
}

std::vector<double> weights(input& in, std::size_t n) {
  switch (in.byte() % 4) {
    case 0:
      return {};
    case 1: {  // wrong length now and then
      std::vector<double> w(n + 1 - 2 * (n > 0 && in.flag()), 1.0);
      return w;
    }
    default: {
      std::vector<double> w(n);
      for (double& v : w) {
        const std::uint8_t c = in.byte();
        v = c < 64 ? 0.0 : c < 192 ? static_cast<double>(c % 5) : in.real();
      }
      return w;
    }
  }
}

kavor::fit_options options(input& in) {
  kavor::fit_options o;
  const std::uint8_t which = in.byte();
  if (which & 1)
    o.lambda = in.flag() ? std::ldexp(1.0, in.integer(-60, 60)) : in.real();
  if (which & 2) o.spar = in.flag() ? in.integer(-40, 60) / 20.0 : in.real();
  if (which & 4) o.df = in.flag() ? in.integer(0, 80) / 4.0 : in.real();
  if (which & 8) {
    o.df_offset = in.real();
    o.df_penalty = in.real();
  }
  // The four criteria and one value that names none.
  o.selection = static_cast<kavor::criterion>(in.integer(0, 4));
  // The four knot placements and one value that names none.
  o.knots = static_cast<kavor::knot_placement>(in.integer(0, 4));
  if (o.knots == kavor::knot_placement::count || in.byte() < 16)
    o.knot_count = in.integer(-2, 70);
  if (in.byte() < 64)
    o.tie_tolerance = in.flag() ? in.integer(0, 8) / 16.0 : in.real();
  return o;
}

bool finite_all(std::span<const double> v) {
  for (double d : v)
    if (!std::isfinite(d)) return false;
  return true;
}

bool any_nan(std::span<const double> v) {
  for (double d : v)
    if (std::isnan(d)) return true;
  return false;
}

void check(const kavor::smoothing_spline& s, input& in,
           const std::vector<double>& x) {
  KAVOR_FUZZ_REQUIRE(s.observations() == x.size());
  KAVOR_FUZZ_REQUIRE(std::isfinite(s.lambda()));
  KAVOR_FUZZ_REQUIRE(std::isfinite(s.df()));
  KAVOR_FUZZ_REQUIRE(finite_all(s.fitted()));
  KAVOR_FUZZ_REQUIRE(s.fitted().size() == x.size());
  KAVOR_FUZZ_REQUIRE(!any_nan(s.coefficients()));
  KAVOR_FUZZ_REQUIRE(!any_nan(s.knots()));
  KAVOR_FUZZ_REQUIRE(!any_nan(s.leverages()));
  KAVOR_FUZZ_REQUIRE(!any_nan(s.residuals()));
  // lambda * range^3: never NaN, +inf only when it exceeds the largest double.
  KAVOR_FUZZ_REQUIRE(s.lambda_original() >= 0.0);
  KAVOR_FUZZ_REQUIRE(!std::isnan(s.rss()));
  KAVOR_FUZZ_REQUIRE(s.knots().size() == s.knot_count() + 6);
  // An adaptive fit is one of the counts it tried, which double.
  const std::span<const int> tried = s.knot_counts_tried();
  for (std::size_t k = 1; k < tried.size(); ++k)
    KAVOR_FUZZ_REQUIRE(tried[k] > tried[k - 1]);
  KAVOR_FUZZ_REQUIRE(tried.empty() ||
                     std::find(tried.begin(), tried.end(),
                               int(s.knot_count())) != tried.end());
  // A possible fit: every leverage in [0, 1] and 2 <= df <= groups, within
  // rounding.
  for (const double h : s.leverages())
    KAVOR_FUZZ_REQUIRE(h >= -1e-8 && h <= 1.0 + 1e-8);
  KAVOR_FUZZ_REQUIRE(s.df() >= 2.0 - 1e-6);
  KAVOR_FUZZ_REQUIRE(s.df() <= static_cast<double>(s.groups()) + 1e-6);
  // At the data, between them and beyond the ends.
  std::vector<double> at(x);
  for (int k = 0; k < 4; ++k) at.push_back(in.real());
  at.push_back(s.x_min() - 1.0);
  at.push_back(s.x_max() + 1.0);
  for (int deriv = 0; deriv <= 3; ++deriv) {
    const std::vector<double> v = s.evaluate(at, deriv);
    KAVOR_FUZZ_REQUIRE(v.size() == at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (!std::isnan(at[i]) && std::isnan(v[i]))
        std::fprintf(stderr, "evaluate(%.17g, %d) is NaN\n", at[i], deriv);
      if (!std::isnan(at[i])) KAVOR_FUZZ_REQUIRE(!std::isnan(v[i]));
      const double one = s.evaluate(at[i], deriv);
      KAVOR_FUZZ_REQUIRE(std::memcmp(&one, &v[i], sizeof one) == 0);
    }
  }
  // The curve takes its fitted value at x[0] (within the data or on the
  // continuation): the roots at that level are not empty, and they and the
  // extrema come in increasing order. Pieces beyond the largest double are
  // refused with kavor::error.
  if (!x.empty()) {
    try {
      const std::vector<double> r = s.roots(s.fitted()[0]);
      KAVOR_FUZZ_REQUIRE(!r.empty());
      for (std::size_t k = 0; k < r.size(); ++k) {
        KAVOR_FUZZ_REQUIRE(!std::isnan(r[k]));
        KAVOR_FUZZ_REQUIRE(k == 0 || r[k] > r[k - 1]);
      }
      const auto e = s.extrema();
      for (std::size_t k = 0; k < e.size(); ++k)
        KAVOR_FUZZ_REQUIRE(k == 0 || e[k].x > e[k - 1].x);
      KAVOR_FUZZ_REQUIRE(!std::isnan(s.integrate(s.x_min(), s.x_max())));
    } catch (const kavor::error& e) {
      KAVOR_FUZZ_REQUIRE(e.what()[0] != '\0');
    }
  }
  try {
    (void)s.evaluate(0.5, in.flag() ? -1 : 4);
    KAVOR_FUZZ_REQUIRE(!"evaluate accepted a derivative outside 0..3");
  } catch (const kavor::error& e) {
    KAVOR_FUZZ_REQUIRE(e.what()[0] != '\0');
  }
}

// With KAVOR_FUZZ_DUMP set, print the decoded call (for turning a finding
// into a reproducer).
void dump(const std::vector<double>& x, const std::vector<double>& y,
          const std::vector<double>& w, const kavor::fit_options& o) {
  if (std::getenv("KAVOR_FUZZ_DUMP") == nullptr) return;
  auto list = [](const char* name, const std::vector<double>& v) {
    std::fprintf(stderr, "%s (%zu) =", name, v.size());
    for (double d : v) std::fprintf(stderr, " %.17g", d);
    std::fprintf(stderr, "\n");
  };
  list("x", x);
  list("y", y);
  list("w", w);
  auto opt = [](const std::optional<double>& v) {
    return v ? *v : std::nan("");
  };
  std::fprintf(
      stderr,
      "lambda %d %.17g spar %d %.17g df %d %.17g selection %d df_offset "
      "%.17g df_penalty %.17g knots %d knot_count %d tie_tolerance %.17g\n",
      o.lambda.has_value(), opt(o.lambda), o.spar.has_value(), opt(o.spar),
      o.df.has_value(), opt(o.df), static_cast<int>(o.selection), o.df_offset,
      o.df_penalty, static_cast<int>(o.knots), o.knot_count,
      o.tie_tolerance ? *o.tie_tolerance : -1.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  input in(data, size);
  const std::size_t n =
      in.byte() < 224 ? in.integer(0, 40) : in.integer(0, 400);
  const std::vector<double> x = abscissae(in, n);
  std::vector<double> y = responses(in, x);
  if (in.byte() < 8 && !y.empty()) y.pop_back();  // mismatched sizes
  const std::vector<double> w = weights(in, n);
  const kavor::fit_options o = options(in);
  const bool curve = in.byte() < 32;
  dump(x, y, w, o);
  try {
    if (curve) {
      std::vector<double> spars(in.integer(0, 6));
      for (double& s : spars)
        s = in.flag() ? in.integer(-20, 40) / 20.0 : in.real();
      const std::vector<kavor::criterion_point> c =
          kavor::criterion_curve(x, y, w, o, spars);
      KAVOR_FUZZ_REQUIRE(c.size() == spars.size());
    } else {
      check(kavor::fit(x, y, w, o), in, x);
    }
  } catch (const kavor::error& e) {
    KAVOR_FUZZ_REQUIRE(e.what() != nullptr && e.what()[0] != '\0');
  }
  return 0;
}
