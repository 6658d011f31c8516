// kavor: the C++ interface to cubic smoothing splines.
//
//   std::vector<double> x = ..., y = ...;
//   kavor::smoothing_spline s = kavor::fit(x, y);          // lambda by GCV
//   double v = s.evaluate(0.5);                            // the curve
//   double d = s.evaluate(0.5, 1);                         // its slope
//
// fit() minimises
//
//   sum_i w_i (y_i - s(x_i))^2 + lambda * integral s''(t)^2 dt
//
// over cubic splines s on a knot sequence chosen from the data, with lambda
// given, derived from a smoothing exponent `spar`, or chosen by generalised
// cross-validation (GCV), ordinary leave-one-out cross-validation (CV) or to
// match a target number of equivalent degrees of freedom.
//
// How the data are prepared:
//   - Observations of weight 0 take no part in the fit (they do not count as
//     observations in the criteria, they neither set the data range nor the
//     knots); they still receive a fitted value and a residual, from the
//     curve at their abscissa, and leverage 0.
//   - The other observations are sorted by abscissa and grouped: in sorted
//     order an abscissa joins the group of its predecessor when it exceeds
//     that predecessor by at most tie_tolerance and both lie nearest the
//     same multiple of tie_tolerance (by default 1e-6 times the
//     interquartile range of x, the upper quartile's abscissa less the
//     lower's in sorted order; with 0 only equal abscissae group). Groups
//     do not chain: none spans more than tie_tolerance, however densely the
//     abscissae lie. A group's abscissa is
//     the common abscissa when all its members share one, otherwise their
//     weighted mean; its response is the weighted mean response and its weight
//     the summed weight. The fit sees one point per group.
//   - The group abscissae are mapped to [0, 1], x' = (x - x_min) / (x_max -
//     x_min), x_min and x_max the smallest and largest group abscissae. The
//     fit, its knots, coefficients and lambda live on that mapped scale; the
//     result also reports the knots and lambda on the original scale.
//   - Responses all of one sign are centred first: the fit runs on y - b, b
//     the midpoint of their range, and b is added back to fitted values,
//     coefficients and the curve (residuals, the residual sum of squares
//     and the criteria come from y - b directly). Constants carry no
//     penalty, so this is the same minimiser, but an offset far above the
//     variation (y = 1e12 + noise) no longer rounds the variation away.
//     Responses of both signs are not shifted (b = 0).
//   - The fit runs on the (centred) responses times 2^-k, k chosen so that
//     the largest |y - b| of positive weight lies in [1, 2), and every
//     result is scaled back by 2^k. Multiplying by a power of two is exact,
//     so wherever the fit of the unscaled responses would neither overflow
//     nor underflow this changes no bit of any result; where it would
//     (responses near the largest double or the smallest: their squares,
//     differences and derivatives) the scaled fit does not, and sums of
//     squares are formed on the fit's scale and rounded once when scaled
//     back (below the smallest double they are 0). For the same reason a fit
//     of y times a power of two is exactly that power of two times the fit
//     of y.
//
// Every function here validates its input and throws kavor::error with a
// message that names what is wrong and, for data, the index. Nothing the
// caller passes is modified. A fit that returns has finite lambda, df,
// fitted values, leverages and coefficients on the mapped scale, and its
// evaluate() gives no NaN for a number.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kavor/piecewise_polynomial.hpp"

