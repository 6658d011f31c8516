// The fit of an accumulator: every trial and the final fit on the stable
// route from the accumulated factor, at the observation level.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "api/accumulate/accumulated.hpp"
#include "api/prepare/validate.hpp"
#include "api/result/make_spline.hpp"
#include "api/result/spline_state.hpp"
#include "api/search/criterion.hpp"
#include "api/search/criterion_scan.hpp"
#include "api/search/gcv_slope.hpp"
#include "api/search/reml.hpp"
#include "api/stable/reml_parts.hpp"
#include "api/stable/square_sum_trace.hpp"
#include "api/stable/stable_fit.hpp"
#include "fit/work_layout.hpp"

namespace kavor::detail {

namespace {

// As the default search takes them: a trace whose terms cancel beyond this
// relative to what the criterion divides it by is not accurate, and a trace
// this far outside its possible range is not taken.
constexpr double trace_tolerance = 1e-9;
constexpr double end_df_margin = 0.01;

void refuse_options(const fit_options& o) {
  if (!o.lambda && !o.spar && !o.df && o.selection == criterion::cv)
    throw error(
        "CV cannot be computed from an accumulator: it needs every leverage "
        "at every trial lambda, and an accumulator keeps no observations; use "
        "GCV (the default), REML or a df target");
  if (o.knots != knot_placement::automatic || o.knot_count != 0 ||
      !o.knot_positions.empty())
    throw error(
        "an accumulator's knots are fixed when it is made: knot placement "
        "options do not apply to its fit");
  // Unset (the default) or 0 both mean what an accumulator does anyway:
  // every observation its own row, no abscissae merged.
  if (o.tie_tolerance && *o.tie_tolerance != 0.0)
    throw error(
        "an accumulator fits every observation as its own row: tie_tolerance "
        "does not apply to its fit");
  if (o.robust != robustness::none)
    throw error(
        "a robust fit reweights every observation at every step, and an "
        "accumulator keeps no observations: robust options do not apply to "
        "its fit");
}

// The reduced system of the stable route, the responses (less their
// offset) times 2^-y_exponent
// (exact: powers of two commute with every rotation).
stable_system scaled_system(const accumulated& a, int y_exponent) {
  stable_system s;
  s.ncoef = a.ncoef();
  s.data = a.rows;
  for (double& v : s.data.rhs) v = std::ldexp(v, -y_exponent);
  for (double& v : s.data.rhs22) v = std::ldexp(v, -y_exponent);
  s.data.residual = std::ldexp(s.data.residual, -2 * y_exponent);
  s.cross = a.cross;
  std::copy(a.border_gram, a.border_gram + 3, s.border_gram);
  add_penalty_rows(s, a.shape.knots);
  return s;
}

struct solved {
  stable_solution sol;
  double df = 0.0, magnitude = 0.0;
};

class accumulated_criterion : public exponent_criterion {
 public:
  accumulated_criterion(const design& d, const stable_system& s,
                        const criterion_settings& c, double n)
      : d_(d), s_(s), c_(c), n_(n), top_(std::min(n, double(d.ncoef))) {}

  double lambda(double e) const override {
    return lambda_from_spar(d_.trace_ratio, e);
  }
  double top_df() const override { return top_; }
  double groups() const override { return n_; }

  solved solve(double lam) const {
    solved r;
    r.sol = stable_solve(s_, lam);
    if (!r.sol.ok) return r;
    r.df = stable_trace(d_, s_, r.sol.factor, &r.magnitude);
    // Weights over many decades cancel the band trace's terms: every
    // trial's trace is then the sum of squares, as in memory the trace
    // comes from the leverages there.
    r.sol.ok = sharpen_trace(s_, r.sol.factor, r.df, r.magnitude);
    return r;
  }
  // Whether the trace of r is accurate enough for the criterion.
  bool trace_usable(const solved& r) const {
    const double scale = criterion_matches_target(c_.kind) ? r.df : n_ - r.df;
    return 1e-15 * r.magnitude <= trace_tolerance * std::max(1.0, scale) &&
           r.df >= 2.0 - end_df_margin && r.df <= top_ + end_df_margin;
  }

  // The criterion of the fit r at lam. REML's log det and penalised sum
  // come from the factor; every observation is its own row, so the sum the
  // data rows' reduction rotated out holds the scatter of tied responses.
  double value(double lam, const solved& r) const {
    if (needs_log_determinant(c_.kind))
      return reml_value(c_, d_.ncoef, lam, stable_reml_parts(s_, r.sol));
    criterion_sums sums;
    sums.rss = r.sol.rss;
    sums.tr = r.df;
    return criterion_value(c_, sums, n_);
  }

  scan_trial at(double e) const override { return trial(e, nullptr); }

