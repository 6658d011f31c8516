// Sorting, grouping of tied abscissae, and the map of the group abscissae to
// [0, 1].
#include "api/prepare/grouping.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/support/parallel_for.hpp"
#include "api/support/prefetch.hpp"

namespace kavor::detail {

namespace {

// default_tie_fraction times the interquartile range of the m observations
// obs(0 .. m - 1) in sorted order, the quartiles interpolated linearly at
// the positions (m - 1) / 4 and 3 (m - 1) / 4. Differences are formed of
// halves, so that none overflows.
template <class Obs>
double default_tolerance(std::span<const double> x, std::size_t m, Obs obs) {
  if (m < 2) return 0.0;
  const auto half_quantile = [&](double p) {
    const double at = p * double(m - 1);
    const std::size_t i = static_cast<std::size_t>(at);
    const double lo = 0.5 * (x[obs(i)] + 0.0);
    if (i + 1 >= m) return lo;
    const double hi = 0.5 * (x[obs(i + 1)] + 0.0);
    return lo + (at - double(i)) * (hi - lo);
  };
  return (2.0 * default_tie_fraction) *
         (half_quantile(0.75) - half_quantile(0.25));
}

// What one pass over observations [b, e) tells: whether they are in
// canonical order with every weight positive (observation b against b - 1
// too), the extremes of the responses of positive weight, and the smallest
// spacing of neighbouring abscissae; with Count, also how many of them
// start a group under the tie tolerance t (inverse_t = 1 / t, or 0) if the
// input is in order, which saves the grouping of sorted input on several
// threads a pass of its own.
struct input_scan {
  bool identity = true;
  double ylow = std::numeric_limits<double>::infinity(), yhigh = -ylow;
  double gap = std::numeric_limits<double>::infinity();
  std::size_t starts = 0;
};

template <bool Count>
input_scan scan_input(std::span<const double> x, std::span<const double> y,
                      std::span<const double> w, std::size_t b, std::size_t e,
                      double t, double inverse_t) {
  input_scan s;
  for (std::size_t i = b; i < e; ++i) {
    const bool positive = weight_at(w, i) > 0.0;
    s.identity = s.identity && positive &&
                 (i == 0 || !canonically_before(x, y, w, i, i - 1));
    if (i > 0) s.gap = std::min(s.gap, (x[i] + 0.0) - (x[i - 1] + 0.0));
    if constexpr (Count)
      s.starts +=
          i == 0 || !joins_group(x[i - 1] + 0.0, x[i] + 0.0, t, inverse_t) ? 1
                                                                           : 0;
    if (positive) {  // finite: validated
      s.ylow = std::min(s.ylow, y[i]);
      s.yhigh = std::max(s.yhigh, y[i]);
    }
  }
  return s;
}

// All ones where `flag`, otherwise 0; hidden from the optimiser, which
// would otherwise turn the selections made with it back into a branch: in
// data with ties where a group ends is as good as random.
inline std::uint64_t opaque_mask(bool flag) {
  std::uint64_t mask = std::uint64_t{0} - std::uint64_t{flag};
#if defined(__GNUC__)
  __asm__("" : "+r"(mask));
#endif
  return mask;
}

// a where mask is all ones, b where it is 0.
inline double either(std::uint64_t mask, double a, double b) {
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                               (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// What the pass over groups notes for the checks after it, of the groups
// [b, e) of one chunk when chunks are taken apart.
struct group_notes {
  std::size_t first_overflow = std::size_t(-1), first_close = std::size_t(-1);
  bool unit = true;
  double spacing_rounding = 0.0;
  std::size_t worst_spacing = 0;
  double worst_pair[2] = {0.0, 0.0};
  std::size_t closest_spacing = 0;
  double closest_relative = close_spacing_limit;
};

}  // namespace

double response_offset(double ylow, double yhigh) {
  // Data that straddle 0 lose at most a bit by not being centred; there the
  // responses enter unshifted, and the fit is the core's on them.
  if (!(ylow > 0.0 || yhigh < 0.0)) return 0.0;
  // Halves first: no overflow. |y - offset| is then at most about the
  // half-range, and rounds relative to it.
  return 0.5 * ylow + 0.5 * yhigh;
}

response_scaling scaling_of_responses(double ylow, double yhigh) {
  response_scaling s;
  s.offset = response_offset(ylow, yhigh);
  // Rounding is monotone, so the extremes of |y - offset| are those of the
  // extreme responses.
  const double ymax = ylow > yhigh ? 0.0
                                   : std::max(std::fabs(ylow - s.offset),
                                              std::fabs(yhigh - s.offset));
  s.exponent = ymax > 0.0 ? std::ilogb(ymax) : 0;
  s.factor = (s.exponent >= -1022 && s.exponent <= 1022)
                 ? std::ldexp(1.0, -s.exponent)
                 : 0.0;
  return s;
}

double merging_tolerance(double a, double b) {
  double t = b - a;
  if (!(t > 0.0)) return 0.0;
  while (std::isfinite(t) && !joins_group(a, b, t, 1.0 / t)) t = 2.0 * t;
  return t;
}

grouped_data group_observations(std::span<const double> x,
                                std::span<const double> y,
                                std::span<const double> w,
                                std::optional<double> tolerance,
                                unsigned threads) {
  grouped_data g;
  const std::size_t n = x.size();

  // Every sum below runs in the canonical order, so a permutation of the
  // input gives the same bits. Data often arrive in that order with every
  // weight positive: one pass tells, and saves both the index array and the
  // sort.
  //
  // The responses enter the fit less y_offset (see response_offset) and
  // times 2^-y_exponent, the largest |y - y_offset| of positive weight then
  // in [1, 2). Every operation of the fit is linear in y
  // or (criteria) quadratic, and multiplying by a power of two is exact, so
  // the fit of the scaled responses is the caller's fit times 2^-y_exponent
  // bit for bit, without the overflow of squares, differences and
  // derivatives that responses near the largest double would cause (and
  // without the underflow of tiny ones). The pass that checks the order also
  // finds the largest |y|.
  // The same pass finds the smallest spacing of neighbours, which tells
  // whether sorted input is also distinct: then every observation is its own
  // group. Its chunks combine by and, min and max, whatever their number.
  g.threads = threads;
  const std::vector<std::size_t> bounds = chunk_bounds(n, threads);
  if (bounds.size() > 2)
    g.pool = std::make_shared<chunk_pool>(unsigned(bounds.size() - 2));
  chunk_pool* const pool = g.pool.get();
  std::vector<input_scan> scans(bounds.size() - 1);
  // The tie tolerance if the input is in order (below), for the count of
  // group starts that the scan makes on several threads.
  const bool counted = scans.size() > 1;
  const double in_order_tolerance =
      tolerance ? *tolerance
                : default_tolerance(x, n, [](std::size_t k) { return k; });
  const double in_order_inverse =
      in_order_tolerance > 0.0 ? 1.0 / in_order_tolerance : 0.0;
  parallel_chunks(
      bounds,
      [&](std::size_t b, std::size_t e, std::size_t c) {
        scans[c] = counted ? scan_input<true>(x, y, w, b, e, in_order_tolerance,
                                              in_order_inverse)
                           : scan_input<false>(x, y, w, b, e, 0.0, 0.0);
      },
      pool);
  input_scan all;
  for (const input_scan& s : scans) {
    all.identity = all.identity && s.identity;
    all.ylow = std::min(all.ylow, s.ylow);
    all.yhigh = std::max(all.yhigh, s.yhigh);
    all.gap = std::min(all.gap, s.gap);
  }
  const bool identity = all.identity;
  const double ylow = all.ylow, yhigh = all.yhigh;
  const response_scaling scaling = scaling_of_responses(ylow, yhigh);
  g.y_offset = scaling.offset;
  g.y_exponent = scaling.exponent;
  const auto scaled_y = [&](std::size_t i) { return scaling(y[i]); };

  // Out of order, the observations are gathered once in canonical order
  // (abscissae with -0 made +0, responses scaled), so that the passes below
  // read memory in sequence rather than at random. On one thread they are
  // gathered into the group arrays: a group is written at or before the
  // place of its first observation, which the pass has read by then. On
  // several, the chunks of the pass would overwrite observations that the
  // chunk before has yet to read, so they are gathered apart (16 bytes an
  // observation more for the time of the pass, 24 with weights) and take
  // the pass of sorted input.
  std::size_t m = n;
  struct {
    big_vector<double> x, y, w;
  } apart;
  bool split = false;
  // Out of order: the tie tolerance from the canonical order, and, where
  // the gathered observations are grouped in chunks, how many groups each
  // chunk of the gather starts (which saves that grouping a counting pass).
  double order_tolerance = 0.0;
  std::vector<std::size_t> gathered_starts;
  if (!identity) {
    g.order = canonical_order(x, y, w, threads, pool);
    m = g.order.size();
    order_tolerance =
        tolerance ? *tolerance : default_tolerance(x, m, [&](std::size_t k) {
          return std::size_t(g.order[k]);
        });
    const double order_inverse =
        order_tolerance > 0.0 ? 1.0 / order_tolerance : 0.0;
    const std::vector<std::size_t> gather = chunk_bounds(m, threads);
    split = gather.size() > 2;
    gathered_starts.assign(gather.size() - 1, 0);
    // Whether each chunk counted its first observation as a start: judged
    // there against the caller's abscissa before it, read again, which a
    // caller writing x during the fit may have changed since it was
    // gathered; corrected below against the gathered one.
    std::vector<char> first_starts(gather.size() - 1, 0);
    // Unit weights are not gathered: the groups' summed weights then touch
    // only the pages of the groups. Without weights of 0 every observation
    // is given its group below, so the map starts unwritten.
    big_vector<double>& gx = split ? apart.x : g.xs;
    big_vector<double>& gy = split ? apart.y : g.y;
    big_vector<double>& gw = split ? apart.w : g.w;
    gx.resize(m);
    gy.resize(m);
    if (!w.empty() || !split) gw.resize(m);
    parallel_chunks(
        gather,
        [&](std::size_t b, std::size_t e, std::size_t c) {
          std::size_t starts = 0;
          double before = b > 0 ? x[g.order[b - 1]] + 0.0 : 0.0;
          for (std::size_t k = b; k < e; ++k) {
            if (k + prefetch_distance < e) {
              const std::size_t ahead = g.order[k + prefetch_distance];
              prefetch(&x[ahead]);
              prefetch(&y[ahead]);
              if (!w.empty()) prefetch(&w[ahead]);
            }
            const std::size_t i = g.order[k];
            const double xk = x[i] + 0.0;
            gx[k] = xk;
            gy[k] = scaled_y(i);
            if (!w.empty()) gw[k] = w[i];
            if (split) {
              const bool opens =
                  k == 0 ||
                  !joins_group(before, xk, order_tolerance, order_inverse);
              starts += opens ? 1 : 0;
              if (k == b) first_starts[c] = opens;
              before = xk;
            }
          }
          gathered_starts[c] = starts;
        },
        pool);
    // The counts then agree with the gathered abscissae that the grouping
    // reads, whatever the caller did to x meanwhile: its chunks write only
    // their own groups.
    for (std::size_t c = 1; split && c + 1 < gather.size(); ++c) {
      const std::size_t b = gather[c];
      if (b >= gather[c + 1]) continue;
      const bool opens = !joins_group(apart.x[b - 1], apart.x[b],
                                      order_tolerance, order_inverse);
      gathered_starts[c] = gathered_starts[c] - std::size_t(first_starts[c]) +
                           std::size_t(opens);
    }
    if (m == n)
      g.group.resize(n);
    else
      g.group.assign(n, -1);
  } else {
    // Storage reserved, not initialised: only the pages the groups fill are
    // touched.
    g.xs.reserve(m);
    g.y.reserve(m);
    g.w.reserve(m);
  }
  const auto obs = [&](std::size_t k) -> std::size_t {
    return identity ? k : g.order[k];
  };
  // Observation k of the pass over sorted input: the caller's, or gathered
  // apart in canonical order.
  const auto source_x = [&](std::size_t k) {
    return split ? apart.x[k] : x[k] + 0.0;
  };
  const auto source_y = [&](std::size_t k) {
    return split ? apart.y[k] : scaled_y(k);
  };
  const auto source_w = [&](std::size_t k) {
    return split ? weight_at(apart.w, k) : weight_at(w, k);
  };
  const double tie_tolerance = tolerance  ? *tolerance
                               : identity ? in_order_tolerance
                                          : order_tolerance;
  g.tie_tolerance = tie_tolerance;

  const double inverse_cell = tie_tolerance > 0.0 ? 1.0 / tie_tolerance : 0.0;
  const auto joins = [tie_tolerance, inverse_cell](double a, double b) {
    return joins_group(a, b, tie_tolerance, inverse_cell);
  };
  // In canonical order a new group starts where the abscissa does not join
  // its predecessor's group.
  const auto starts_group = [&](std::size_t k) {
    return k == 0 || !joins(x[obs(k - 1)] + 0.0, x[obs(k)] + 0.0);
  };

  // A group: its observations [begin, end) in canonical order, summed from
  // +0 in that order, and the abscissae of its first and last. A new group
  // starts where the abscissa does not join its predecessor's. The mean
  // response is the quotient of the two sums: the bits of reducing the
  // observations one group at a time with suff. A group's abscissa is the
  // common one, or the weighted mean of distinct ones kept within the group's
  // span, so the group abscissae stay strictly increasing.
  struct group_sums {
    std::size_t end = 0;
    double w = 0.0, y = 0.0, x = 0.0, first = 0.0, last = 0.0;
    double mean() const { return w > 0.0 ? y / w : 0.0; }
    double abscissa() const {
      return first != last ? std::clamp(x / w, first, last) : last;
    }
  };
  // Out of order the observations are read from the gathered arrays.
  const auto x_at = [&](auto gathered, std::size_t k) {
    if constexpr (decltype(gathered)::value)
      return g.xs[k];
    else
      return source_x(k);
  };
  const auto sum_group = [&](auto gathered, std::size_t begin) {
    constexpr bool in_place = decltype(gathered)::value;
    group_sums s;
    s.first = x_at(gathered, begin);
    for (std::size_t k = begin; k < m; ++k) {
      const double xk = x_at(gathered, k);
      if (k > begin && !joins(s.last, xk)) break;
      double yk = 0.0, wk = 0.0;
      if constexpr (in_place) {
        yk = g.y[k];
        wk = w.empty() ? 1.0 : g.w[k];
      } else {
        yk = source_y(k);
        wk = source_w(k);
      }
      s.w = s.w + wk;
      s.y = s.y + yk * wk;
      s.x = s.x + xk * wk;
      s.last = xk;
      s.end = k + 1;
    }
    return s;
  };

  // One pass forms the groups and maps their abscissae to [0, 1], the range
  // known beforehand from the first and last groups (set_range). It notes
  // what the checks below report rather than stopping: the first group whose
  // summed weight or mean response is not finite, the first mapped abscissa
  // not above the one before, and whether every group weight is 1; and it
  // forms the moments. Out of order it also writes each observation's group.
  std::size_t first_overflow = std::size_t(-1), first_close = first_overflow;
  bool unit = true;
  const auto set_range = [&](auto gathered) {
    std::size_t last = m - 1;
    while (last > 0 && joins(x_at(gathered, last - 1), x_at(gathered, last)))
      --last;
    g.x_min = sum_group(gathered, 0).abscissa();
    g.x_max = sum_group(gathered, last).abscissa();
    g.range = g.x_max - g.x_min;
  };
  // The notes of chunks taken apart, in order: the first of each kind, the
  // first of the largest spacing error.
  const auto combine = [&](const std::vector<group_notes>& notes) {
    for (const group_notes& t : notes) {
      first_overflow = std::min(first_overflow, t.first_overflow);
      first_close = std::min(first_close, t.first_close);
      unit = unit && t.unit;
      if (t.spacing_rounding > g.spacing_rounding) {
        g.spacing_rounding = t.spacing_rounding;
        g.worst_spacing = t.worst_spacing;
        g.worst_pair[0] = t.worst_pair[0];
        g.worst_pair[1] = t.worst_pair[1];
      }
      if (t.closest_spacing > 0 &&
          (g.closest_spacing == 0 || t.closest_relative < g.closest_relative)) {
        g.closest_spacing = t.closest_spacing;
        g.closest_relative = t.closest_relative;
      }
    }
  };
  // The moments of the groups [k0, k1), added in group order after chunks
  // have formed them.
  const auto sum_moments = [&](std::size_t k0, std::size_t k1) {
    grouped_data::moments& sums = g.sums;
    for (std::size_t k = k0; k < k1; ++k) {
      const double sw = g.w[k], at = g.xs[k], mean = g.y[k];
      sums.w = sums.w + sw;
      sums.wx = sums.wx + sw * at;
      sums.wy = sums.wy + sw * mean;
      sums.wyy = sums.wyy + sw * (mean * mean);
    }
  };
  // The checks and moments of group ng at `abscissa` (on the caller's
  // scale) with its mean response and summed weight, the group before at
  // before_x (mapped: before); returns its abscissa mapped by x_min and
  // range (g's, in locals that the stores to the groups do not reload).
  const auto note_group = [](group_notes& t, double x_min, double range,
                             std::size_t ng, double abscissa, double mean,
                             double sw, double before, double before_x,
                             grouped_data::moments* sums) {
    const double at = (abscissa - x_min) / range;
    if (!(std::isfinite(sw) && std::isfinite(mean)) && t.first_overflow > ng)
      t.first_overflow = ng;
    if (ng > 0 && !(at > before) && t.first_close > ng) t.first_close = ng;
    if (ng > 0) {
      // The spacing on [0, 1] against the spacing of the abscissae
      // themselves (whose difference near ties is exact). The quotient
      // exceeds the largest so far only where the error exceeds it times
      // the spacing, which a product with room for its rounding tells.
      const double spacing = (abscissa - before_x) / range;
      const double error = std::fabs((at - before) - spacing);
      const double largest = t.spacing_rounding;
      const double off = error > 0.5 * (largest * spacing) || !(largest > 0.0)
                             ? error / spacing
                             : 0.0;
      if (off > t.spacing_rounding) {
        t.spacing_rounding = off;
        t.worst_spacing = ng;
        t.worst_pair[0] = before_x;
        t.worst_pair[1] = abscissa;
      }
      // The mapped spacing against the mapped magnitude (at >= before >= 0):
      // a product screens out all but the close pairs, with room for the
      // rounding of the quotient it stands for.
      const double gap = at - before;
      if (gap < 2.0 * (t.closest_relative * at)) {
        const double relative = gap / at;
        if (relative < t.closest_relative) {
          t.closest_relative = relative;
          t.closest_spacing = ng;
        }
      }
    }
    t.unit = t.unit && sw == 1.0;
    if (sums) {
      sums->w = sums->w + sw;
      sums->wx = sums->wx + sw * at;
      sums->wy = sums->wy + sw * mean;
      sums->wyy = sums->wyy + sw * (mean * mean);
    }
    return at;
  };
  // note_group for the groups [g0, g1) whose abscissae g.xs holds on the
  // caller's scale, mapped in place; the group before g0 at before_x.
  const auto map_groups = [&](group_notes& t, std::size_t g0, std::size_t g1,
                              double before_x, grouped_data::moments* sums) {
    const double x_min = g.x_min, range = g.range;
    double before = (before_x - x_min) / range;
    for (std::size_t ng = g0; ng < g1; ++ng) {
      const double abscissa = g.xs[ng];
      before = note_group(t, x_min, range, ng, abscissa, g.y[ng], g.w[ng],
                          before, before_x, sums);
      g.xs[ng] = before;
      before_x = abscissa;
    }
  };
  // Out of order: the pass over the gathered observations, each group
  // written over them in place (at or before its first observation, which
  // the pass has read by then), and each observation's group.
  const auto reduce_gathered = [&] {
    const std::true_type gathered;
    if (m == 0) return;
    set_range(gathered);
    group_notes t;
    std::size_t ng = 0;
    double before = 0.0, before_x = 0.0;
    for (std::size_t k = 0; k < m;) {
      const group_sums s = sum_group(gathered, k);
      for (std::size_t j = k; j < s.end; ++j)
        g.group[g.order[j]] = static_cast<int>(ng);
      const double mean = s.mean();
      before = note_group(t, g.x_min, g.range, ng, s.abscissa(), mean, s.w,
                          before, before_x, &g.sums);
      before_x = s.abscissa();
      g.w[ng] = s.w;
      g.y[ng] = mean;
      g.xs[ng] = before;
      ++ng;
      k = s.end;
    }
    g.xs.resize(ng);  // shrinks: no new storage
    g.y.resize(ng);
    g.w.resize(ng);
    combine({t});
  };
  // Sorted with ties, or gathered apart: the same pass in chunks that begin
  // at the first observation of a group, on a thread each. Each knows where
  // its groups go from the groups that the scan (or the gather) counted in
  // the chunks before, and starts from the last group of the chunk before,
  // formed again, for the spacing checks. The map of observations to groups
  // is written in the same pass.
  // (from_apart tells the arrays at compile time: the pass is the hot loop
  // of sorted input.)
  const auto reduce_sorted = [&](auto from_apart) {
    constexpr bool gathered = decltype(from_apart)::value;
    const auto at_x = [&](std::size_t k) {
      if constexpr (gathered)
        return apart.x[k];
      else
        return x[k] + 0.0;
    };
    const auto at_y = [&](std::size_t k) {
      if constexpr (gathered)
        return apart.y[k];
      else
        return scaled_y(k);
    };
    const auto at_w = [&](std::size_t k) {
      return weight_at(gathered ? std::span<const double>(apart.w) : w, k);
    };
    const std::false_type in_order;
    if (m == 0) return;
    set_range(in_order);
    const auto starts = [&](std::size_t k) {
      return k == 0 || !joins(at_x(k - 1), at_x(k));
    };
    std::vector<std::size_t> b = split ? chunk_bounds(m, threads) : bounds;
    for (std::size_t c = 1; c + 1 < b.size(); ++c) {
      b[c] = std::max(b[c], b[c - 1]);
      while (b[c] < m && !starts(b[c])) ++b[c];
    }
    const std::size_t chunks = b.size() - 1;
    // (On one thread the count is where the pass ends. Data with a tie
    // take this pass, so the map of observations to groups is written.)
    std::vector<std::size_t> first_group(chunks + 1, 0);
    if (chunks > 1) {
      // No observation in [b0[c], b[c]) starts a group, b0 the bounds
      // before they were moved (b[c] is the first start at or after both
      // b0[c] and b[c - 1], itself the first after b0[c - 1]): the groups
      // before b[c] are those that start in the chunks of the scan (or of
      // the gather) before c.
      for (std::size_t c = 0; c < chunks; ++c)
        first_group[c + 1] =
            first_group[c] + (split ? gathered_starts[c] : scans[c].starts);
    }
    g.xs.resize(m);
    g.y.resize(m);
    g.w.resize(m);
    g.group.resize(n);
    // Each observation adds to the sums of its group and writes the
    // group's values as they stand, so that its last writes them in full:
    // no branch on where groups end, which data with ties do not predict.
    parallel_chunks(
        b,
        [&](std::size_t k0, std::size_t k1, std::size_t c) {
          std::size_t ng = first_group[c] - 1;  // wraps to 0 at the first start
          double sw = 0.0, sy = 0.0, sx = 0.0, first = 0.0;
          for (std::size_t k = k0; k < k1; ++k) {
            const double xk = at_x(k), wk = at_w(k);
            const std::uint64_t opens =
                opaque_mask(k == 0 || !joins(at_x(k - 1), xk));
            ng += opens & 1;
            sw = either(opens, 0.0, sw) + wk;
            sy = either(opens, 0.0, sy) + at_y(k) * wk;
            sx = either(opens, 0.0, sx) + xk * wk;
            first = either(opens, xk, first);
            if constexpr (gathered)
              if (k + prefetch_distance < k1)
                prefetch(&g.group[g.order[k + prefetch_distance]]);
            g.group[gathered ? g.order[k] : k] = static_cast<int>(ng);
            // std::clamp(sx / sw, first, xk) where the group spans abscissae,
            // and its weights are positive.
            const double mean_x = sx / sw;
            const double above = mean_x < first ? first : mean_x;
            g.xs[ng] =
                either(opaque_mask(first != xk), xk < above ? xk : above, xk);
            g.y[ng] = sy / sw;
            g.w[ng] = sw;
          }
          if (chunks == 1) first_group[1] = ng + 1;
        },
        pool);
    g.xs.resize(first_group[chunks]);  // shrinks: no new storage
    g.y.resize(first_group[chunks]);
    g.w.resize(first_group[chunks]);
    // Then the groups are mapped and checked in chunks, each from the
    // abscissa of the group before, their moments added in order behind.
    const std::vector<std::size_t> gb = chunk_bounds(
        first_group[chunks], chunks == 1 ? 1 : followed_chunks(threads));
    const std::size_t group_chunks = gb.size() - 1;
    std::vector<double> before_x(group_chunks, 0.0);
    for (std::size_t c = 0; c < group_chunks; ++c)
      if (gb[c] > 0) before_x[c] = g.xs[gb[c] - 1];
    std::vector<group_notes> notes(group_chunks);
    const bool fused = group_chunks == 1;
    run_followed(
        pool, group_chunks,
        [&](std::size_t c) {
          map_groups(notes[c], gb[c], gb[c + 1], before_x[c],
                     fused ? &g.sums : nullptr);
        },
        [&](std::size_t c) {
          if (!fused) sum_moments(gb[c], gb[c + 1]);
        });
    combine(notes);
  };
  // Sorted and distinct (every spacing above the tolerance): each
  // observation is a group of one, and the groups are the observations
  // mapped and scaled, with the values, checks and moments the general pass
  // forms for groups of one. The moments are sums in group order; where the
  // groups are taken in chunks on several threads they are added behind the
  // chunks, in order.
  const bool distinct = identity && m > 0 && all.gap > tie_tolerance;
  const auto fill_distinct = [&](std::size_t b, std::size_t e, group_notes& t,
                                 grouped_data::moments* sums) {
    const double x_min = g.x_min, range = g.range;
    double before = 0.0, before_x = 0.0;
    if (b > 0) {
      before_x = x[b - 1] + 0.0;
      before = (before_x - x_min) / range;
    }
    for (std::size_t k = b; k < e; ++k) {
      const double xk = x[k] + 0.0, wk = weight_at(w, k);
      const double sw = 0.0 + wk;  // positive: identity
      const double mean = (0.0 + scaled_y(k) * wk) / sw;
      before =
          note_group(t, x_min, range, k, xk, mean, sw, before, before_x, sums);
      before_x = xk;
      g.w[k] = sw;
      g.y[k] = mean;
      g.xs[k] = before;
    }
  };
  if (distinct) {
    g.xs.resize(m);
    g.y.resize(m);
    g.w.resize(m);
    g.x_min = x[0] + 0.0;
    g.x_max = x[m - 1] + 0.0;
    g.range = g.x_max - g.x_min;
    const std::vector<std::size_t> db =
        chunk_bounds(m, bounds.size() == 2 ? 1 : followed_chunks(threads));
    std::vector<group_notes> notes(db.size() - 1);
    const bool fused = notes.size() == 1;
    run_followed(
        pool, notes.size(),
        [&](std::size_t c) {
          fill_distinct(db[c], db[c + 1], notes[c], fused ? &g.sums : nullptr);
        },
        [&](std::size_t c) {
          if (!fused) sum_moments(db[c], db[c + 1]);
        });
    combine(notes);
  } else if (identity || split) {
    if (split)
      reduce_sorted(std::true_type{});
    else
      reduce_sorted(std::false_type{});
  } else {
    reduce_gathered();
  }
  apart.x = {};
  apart.y = {};
  apart.w = {};
  const std::size_t ngroups = g.w.size();
  if (ngroups < 4)
    throw error("fewer than 4 distinct abscissae with positive weight (found " +
                std::to_string(ngroups) + ")");

  // Representative observation of group k (0-based), for messages: the
  // first of the group in canonical order.
  auto first_obs_of = [&](std::size_t k) {
    std::size_t seen = 0;
    for (std::size_t j = 0; j < m; ++j)
      if (starts_group(j) && seen++ == k) return obs(j);
    return obs(0);
  };
  if (first_overflow < ngroups) {
    const std::size_t k = first_overflow;
    if (!std::isfinite(g.w[k]))
      throw error("the weights of the group at x[" +
                  std::to_string(first_obs_of(k)) + "] sum to infinity");
    throw error("the weighted mean response of the group at x[" +
                std::to_string(first_obs_of(k)) + "] overflows");
  }
  g.unit_weights = unit;

  if (!std::isfinite(g.range))
    throw error("the range of x overflows (x_max - x_min = " + number(g.range) +
                ")");
  if (first_close < ngroups)
    throw error("x[" + std::to_string(first_obs_of(first_close - 1)) +
                "] and x[" + std::to_string(first_obs_of(first_close)) +
                "] differ, but too little to be told apart on [0, 1] after "
                "mapping the data range onto it");
  return g;
}

}  // namespace kavor::detail