namespace kavor {

// Invalid input, an impossible combination of options, or a fit that failed
// (a penalised system that is not positive definite, non-finite results, a
// fitted value that overflows: for an observation of weight 0 far outside
// the data the straight-line continuation can exceed the largest double).
class error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The criterion minimised when lambda is searched: generalised
// cross-validation, ordinary cross-validation, the match to a target df
// (set through fit_options::df), or the restricted likelihood of the spline
// as a mixed model (REML; the penalty a Gaussian prior with a flat part on
// the straight lines):
//
//   (m - 2) log sigma2 + log det(B'WB + lambda Omega) - (p - 2) log lambda,
//   sigma2 = (RSS + lambda c'Omega c) / (m - 2),
//
// m the observations of positive weight, RSS over them (ties included), p
// the number of coefficients, on the mapped scale of x and up to a constant
// of the design. GCV and CV estimate the prediction error and on small
// samples often choose a curve near interpolation; REML rarely does. REML
// is found by the global search (search_method::global, the default) or the
// fast one, not by the core's exact search.
enum class criterion { gcv, cv, df, reml };

// A criterion's label in summaries ("GCV", "CV", "df match", "REML") and its
// name as an option value ("gcv", "cv", "df", "reml"); an unknown value
// throws kavor::error.
// criterion_from_name() is the inverse of criterion_name(), std::nullopt for
// a name no criterion has.
const char* criterion_label(criterion c);
const char* criterion_name(criterion c);
std::optional<criterion> criterion_from_name(std::string_view name);
// Every criterion, in the order of the enumeration, and whether one is a
// target to match (the df match, chosen by fit_options::df) rather than a
// criterion a search minimises (fit_options::selection).
std::span<const criterion> all_criteria();
bool criterion_matches_target(criterion c);

// What the abscissae count: plain numbers, or dates and times as seconds
// since 1970-01-01T00:00:00 UTC or as days since 1970-01-01. The fit treats
// them as numbers whatever they count; the unit travels with the spline and
// its saved model, so that whoever reads it back can show and take dates.
// x_units_from_name() is the inverse of x_units_name() ("number", "seconds",
// "days"), std::nullopt for another name.
enum class x_units { number, seconds, days };
const char* x_units_name(x_units u);
std::optional<x_units> x_units_from_name(std::string_view name);

// automatic: every distinct abscissa below 50 of them, a slowly growing
// number above (49 at 50, 100 at 200, 200 at 3200, ...), evenly spaced by
// index; all: every distinct abscissa; count: fit_options::knot_count of
// them, evenly spaced by index in the same way.
// adaptive: the automatic knots first; when they cap the fit (its df lies
// within 5 % of its number of coefficients: the knot_limit warning) the
// count is doubled, and doubled again while the last fit's criterion is
// lower than that of the count before and its df is still above 80 % of
// its coefficients (a doubled count often stays that close to its cap);
// counts are evenly spaced as under count, at most every distinct abscissa
// (then as under all). The fit with the lowest criterion is returned, the
// counts tried in knot_counts_tried(). Each count tried is a complete fit,
// so the cost is at most 1 + log2(groups / automatic count) fits, the last
// the largest; where the automatic knots do not cap df it is the automatic
// fit, bit for bit, after that one fit. The counts are compared by the
// criterion's value, so lambda must be searched by GCV or CV (REML's value
// depends on the basis and a df target or a given lambda is no criterion:
// those throw kavor::error).
enum class knot_placement { automatic, all, count, adaptive };

// How lambda is searched. global (the default): the criterion is scanned
// over the smoothing exponent from near interpolation (or the least-squares
// spline) to near the straight line, wherever that range lies for the knots,
// and the best local minima of the scan are refined, so the search returns
// the global minimum; the scan is made denser where df changes fast, and the
// lambdas the fast (GCV) and the exact search find are tried as well (the
// exact one up to 20000 groups), so the criterion returned is never larger
// than theirs there. Each trial is an accurate fit (see fit()). A df
// target is met as a root of df(lambda) = target, to 1e-8 relative in the df of
// the returned fit (1e-3 at worst, where df changes faster than lambda can
// resolve); only targets outside the reachable interval are refused. exact:
// every trial is a full fit over the groups (fitted values and leverages
// included), so the search is exactly the one the core routine qsbart makes.
// fast: after the one assembly pass each trial costs O(number of knots), the
// trace of the smoother and the residual sum of squares being formed from the
// assembled normal equations; the chosen lambda then gets one exact fit, so
// every output is that of a fit at that lambda. The two searches may stop at
// slightly different exponents (the trial criteria agree to rounding, not bit
// for bit). Ordinary CV needs every leverage at every trial and always uses the
// exact search.
enum class search_method { exact, fast, global };

// Outlier-resistant fitting: none (the ordinary fit), or iteratively
// reweighted fits with Huber's weights min(1, c / |u|) or Tukey's bisquare
// weights (1 - (u / c)^2)^2 for |u| < c, 0 beyond, of the standardised
// residuals u (see fit()).
enum class robustness { none, huber, bisquare };
// Its name as an option value ("none", "huber", "bisquare"; kavor::error for
// an unknown value), and the inverse (std::nullopt for any other name).
const char* robustness_name(robustness r);
std::optional<robustness> robustness_from_name(std::string_view name);
// The tuning constant used when fit_options::robust_constant is not set:
// 1.345 for huber, 4.685 for bisquare (0 for none).
double default_robust_constant(robustness r);

struct fit_options {
  // At most one of lambda, spar and df; with none, lambda is searched by
  // `selection`.
  std::optional<double> lambda;  // >= 0, on the mapped scale [0, 1]
  std::optional<double> spar;    // lambda = trace_ratio * 256^(3 spar - 1)
  // target df, in (2, min(number of groups, number of coefficients))
  std::optional<double> df;
  criterion selection = criterion::gcv;  // gcv, cv or reml when searching
  // GCV = (rss / n) / (1 - (df_offset + df_penalty * df) / n)^2, n the number
  // of groups; neither enters CV. df_offset must stay 0 with a df target.
  double df_offset = 0.0;
  double df_penalty = 1.0;
  knot_placement knots = knot_placement::automatic;
  int knot_count = 0;  // with knot_placement::count, in [4, groups]
  // Knots at these abscissae (on the scale of x) instead of placed from the
  // data: strictly increasing, finite, within [x_min, x_max] of the data;
  // x_min and x_max are always knots (added when not given), and the fit
  // needs at least 4 knots in all. Excludes knots and knot_count.
  std::vector<double> knot_positions;
  // Empty (the default): 1e-6 times the interquartile range of the
  // abscissae of positive weight, which merges abscissae that differ in
  // their last digits only (whose spacing the fit cannot resolve); 0: exact
  // ties only.
  std::optional<double> tie_tolerance;
  search_method search = search_method::global;  // when lambda is searched
  // The noise level for standard errors when it is known (> 0, on the scale
  // of y); without it sigma() is estimated from the fit.
  std::optional<double> sigma;
  // What x counts; kept in the result (units()), not used by the fit.
  x_units units = x_units::number;
  // Outlier resistance (see fit()): the method, its tuning constant c (> 0;
  // by default 1.345 for huber and 4.685 for bisquare, 95 % efficiency at
  // normal errors) and the largest number of reweighted fits (>= 1).
  robustness robust = robustness::none;
  std::optional<double> robust_constant;
  int robust_max_steps = 50;
  // Threads for the passes over the data of one fit (0: every hardware
  // thread). A pass takes one more thread per 32768 observations at most,
  // so small fits stay on the calling thread; the result is the same bit
  // for bit whatever the number.
  unsigned threads = 1;
};

// What a caller should know about a fit that succeeded: its kind, for code
// that acts on it, and a message for people that says what was found and
// what to do about it.
//   near_interpolation: lambda was searched by GCV or CV and the chosen
//     minimum lies at the interpolating end of the range, df > groups - 2.
//     Such minima are frequent on small samples and rarely what is wanted.
//   knot_limit: lambda was searched by GCV, CV or REML, there are fewer
//     coefficients than groups and the fit's df lies within 5 % of the
//     number of coefficients: the criterion was still falling where the
//     knots stop lambda (below the smallest lambda the knots allow df
//     cannot grow further), so the knots rather than the data chose the
//     smoothness. More knots (all, a larger count, or adaptive for GCV and
//     CV) let it choose. Not issued for an adaptive fit chosen over a
//     larger count.
enum class warning_kind { near_interpolation, knot_limit };
struct warning {
  warning_kind kind;
  std::string message;
};
// The name of a warning kind ("near_interpolation", "knot_limit"), for
// tables and JSON.
const char* warning_name(warning_kind k);

namespace detail {
struct spline_state;
struct spline_access;
}  // namespace detail

// The result of a fit: the spline, the smoothing parameter, the criterion and
// the per-observation diagnostics. Immutable; copies share the state.
class smoothing_spline {
 public:
  // The penalty weight on the mapped abscissae x' in [0, 1]. Under x' =
  // (x - x_min) / range a spline s(x) = g(x') has s'' = g'' / range^2 and
  // dx = range dx', so  integral s''^2 dx = integral g''^2 dx' / range^3:
  // the same fit on the original scale has lambda_original() = lambda() *
  // range^3. It is formed without intermediate overflow (0 for lambda 0,
  // whatever the range) and is +inf only when lambda * range^3 exceeds the
  // largest double, which the fit itself, on the mapped scale, never sees.
  double lambda() const;
  double lambda_original() const;
  // The smoothing exponent: lambda = trace_ratio * 256^(3 spar - 1), with
  // trace_ratio = sum bwb0(i) / sum pen0(i), i = 3 .. ncoef - 3, the ratio of
  // the interior diagonals of B'WB and of the penalty. -inf for lambda 0.
  double spar() const;
  double trace_ratio() const;
  // Equivalent degrees of freedom: the trace of the smoother matrix, the sum
  // of the group leverages.
  double df() const;
  // The criterion that was minimised (or, at a given lambda or spar, the
  // selection criterion evaluated there) and its value, computed over the
  // groups. The df criterion is (target - df)^2 + 3. A fit that interpolates
  // a group (leverage 1) can give an infinite or NaN GCV or CV value; GCV and
  // CV (like rss()) are squares of responses and are +inf when that exceeds
  // the largest double. REML's value is on the scale of the responses (its
  // log sigma2 term moves by (m - 2) log 4^k when y is scaled by 2^k).
  kavor::criterion selection() const;
  double criterion_value() const;
  bool lambda_searched() const;
  // How lambda was chosen: searched (minimising selection()), given (as
  // lambda or spar), or not recorded (a saved model written before models
  // stored it; lambda_searched() is then false).
  enum class lambda_choice { searched, given, not_recorded };
  lambda_choice lambda_chosen() const;
  // sum_i w_i (y_i - fitted_i)^2 over the original observations.
  double rss() const;
  // The warnings of this fit, empty for most (a spline read by from_json()
  // has none).
  std::span<const kavor::warning> warnings() const;

