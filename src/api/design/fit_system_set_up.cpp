// The set-up of a system: one assembly per data set (the design and its
// response in one pass), and systems sharing their design.
#include <functional>
#include <memory>
#include <utility>

#include "api/design/cross_products.hpp"
#include "api/design/fit_system.hpp"
#include "api/design/response.hpp"

namespace kavor::detail {

response_grouping take_response_grouping(grouped_data& data) {
  response_grouping g;
  g.order = std::move(data.order);
  g.y_exponent = data.y_exponent;
  g.y_offset = data.y_offset;
  g.sum_wy = data.sums.wy;
  g.sum_wyy = data.sums.wyy;
  data.order = {};
  data.y_exponent = 0;
  data.y_offset = 0.0;
  data.sums.wy = data.sums.wyy = 0.0;
  return g;
}

fit_system set_up(grouped_data data, std::vector<double> knots) {
  fit_system s;
  s.grouped_y = std::move(data.y);
  s.grouping = take_response_grouping(data);
  auto d = std::make_shared<design>(
      prepare_design(std::move(data), std::move(knots), false));
  // B'Wy and B'WB in one pass, as qsbart's set-up assembles them from the
  // weights replaced by their square roots; the moments of the response
  // and sxx, which need none of them, in order behind that pass.
  const work_layout at = d->layout();
  double* wk = d->gram.data();
  s.y.values = s.grouped_y.data();
  s.y.bwy.assign(std::size_t(d->ncoef), 0.0);
  start_moments(*d, s.grouping.sum_wy, s.y);
  d->sxx = 0.0;
  const std::function<void(std::size_t, std::size_t)> moments =
      [&](std::size_t b, std::size_t e) { add_moments_and_sxx(*d, s.y, b, e); };
  add_cross_products(d->data.xs.data(), s.y.values, d->root_weights(),
                     d->ngroups, d->knots.data(), d->ncoef, s.y.bwy.data(),
                     wk + at.bwb(0), wk + at.bwb(1), wk + at.bwb(2),
                     wk + at.bwb(3), d->data.threads, d->data.pool.get(),
                     &moments);
  finish_design(*d);
  s.shared = std::move(d);
  return s;
}

fit_system copy_of(const fit_system& s) {
  fit_system out;
  out.shared = s.shared;
  out.grouped_y = s.grouped_y;
  out.grouping = s.grouping;
  out.y = s.y;
  out.y.values = out.grouped_y.data();
  out.stable_cache = s.stable_cache;
  return out;
}

design* sole_design(fit_system& s) {
  if (s.shared.use_count() != 1) return nullptr;
  return const_cast<design*>(s.shared.get());
}

}  // namespace kavor::detail
