// fit_responses(): many responses on one design. The abscissae are grouped,
// the knots placed and B'WB assembled once; each response's grouping is
// checked against that design bit for bit and takes it when it matches
// (ties whose members order differently by response form their own).
#include "kavor/responses.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "api/design/cross_products.hpp"
#include "api/design/group_pass.hpp"
#include "api/design/response.hpp"
#include "api/fit_steps.hpp"
#include "api/prepare/validate.hpp"
#include "api/result/make_spline.hpp"
#include "api/result/spline_state.hpp"
#include "api/search/fast_search.hpp"
#include "api/search/reml.hpp"
#include "api/search/shared_search.hpp"
#include "api/stable/accurate_fit.hpp"
#include "api/stable/reml_parts.hpp"
#include "api/stable/stable_system.hpp"
#include "api/support/big_vector.hpp"
#include "api/support/chunk_pool.hpp"

namespace kavor {

namespace {

using namespace detail;

// The responses as contiguous columns: the caller's memory where each
// column is contiguous already, else a copy in column order (taken in
// blocks of adjacent responses, so that each line of memory is read once).
class response_columns {
 public:
  response_columns(const response_matrix& y, chunk_pool& pool) : y_(y) {
    if (y.observation_stride == 1 || y.responses == 0) return;
    const std::size_t n = y.observations, k = y.responses;
    constexpr std::size_t block = 8;
    // Uninitialised: the threads of the copy touch its pages first.
    copy_.reset(new double[n * k]);
    pool.run((k + block - 1) / block, [&](std::size_t b) {
      const std::size_t j0 = b * block, j1 = std::min(k, j0 + block);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = j0; j < j1; ++j) copy_[j * n + i] = y.at(i, j);
    });
  }
  std::span<const double> operator[](std::size_t j) const {
    const std::size_t n = y_.observations;
    if (!copy_) return {y_.data + std::ptrdiff_t(j) * y_.response_stride, n};
    return {copy_.get() + j * n, n};
  }

 private:
  response_matrix y_;
  std::unique_ptr<double[]> copy_;
};

template <class A, class B>
bool same_bits(const A& a, const B& b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// The normal equations of the first response, whose design every response
// shares where its grouping matches.
struct shared_design {
  fit_system first;
  const design& d() const { return first.d(); }
};

bool fits_design(const shared_design& s, const grouped_data& g) {
  const grouped_data& d = s.d().data;
  return same_bits(g.xs, d.xs) && same_bits(g.w, d.w) &&
         same_bits(g.group, d.group) && g.x_min == d.x_min &&
         g.x_max == d.x_max && g.range == d.range;
}

// The system of a response grouped as the shared design (g, whose
// abscissae, weights and groups are the design's bits, consumed): its B'Wy
// and moments on that design, the design itself shared, not copied.
fit_system system_on(const shared_design& s, grouped_data&& g) {
  const design& d = s.d();
  fit_system f;
  f.shared = s.first.shared;
  f.grouped_y = std::move(g.y);
  f.grouping = take_response_grouping(g);
  f.y.values = f.grouped_y.data();
  f.y.bwy.assign(std::size_t(d.ncoef), 0.0);
  add_response_products(d.data.xs.data(), f.y.values, d.root_weights(),
                        d.ngroups, d.knots.data(), d.ncoef, f.y.bwy.data());
  set_moments(d, f.grouping.sum_wy, f.y);
  return f;
}

// Where the first response came in canonical order with every weight
// positive (its grouping kept no order), the groups follow from the
// abscissae alone, and every response in that order too (ties of equal
// abscissae ordered by response, then weight) groups as the first did: its
// system on the design is formed here as group_observations and system_on
// form it, bit for bit (each group's sums from +0 in order, the mean their
// quotient), without the passes that find, map and compare the groups.
// Null where the response is not in that order or a group mean is not
// finite (group_observations then says why).
std::optional<fit_system> system_in_order(const shared_design& s,
                                          std::span<const double> x,
                                          std::span<const double> y,
                                          std::span<const double> w) {
  const design& d = s.d();
  if (!s.first.grouping.order.empty()) return std::nullopt;
  const std::size_t n = y.size();
  double ylow = std::numeric_limits<double>::infinity(), yhigh = -ylow;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && canonically_before(x, y, w, i, i - 1)) return std::nullopt;
    ylow = std::min(ylow, y[i]);
    yhigh = std::max(yhigh, y[i]);
  }
  fit_system f;
  f.shared = s.first.shared;
  response_grouping& g = f.grouping;
  const response_scaling scaling = scaling_of_responses(ylow, yhigh);
  g.y_offset = scaling.offset;
  g.y_exponent = scaling.exponent;
  const grouped_data& data = d.data;
  f.grouped_y.resize(data.xs.size());
  double* mean = f.grouped_y.data();
  bool finite = true;
  double sw = 0.0, sy = 0.0, wy = 0.0, wyy = 0.0;
  int open = -1;  // the group being summed
  const auto close = [&] {
    if (open < 0) return;
    const double m = sy / sw;
    finite = finite && std::isfinite(m);
    mean[open] = m;
    wy = wy + sw * m;
    wyy = wyy + sw * (m * m);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double yi = scaling(y[i]);
    const double wi = weight_at(w, i);
    const int at = data.group_of(i);
    if (at != open) {
      close();
      open = at;
      sw = 0.0 + wi;
      sy = 0.0 + yi * wi;
    } else {
      sw = sw + wi;
      sy = sy + yi * wi;
    }
  }
  close();
  if (!finite) return std::nullopt;
  g.sum_wy = wy;
  g.sum_wyy = wyy;
  f.y.values = f.grouped_y.data();
  f.y.bwy.assign(std::size_t(d.ncoef), 0.0);
  add_response_products(data.xs.data(), f.y.values, d.root_weights(), d.ngroups,
                        d.knots.data(), d.ncoef, f.y.bwy.data());
  set_moments(d, g.sum_wy, f.y);
  return f;
}