  std::size_t observations() const;  // as passed, zero weights included
  std::size_t groups() const;        // distinct abscissae with weight > 0
  double x_min() const;
  double x_max() const;
  x_units units() const;  // fit_options::units, or the saved model's

  // The knot sequence (four equal knots at each end) and the B-spline
  // coefficients on the mapped scale; the coefficients are the same on the
  // original scale, with knots_original(). knot_count() is the number of
  // abscissae used as knots, knots().size() - 6. For responses near the
  // largest double a coefficient can overflow to +-inf although the curve
  // does not (evaluate() works on the scaled fit and scales its result).
  std::span<const double> knots() const;
  std::vector<double> knots_original() const;
  std::span<const double> coefficients() const;
  std::size_t knot_count() const;
  // With knot_placement::adaptive, the knot_count() of each fit tried, in
  // order (the automatic count first); empty otherwise (and for a spline
  // read by from_json()).
  std::span<const int> knot_counts_tried() const;

  // Per original observation, in the caller's order. An observation gets the
  // fitted value of its group; its leverage is the group's leverage times
  // w_i / w_group, which is exactly the diagonal entry of the observation-level
  // smoother for exact ties, and which sums over the observations to df().
  std::span<const double> fitted() const;
  std::span<const double> residuals() const;
  std::span<const double> leverages() const;
  // The leverage of observations at x with weights w (empty: all 1) as
  // observations of this fit: w_i b(x_i)' A^-1 b(x_i), from the inverse the
  // fit solved with (beyond the data, of the tangent-line basis as for
  // standard errors). For the observations of the fit it is their leverage
  // within rounding (exactly the diagonal of the smoother for an
  // accumulated fit, and for an observation of a one-observation group);
  // for a fit from an accumulator, which keeps no per-observation arrays,
  // it is how leverages are had, in a second pass. Weight 0 gives 0.
  // kavor::error where a value is not within rounding of [0, 1].
  std::vector<double> leverages(std::span<const double> x,
                                std::span<const double> w = {}) const;

