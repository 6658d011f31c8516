// What a saved model must satisfy to be one that a fit produced; every
// reader of saved models (from_json, and callers of check_saved_curve) goes
// through these checks, so a document that passes evaluates as a fit would.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/result/saved_fields.hpp"
#include "kavor/saved_curve.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor {

namespace {

// Throws kavor::error at the first rule a saved model breaks and changes nothing in the model.
// check_saved_curve tests the bare curve: knots, coefficients and range. check_saved_fields runs
// it on one response's document, then tests that the fields stored twice in different forms agree
// and that the statistics and the inverse are possible. check_saved_set tests what several
// responses share, joins those fields to each response through response_fields and hands each
// result to check_saved_fields. Sizes are tested before the loops that index by them, so the order
// of the checks matters.
std::string entry(const char* name, std::size_t i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

}  // namespace

void check_saved_curve(std::span<const double> knots,
                       std::span<const double> coefs, double x_min,
                       double x_max) {
  const std::size_t nk = knots.size();
  if (nk < 8)
    throw error("a saved curve has at least 8 knots, not " +
                std::to_string(nk));
  // nk is at least 8 by now, so nk - 4 cannot wrap around; 10 knots need 6 coefficients.
  if (coefs.size() != nk - 4)
    throw error("a saved curve with " + std::to_string(nk) + " knots has " +
                std::to_string(nk - 4) + " coefficients, not " +
                std::to_string(coefs.size()));
  // The knots of a fit are its mapped group abscissae, strictly increasing
  // from 0 to 1, with each end repeated to four equal knots.
  for (std::size_t i = 0; i < nk; ++i) {
    // An interior knot is compared with the one before it, and the first of them with knots[3],
    // which is 0, so it must be above 0. With 8 knots there is no interior one. A NaN fails each
    // of these comparisons and is refused without a test of its own.
    const bool ok = i < 4         ? knots[i] == 0.0
                    : i >= nk - 4 ? knots[i] == 1.0
                                  : knots[i] > knots[i - 1] && knots[i] < 1.0;
    if (!ok)
      throw error(entry("knots_unit", i) + " = " + detail::number(knots[i]) +
                  ": the knots of a saved curve are four at 0, then strictly "
                  "increasing inside (0, 1), then four at 1");
  }
  for (std::size_t j = 0; j < coefs.size(); ++j)
    if (!std::isfinite(coefs[j]))
      throw error(entry("coefficients", j) + " is not finite");
  // Two finite ends can still be too far apart: -1e308 and 1e308 give an infinite range, by which
  // evaluation would divide. That is why the difference is tested as well as the ends.
  const double range = x_max - x_min;
  if (!(std::isfinite(x_min) && std::isfinite(x_max) && range > 0.0 &&
        std::isfinite(range)))
    throw error("the range of a saved curve must be finite with x_min < x_max");
}

namespace detail {

namespace {

// The prefix put on here is the one check_saved_set takes off again when it adds the number of the
// response; the two texts must stay the same.
[[noreturn]] void refuse(const std::string& what) {
  throw error("saved model: " + what);
}

// Within a relative 1e-9 of the bounds: sums of leverages round.
bool within(double v, double lo, double hi) {
  // The slack follows the larger bound: for [2, 10] it is 1e-8, so 10.000000005 passes and 10.0001
  // does not. A NaN is never within.
  const double slack = 1e-9 * std::max(std::fabs(lo), std::fabs(hi));
  return v >= lo - slack && v <= hi + slack;
}

}  // namespace

void check_saved_fields(const saved_fields& f) {
  if (f.format != "kavor-spline") refuse("\"format\" is not \"kavor-spline\"");
  // A number absent from the document is NaN, which differs from 1.0, so a missing version is
  // refused too; the same holds for degree below.
  if (f.version != 1.0)
    refuse("version " + number(f.version) + " is not one this kavor reads (1)");
  if (f.degree != 3.0) refuse("only degree 3 splines are read");
  if (f.extrapolation != "linear")
    refuse("\"extrapolation\" must be \"linear\"");
  if (f.x_units && !x_units_from_name(*f.x_units))
    refuse("\"x_units\" must be \"number\", \"seconds\" or \"days\"");

  const std::size_t nk = f.knots_unit.size();
  // Adding 4 to the coefficients avoids a subtraction that would wrap for fewer than 4 knots.
  if (nk < 8 || f.coefficients.size() + 4 != nk)
    refuse(std::to_string(f.coefficients.size()) + " coefficients do not fit " +
           std::to_string(nk) + " knots (ncoef + 4, ncoef >= 4)");
  try {
    // Errors from the curve check carry no prefix, so they are caught and thrown again through
    // refuse.
    check_saved_curve(f.knots_unit, f.coefficients, f.x_min, f.x_max);
  } catch (const error& e) {
    refuse(e.what());
  }
  // knots is what a B-spline evaluator of another library reads: it must be
  // the same curve, x_min + knots_unit * range to rounding.
  if (f.knots.size() != nk)
    refuse(std::to_string(f.knots.size()) + " knots but " + std::to_string(nk) +
           " knots_unit");
  const double range = f.x_max - f.x_min;
  // One absolute tolerance serves all knots, because the rounding of the sum grows with the ends
  // of the range and not with the knot: for [0, 100] it is about 1.8e-13. Some slack is needed
  // even for our own files, since knots_original writes x_max itself at the end, where x_min + 1 *
  // range may round.
  const double tolerance = 8 * std::numeric_limits<double>::epsilon() *
                           std::max(std::fabs(f.x_min), std::fabs(f.x_max));
  for (std::size_t i = 0; i < nk; ++i) {
    // With x_min = 10, x_max = 30 and knots_unit[i] = 0.25 the knot must be 15.
    const double want = f.x_min + f.knots_unit[i] * range;
    if (!(std::fabs(f.knots[i] - want) <= tolerance))
      refuse(entry("knots", i) + " = " + number(f.knots[i]) +
             " is not x_min + knots_unit[" + std::to_string(i) +
             "] * (x_max - x_min) = " + number(want));
  }
  // The responses were scaled by 2^-k with 2^k the leading power of two of
  // a finite double.
  const double k = f.scale_exponent;
  // A NaN fails the comparison with its floor and an infinity fails the bounds, so the cast of k
  // to int further down is exact.
  if (!(k == std::floor(k) && k >= -1074 && k <= 1023))
    refuse("scale_exponent " + number(k) +
           " is not an integer in [-1074, 1023]");
  // The offset taken from the responses before the fit, and the fit's own
  // coefficients beside the caller's exactly when it is not 0: the
  // caller's are those plus the offset, to rounding.
  if (!std::isfinite(f.offset))
    refuse("offset " + number(f.offset) + " is not finite");
  // A missing coefficients_scaled may only mean an offset of 0; together with the next test this
  // makes the two fields imply each other.
  if (f.offset != 0.0 && !f.coefficients_scaled)
    refuse("offset " + number(f.offset) +
           " is not 0 but coefficients_scaled is missing");
  if (f.offset == 0.0 && f.coefficients_scaled)
    refuse("coefficients_scaled is given but the offset is 0");
  if (f.coefficients_scaled) {
    const std::vector<double>& cs = *f.coefficients_scaled;
    if (cs.size() != f.coefficients.size())
      refuse(std::to_string(cs.size()) + " coefficients_scaled but " +
             std::to_string(f.coefficients.size()) + " coefficients");
    const int e = static_cast<int>(k);
    for (std::size_t j = 0; j < cs.size(); ++j) {
      if (!std::isfinite(cs[j]))
        refuse(entry("coefficients_scaled", j) + " is not finite");
      const double scaled = std::ldexp(cs[j], e);
      const double want = f.offset + scaled;
      // The slack is relative to the sizes of the two terms and not to their sum, which may be
      // tiny when they cancel. With offset 1000, a scaled coefficient of 0.5 and exponent 1, the
      // coefficient must be 1001 to about 8.9e-13. The smallest denormal is added so that the
      // slack does not vanish when the product underflows to 0.
      const double slack = 4 * std::numeric_limits<double>::epsilon() *
                               (std::fabs(f.offset) + std::fabs(scaled)) +
                           std::numeric_limits<double>::denorm_min();
      if (!(std::fabs(f.coefficients[j] - want) <= slack))
        refuse(entry("coefficients", j) + " = " + number(f.coefficients[j]) +
               " is not offset + coefficients_scaled[" + std::to_string(j) +
               "] * 2^scale_exponent = " + number(want));
    }
  }

  if (!(std::isfinite(f.lambda) && f.lambda >= 0.0))
    refuse("lambda " + number(f.lambda) + " is not finite and >= 0");
  // Unlike lambda, an infinite value passes: this is lambda * range^3, which lambda_times_cube
  // lets overflow to +inf for a wide range.
  if (!(f.lambda_original >= 0.0))
    refuse("lambda_original " + number(f.lambda_original) + " is not >= 0");
  // Only NaN is refused; an infinite spar passes.
  if (std::isnan(f.spar)) refuse("spar is not a number");
  const double ncoef = double(f.coefficients.size());
  // A straight line has 2 degrees of freedom, and a fit cannot have more than it has coefficients.
  if (!within(f.df, 2.0, ncoef))
    refuse("df " + number(f.df) + " is not in [2, " + number(ncoef) +
           "], the range of a fit with " + std::to_string(nk) + " knots");
  if (!criterion_from_name(f.criterion)) refuse("unknown criterion");
  // NaN: no residual degrees of freedom; infinite: the estimate overflowed.
  if (f.sigma < 0.0) refuse("sigma " + number(f.sigma) + " is negative");
  // Absent (NaN) in models of one response before it was stored.
  if (f.rss < 0.0) refuse("rss " + number(f.rss) + " is negative");

  // The inverse of a positive definite system: finite, with a positive
  // diagonal.
  const std::size_t columns = f.coefficients.size() - (f.split ? 2 : 0);
  // A split inverse keeps two columns fewer in the band and stores two border values per column
  // instead: 10 coefficients give 8 columns, 32 band and 16 border values, while unsplit they give
  // 40 and none. c has 3 values in both cases. The loops below index by these sizes.
  if (f.band.size() != 4 * columns ||
      f.border.size() != (f.split ? 2 * columns : 0) || f.c.size() != 3)
    refuse("the inverse does not match the coefficients");
  for (const auto& [name, v] :
       {std::pair<const char*, const std::vector<double>*>{"band", &f.band},
        {"border", &f.border},
        {"c", &f.c}})
    for (std::size_t i = 0; i < v->size(); ++i)
      if (!std::isfinite((*v)[i]))
        refuse(entry(name, i) + " of the inverse is not finite");
  // Each column takes four consecutive values with its diagonal last, so column 2 has its diagonal
  // at band[11].
  for (std::size_t j = 0; j < columns; ++j)
    if (!(f.band[4 * j + 3] > 0.0))
      refuse(entry("band", 4 * j + 3) + " = " + number(f.band[4 * j + 3]) +
             ": a diagonal entry of the inverse is not positive");
}

namespace {

// The first of the fields that is present, or null.
const char* first_present(
    std::initializer_list<std::pair<const char*, bool>> fields) {
  // The order of the list decides which field the message names when several are present.
  for (const auto& [name, present] : fields)
    if (present) return name;
  return nullptr;
}

}  // namespace

// Expects the caller to have recognised the format, as read_set does, since it does not test it.
// Once it returns, response_fields can be called for every response, because each inverse_of has
// been found to point at a stored inverse.
void check_saved_set(const saved_fields& f) {
  if (f.version != 1.0)
    refuse("version " + number(f.version) +
           " of kavor-spline-columns is not one this kavor reads (1)");
  // An absent field is refused here, which lets the loop below dereference lambda_sharing.
  if (!f.lambda_sharing ||
      (*f.lambda_sharing != "per_response" && *f.lambda_sharing != "shared"))
    refuse("\"lambda_sharing\" must be \"per_response\" or \"shared\"");
  const std::size_t k = f.responses.size();
  // The shared knots and range are only tested as part of a response, so without any response they
  // would go unchecked.
  if (k == 0) refuse("\"responses\" holds no response");
  if (f.names && f.names->size() != k)
    refuse(std::to_string(f.names->size()) + " names for " + std::to_string(k) +
           " responses");
  // What each response holds is not given once for all.
  if (const char* own = first_present(
          {{"coefficients", !f.coefficients.empty()},
           {"lambda", !std::isnan(f.lambda)},
           {"lambda_original", !std::isnan(f.lambda_original)},
           {"spar", !std::isnan(f.spar)},
           {"df", !std::isnan(f.df)},
           {"criterion", !f.criterion.empty()},
           {"criterion_value", !std::isnan(f.criterion_value)},
           {"lambda_searched", f.lambda_searched.has_value()},
           {"sigma", !std::isnan(f.sigma)},
           {"rss", !std::isnan(f.rss)},
           {"scale_exponent", !std::isnan(f.scale_exponent)},
           {"offset", f.offset != 0.0},
           {"coefficients_scaled", f.coefficients_scaled.has_value()},
           {"inverse", f.inverse_given},
           {"inverse_of", !std::isnan(f.inverse_of)}}))
    refuse(std::string("\"") + own +
           "\" is a field of each response, not of the document");
  for (std::size_t j = 0; j < k; ++j) {
    const saved_fields& r = f.responses[j];
    const std::string where = "response " + std::to_string(j);
    // response_fields overwrites the knots, range, units and other shared fields of a response, so
    // a value given here would be dropped silently if it were not refused.
    if (const char* shared =
            first_present({{"format", !r.format.empty()},
                           {"version", !std::isnan(r.version)},
                           {"degree", !std::isnan(r.degree)},
                           {"knots", !r.knots.empty()},
                           {"knots_unit", !r.knots_unit.empty()},
                           {"x_min", !std::isnan(r.x_min)},
                           {"x_max", !std::isnan(r.x_max)},
                           {"x_units", r.x_units.has_value()},
                           {"extrapolation", !r.extrapolation.empty()},
                           {"names", r.names.has_value()},
                           {"lambda_sharing", r.lambda_sharing.has_value()},
                           {"responses", !r.responses.empty()}}))
      refuse(where + ": \"" + shared +
             "\" is a field of the document, not of a response");
    // The two sides are equal when both fields are given or when neither is, so exactly one must
    // be present.
    if (r.inverse_given == !std::isnan(r.inverse_of))
      refuse(where + ": give either \"inverse\" or \"inverse_of\"");
    if (!r.inverse_given) {
      const double i = r.inverse_of;
      // The bounds come first, as the index is formed from i only once they hold. Response 0 has
      // no earlier one and so must store its own inverse. The target must store one too, which
      // rules out chains: if 1 refers to 0, then 2 may refer to 0 but not to 1.
      if (!(i == std::floor(i) && i >= 0 && i < double(j)) ||
          !f.responses[std::size_t(i)].inverse_given)
        refuse(where + ": inverse_of " + number(i) +
               " is not an earlier response with an inverse");
    }
    // Stricter than check_saved_fields, which lets a missing rss (NaN) pass for a document of one
    // response.
    if (!(r.rss >= 0.0))
      refuse(where + ": rss " + number(r.rss) + " is not >= 0");
    // Compared exactly, without slack, as a shared lambda is one and the same number in all
    // responses.
    if (*f.lambda_sharing == "shared" && r.lambda != f.responses[0].lambda)
      refuse(where + ": lambda " + number(r.lambda) +
             " differs from response 0's under a shared lambda");
    try {
      // Must follow the test of inverse_of, which response_fields uses as an index without testing
      // it.
      check_saved_fields(response_fields(f, j));
    } catch (const error& e) {
      const std::string what = e.what();
      const std::string prefix = "saved model: ";
      // Removing the inner prefix keeps it from appearing twice: the text reads "saved model:
      // response 2: ..." with the reason after it. The rfind from position 0 only matches at the
      // start of the text.
      refuse(where + ": " +
             (what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what));
    }
  }
}

}  // namespace detail

}  // namespace kavor