  // GCV's trials for its slope: the same, with the rss and the roughness
  // where the trace is accurate enough to difference.
  scan_trial accurate_at(double e) const override {
    if (c_.kind != criterion::gcv) return at(e);
    solved r;
    scan_trial t = trial(e, &r);
    if (t.valid)
      set_slope_parts(t, n_, s_, r.sol.factor, r.sol.rss, r.magnitude);
    return t;
  }
  scan_trial slope_at(double e) const override {
    return slope_trial(*this, c_, e);
  }

 private:
  // The trial at e; its solve kept in *kept where given.
  scan_trial trial(double e, solved* kept) const {
    scan_trial t;
    t.s = e;
    const double lam = lambda(e);
    if (!(std::isfinite(lam) && lam >= 0.0)) return t;
    solved own;
    solved& r = kept ? *kept : own;
    r = solve(lam);
    if (!r.sol.ok || !trace_usable(r)) return t;
    t.df = r.df;
    if (refused_trial(c_, n_, d_.ncoef, t)) return t;
    t.crit = value(lam, r);
    if (needs_log_determinant(c_.kind))
      t.slope = reml_slope(c_, r.df, stable_reml_parts(s_, r.sol));
    t.valid = std::isfinite(t.crit) && std::isfinite(t.df);
    return t;
  }

