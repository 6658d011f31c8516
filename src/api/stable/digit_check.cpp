#include "api/stable/digit_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/stable/mirror_check.hpp"

namespace kavor::detail {

namespace {

constexpr double digit_disagreement_limit = 1e-6;

}  // namespace

void check_last_digits(std::span<const double> x, std::span<const double> y,
                       std::span<const double> w, const fit_system& system,
                       const criterion_settings& c, const group_fit& fit) {
  const grouped_data& d = system.d().data;
  const std::size_t ng = d.xs.size();
  // The grouping noted the closest neighbours on [0, 1] relative to their
  // magnitude there, where they lie within close_spacing_limit: the fit
  // keeps few digits of their spacing.
  const std::size_t worst = d.closest_spacing;
  if (ng < 4 || worst == 0 || !has_narrow_knot_interval(system)) return;
  // One of the two moved by a unit in the last place of its mapped
  // abscissa, away from the other: the upper one up, or at the top end the
  // lower one down.
  const std::size_t at = worst + 1 < ng ? worst : worst - 1;
  if (at == 0) return;
  const double from = d.xs[at];
  const double to =
      at == worst
          ? std::nextafter(from, std::numeric_limits<double>::infinity())
          : std::nextafter(from, -std::numeric_limits<double>::infinity());
  if (!(to > d.xs[at - 1] && to < d.xs[at + 1])) return;
  const double a = d.x_min + d.xs[worst - 1] * d.range;
  const double b = d.x_min + d.xs[worst] * d.range;
  std::string why;
  try {
    // The same groups (the tolerance the data were grouped with), one
    // abscissa moved; a knot there moves with it.
    grouped_data md = group_observations(x, y, w, d.tie_tolerance, d.threads);
    if (md.xs.size() != ng) return;  // cannot be compared
    md.xs[at] = to;
    std::vector<double> knots(system.d().knots.begin(), system.d().knots.end());
    for (double& k : knots)
      if (k == from) k = to;
    const fit_system other = set_up(std::move(md), std::move(knots));
    const group_fit m = fit_accurately(other, c, fit.lambda);
    double gap = 0.0, ymax = 0.0;
    for (std::size_t k = 0; k < ng; ++k) {
      gap = std::max(gap, std::fabs(fit.fitted[k] - m.fitted[k]));
      ymax = std::max(ymax, std::fabs(system.y.values[k]));
    }
    if (gap <= digit_disagreement_limit * ymax) return;
    why =
        "the fit depends on their last digits (moving one by the least "
        "step it keeps on [0, 1] moves the fit by " +
        number(gap / ymax) + " max|y|)";
  } catch (const error& e) {
    why =
        "the fit with one of them moved by the least step it keeps on "
        "[0, 1], which would confirm that their last digits do not matter, "
        "fails: " +
        std::string(e.what());
  }
  refuse_near_tie(fit.lambda, a, b, d.xs[worst] - d.xs[worst - 1], why);
}

}  // namespace kavor::detail