  // A robust fit (fit_options::robust): per observation the robustness
  // weight in [0, 1] of the final fit (empty for an ordinary fit), the
  // number of reweighted fits, whether the last changed no fitted value by
  // 1e-8 max|y| or more (false: stopped at robust_max_steps), and the robust
  // scale that gave the final weights. An ordinary fit has 0 steps, is
  // converged and has scale 0.
  std::span<const double> robust_weights() const;
  int robust_steps() const;
  bool robust_converged() const;
  double robust_scale() const;

  // The deriv-th derivative (0 .. 3, otherwise kavor::error) at x. On
  // [x_min, x_max] this is the cubic spline; outside it the curve continues
  // as the straight line with the value and slope of the nearest end (second
  // and third derivatives 0 there), so value and slope are continuous. NaN
  // gives NaN; a value beyond the largest double is +-inf, never NaN. const
  // and free of mutable state: safe from many threads.
  double evaluate(double x, int deriv = 0) const;
  std::vector<double> evaluate(std::span<const double> x, int deriv = 0) const;
  // The same with another continuation beyond [x_min, x_max] (see
  // kavor::extrapolation; linear gives the bits of the functions above).
  double evaluate(double x, int deriv, extrapolation e) const;
  std::vector<double> evaluate(std::span<const double> x, int deriv,
                               extrapolation e) const;

