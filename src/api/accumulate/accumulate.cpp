// Building an accumulator: its knots, chunks of observations rotated in,
// and the merge of two.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "api/accumulate/accumulated.hpp"
#include "api/accumulate/interval_block.hpp"
#include "api/design/cross_products.hpp"
#include "api/prepare/validate.hpp"
#include "api/stable/basis_locator.hpp"

namespace kavor::detail {

namespace {

// f emptied to a factor of nband band columns, its storage kept.
void reset(bordered_factor& f, int nband) {
  f.nband = nband;
  f.r.assign(6 * std::size_t(nband), 0.0);
  f.rhs.assign(std::size_t(nband), 0.0);
  f.r22[0] = f.r22[1] = f.r22[2] = 0.0;
  f.rhs22[0] = f.rhs22[1] = 0.0;
  f.residual = 0.0;
}

// Triangularises the rows of the factors `into` and `from` stacked, whose
// normal equations are the sum of both, into `into` (`spare` is work
// space). Each row is of the same kind as a data row (band entries from its
// diagonal on, a border, a right-hand side); taken in nondecreasing first
// column, both factors' rows k before both rows k + 1, each costs a few
// rotations: O(columns) in all.
void rotate_in(bordered_factor& into, const bordered_factor& from,
               bordered_factor& spare) {
  const int nband = into.nband;
  reset(spare, nband);
  const bordered_factor* const both[2] = {&into, &from};
  for (int k = 0; k < nband; ++k)
    for (const bordered_factor* f : both) {
      const double* rk = f->row(k);
      if (rk[0] != 0.0)
        spare.add_row_quick(k, rk, rk + 4, f->rhs[std::size_t(k)]);
    }
  const double zero[4] = {0.0, 0.0, 0.0, 0.0};
  for (const bordered_factor* f : both) {
    const double u0[2] = {f->r22[0], f->r22[1]};
    const double u1[2] = {0.0, f->r22[2]};
    spare.add_row_quick(nband, zero, u0, f->rhs22[0]);
    spare.add_row_quick(nband, zero, u1, f->rhs22[1]);
  }
  spare.residual = (into.residual + from.residual) + spare.residual;
  std::swap(into, spare);
}

// A row of positive weight of the chunk being added: its index in the chunk
// and its knot interval (8 bytes: a large chunk's order costs little).
struct chunk_row {
  std::uint32_t index;
  std::int32_t interval;
};
// Chunks are ordered in parts of at most this many rows.
constexpr std::size_t max_part = std::size_t(1) << 31;
// Scratch of more rows than this is given back after the chunk.
constexpr std::size_t kept_rows = std::size_t(1) << 20;

// What add_chunk works in, kept from chunk to chunk on each thread so that
// a stream of chunks allocates nothing once the first is in.
struct chunk_scratch {
  std::vector<chunk_row> rows, ordered;
  std::vector<std::size_t> start;  // per interval, its first ordered row
  bordered_factor factor, spare;
  interval_block block;
};
thread_local chunk_scratch scratch;

// s.rows into s.ordered by nondecreasing interval (intervals 4 .. ncoef),
// keeping the order of the chunk within an interval: a counting sort, O(n).
void order_by_interval(chunk_scratch& s, int ncoef) {
  s.start.assign(std::size_t(ncoef) - 2, 0);
  for (const chunk_row& r : s.rows) ++s.start[std::size_t(r.interval) - 3];
  for (std::size_t k = 1; k < s.start.size(); ++k) s.start[k] += s.start[k - 1];
  s.ordered.resize(s.rows.size());
  for (const chunk_row& r : s.rows)
    s.ordered[s.start[std::size_t(r.interval) - 4]++] = r;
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

namespace {

// add_chunk on rows already checked, fewer than max_part.
void add_checked(accumulated& a, std::span<const double> x,
                 std::span<const double> y, std::span<const double> w) {
  // B'WB is added a block at a time from the mapped abscissae and root
  // weights; the rows are reduced into the factor as they come.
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
  chunk_scratch& s = scratch;
  s.rows.clear();
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double wi = weight_at(w, i);
    if (!(wi > 0.0)) continue;
    const double t = (x[i] + 0.0 - a.lo) / a.range;
    s.rows.push_back({static_cast<std::uint32_t>(i), locate.interval_of(t)});
  }
  a.count += x.size();
  if (s.rows.empty()) return;
  if (a.positive == 0) a.y_offset = y[s.rows.front().index];
  // A row costs four rotations where no row before reached further right,
  // and up to one per remaining column otherwise. A large chunk is therefore
  // ordered by knot interval, so by first column, and reduced on its own,
  // an interval's rows at a time, then its factor rotated in (O(columns)
  // once); a small one goes straight in.
  const bool ordered = s.rows.size() >= 4 * std::size_t(nband);
  if (ordered) order_by_interval(s, a.ncoef());
  const std::vector<chunk_row>& in_order = ordered ? s.ordered : s.rows;
  if (ordered) reset(s.factor, nband);
  bordered_factor& rows = ordered ? s.factor : a.rows;
  s.block.clear(in_order.front().interval - 4 - 1);
  for (const chunk_row& r : in_order) {
    const std::size_t i = r.index;
    const double wi = weight_at(w, i), t = (x[i] + 0.0 - a.lo) / a.range;
    ++a.positive;
    const double rw = std::sqrt(wi);
    double g[4];
    locate.basis(t, r.interval, g);
    const int first = r.interval - 4 - 1;  // in band columns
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
    if (ordered) {
      if (first != s.block.first()) {
        s.block.reduce_into(rows);
        s.block.clear(first);
      }
      s.block.push(v, u, rw * yc);
    } else {
      rows.add_row_quick(first, v, u, rw * yc);
    }
    a.max_abs_y = std::max(a.max_abs_y, std::fabs(yc));
    ts[held] = t;
    roots[held] = rw;
    if (++held == block) flush();
  }
  if (held > 0) flush();
  if (ordered) {
    s.block.reduce_into(rows);
    rotate_in(a.rows, s.factor, s.spare);
  }
  if (s.rows.capacity() > kept_rows) s = chunk_scratch();
}

}  // namespace

void add_chunk(accumulated& a, std::span<const double> x,
               std::span<const double> y, std::span<const double> w) {
  validate_data(x, y, w);
  const double hi = a.given.back();
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(x[i] >= a.lo && x[i] <= hi) && weight_at(w, i) > 0.0)
      throw error("x[" + std::to_string(i) + "] = " + number(x[i]) +
                  " lies outside the knot range [" + number(a.lo) + ", " +
                  number(hi) + "]");
  for (std::size_t at = 0; at < x.size() || at == 0; at += max_part) {
    const std::size_t n = std::min(max_part, x.size() - at);
    add_checked(a, x.subspan(at, n), y.subspan(at, n),
                w.empty() ? w : w.subspan(at, n));
  }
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
  bordered_factor spare;
  if (b.positive == 0) {
    // Nothing to shift (and b's offset is that of no observation).
    rotate_in(a.rows, b.rows, spare);
  } else if (a.positive == 0) {
    a.y_offset = b.y_offset;
    rotate_in(a.rows, b.rows, spare);
  } else {
    bordered_factor rows = b.rows;
    shift_responses(rows, b.y_offset, a.y_offset);
    rotate_in(a.rows, rows, spare);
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
