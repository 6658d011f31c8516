// The normal equations of one data set (a design and its response), and the
// fits on them at one lambda with the bits of the core routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "api/design/design.hpp"
#include "api/design/inverse_form.hpp"
#include "api/design/response.hpp"
#include "api/prepare/grouping.hpp"
#include "api/search/criterion.hpp"
#include "fit/work_layout.hpp"

namespace kavor::detail {

struct stable_system;

// What a response's grouping holds beside its design's groups: the order
// of its observations, its scale and its sums (grouped_data's fields of
// the same names, moved out of the design's data, which then holds none).
struct response_grouping {
  big_vector<std::uint32_t> order;
  int y_exponent = 0;
  double y_offset = 0.0;
  double sum_wy = 0.0, sum_wyy = 0.0;  // sums.wy and sums.wyy
};

struct wide_rows;  // two_sided_leverage.cpp

// One response on a design: the normal equations of one fit, on which the
// searches and the fits at one lambda work. The design is shared, never
// changed once formed, by the systems of every response on the same
// observations (and may be read from several threads at once); the
// response is this system's own.
struct fit_system {
  std::shared_ptr<const design> shared;
  const design& d() const { return *shared; }
  // The response per group (the group means that group_observations forms,
  // moved out of the design's data, which holds no response).
  big_vector<double> grouped_y;
  response_grouping grouping;
  response y;
  fit_system() = default;
  // y.values points into grouped_y: not copied with it.
  fit_system(const fit_system&) = delete;
  fit_system& operator=(const fit_system&) = delete;
  fit_system(fit_system&&) = default;
  fit_system& operator=(fit_system&&) = default;

  const double* bwy() const { return y.bwy.data(); }
  // qsbart's work area of the set-up (B'Wy, B'WB, the penalty) for calls
  // with setup_flag 1.
  std::vector<double> work_area() const;
  // The reduced data of the stable route (stable_system_of), formed on first
  // use: its right-hand side is this response's.
  mutable std::shared_ptr<const stable_system> stable_cache;
  // The rows of the stable route in extended precision that do not depend
  // on lambda (two_sided_leverage.cpp), formed on first use.
  mutable std::shared_ptr<const wide_rows> wide_rows_cache;
};

// The design of s where s is its only holder, to change (before it is
// shared) or to take apart (once s is read for the last time); null where
// other systems share it. The design was made as a mutable object, so the
// only holder may change it.
design* sole_design(fit_system& s);

// The response's parts of a grouping moved out of it into their own
// (the grouping left with none; its responses y are left to the caller).
response_grouping take_response_grouping(grouped_data& data);

// Takes the grouped data, its responses moved out into grouped_y, and
// assembles the design and its response in one pass over the groups.
fit_system set_up(grouped_data data, std::vector<double> knots);

// A copy of `s` whose response points into the copy's own data, for a
// consumer that takes a system (make_spline) while `s` stays in use.
fit_system copy_of(const fit_system& s);

// What the checks of a fit and its result object read from every group,
// each summed as they sum it (from +0, in increasing group order), so that
// the pass that makes a fit can form them and later ones need not.
struct fit_sums {
  double df = 0.0;   // the sum of the leverages
  double rss = 0.0;  // the sum of ((y - fitted) root_w)^2
  // Every fitted value and leverage finite, and the extremes of the
  // leverages (meaningful when they are).
  bool finite = true;
  double leverage_min = std::numeric_limits<double>::infinity();
  double leverage_max = -std::numeric_limits<double>::infinity();
};
// The sums of the fitted values and leverages of `fit`, in one pass.
struct group_fit;
fit_sums sum_fit(const fit_system& system, const group_fit& fit);

struct group_fit {
  double lambda = 0.0;
  double criterion = 0.0;
  int status = 0;
  std::vector<double> coefs;
  big_vector<double> fitted, leverage;  // per group
  // Those of fitted and leverage as they stand, where known.
  std::optional<fit_sums> sums;
  // The inverse of the system the fit solved, as far as one point needs it:
  // from the factorisation that gave the coefficients.
  inverse_form inverse;
};

// One fit at lambda on the stored set-up: what qsbart computes with
// lambda_given 1 and setup_flag 1, with the sums of the fit.
group_fit fit_at_lambda(const fit_system& system, const criterion_settings& c,
                        double lambda);

// Throws kavor::error for a failed factorisation or non-finite results.
void check_fit(const group_fit& fit);

}  // namespace kavor::detail