  // Calculus on the curve, exact on its cubic pieces (to rounding), with the
  // continuation e beyond the data range.
  //   to_piecewise: the curve as a piecewise_polynomial of degree 3, one
  //     interval per knot interval on the scale of x (breaks: the distinct
  //     knots_original()), its tails the continuation e.
  //   integrate: the integral of s from a to b; parts beyond the data
  //     follow e (NaN under nan).
  //   antiderivative: the integral from x_min, a piecewise polynomial of
  //     degree 4 (beyond the data: the integral of the continuation).
  //   roots: every x with s(x) = c, increasing, beyond the data too (none
  //     there under nan; under constant, an end whose value is c stands
  //     for the whole half-line); see piecewise_polynomial::roots.
  //   Terms and differences within 64 ulps of the curve's scale are the
  //   arithmetic's noise and are taken as 0 (a constant fit has no extrema,
  //   and equals its value on whole intervals).
  //   extrema: the local minima and maxima (where s' changes sign). With
  //     linear, constant or nan continuation they all lie inside the data
  //     range; with cubic, the continued end cubics can add some beyond it.
  piecewise_polynomial to_piecewise(
      extrapolation e = extrapolation::linear) const;
  double integrate(double a, double b,
                   extrapolation e = extrapolation::linear) const;
  piecewise_polynomial antiderivative(
      extrapolation e = extrapolation::linear) const;
  std::vector<double> roots(double c = 0.0,
                            extrapolation e = extrapolation::linear) const;
  std::vector<piecewise_polynomial::extremum> extrema(
      extrapolation e = extrapolation::linear) const;

  // Pointwise posterior (Bayesian) standard errors of the curve or of its
  // deriv-th derivative, as in Wahba (1983) and Nychka (1988): with
  // A = B'WB + lambda Omega the penalised normal matrix of the fit,
  //   Var s(x) = sigma^2 b(x)' A^-1 b(x),
  // b(x) the values (or derivatives) at x of the four B-splines nonzero
  // there, from the same factorisation that gave the coefficients. Beyond
  // the data the curve is the tangent line at the nearest end, s(x0) +
  // (x - x0) s'(x0), whose variance follows from the same form with b(x0) +
  // (x - x0) b'(x0); beyond the data the slope is s'(x0) and the second and
  // third derivatives are 0 with standard error 0. O(1) per point.
  // sigma() is fit_options::sigma when given, otherwise the square root of
  // the residual sum of squares over the groups divided by groups - df (for
  // a REML fit its own estimate, sqrt(sigma2) of the criterion);
  // standard errors throw kavor::error when that has no residual degrees of
  // freedom (an interpolating fit).
  double sigma() const;
  double standard_error(double x, int deriv = 0) const;
  std::vector<double> standard_error(std::span<const double> x,
                                     int deriv = 0) const;
  // The two-sided pointwise interval s(x) -+ z se(x), z the normal quantile
  // of (1 + level) / 2, level in (0, 1). Pointwise intervals: across the
  // observations their average coverage is near the level, but they are not
  // a simultaneous band for the whole curve.
  struct band {
    std::vector<double> lower, upper;
  };
  band confidence_band(std::span<const double> x, double level = 0.95,
                       int deriv = 0) const;

