// Building an accumulator: its knots, chunks of observations rotated in,
// and the merge of two.
#include <algorithm>
#include <cmath>
#include <string>

#include "api/accumulate/accumulated.hpp"
#include "api/design/cross_products.hpp"
#include "api/prepare/validate.hpp"
#include "api/stable/basis_locator.hpp"

namespace kavor::detail {

namespace {

// Rotates every row of the factor `from` into `into`. Each is a row of the
// same kind as a data row (band entries from its diagonal on, a border, a
// right-hand side): the result triangularises the two stacked factors,
// whose normal equations are the sum of both.
void rotate_in(bordered_factor& into, const bordered_factor& from) {
  const int nband = into.nband;
  for (int k = 0; k < nband; ++k) {
    const double* rk = from.row(k);
    if (rk[0] != 0.0) into.add_row(k, rk, rk + 4, from.rhs[std::size_t(k)]);
  }
  const double zero[4] = {0.0, 0.0, 0.0, 0.0};
  const double u0[2] = {from.r22[0], from.r22[1]};
  const double u1[2] = {0.0, from.r22[2]};
  into.add_row(nband, zero, u0, from.rhs22[0]);
  into.add_row(nband, zero, u1, from.rhs22[1]);
  into.residual = into.residual + from.residual;
}

// Moves the right-hand sides of f from responses less `from` to responses
// less `to`: W^1/2 1 is the border column 0 of the rows, so Q' W^1/2 1 is
// that column of the factor, and the right-hand sides gain (from - to)
// times it. The rotated-out sum of squares does not change (1 lies in the
// span of the rows).
void shift_responses(bordered_factor& f, double from, double to) {
  const double d = from - to;
  if (d == 0.0) return;
  for (int k = 0; k < f.nband; ++k)
    f.rhs[std::size_t(k)] = f.rhs[std::size_t(k)] + d * f.row(k)[4];
  f.rhs22[0] = f.rhs22[0] + d * f.r22[0];
}

}  // namespace

accumulated make_accumulated(std::span<const double> knots) {
  if (knots.size() < 4)
    throw error("an accumulator needs at least 4 knots (got " +
                std::to_string(knots.size()) + ")");
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i]))
      throw error("knots[" + std::to_string(i) + "] is not finite (" +
                  number(knots[i]) + ")");
    if (i > 0 && !(knots[i] > knots[i - 1]))
      throw error("knots[" + std::to_string(i) + "] = " + number(knots[i]) +
                  " does not exceed knots[" + std::to_string(i - 1) + "] = " +
                  number(knots[i - 1]) + ": knots must increase strictly");
  }
  accumulated a;
  a.given.assign(knots.begin(), knots.end());
  a.lo = knots.front() + 0.0;
  a.range = knots.back() - a.lo;
  if (!std::isfinite(a.range))
    throw error("the knot range overflows (" + number(a.range) + ")");
  std::vector<double> mapped(3, 0.0);
  for (std::size_t i = 0; i < knots.size(); ++i) {
    const double t = (knots[i] - a.lo) / a.range;
    if (i > 0 && !(t > mapped.back()))
      throw error("knots[" + std::to_string(i) + "] = " + number(knots[i]) +
                  " is too close to its predecessor for the knot range");
    mapped.push_back(t);
  }
  mapped.insert(mapped.end(), 3, 1.0);
  grouped_data none;
  none.x_min = a.lo;
  none.x_max = knots.back();
  none.range = a.range;
  a.shape = prepare_design(std::move(none), std::move(mapped));
  a.rows = bordered_factor(a.nband());
  a.cross.assign(2 * std::size_t(a.nband()), 0.0);
  return a;
}