  const design& d_;
  const stable_system& s_;
  criterion_settings c_;
  double n_, top_;
};

// The residual sum of squares of the weighted least-squares line (or, with
// slope false, of the weighted mean): the rows' border columns alone,
// reduced once more.
double border_rss(const stable_system& s, bool slope) {
  bordered_factor line(0);
  const double none[4] = {0.0, 0.0, 0.0, 0.0};
  const auto add = [&](double u0, double u1, double b) {
    const double u[2] = {u0, slope ? u1 : 0.0};
    line.add_row(0, none, u, b);
  };
  for (int k = 0; k < s.data.nband; ++k)
    add(s.data.row(k)[4], s.data.row(k)[5], s.data.rhs[std::size_t(k)]);
  add(s.data.r22[0], s.data.r22[1], s.data.rhs22[0]);
  add(0.0, s.data.r22[2], s.data.rhs22[1]);
  return s.data.residual + line.residual;
}

// What the rows' rotations kept of the sum of w y^2 (of the offset and
// scaled responses): the rotated-out sum and the right-hand sides.
double sum_of_squares(const stable_system& s) {
  double sum_wyy = s.data.residual;
  for (double v : s.data.rhs) sum_wyy = sum_wyy + v * v;
  for (double v : s.data.rhs22) sum_wyy = sum_wyy + v * v;
  return sum_wyy;
}

// What the residual sum of squares of a fit may reach: that of the line,
// within the rounding of the sums it is formed from (as in-memory fits
// allow, from the sums of squares about the mean and about 0).
double rss_allowed(const stable_system& s) {
  return border_rss(s, true) * (1.0 + 1e-8) + 1e-12 * border_rss(s, false) +
         1e-24 * sum_of_squares(s);
}

// What makes the fit at r impossible, "" when it is possible (see
// implausibility() of in-memory fits; the leverages are checked where they
// are computed, by smoothing_spline::leverages).
std::string problem(const accumulated_criterion& f, const solved& r,
                    double line) {
  if (!r.sol.ok) return "the penalised least-squares problem is singular";
  if (!f.trace_usable(r))
    return "the degrees of freedom (" + number(r.df) +
           ") cannot be computed accurately from the accumulated sums";
  if (!(r.sol.rss <= line))
    return "its residual sum of squares (" + number(r.sol.rss) +
           ") exceeds what the least-squares line allows (" + number(line) +
           ")";
  return "";
}

// The least-squares spline (lambda 0) is unique only when every diagonal
// entry of the rows' factor is clearly nonzero against its column (the
// rotations keep the column norms of the rows).
void check_full_rank(const accumulated& a) {
  const bordered_factor& f = a.rows;
  const int nb = f.nband;
  for (int k = 0; k < nb + 2; ++k) {
    double norm = 0.0, diag = 0.0;
    if (k < nb) {
      for (int i = std::max(0, k - 3); i <= k; ++i)
        norm = norm + f.row(i)[k - i] * f.row(i)[k - i];
      diag = f.row(k)[0];
    } else {
      norm = a.border_gram[k == nb ? 0 : 2];
      diag = f.r22[k == nb ? 0 : 2];
    }
    if (!(diag > 1e-9 * std::sqrt(norm)))
      throw error(
          "lambda = 0 asks for the least-squares spline, which is not unique "
          "here: " +
          std::to_string(a.positive) + " observations do not determine its " +
          std::to_string(a.ncoef()) + " coefficients; give lambda > 0");
  }
}

}  // namespace

smoothing_spline fit_accumulated(const accumulated& a,
                                 const fit_options& options) {
  validate_options(options);
  refuse_options(options);
  if (a.positive < 2)
    throw error("an accumulator with " + std::to_string(a.positive) +
                " observations of positive weight cannot be fitted");
  design d = a.shape;
  finish_design(d);
  int e = 0;
  if (a.max_abs_y > 0.0) std::frexp(a.max_abs_y, &e);
  const int ye = a.max_abs_y > 0.0 ? e - 1 : 0;
  const stable_system s = scaled_system(a, ye);
  const double n = double(a.positive);
  criterion_settings c = settings_for(options);
  if (c.kind == criterion::reml) {
    // REML over the observations: m of positive weight; the scatter of tied
    // responses is in the rows' rotated-out sum already.
    c.observations = n;
    c.within_ss = 0.0;
    c.sum_wyy = sum_of_squares(s);
  }
  const accumulated_criterion f(d, s, c, n);
  if (options.df && !(*options.df > 2.0 && *options.df < f.top_df()))
    throw error("df = " + number(*options.df) +
                " cannot be met: it must lie strictly between 2 and " +
                number(f.top_df()) +
                " (the number of observations or of coefficients)");

  const double line = rss_allowed(s);
  double lambda = 0.0;
  solved r;
  bool searched = false;
  if (options.lambda || options.spar) {
    lambda = options.lambda ? *options.lambda
                            : lambda_from_spar(d.trace_ratio, *options.spar);
    if (lambda == 0.0) check_full_rank(a);
    r = f.solve(lambda);
    const std::string p = problem(f, r, line);
    if (!p.empty())
      throw error("the fit at lambda = " + number(lambda) + " fails: " + p);
  } else if (criterion_matches_target(c.kind)) {
    lambda = f.lambda(solve_df(f, c.df_offset));
    r = f.solve(lambda);
    const std::string p = problem(f, r, line);
    if (!p.empty())
      throw error("the fit at lambda = " + number(lambda) + " fails: " + p);
    if (!(std::fabs(r.df - c.df_offset) <= 1e-3 * c.df_offset))
      throw error("df = " + number(c.df_offset) +
                  " could not be met accurately (the closest fit has df " +
                  number(r.df) + ")");
    searched = true;
  } else {
    const std::vector<double> candidates = minimise_criterion(f);
    std::string first_problem;
    bool found = false;
    for (std::size_t k = 0; k < candidates.size() && k < 40 && !found; ++k) {
      lambda = f.lambda(candidates[k]);
      if (!std::isfinite(lambda)) continue;
      r = f.solve(lambda);
      const std::string p = problem(f, r, line);
      if (p.empty())
        found = true;
      else if (first_problem.empty())
        first_problem = p;
    }
    if (!found)
      throw error(
          "no lambda near the minimum of the criterion gives an accurate fit; "
          "at the minimum: " +
          first_problem);
    searched = true;
  }

  const double crit = f.value(lambda, r);

  auto st = std::make_shared<spline_state>();
  st->lambda = lambda;
  st->lambda_original = lambda_times_cube(lambda, a.range);
  st->trace_ratio = d.trace_ratio;
  st->spar = spar_from_lambda(d.trace_ratio, lambda);
  st->df = r.df;
  st->selection = c.kind;
  st->criterion_value = criterion_on_data_scale(c, ye, crit);
  st->searched = searched;
  st->rss = std::ldexp(r.sol.rss, 2 * ye);
  st->observations = std::size_t(a.count);
  st->groups = std::size_t(a.positive);
  st->knots = d.knots;
  st->coefs = r.sol.coefs;
  st->y_exponent = ye;
  st->y_offset = a.y_offset;
  // The B-splines sum to 1, so the offset adds to every coefficient.
  for (double v : st->coefs)
    st->coefs_original.push_back(st->offset(std::ldexp(v, ye)));
  st->x_min = a.lo;
  st->x_max = a.given.back();
  st->range = a.range;
  st->units = options.units;
  st->left_value = spline_at(*st, 0.0, 0);
  st->left_slope = spline_at(*st, 0.0, 1);
  st->right_value = spline_at(*st, 1.0, 0);
  st->right_slope = spline_at(*st, 1.0, 1);
  st->inverse = inverse_of(r.sol.factor);
  const double dof = n - r.df;
  if (options.sigma)
    st->sigma = *options.sigma;
  else if (c.kind == criterion::reml)  // REML's own estimate, as in memory
    st->sigma =
        std::ldexp(std::sqrt(reml_sigma2(c, stable_reml_parts(s, r.sol))), ye);
  else
    st->sigma = dof > 1e-6 * n ? std::ldexp(std::sqrt(r.sol.rss / dof), ye)
                               : std::nan("");
  return spline_access::make(std::move(st));
}

}  // namespace kavor::detail