  // The spline as a saved model: a small versioned JSON document with the
  // knots and coefficients of a standard cubic B-spline on the scale of the
  // data (t, c, k = 3, which other B-spline evaluators reproduce on
  // [x_min, x_max]), the extrapolation rule (the tangent line), lambda, df,
  // the criterion and sigma, and what evaluates it, and its standard errors,
  // bit for bit as here, and whether lambda was searched. from_json() reads
  // it back (kavor::error for anything else); the loaded spline has no
  // per-observation arrays (observations() is 0). A model without the
  // record of the search (written before it was stored) loads with
  // lambda_chosen() not_recorded. Every field is checked against what a fit
  // gives (see saved_curve.hpp for the curve). The stream form reads one
  // document and leaves the stream after its closing brace; both keep only
  // the numbers in memory and refuse a text longer than a model of its count
  // of knots takes (the error names the bound).
  std::string to_json() const;
  static smoothing_spline from_json(std::string_view json);
  static smoothing_spline from_json(std::istream& in);

 private:
  // Made only by a fit (or a copy of one): never empty.
  friend struct detail::spline_access;
  explicit smoothing_spline(std::shared_ptr<const detail::spline_state> s);
  std::shared_ptr<const detail::spline_state> state_;
};

// Fit a cubic smoothing spline to (x, y) with weights w (empty: all 1).
//
// With fit_options::robust the fit resists outliers by iterative
// reweighting. From the ordinary fit, each step standardises the residuals
// of the current fit by the leverages and a robust scale,
//   u_i = r_i sqrt(w_i) / (s sqrt(1 - h_i)),
//   s = max(1.4826 MAD(r_j sqrt(w_j) / sqrt(1 - h_j)), 1e-10 max|y|),
// the MAD (median absolute deviation from the median) over the
// observations of positive weight, forms the robustness weights rw_i of u_i
// and refits with the weights w_i rw_i: lambda chosen again by the same
// criterion, or kept at the first fit's where lambda, spar or df was given.
// To save searches, a GCV search runs as the fast search while the weights
// settle, and lambda is held at the caller's search's choice while they
// settle again; a search landing within 1e-3 (relative) of the held lambda
// keeps it. The groups of tied abscissae, their abscissae and the knots
// are those of the first fit; a group takes the means under the new
// weights, and a group whose weights are all 0 leaves the fit (its
// observations get the curve's value and leverage 0). The loop stops when a
// step with the caller's search moves no fitted value of an observation of
// positive weight by 1e-8 max|y| or more (converged), or after
// robust_max_steps fits. Observations of weight 0 take no part and keep
// robustness weight 1. When the fit reproduces the data up to rounding
// (constant data, where the MAD is 0) the floor of s keeps every weight at
// 1 within rounding; for all-zero responses (s = 0) the ordinary fit is
// returned with weights 1 and 0 steps. Every reweighted fit passes the
// checks of an ordinary one, or kavor::error names the step that failed;
// the result (rss, df, spar, criterion, sigma, leverages, groups) is that of
// the final weighted fit.
smoothing_spline fit(std::span<const double> x, std::span<const double> y,
                     std::span<const double> w = {},
                     const fit_options& options = {});

// The criterion at each of the given spar values, for plots and diagnostics:
// the normal equations are assembled once and each point is one fit at
// lambda = trace_ratio * 256^(3 spar - 1). The criterion is options.selection,
// or the df match when options.df is set; options.lambda and options.spar are
// not used. A spar at which the penalised system cannot be factored gets a NaN
// value. With options.search = fast (GCV and the df match) each point is
// instead the fast search's trial, O(number of knots) rather than a fit over
// the groups, equal to the fit's criterion to rounding (a point where the
// system is too ill-conditioned for that is fitted).
struct criterion_point {
  double spar;
  double lambda;  // on the mapped scale
  double value;
};
std::vector<criterion_point> criterion_curve(std::span<const double> x,
                                             std::span<const double> y,
                                             std::span<const double> w,
                                             const fit_options& options,
                                             std::span<const double> spars);

}  // namespace kavor