void add_chunk(accumulated& a, std::span<const double> x,
               std::span<const double> y, std::span<const double> w) {
  validate_data(x, y, w);
  const double hi = a.given.back();
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(x[i] >= a.lo && x[i] <= hi) && weight_at(w, i) > 0.0)
      throw error("x[" + std::to_string(i) + "] = " + number(x[i]) +
                  " lies outside the knot range [" + number(a.lo) + ", " +
                  number(hi) + "]");

  // B'WB is added a block at a time from the mapped abscissae and root
  // weights; the rows are rotated in one by one.
  constexpr std::size_t block = 1024;
  double ts[block], roots[block];
  std::size_t held = 0;
  const work_layout at = a.shape.layout();
  double* gram = a.shape.gram.data();
  const auto flush = [&] {
    add_gram(ts, roots, static_cast<int>(held), a.shape.knots.data(), a.ncoef(),
             gram + at.bwb(0), gram + at.bwb(1), gram + at.bwb(2),
             gram + at.bwb(3));
    held = 0;
  };
  const int nband = a.nband();
  basis_locator locate(a.shape.knots.data(), a.ncoef(),
                       static_cast<long long>(x.size()));
  // A row costs four rotations where no row before reached further right,
  // and up to one per remaining column otherwise. A large chunk is therefore
  // sorted and reduced on its own, then its factor rotated in (O(columns^2)
  // once); a small one goes straight in.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (weight_at(w, i) > 0.0) order.push_back(i);
  if (a.positive == 0 && !order.empty()) a.y_offset = y[order.front()];
  const bool sorted = order.size() >= 4 * std::size_t(nband);
  if (sorted)
    std::stable_sort(
        order.begin(), order.end(),
        [&](std::size_t p, std::size_t q) { return x[p] + 0.0 < x[q] + 0.0; });
  bordered_factor chunk_rows(sorted ? nband : 0);
  bordered_factor& rows = sorted ? chunk_rows : a.rows;
  a.count += x.size();
  for (const std::size_t i : order) {
    const double wi = weight_at(w, i);
    ++a.positive;
    const double t = (x[i] + 0.0 - a.lo) / a.range;
    const double rw = std::sqrt(wi);
    double g[4];
    const int first = locate.at(t, g) - 4 - 1;  // in band columns
    double v[4];
    for (int q = 0; q < 4; ++q) {
      v[q] = rw * g[q];
      const int j = first + q;
      if (j < 0 || j >= nband) continue;
      a.cross[2 * std::size_t(j)] += wi * g[q];
      a.cross[2 * std::size_t(j) + 1] += (wi * g[q]) * t;
    }
    a.border_gram[0] = a.border_gram[0] + wi;
    a.border_gram[1] = a.border_gram[1] + wi * t;
    a.border_gram[2] = a.border_gram[2] + (wi * t) * t;
    const double u[2] = {rw, rw * t};
    const double yc = y[i] - a.y_offset;
    rows.add_row(first, v, u, rw * yc);
    a.max_abs_y = std::max(a.max_abs_y, std::fabs(yc));
    ts[held] = t;
    roots[held] = rw;
    if (++held == block) flush();
  }
  if (held > 0) flush();
  if (sorted) rotate_in(a.rows, chunk_rows);
}

void merge_into(accumulated& a, const accumulated& b_in) {
  if (&a == &b_in) {
    const accumulated copy = b_in;
    merge_into(a, copy);
    return;
  }
  const accumulated& b = b_in;
  if (b_in.given != a.given)
    throw error("accumulators on different knots cannot be merged (" +
                std::to_string(a.given.size()) + " knots on [" + number(a.lo) +
                ", " + number(a.given.back()) + "] and " +
                std::to_string(b_in.given.size()) + " on [" + number(b_in.lo) +
                ", " + number(b_in.given.back()) + "])");
  if (b.positive == 0) {
    // Nothing to shift (and b's offset is that of no observation).
    rotate_in(a.rows, b.rows);
  } else if (a.positive == 0) {
    a.y_offset = b.y_offset;
    rotate_in(a.rows, b.rows);
  } else {
    bordered_factor rows = b.rows;
    shift_responses(rows, b.y_offset, a.y_offset);
    rotate_in(a.rows, rows);
  }
  const double moved = a.positive == 0 || b.positive == 0
                           ? 0.0
                           : std::fabs(b.y_offset - a.y_offset);
  merge_gram(a.shape, b.shape);
  for (std::size_t j = 0; j < a.cross.size(); ++j)
    a.cross[j] = a.cross[j] + b.cross[j];
  for (int q = 0; q < 3; ++q)
    a.border_gram[q] = a.border_gram[q] + b.border_gram[q];
  a.count += b.count;
  a.positive += b.positive;
  a.max_abs_y = std::max(a.max_abs_y, b.max_abs_y + moved);
}

}  // namespace kavor::detail