// The normal equations of (x, y, w) as prepare forms them, on the
// shared design where the response's grouping matches it.
fit_system system_for(const shared_design& s, std::span<const double> x,
                      std::span<const double> y, std::span<const double> w,
                      const fit_options& o) {
  if (std::optional<fit_system> f = system_in_order(s, x, y, w))
    return std::move(*f);
  grouped_data g = group_observations(x, y, w, o.tie_tolerance);
  if (!fits_design(s, g)) return prepare(x, y, w, o);
  return system_on(s, std::move(g));
}

shared_design make_shared_design(fit_system&& first) {
  shared_design s;
  s.first = std::move(first);
  // Not yet shared: the one holder may still change it.
  design& d = *sole_design(s.first);
  share_stable_rows(d);
  share_trials(d);
  return s;
}

// Where each group of a design takes its fitted value (group_pass.hpp):
// found once for all responses on it.
std::vector<group_run> value_runs(const fit_system& s) {
  const grouped_data& d = s.d().data;
  group_locator locator(s, static_cast<long long>(d.xs.size()));
  std::vector<group_run> runs;
  for (std::size_t i = 0; i < d.xs.size(); ++i)
    locator.locate(int(i), d.xs[i], runs);
  return runs;
}

// The spline of coefs at every group of s's design, on its runs: the bits
// of bvalues there, the straight-line evaluation in vector registers.
void fitted_on_runs(const fit_system& s, std::span<const group_run> runs,
                    const double* coefs, double* fitted) {
  const design& d = s.d();
  const double* xs = d.data.xs.data();
  for (const group_run& run : runs)
    for (int b = run.begin; b < run.end; b += group_block) {
      const int count = std::min(group_block, run.end - b);
      if (regular(run, d.ncoef)) {
        const int i = run.value_interval;
        double t[7], c[4];
        for (int q = 0; q < 7; ++q) t[q] = d.knots[std::size_t(i - 4 + q)];
        for (int q = 0; q < 4; ++q) c[q] = coefs[i - 4 + q];
        regular_pass<fitted_only>(t, c, nullptr, xs + b, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr,
                                  fitted + b, nullptr, nullptr, count);
        continue;
      }
      const block_io io{
          xs + b,     nullptr, nullptr, {nullptr, nullptr, nullptr, nullptr},
          fitted + b, nullptr, nullptr, count};
      general_block<fitted_only>(s, coefs, nullptr, run, io);
    }
}

