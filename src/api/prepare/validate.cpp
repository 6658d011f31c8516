// Input checks of the C++ interface. Each message names the offending value
// and, for data, its index.
#include "api/prepare/validate.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "api/support/parallel_for.hpp"

namespace kavor::detail {

// Rejects unusable observations and contradictory or out-of-range fit options by throwing error
// with a readable message; input that passes is left as it was. The work falls into three stages:
// the raw arrays, the options taken alone, and last the knot count against the number of groups,
// which is known only after grouping. For the arrays, a threaded pass decides merely whether
// everything is in order, and serial scans then find the element to name.
std::string number(double v) {
  char buf[32];
  // The shortest round-trip form of a double takes at most 24 characters
  // (-2.2250738585072014e-308), so 32 bytes always suffice. to_chars writes no terminating zero,
  // hence the string is built from the two pointers.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

std::string indexed(const char* name, std::size_t i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

}  // namespace

namespace {

// Whether every value is finite and, for weights, not negative, found in
// chunks on several threads; the checks that name the first offending value
// run only where a chunk finds something (and on one thread, where they
// are the pass).
bool all_valid(std::span<const double> x, std::span<const double> y,
               std::span<const double> w, unsigned threads) {
  const std::vector<std::size_t> bounds = chunk_bounds(x.size(), threads);
  // Two bounds enclose a single chunk. False here means only that nothing was established:
  // validate_data goes on to its scans, which throw nothing on good data.
  if (bounds.size() == 2) return false;  // on one thread the checks alone
  // One char per chunk, not vector<bool>, whose packed bits would make neighbouring chunks write
  // to the same byte from different threads.
  std::vector<char> valid(bounds.size() - 1, 0);
  parallel_chunks(bounds, [&](std::size_t b, std::size_t e, std::size_t c) {
    // v - v is 0 exactly for finite v, NaN for infinities and NaN.
    std::size_t bad = 0;
    // Counting without an early exit keeps the loop simple to vectorise. For x[i] = inf the
    // difference is NaN, and NaN != 0.0 is true, so it counts. This relies on IEEE arithmetic:
    // options such as -ffast-math let a compiler fold v - v to 0.
    for (std::size_t i = b; i < e; ++i)
      bad += std::size_t(x[i] - x[i] != 0.0) + std::size_t(y[i] - y[i] != 0.0);
    // A weight of -inf counts twice, which does no harm since only a total of zero matters. A
    // weight of -0.0 passes, as it is not below 0.0.
    if (!w.empty())
      for (std::size_t i = b; i < e; ++i)
        bad += std::size_t(w[i] - w[i] != 0.0) + std::size_t(w[i] < 0.0);
    valid[c] = bad == 0;
  });
  return std::all_of(valid.begin(), valid.end(), [](char v) { return v; });
}

}  // namespace

// The size checks must come first, because all_valid indexes y and w by positions of x.
void validate_data(std::span<const double> x, std::span<const double> y,
                   std::span<const double> w, unsigned threads) {
  if (y.size() != x.size())
    throw error("x and y differ in size (" + std::to_string(x.size()) +
                " and " + std::to_string(y.size()) + " elements)");
  if (!w.empty() && w.size() != x.size())
    throw error("w has " + std::to_string(w.size()) + " elements, x has " +
                std::to_string(x.size()) +
                " (pass an empty w for unit weights)");
  // Group numbers and the counts handed to the fit are int, so a larger size would not survive the
  // conversion.
  if (x.size() > std::size_t(INT_MAX))
    throw error("too many observations (" + std::to_string(x.size()) +
                "); at most " + std::to_string(INT_MAX));
  if (all_valid(x, y, w, threads)) return;
  // The scans run in the fixed order x, y, w, each from index 0, so the value reported does not
  // depend on the threads. With x[5] infinite and y[0] NaN, the message names x[5].
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!std::isfinite(x[i]))
      throw error(indexed("x", i) + " is not finite (" + number(x[i]) + ")");
  for (std::size_t i = 0; i < y.size(); ++i)
    if (!std::isfinite(y[i]))
      throw error(indexed("y", i) + " is not finite (" + number(y[i]) + ")");
  for (std::size_t i = 0; i < w.size(); ++i)
    if (!std::isfinite(w[i]) || w[i] < 0.0)
      throw error(indexed("w", i) + " = " + number(w[i]) +
                  ": weights must be finite and non-negative");
}

// Stops at the first rule broken, and later checks build on earlier ones. An optional that is not
// set skips its range check.
void validate_options(const fit_options& o) {
  const int given = int(o.lambda.has_value()) + int(o.spar.has_value()) +
                    int(o.df.has_value());
  if (given > 1) {
    std::string which;
    if (o.lambda) which += "lambda";
    if (o.spar) which += which.empty() ? "spar" : " and spar";
    // At least two are set here, so when df is one of them a name already stands before it and "
    // and " always fits.
    if (o.df) which += " and df";
    throw error("at most one of lambda, spar and df may be set (got " + which +
                ")");
  }
  if (o.lambda && !(std::isfinite(*o.lambda) && *o.lambda >= 0.0))
    throw error("lambda = " + number(*o.lambda) +
                ": it must be finite and non-negative");
  if (o.spar && !std::isfinite(*o.spar))
    throw error("spar = " + number(*o.spar) + ": it must be finite");
  if (o.df && !std::isfinite(*o.df))
    throw error("df = " + number(*o.df) + ": it must be finite");
  criterion_label(o.selection);  // an unknown criterion throws
  if (criterion_matches_target(o.selection) && !o.df)
    throw error("selection criterion::df needs a target: set fit_options::df");
  // The combination is refused only when a search would have to run on REML: a given lambda, spar
  // or df lets it through.
  if (o.selection == criterion::reml && o.search == search_method::exact &&
      !o.lambda && !o.spar && !o.df)
    throw error(
        "criterion::reml has no exact search (the core routines search GCV, "
        "CV and the df match only): use search_method::global, the default, "
        "or fast");
  switch (o.knots) {
    case knot_placement::automatic:
    case knot_placement::all:
      if (o.knot_count != 0)
        throw error("knot_count = " + std::to_string(o.knot_count) +
                    " needs knot_placement::count");
      break;
    // The range of the count is left to validate_for_groups, since it depends on the data.
    case knot_placement::count:
      break;
    case knot_placement::adaptive:
      if (o.knot_count != 0)
        throw error("knot_count = " + std::to_string(o.knot_count) +
                    " needs knot_placement::count (adaptive chooses the "
                    "count)");
      // At most one of the three is set by now, so the first one found is the one to name.
      if (o.lambda || o.spar || o.df)
        throw error(std::string("knot_placement::adaptive compares the "
                                "knot counts by the searched criterion: it "
                                "cannot be combined with a given ") +
                    (o.lambda ? "lambda"
                     : o.spar ? "spar"
                              : "df target"));
      if (o.selection == criterion::reml)
        throw error(
            "knot_placement::adaptive compares the knot counts by the "
            "criterion's value, and REML's depends on the knots: search by "
            "GCV or CV, or give the knots (all or a count)");
      if (o.robust != robustness::none)
        throw error(
            "knot_placement::adaptive with a robust fit: a robust fit "
            "reweights on one knot sequence (give all or a count)");
      break;
    default:
      throw error("unknown knot placement (" +
                  std::to_string(static_cast<int>(o.knots)) + ")");
  }
  if (!o.knot_positions.empty()) {
    if (o.knots != knot_placement::automatic || o.knot_count != 0)
      throw error(
          "knot_positions give the knots: knot placement and knot_count "
          "cannot be set with them");
    const std::vector<double>& k = o.knot_positions;
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (!std::isfinite(k[i]))
        throw error(indexed("knot_positions", i) + " is not finite (" +
                    number(k[i]) + ")");
      // Both values are known to be finite here, the previous one from the pass before. For {0, 1,
      // 1} the check fails at index 2, since 1 does not exceed 1.
      if (i > 0 && !(k[i] > k[i - 1]))
        throw error(indexed("knot_positions", i) + " = " + number(k[i]) +
                    " does not exceed the knot before it (" + number(k[i - 1]) +
                    "): knots must increase strictly");
    }
  }
  switch (o.search) {
    case search_method::exact:
    case search_method::fast:
    case search_method::global:
      break;
    default:
      throw error("unknown search method (" +
                  std::to_string(static_cast<int>(o.search)) + ")");
  }
  if (o.sigma && !(std::isfinite(*o.sigma) && *o.sigma > 0.0))
    throw error("sigma = " + number(*o.sigma) +
                ": it must be finite and positive");
  if (!std::isfinite(o.df_offset))
    throw error("df_offset = " + number(o.df_offset) + ": it must be finite");
  if (!std::isfinite(o.df_penalty))
    throw error("df_penalty = " + number(o.df_penalty) + ": it must be finite");
  // An offset of 0 counts as not set, so it is accepted beside a df target.
  if (o.df && o.df_offset != 0.0)
    throw error("df_offset = " + number(o.df_offset) +
                " contradicts a df target (the target takes its place)");
  // Zero is allowed: joins_group then joins only equal abscissae.
  if (o.tie_tolerance &&
      !(std::isfinite(*o.tie_tolerance) && *o.tie_tolerance >= 0.0))
    throw error("tie_tolerance = " + number(*o.tie_tolerance) +
                ": it must be finite and non-negative");
  switch (o.robust) {
    case robustness::none:
      if (o.robust_constant)
        throw error("robust_constant = " + number(*o.robust_constant) +
                    " needs a robust method (fit_options::robust)");
      break;
    case robustness::huber:
    case robustness::bisquare:
      break;
    default:
      throw error("unknown robust method (" +
                  std::to_string(static_cast<int>(o.robust)) + ")");
  }
  // The switch above has already turned away a constant without a robust method, so this one
  // belongs to huber or bisquare.
  if (o.robust_constant &&
      !(std::isfinite(*o.robust_constant) && *o.robust_constant > 0.0))
    throw error("robust_constant = " + number(*o.robust_constant) +
                ": it must be finite and positive");
  if (o.robust_max_steps < 1)
    throw error("robust_max_steps = " + std::to_string(o.robust_max_steps) +
                ": it must be at least 1");
}

// These limits are what choose_knots needs to pick by index: at least 4 keeps its divisor
// knot_count - 1 above zero, and at most ngroups keeps the picked indices distinct. With 10 groups
// and a count of 4 it takes indices 0, 3, 6 and 9. With fewer than 4 groups every count is
// refused.
void validate_for_groups(const fit_options& o, std::size_t ngroups) {
  if (o.knots == knot_placement::count &&
      (o.knot_count < 4 || std::size_t(o.knot_count) > ngroups))
    throw error("knot_count = " + std::to_string(o.knot_count) +
                " is outside [4, " + std::to_string(ngroups) + "], " +
                std::to_string(ngroups) + " the number of distinct abscissae");
}

}  // namespace kavor::detail
