// Near interpolation: GCV and CV estimate the prediction error from the
// residuals, and as df approaches the number of groups both the residuals
// and the denominators that correct them vanish. On small samples the
// criterion then often has its global minimum there, a curve through
// nearly every point. A minimum within 2 df of the number of groups is
// reported (with far fewer knots than groups df cannot come near it).
#include "api/result/fit_warnings.hpp"

#include <cstdio>
#include <string>

namespace kavor {

const char* warning_name(warning_kind k) {
  switch (k) {
    case warning_kind::near_interpolation:
      return "near_interpolation";
  }
  throw error("unknown warning kind (" + std::to_string(static_cast<int>(k)) +
              ")");
}

namespace detail {

namespace {

// Within this many df of the number of groups a fit counts as near
// interpolation.
constexpr double interpolation_margin = 2.0;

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
  const double groups = double(system.ngroups);
  if (searched && by_prediction_error && df > groups - interpolation_margin)
    found.push_back(
        {warning_kind::near_interpolation,
         std::string(criterion_label(c.kind)) +
             " chose a near-interpolating fit, df = " + short_number(df) +
             " of " + std::to_string(system.ngroups) +
             " groups; such minima are common on small samples and seldom "
             "the curve wanted: " +
             remedy(c.kind)});
  return found;
}

}  // namespace detail

}  // namespace kavor
