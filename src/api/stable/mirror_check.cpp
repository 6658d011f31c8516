#include "api/stable/mirror_check.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/stable/accurate_fit.hpp"

namespace kavor::detail {

namespace {

constexpr double mirror_disagreement_limit = 1e-6;

// The knots of `system` on the mirrored abscissae. A knot placed from the
// data is a group abscissa, and group k of the data is group
// ngroups - 1 - k mirrored: it becomes that group's abscissa. A knot given
// as a position (fit_options::knot_positions) between the groups, t on
// [0, 1], becomes 1 - t.
std::vector<double> mirrored_knots(const fit_system& system,
                                   const grouped_data& mirror) {
  const big_vector<double>& xs = system.d().data.xs;
  const std::size_t last = xs.size() - 1;
  std::vector<double> knots(system.d().knots.size());
  for (std::size_t i = 0; i < knots.size(); ++i) {
    const double k = system.d().knots[knots.size() - 1 - i];
    const std::size_t j = std::min(
        last, static_cast<std::size_t>(
                  std::lower_bound(xs.begin(), xs.end(), k) - xs.begin()));
    knots[i] = xs[j] == k ? mirror.xs[last - j] : 1.0 - k;
  }
  return knots;
}

// check_against_mirror, or with no fit only the part that does not depend
// on lambda: grouping and setting up the mirrored data.
void check(std::span<const double> x, std::span<const double> y,
           std::span<const double> w, const fit_system& system,
           const criterion_settings* c, const group_fit* fit) {
  const grouped_data& d = system.d().data;
  if (!(d.spacing_rounding > spacing_rounding_limit) ||
      !has_narrow_knot_interval(system))
    return;
  const double a = d.worst_pair[0], b = d.worst_pair[1];
  std::vector<double> negated(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) negated[i] = -x[i];
  std::string why;
  try {
    // The tolerance the data were grouped with, so that the mirrored groups
    // are the same ones.
    grouped_data md =
        group_observations(negated, y, w, d.tie_tolerance, d.threads);
    if (md.xs.size() != d.xs.size()) return;  // cannot be compared
    std::vector<double> knots = mirrored_knots(system, md);
    const fit_system mirror = set_up(std::move(md), std::move(knots));
    if (!fit) return;
    const group_fit m = fit_accurately(mirror, *c, fit->lambda);
    const std::size_t ng = fit->fitted.size();
    double gap = 0.0, ymax = 0.0;
    for (std::size_t k = 0; k < ng; ++k) {
      gap = std::max(gap, std::fabs(fit->fitted[k] - m.fitted[ng - 1 - k]));
      ymax = std::max(ymax, std::fabs(system.y.values[k]));
    }
    if (gap <= mirror_disagreement_limit * ymax) return;
    why =
        "the fit depends on their spacing beyond what mapping x onto "
        "[0, 1] keeps (it rounds the spacing by " +
        number(d.spacing_rounding) +
        " relative, and the fit of the same data mirrored differs by " +
        number(gap / ymax) + " max|y|)";
  } catch (const error& e) {
    why = "mapping x onto [0, 1] rounds their spacing by " +
          number(d.spacing_rounding) +
          " relative, and the fit of the same data mirrored, which would "
          "confirm that this does not matter, fails: " +
          e.what();
  }
  refuse_near_tie(fit ? std::optional<double>(fit->lambda) : std::nullopt, a, b,
                  (b - a) / d.range, why);
}

}  // namespace

bool has_narrow_knot_interval(const fit_system& system) {
  const std::vector<double>& t = system.d().knots;
  for (std::size_t k = 1; k < t.size(); ++k) {
    const double width = t[k] - t[k - 1];
    if (width > 0.0 && width < knot_interval_limit) return true;
  }
  return false;
}

void refuse_near_tie(std::optional<double> lambda, double a, double b,
                     double fraction, const std::string& why) {
  // A refusal at every lambda (the data themselves) has one cure; one at a
  // lambda has more.
  throw error(
      (lambda ? "the fit at lambda = " + number(*lambda) : "the fit") +
      " cannot be computed accurately: the abscissae " + number(a) + " and " +
      number(b) + " (" + number(b - a) + " apart, " + number(fraction) +
      " of the range) are nearly tied; " + why +
      "; merge them with tie_tolerance = " + number(merging_tolerance(a, b)) +
      (lambda ? ", or choose a larger lambda or fewer knots" : ""));
}

void check_against_mirror(std::span<const double> x, std::span<const double> y,
                          std::span<const double> w, const fit_system& system,
                          const criterion_settings& c, const group_fit& fit) {
  check(x, y, w, system, &c, &fit);
}

void check_mirror_can_be_made(std::span<const double> x,
                              std::span<const double> y,
                              std::span<const double> w,
                              const fit_system& system) {
  check(x, y, w, system, nullptr, nullptr);
}

}  // namespace kavor::detail
