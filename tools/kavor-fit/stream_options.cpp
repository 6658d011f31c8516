/*
 * Turns the two knot options into numbers and then goes through the options that a streamed fit
 * has to refuse. The knot options come first because the check on standard input looks at the
 * parsed values. Each problem is thrown as a usage_error at once, so only the first one found is
 * reported. For a run without --stream only the knot options are checked.
 */
#include "stream_options.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "message_text.hpp"

namespace kavor::cli {

namespace {

// Finite numbers separated by commas, as --knot-positions and --knot-range
// take them.
std::vector<double> parse_numbers(const char* option, const std::string& text) {
  std::vector<double> out;
  std::size_t i = 0;
  while (true) {
    // For the last item find returns npos, which min turns into the text's length. In "0,2.5" the
    // items end at j = 1 and j = 5, and the second ends the loop; "1,2," has an empty third item,
    // which is refused.
    const std::size_t j = std::min(text.find(',', i), text.size());
    const std::string item = text.substr(i, j - i);
    double v = 0.0;
    const char* end = item.data() + item.size();
    // from_chars ignores the locale and skips no leading blanks, so " 2" is refused. It stops at
    // the first character it cannot use, hence the test of ptr against end for "3x". It also reads
    // "inf" and "nan", hence isfinite.
    const auto [ptr, ec] = std::from_chars(item.data(), end, v);
    if (item.empty() || ec != std::errc() || ptr != end || !std::isfinite(v))
      throw usage_error(std::string(option) + " " + excerpt(text) + ": item " +
                        std::to_string(out.size() + 1) + ", " + quoted(item) +
                        ", is not a finite number (numbers separated by "
                        "commas)");
    out.push_back(v);
    if (j == text.size()) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

void validate_stream(settings& o, const std::string& knot_positions,
                     const std::string& knot_range) {
  const auto given = [&](const char* name) { return o.has(name); };
  if (given("--knot-positions")) {
    if (given("--knots") || given("--all-knots") || given("--knot-range"))
      throw usage_error(
          "--knot-positions gives the knots: it excludes --knots, "
          "--all-knots and --knot-range");
    o.fit.knot_positions = parse_numbers("--knot-positions", knot_positions);
    const std::vector<double>& k = o.fit.knot_positions;
    // Equal neighbours are refused as well: for 1,3,3 the message names item 3.
    for (std::size_t i = 1; i < k.size(); ++i)
      if (!(k[i] > k[i - 1]))
        throw usage_error("--knot-positions " + excerpt(knot_positions) +
                          ": item " + std::to_string(i + 1) + " (" +
                          number(k[i]) +
                          ") does not exceed the one before it; the knots "
                          "increase strictly");
    // The minimum of four is checked here for streamed fits only.
    if (o.stream && k.size() < 4)
      throw usage_error("--knot-positions " + excerpt(knot_positions) +
                        ": --stream needs at least 4 knots, the first and "
                        "last bounding the data");
  }
  if (given("--knot-range")) {
    if (!o.stream)
      throw usage_error(
          "--knot-range applies to --stream (an in-memory fit places its "
          "knots from the data, or takes --knot-positions)");
    o.knot_range = parse_numbers("--knot-range", knot_range);
    // The size is tested first, so that the two elements are read only when they exist.
    if (o.knot_range.size() != 2 || !(o.knot_range[0] < o.knot_range[1]))
      throw usage_error("--knot-range " + excerpt(knot_range) +
                        ": expected A,B with A < B, the range that holds "
                        "every x");
    // Giving --knots is not enough: it must also have set a count, since stream_knots spaces
    // exactly that many knots over the range.
    if (!given("--knots") || o.fit.knots != knot_placement::count)
      throw usage_error(
          "--knot-range needs --knots N, the number of evenly spaced knots "
          "over the range");
  }
  if (!o.stream) return;

  // What a fit from accumulated sums cannot do, and why.
  const auto refuse = [](const std::string& what, const std::string& why) {
    throw usage_error("--stream with " + what + ": " + why);
  };
  // Without given knots stream_knots needs a pass of its own before the one that accumulates, and
  // standard input can be read only once.
  if (o.input == "-" && o.fit.knot_positions.empty() && o.knot_range.empty())
    refuse("standard input",
           "the data are read once, so the knots must be known before: give "
           "--knot-positions, or --knot-range A,B with --knots N");
  // The criterion is in the way only when it has to choose lambda; with lambda, spar or a df
  // target given, cv is let through.
  if (o.fit.selection == kavor::criterion::cv && !o.fit.lambda && !o.fit.spar &&
      !o.fit.df)
    refuse("--criterion cv",
           "CV needs every observation's leverage at every trial lambda, "
           "which a streamed fit does not keep; use gcv (the default), reml or "
           "--df");
  if (o.fit.robust != robustness::none)
    refuse("--robust",
           "a robust fit reweights every observation at every step, and a "
           "streamed fit keeps none");
  if (o.keyed())
    refuse(given("--by") ? "--by" : "several responses",
           "a streamed fit is one series of one response");
  // An unset tolerance passes, and so does an explicit 0, which asks for what a streamed fit does
  // anyway.
  if (o.fit.tie_tolerance && *o.fit.tie_tolerance != 0.0)
    refuse("--tie-tolerance " + number(*o.fit.tie_tolerance),
           "every observation is its own row of a streamed fit (as with "
           "--tie-tolerance 0): no abscissae are merged");
  // The remaining knot placements are those that need the rows themselves; a count or the
  // automatic choice can be made from the knot summary.
  if (o.fit.knots == knot_placement::all)
    refuse("--all-knots",
           "the distinct abscissae are not kept; give --knots N");
  if (o.fit.knots == knot_placement::adaptive)
    refuse("--knots adaptive", "it refits the data for every knot count");
  if (o.fit.search == search_method::fast)
    refuse("--fast",
           "a streamed fit searches lambda on its accumulated sums, in "
           "O(knots) per trial already");
  if (o.read.x_read == x_format::iso)
    refuse("--x-format iso",
           "ISO dates and times are read whole (their unit is known at the "
           "end); give x as numbers");
  // Standard input with known knots is enough for the fit itself, but write_streamed_observations
  // reads the input again.
  if (given("--output") && o.input == "-")
    refuse("--output and standard input",
           "the fitted values of the rows need a second pass over the data; "
           "read them from a file, or use the saved model "
           "(--save-model, then --load-model --eval)");
  // The in-order output has nothing to put in place of a skipped row, so the user must agree to
  // leaving such rows out.
  if (given("--output") && o.read.skip_missing && !o.drop_skipped)
    refuse("--output and --na skip",
           "the rows dropped are not kept, so --output cannot give them "
           "empty rows; add --drop-skipped");
}

}  // namespace kavor::cli