// The fit of response s at the lambda of `base`, a fit on the normal
// equations of the same design there (factor: A factored at that lambda;
// runs: the design's value_runs): the coefficients and fitted values its
// own; the leverages and the inverse, which depend on the design and lambda
// alone, are base's and left out (the result takes them from the fit that
// holds them: adopt_leverages, adopt_inverse), and so are the sums of the
// leverages.
group_fit fit_alongside(const fit_system& s, const group_fit& base,
                        const double* factor, std::span<const group_run> runs,
                        const criterion_settings& c) {
  const design& d = s.d();
  group_fit f;
  f.lambda = base.lambda;
  f.coefs = s.y.bwy;
  d.solve(factor, f.coefs.data());
  f.fitted.resize(std::size_t(d.ngroups));
  fitted_on_runs(s, runs, f.coefs.data(), f.fitted.data());
  fit_sums sums = *base.sums;
  sums.rss = 0.0;
  const double* root_w = d.root_weights();
  for (std::size_t i = 0; i < f.fitted.size(); ++i) {
    const double e = (s.y.values[i] - f.fitted[i]) * root_w[i];
    sums.rss = sums.rss + e * e;
    sums.finite = sums.finite && std::isfinite(f.fitted[i]);
  }
  f.sums = sums;
  criterion_sums t;
  t.rss = sums.rss;
  t.tr = sums.df;
  f.criterion = criterion_value(c, t, double(d.ngroups));
  return f;
}

struct column_state {
  std::span<const double> y;
  std::optional<smoothing_spline> fit;
  std::string error;
};

// The fits at one lambda hold one copy of their leverages where those are
// the same bits (the fits on the shared design): one per distinct lambda.
void share_leverages(std::vector<column_state>& cols) {
  std::unordered_map<std::uint64_t, std::size_t> first;
  for (std::size_t j = 0; j < cols.size(); ++j) {
    if (!cols[j].fit) continue;
    const auto [at, fresh] =
        first.emplace(std::bit_cast<std::uint64_t>(cols[j].fit->lambda()), j);
    if (!fresh)
      spline_access::share_leverages(*cols[j].fit, *cols[at->second].fit);
  }
}

std::string response_error(std::size_t j, const std::string& what) {
  return "response " + std::to_string(j) + ": " + what;
}

}  // namespace

spline_set::spline_set(std::vector<std::optional<smoothing_spline>> fits,
                       std::vector<std::string> errors, lambda_sharing sharing)
    : fits_(std::move(fits)), errors_(std::move(errors)), sharing_(sharing) {
  if (errors_.size() != fits_.size())
    throw kavor::error("a spline_set needs an error entry per fit (" +
                       std::to_string(fits_.size()) + " fits, " +
                       std::to_string(errors_.size()) + " errors)");
}

bool spline_set::ok(std::size_t j) const {
  return j < fits_.size() && fits_[j].has_value();
}

const std::string& spline_set::error(std::size_t j) const {
  if (j >= fits_.size())
    throw kavor::error("response " + std::to_string(j) + " of " +
                       std::to_string(fits_.size()) + " does not exist");
  return errors_[j];
}

const smoothing_spline& spline_set::at(std::size_t j) const {
  if (!ok(j)) throw kavor::error(response_error(j, error(j)));
  return *fits_[j];
}

std::vector<double> spline_set::evaluate(std::span<const double> x,
                                         int deriv) const {
  const std::size_t k = fits_.size();
  std::vector<double> out(x.size() * k, std::nan(""));
  for (std::size_t j = 0; j < k; ++j) {
    if (!fits_[j]) continue;
    const std::vector<double> v = fits_[j]->evaluate(x, deriv);
    for (std::size_t i = 0; i < x.size(); ++i) out[i * k + j] = v[i];
  }
  return out;
}

namespace {

template <class Get>
std::vector<double> per_fit(
    const std::vector<std::optional<smoothing_spline>>& fits, Get get) {
  std::vector<double> out(fits.size(), std::nan(""));
  for (std::size_t j = 0; j < fits.size(); ++j)
    if (fits[j]) out[j] = get(*fits[j]);
  return out;
}

}  // namespace

std::vector<double> spline_set::lambdas() const {
  return per_fit(fits_, [](const smoothing_spline& s) { return s.lambda(); });
}
std::vector<double> spline_set::dfs() const {
  return per_fit(fits_, [](const smoothing_spline& s) { return s.df(); });
}
std::vector<double> spline_set::criterion_values() const {
  return per_fit(fits_,
                 [](const smoothing_spline& s) { return s.criterion_value(); });
}
std::vector<double> spline_set::rss() const {
  return per_fit(fits_, [](const smoothing_spline& s) { return s.rss(); });
}

