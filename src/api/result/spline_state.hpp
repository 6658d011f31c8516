// What a smoothing_spline holds. Written once by make_spline, read-only after.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "api/design/inverse_form.hpp"
#include "api/support/big_vector.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::detail {

struct spline_state {
  double lambda = 0.0, lambda_original = 0.0, spar = 0.0, trace_ratio = 0.0;
  double df = 0.0, criterion_value = 0.0, rss = 0.0;
  kavor::criterion selection = kavor::criterion::gcv;
  bool searched = false;
  std::vector<kavor::warning> warnings;
  std::vector<int> knot_counts_tried;  // of an adaptive fit
  // False for a saved model that did not record whether lambda was searched.
  bool searched_recorded = true;
  std::size_t observations = 0, groups = 0;
  std::vector<double> knots, coefs;  // mapped scale, coefs of the scaled y
  // The fit ran on (responses - y_offset) times 2^-y_exponent: coefs is
  // that fit's, coefs_original the caller's (y_offset + coefs times
  // 2^y_exponent, which may overflow where evaluation, scaling at the end,
  // does not).
  int y_exponent = 0;
  double y_offset = 0.0;
  // A value of the centred fit on the caller's scale: plus y_offset (left
  // as it is when that is 0, so that -0 stays -0).
  double offset(double v) const { return y_offset == 0.0 ? v : y_offset + v; }
  std::vector<double> coefs_original;
  big_vector<double> fitted, residuals, leverages;
  // The leverages where fits of many responses at one lambda share them
  // (spline_access::share_leverages); leverages is then empty.
  std::shared_ptr<const big_vector<double>> shared_leverages;
  std::span<const double> leverage_values() const {
    if (shared_leverages) return *shared_leverages;
    return leverages;
  }
  double x_min = 0.0, x_max = 0.0, range = 0.0;
  x_units units = x_units::number;
  // Value and slope (original scale) at x_min and x_max, for the linear
  // continuation outside the data range.
  double left_value = 0.0, left_slope = 0.0;
  double right_value = 0.0, right_slope = 0.0;
  // For standard errors: the inverse of the system the fit solved, and the
  // noise level on the scale of y (NaN when the fit has no residual degrees
  // of freedom and none was given).
  inverse_form inverse;
  // The inverse where fits of many responses at one lambda share it
  // (spline_access::adopt_inverse); inverse is then empty.
  std::shared_ptr<const inverse_form> shared_inverse;
  const inverse_form& inverse_values() const {
    return shared_inverse ? *shared_inverse : inverse;
  }
  double sigma = 0.0;
  // Of a robust fit: the robustness weights (empty otherwise), steps,
  // convergence and scale.
  std::vector<double> robust_weights;
  int robust_steps = 0;
  bool robust_converged = true;
  double robust_scale = 0.0;
};

// Makes the result object of a state; the only way to make one.
struct spline_access {
  static smoothing_spline make(std::shared_ptr<const spline_state> s);
  static const spline_state& state(const smoothing_spline& s) {
    return *s.state_;
  }
  // The adaptive fit `s`, chosen among the counts tried, records them; a
  // fit chosen over larger counts drops its knot_limit warning (more knots
  // were tried and did worse). `s` must be the only holder of its state.
  static smoothing_spline chosen_among(smoothing_spline s,
                                       std::vector<int> tried);
  // Where the leverages of s are those of `with` bit for bit, s holds
  // with's (shared) instead of its own. Each must be the only holder of its
  // state, as make_spline made it.
  static void share_leverages(smoothing_spline& s, smoothing_spline& with);
  // s, made from a fit without leverages (make_spline), takes those of
  // `from`, a fit on the same design at the same lambda, whose leverages
  // are s's by construction. Both as for share_leverages.
  static void adopt_leverages(smoothing_spline& s, smoothing_spline& from);
  // The same for the inverse: s, made from a fit without one, takes that of
  // `from`, a fit on the same design at the same lambda.
  static void adopt_inverse(smoothing_spline& s, smoothing_spline& from);
};

// The deriv-th derivative of the spline at the mapped abscissa t in [0, 1],
// on the original scale.
double spline_at(const spline_state& s, double t, int deriv);

}  // namespace kavor::detail
