// Near interpolation: GCV and CV estimate the prediction error from the
// residuals, and as df approaches the number of groups both the residuals
// and the denominators that correct them vanish. On small samples the
// criterion then often has its global minimum there, a curve through
// nearly every point. A minimum within 2 df of the number of groups is
// reported (with far fewer knots than groups df cannot come near it).
//
// Knot limit: with fewer coefficients than groups, df grows towards the
// number of coefficients as lambda falls to 0, and no smaller lambda gives
// more. A searched fit whose df lies within 5 % of that count stands where
// the knots stop the criterion (the search's range ends there, or its
// minimum lies on the last stretch of it): the curve might want more
// freedom than the knots give. Data that need many knots per feature, such
// as a long seasonal series, show it first.
#include "api/result/fit_warnings.hpp"

#include <cstdio>
#include <string>

namespace kavor {

const char* warning_name(warning_kind k) {
  switch (k) {
    case warning_kind::near_interpolation:
      return "near_interpolation";
    case warning_kind::knot_limit:
      return "knot_limit";
  }
  throw error("unknown warning kind (" + std::to_string(static_cast<int>(k)) +
              ")");
}

namespace detail {

namespace {

// Within this many df of the number of groups a fit counts as near
// interpolation.
constexpr double interpolation_margin = 2.0;
// A fit with df above this share of its coefficients counts as held by its
// knots.
constexpr double knot_limit_share = 0.95;

std::string remedy(criterion kind) {
  if (kind == criterion::gcv)
    return "choose lambda by REML (criterion reml), or raise df_penalty above "
           "1 (1.4 is common) to charge GCV more per degree of freedom";
  return "choose lambda by REML (criterion reml), or set a df target";
}

// df in a message: four significant digits say what it is.
std::string short_number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

}  // namespace

std::vector<warning> fit_warnings(const fit_system& system,
                                  const criterion_settings& c, double df,
                                  bool searched) {
  std::vector<warning> found;
  const bool by_prediction_error =
      c.kind == criterion::gcv || c.kind == criterion::cv;
  const double groups = double(system.d().ngroups);
  if (searched && by_prediction_error && df > groups - interpolation_margin)
    found.push_back(
        {warning_kind::near_interpolation,
         std::string(criterion_label(c.kind)) +
             " chose a near-interpolating fit, df = " + short_number(df) +
             " of " + std::to_string(system.d().ngroups) +
             " groups; such minima are common on small samples and seldom "
             "the curve wanted: " +
             remedy(c.kind)});
  const double ncoef = double(system.d().ncoef);
  if (searched && c.kind != criterion::df &&
      system.d().ncoef < system.d().ngroups && df > knot_limit_share * ncoef)
    found.push_back(
        {warning_kind::knot_limit,
         std::string(criterion_label(c.kind)) + " chose df = " +
             short_number(df) + " of " + std::to_string(system.d().ncoef) +
             " coefficients: the knots, not the data, may have chosen the "
             "smoothness; fit again with every distinct abscissa as a knot "
             "(knots all) or a larger knot count" +
             // The adaptive count compares GCV or CV across the counts.
             (c.kind == criterion::reml
                  ? std::string()
                  : ", or the adaptive count (knots adaptive)")});
  return found;
}

}  // namespace detail

}  // namespace kavor