spline_set fit_responses(std::span<const double> x, const response_matrix& y,
                         std::span<const double> w, const fit_options& options,
                         const response_options& how) {
  if (y.observations != x.size())
    throw kavor::error("y has " + std::to_string(y.observations) +
                       " observations per response, x has " +
                       std::to_string(x.size()));
  if (y.responses > 0 && y.data == nullptr) throw kavor::error("y has no data");
  validate_options(options);
  if (options.knots == knot_placement::adaptive)
    throw kavor::error(
        "knot_placement::adaptive chooses a knot count per fit, and many "
        "responses share one design: give the knots (automatic, all or a "
        "count), or fit each response on its own");
  const std::vector<double> zeros(x.size(), 0.0);
  validate_data(x, zeros, w);  // x and w; each response is checked below

  const std::size_t k = y.responses;
  std::vector<column_state> cols(k);
  // The threads of every pass over the responses and of every trial of a
  // shared search, started once.
  const unsigned threads =
      how.threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                       : how.threads;
  chunk_pool pool(unsigned(std::clamp<std::size_t>(k, 1, threads)) - 1);
  const response_columns columns(y, pool);
  for (std::size_t j = 0; j < k; ++j) cols[j].y = columns[j];
  // The design, from the first response that validates.
  std::optional<shared_design> shared;
  std::size_t first_column = 0;
  for (std::size_t j = 0; j < k && !shared; ++j) {
    try {
      validate_data(x, cols[j].y, w);
      shared = make_shared_design(prepare(x, cols[j].y, w, options));
      first_column = j;
    } catch (const std::exception& e) {
      cols[j].error = e.what();
      if (how.all_or_nothing) throw kavor::error(response_error(j, e.what()));
    }
  }
  auto check = [&](std::size_t j) { validate_data(x, cols[j].y, w); };

  const bool share = how.lambda == lambda_sharing::shared && !options.lambda &&
                     !options.spar && !options.df;
  if (share && options.robust != robustness::none)
    throw kavor::error(
        "a shared lambda is not chosen for robust fits: fit each response "
        "with its own lambda");
  if (shared && !share) {
    pool.run(k, [&](std::size_t j) {
      column_state& c = cols[j];
      if (!c.error.empty()) return;
      try {
        check(j);
        if (options.robust != robustness::none) {
          c.fit.emplace(fit(x, c.y, w, options));
          return;
        }
        c.fit.emplace(fit_prepared(
            x, c.y, w, system_for(*shared, x, c.y, w, options), options));
      } catch (const std::exception& e) {
        c.error = e.what();
      }
    });
  } else if (shared) {
    // The responses on the design, each centred for the trials; those whose
    // grouping differs keep their own normal equations.
    std::vector<std::unique_ptr<fit_system>> own(k);
    std::vector<fit_system> on_design(k);
    std::vector<shared_response> rs;
    std::vector<std::size_t> members;
    std::vector<const design*> designs{&shared->d()};
    const criterion_settings c = settings_for(options);
    std::vector<std::optional<shared_response>> slot(k);
    // The system of response j: on the design, or, where its grouping
    // differs, its own.
    const auto set_system = [&](std::size_t j) {
      if (std::optional<fit_system> f =
              system_in_order(*shared, x, cols[j].y, w)) {
        on_design[j] = std::move(*f);
        return;
      }
      grouped_data g =
          group_observations(x, cols[j].y, w, options.tie_tolerance);
      if (fits_design(*shared, g)) {
        on_design[j] = system_on(*shared, std::move(g));
      } else {
        own[j] =
            std::make_unique<fit_system>(prepare(x, cols[j].y, w, options));
      }
    };
    pool.run(k, [&](std::size_t j) {
      if (!cols[j].error.empty()) return;
      try {
        check(j);
        set_system(j);
        const fit_system& f = own[j] ? *own[j] : on_design[j];
        shared_response r;
        r.reml = c;
        r.y_exponent = f.grouping.y_exponent;
        set_reml_data(r.reml, f, cols[j].y, w);
        r.y = centre_response(f.d(), f.y);
        slot[j].emplace(std::move(r));
      } catch (const std::exception& e) {
        cols[j].error = e.what();
      }
    });
    for (std::size_t j = 0; j < k; ++j) {
      if (!cols[j].error.empty() && how.all_or_nothing)
        throw kavor::error(response_error(j, cols[j].error));
      if (!slot[j]) continue;
      if (own[j]) {
        slot[j]->design = designs.size();
        designs.push_back(&own[j]->d());
      }
      rs.push_back(std::move(*slot[j]));
      members.push_back(j);
    }
    const std::vector<double> candidates =
        shared_exponents(designs, rs, c, pool);
    // The first candidate at which every response has an accurate fit; a
    // response that has none at any of the first few is that response's
    // error at the best.
    const std::vector<group_run> runs = value_runs(shared->first);
    constexpr std::size_t attempts = 4;
    std::vector<std::string> first_error(k);
    // The results take the systems over (rather than copies); one whose
    // system went into a result of an attempt not kept forms it again.
    std::vector<char> taken(k, 0);
    for (std::size_t a = 0; a < candidates.size() && a < attempts; ++a) {
      const double lambda =
          lambda_from_spar(shared->d().trace_ratio, candidates[a]);
      if (!std::isfinite(lambda)) continue;
      std::vector<std::optional<smoothing_spline>> fits(k);
      std::vector<std::string> errors(k);
      std::vector<char> lacks(k, 0);  // made without leverages and inverse
      // Where the normal equations at lambda give the first response a
      // possible fit, the others on its design take its factor, leverages
      // and inverse and solve for their own coefficients; any other (or one
      // whose fit so formed is not possible) gets an accurate fit of its
      // own.
      const fit_system& first = shared->first;
      std::optional<group_fit> base;
      std::vector<double> factor(compact_ldband * std::size_t(first.d().ncoef));
      if (normal_equations_accurate(first, lambda) &&
          first.d().factor(lambda, factor.data()) == 0) {
        group_fit f = fit_at_lambda(first, c, lambda);
        if (f.status == 0 && implausibility(first, f).empty())
          base.emplace(std::move(f));
      }
      // The leverages at lambda of every fit on the design, held once: by
      // the first response's fit there, which the others' results refer to
      // (fit_alongside leaves them out).
      std::optional<smoothing_spline> holder;
      if (base) {
        try {
          holder.emplace(make_spline(x, cols[first_column].y, w, copy_of(first),
                                     c, group_fit(*base), true, options.sigma,
                                     options.units));
        } catch (const std::exception&) {
          // Each fit keeps its own.
        }
      }
      pool.run(members.size(), [&](std::size_t m) {
        const std::size_t j = members[m];
        try {
          if (taken[j]) {
            taken[j] = 0;
            set_system(j);
          }
          fit_system* s = own[j] ? own[j].get() : &on_design[j];
          // REML's sums are this response's own.
          criterion_settings cj = c;
          set_reml_data(cj, *s, cols[j].y, w);
          std::optional<group_fit> f;
          if (base && !own[j]) {
            f.emplace(fit_alongside(*s, *base, factor.data(), runs, cj));
            if (!holder) {
              f->leverage = base->leverage;
              f->inverse = base->inverse;
            }
            if (!implausibility(*s, *f).empty()) f.reset();
          }
          if (!f) f.emplace(fit_accurately(*s, cj, lambda));
          check_fit(*f);
          std::optional<double> sigma = options.sigma;
          if (cj.kind == criterion::reml) {
            // As a fit of its own reports it: REML's sigma2.
            const reml_parts parts = set_reml_criterion(*s, cj, *f);
            if (!sigma)
              sigma = std::ldexp(std::sqrt(reml_sigma2(cj, parts)),
                                 s->grouping.y_exponent);
          }
          const bool adopts = f->leverage.empty();
          taken[j] = 1;
          fits[j].emplace(make_spline(x, cols[j].y, w, std::move(*s), cj,
                                      std::move(*f), true, sigma,
                                      options.units));
          lacks[j] = adopts;
        } catch (const std::exception& e) {
          errors[j] = e.what();
        }
      });
      // On this thread: the holder's parts become shared on first use.
      for (std::size_t j : members)
        if (fits[j] && lacks[j]) {
          spline_access::adopt_leverages(*fits[j], *holder);
          spline_access::adopt_inverse(*fits[j], *holder);
        }
      bool all = true;
      for (std::size_t j : members) {
        if (a == 0) first_error[j] = errors[j];
        all = all && fits[j].has_value();
      }
      if (all || a + 1 == attempts || a + 1 == candidates.size()) {
        for (std::size_t j : members) {
          if (fits[j]) {
            cols[j].fit = std::move(fits[j]);
          } else {
            cols[j].error = first_error[j].empty() ? errors[j] : first_error[j];
          }
        }
        break;
      }
    }
  }

  share_leverages(cols);
  std::vector<std::optional<smoothing_spline>> fits(k);
  std::vector<std::string> errors(k);
  for (std::size_t j = 0; j < k; ++j) {
    if (how.all_or_nothing && !cols[j].fit)
      throw kavor::error(response_error(j, cols[j].error));
    fits[j] = std::move(cols[j].fit);
    errors[j] = std::move(cols[j].error);
  }
  return spline_set(std::move(fits), std::move(errors), how.lambda);
}

}  // namespace kavor
