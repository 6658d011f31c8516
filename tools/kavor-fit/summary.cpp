// The summary lines, six significant digits each; the JSON summary with
// every number in full.
#include "summary.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "json_text.hpp"
#include "kavor.h"
#include "message_text.hpp"

namespace kavor::cli {

namespace {

// The criterion's label and its value, shared by the single, series and model summaries so that
// all of them word it alike.
std::string criterion_text(const smoothing_spline& s) {
  return fmt::format("{} {:.6g}", criterion_label(s.selection()),
                     s.criterion_value());
}

std::string lambda_line(const smoothing_spline& s) {
  return fmt::format(
      "lambda              {:.6g} (x mapped to [0, 1]); {:.6g} on the x "
      "scale\n",
      s.lambda(), s.lambda_original());
}

// Empty when no row was dropped, so that the callers can append it without a test. The helper adds
// the plural: "1 NA field", but "0 NA fields" and "2 NA fields".
std::string dropped_line(const dataset& d) {
  if (d.dropped == 0) return {};
  const auto fields = [](std::size_t n, const char* what) {
    return fmt::format("{} {} field{}", n, what, n == 1 ? "" : "s");
  };
  return fmt::format(
      "rows dropped        {} of {} (missing values: {}, {}; --na skip)\n",
      d.dropped, d.rows, fields(d.na_fields, "NA"),
      fields(d.blank_fields, "blank"));
}

// What x counts, for dates and times.
std::string units_line(const dataset& d) {
  // Plain numbers need no line, and the empty string leaves the summary unchanged.
  if (d.x_is == x_kind::number) return {};
  return d.x_is == x_kind::days
             ? "x units             days since 1970-01-01 (ISO 8601 dates)\n"
             : "x units             seconds since 1970-01-01T00:00:00Z (ISO "
               "8601 times)\n";
}

// A line per warning of the fit, each starting with `lead`.
std::string warning_lines(const smoothing_spline& s, const std::string& lead) {
  // Each message goes through printable before it is shown; json_warnings passes it to json_string
  // instead.
  std::string out;
  for (const warning& w : s.warnings())
    out += lead + printable(w.message) + "\n";
  return out;
}

// The array starts as "[", so a length above 1 means that an element is already there and a comma
// is due. Without warnings the result is "[]".
std::string json_warnings(const smoothing_spline& s) {
  std::string out = "[";
  for (const warning& w : s.warnings())
    out += std::string(out.size() > 1 ? ", " : "") +
           "{\"kind\": " + json_string(warning_name(w.kind)) +
           ", \"message\": " + json_string(w.message) + "}";
  return out + "]";
}

// How lambda was found: "given", or the search method that chose it.
const char* search_name(const smoothing_spline& s, const settings& o) {
  // The order of the tests matters: a given lambda was not searched, whatever the search option
  // says. A cv fit under the fast option is not reported as fast but falls through to "global".
  if (!s.lambda_searched()) return "none (lambda given)";
  if (o.fit.search == search_method::fast && s.selection() != criterion::cv)
    return "fast";
  if (o.fit.search == search_method::exact) return "exact";
  return "global";
}

// How many robustness weights are exactly 0.
std::size_t zero_weights(const smoothing_spline& s) {
  // The comparison with 0.0 is exact on purpose: small but positive weights are not counted.
  return std::size_t(
      std::count(s.robust_weights().begin(), s.robust_weights().end(), 0.0));
}

// How a saved model's lambda was chosen.
std::string chosen_text(const smoothing_spline& s) {
  // The switch has no default, so a compiler can warn when a new choice is added; not_recorded
  // leaves it for the text at the end.
  switch (s.lambda_chosen()) {
    case smoothing_spline::lambda_choice::searched:
      return std::string("minimising ") + criterion_label(s.selection());
    case smoothing_spline::lambda_choice::given:
      return "given (lambda or spar)";
    case smoothing_spline::lambda_choice::not_recorded:
      break;
  }
  return "not recorded";
}

}  // namespace

// The summary of a single fit, one line per item. The labels are padded to 20 characters, so a new
// line must keep that width for the values to stay aligned.
std::string summary(const std::string& source, const dataset& d,
                    const smoothing_spline& s, bool sigma_given,
                    robustness robust) {
  std::string out;
  out += fmt::format("input               {}\n", source);
  // The column names are shown only when one of them differs from plain x, y or w; the name of the
  // weights counts only if there are weights.
  if (d.x_name != "x" || d.y_name != "y" || (d.has_weights && d.w_name != "w"))
    out += fmt::format("columns             x: {}, y: {}{}\n",
                       printable(d.x_name), printable(d.y_name),
                       d.has_weights ? ", w: " + printable(d.w_name) : "");
  out += units_line(d);
  out += dropped_line(d);
  // The rows are either held in d.x or merely counted in d.streamed, so the sum is right for both
  // kinds of run.
  out += fmt::format("observations        {}\n", d.x.size() + d.streamed);
  // A streamed fit counts observations, not distinct abscissae.
  if (d.streamed)
    out += fmt::format(
        "positive weight     {} (streamed: no abscissae merged)\n", s.groups());
  else
    out += fmt::format("distinct abscissae  {}\n", s.groups());
  // A non-empty list of tried counts marks an adaptive choice of knots, for example "12 (adaptive;
  // counts tried: 6, 12)"; otherwise the number stands alone.
  out += fmt::format("knots               {}{}\n", s.knot_count(),
                     s.knot_counts_tried().empty()
                         ? ""
                         : fmt::format(" (adaptive; counts tried: {})",
                                       fmt::join(s.knot_counts_tried(), ", ")));
  out += lambda_line(s);
  out += fmt::format("spar                {:.6g}\n", s.spar());
  out += fmt::format("df                  {:.6g}\n", s.df());
  out += fmt::format("criterion           {}{}\n", criterion_text(s),
                     s.lambda_searched() ? " (minimised)" : "");
  out += fmt::format("RSS                 {:.6g}\n", s.rss());
  // The robust line follows the requested method, so an ordinary fit does not mention steps, scale
  // or weights.
  if (robust != robustness::none)
    out += fmt::format(
        "robust              {}: {} reweighted fits ({}), scale {:.6g}, {} "
        "of weight 0\n",
        robustness_name(robust), s.robust_steps(),
        s.robust_converged() ? "converged" : "stopped at --robust-steps",
        s.robust_scale(), zero_weights(s));
  // A sigma that is not finite is left out rather than printed as nan or inf.
  if (std::isfinite(s.sigma()))
    out += fmt::format(
        "sigma               {:.6g} ({})\n", s.sigma(),
        sigma_given ? "given by --sigma" : "estimated from the residuals");
  out += warning_lines(s, "warning             ");
  return out;
}

// A table with one row per series, in the order given; series that failed keep their place in it.
std::string series_summary(const std::string& source, const dataset& d,
                           const std::vector<fitted_series>& series) {
  std::size_t failed = 0;
  // ok() is a bool, so its negation adds 1 for a failure and 0 otherwise.
  for (const fitted_series& s : series) failed += !s.ok();
  std::string out;
  out += fmt::format("input               {}\n", source);
  out += units_line(d);
  out += dropped_line(d);
  out += fmt::format("observations        {}\n", d.x.size());
  out += fmt::format("series              {} by {}{}\n", series.size(),
                     printable(d.key_name),
                     failed ? fmt::format(" ({} failed)", failed) : "");
  // The keys are shortened before the width is taken, so the first column fits the text that is
  // printed and not the raw key. The heading counts too, as it may be longer than every key.
  std::vector<std::string> keys;
  std::size_t width = printable(d.key_name).size();
  for (const fitted_series& s : series) {
    keys.push_back(excerpt(s.key));
    width = std::max(width, keys.back().size());
  }
  // The nested braces take the width from the arguments, so each key must be followed directly by
  // width. The other column widths are fixed and must match those of the rows below.
  out += fmt::format("{:<{}}  {:>12}  {:>6}  {:>12}  {:>9}  {:>8}  {}\n",
                     printable(d.key_name), width, "observations", "groups",
                     "lambda", "spar", "df", "criterion");
  for (std::size_t k = 0; k < series.size(); ++k) {
    const fitted_series& s = series[k];
    // A failed series has no spline to dereference: its row gives the count and the error in place
    // of the figures, and the loop moves on.
    if (!s.ok()) {
      out += fmt::format("{:<{}}  {:>12}  error: {}\n", keys[k], width,
                         s.x.size(), printable(s.error));
      continue;
    }
    const smoothing_spline& f = *s.spline;
    out += fmt::format(
        "{:<{}}  {:>12}  {:>6}  {:>12.6g}  {:>9.6g}  {:>8.6g}  {}\n", keys[k],
        width, s.x.size(), f.groups(), f.lambda(), f.spar(), f.df(),
        criterion_text(f));
    // The empty text padded to width indents the warnings past the key column, so that they stand
    // beneath the row they belong to.
    out += warning_lines(f, fmt::format("{:<{}}  warning: ", "", width));
  }
  return out;
}

// Describes saved models: a list of lines for a single one, a table for a set. Every model must
// hold a spline, as none is tested here, and without set there must be at least one model.
std::string model_summary(const std::string& source,
                          const std::vector<fitted_series>& models, bool set,
                          const std::string& key_name) {
  std::string out = fmt::format("model               {}\n", source);
  if (!set) {
    const smoothing_spline& s = *models[0].spline;
    out += fmt::format("x range             [{:.6g}, {:.6g}]\n", s.x_min(),
                       s.x_max());
    out += fmt::format("knots               {}\n", s.knot_count());
    out += lambda_line(s);
    out += fmt::format("df                  {:.6g}\n", s.df());
    out += fmt::format("criterion           {}\n", criterion_text(s));
    out += fmt::format("lambda chosen by    {}\n", chosen_text(s));
    if (std::isfinite(s.sigma()))
      out += fmt::format("sigma               {:.6g}\n", s.sigma());
    return out;
  }
  out += fmt::format("series              {}\n", models.size());
  // As in series_summary, the width is that of the longest shortened key or of the heading.
  std::size_t width = printable(key_name).size();
  for (const fitted_series& m : models)
    width = std::max(width, excerpt(m.key).size());
  out += fmt::format("{:<{}}  {:>12}  {:>12}  {:>6}  {:>12}  {:>8}  {}\n",
                     printable(key_name), width, "x_min", "x_max", "knots",
                     "lambda", "df", "lambda chosen by");
  for (const fitted_series& m : models) {
    const smoothing_spline& s = *m.spline;
    out += fmt::format(
        "{:<{}}  {:>12.6g}  {:>12.6g}  {:>6}  {:>12.6g}  {:>8.6g}  {}\n",
        excerpt(m.key), width, s.x_min(), s.x_max(), s.knot_count(), s.lambda(),
        s.df(), chosen_text(s));
  }
  return out;
}

// Builds the JSON text by hand. Its shape depends on o.keyed(): a keyed run lists its fits in a
// "series" array, any other puts the members of its one fit straight into the outer object.
std::string json_summary(const dataset& d,
                         const std::vector<fitted_series>& series,
                         const settings& o) {
  const bool by = o.keyed();
  std::string out = "{\"kavor_version\": " + json_string(kavor_version());
  out += ",\n \"input\": " + json_string(o.input == "-" ? "-" : o.input);
  out += ", \"delimiter\": " + json_string(d.delimiter);
  // "w" is present in either case and is null without weights, while "by" appears only in a keyed
  // run.
  out += ",\n \"columns\": {\"x\": " + json_string(d.x_name) +
         ", \"y\": " + json_string(d.y_name) +
         ", \"w\": " + (d.has_weights ? json_string(d.w_name) : "null") +
         (by ? ", \"by\": " + json_string(d.key_name) : "") + "}";
  // "x_units" is left out for plain numbers, so a reader of the JSON must allow for its absence.
  if (d.x_is != x_kind::number)
    out += std::string(",\n \"x_units\": ") +
           (d.x_is == x_kind::days ? "\"days\"" : "\"seconds\"");
  out += fmt::format(
      ",\n \"rows\": {}, \"rows_dropped\": {}, \"na_fields\": {}, "
      "\"blank_fields\": {}, \"observations\": {}",
      d.rows, d.dropped, d.na_fields, d.blank_fields, d.x.size() + d.streamed);
  // Returns the members without braces around them, so that the same text serves as an element of
  // the array and as part of the outer object.
  const auto fit_members = [&](const fitted_series& fs) {
    std::string m;
    if (by) m += "\"key\": " + json_string(fs.key) + ", ";
    // A failed fit has only its count and its error; the return keeps the code below from
    // dereferencing an empty spline.
    if (!fs.ok()) {
      m += fmt::format("\"observations\": {}, \"error\": {}", fs.x.size(),
                       json_string(fs.error));
      return m;
    }
    const smoothing_spline& s = *fs.spline;
    // Without keys the outer object already holds "observations", and a second one would repeat
    // the name within the same object.
    if (by) m += fmt::format("\"observations\": {}, ", fs.x.size());
    // The list of tried counts is written even when it is empty, as [], so the member can be
    // relied on for every fit that succeeded.
    m += fmt::format(
        "\"groups\": {}, \"knots\": {}, \"knot_counts_tried\": [{}],",
        s.groups(), s.knot_count(), fmt::join(s.knot_counts_tried(), ", "));
    m += "\n  \"lambda\": " + json_number(s.lambda()) +
         ", \"lambda_original\": " + json_number(s.lambda_original()) +
         ", \"spar\": " + json_number(s.spar()) +
         ", \"df\": " + json_number(s.df()) + ",";
    m += "\n  \"criterion\": {\"name\": " +
         json_string(criterion_name(s.selection())) +
         ", \"label\": " + json_string(criterion_label(s.selection())) +
         ", \"value\": " + json_number(s.criterion_value()) +
         ", \"minimised\": " + (s.lambda_searched() ? "true" : "false") + "},";
    m += "\n  \"search\": " + json_string(search_name(s, o)) +
         ", \"rss\": " + json_number(s.rss()) +
         ", \"sigma\": " + json_number(s.sigma()) +
         ", \"sigma_given\": " + (o.fit.sigma ? "true" : "false") + ",";
    m += "\n  \"warnings\": " + json_warnings(s);
    if (o.fit.robust != robustness::none) {
      // The constant reported is the one given or else the default of the method, so the output
      // names a value even when the user set none.
      const double c = o.fit.robust_constant
                           ? *o.fit.robust_constant
                           : default_robust_constant(o.fit.robust);
      // The opening brace is in a plain string and stands as it is. The closing one is in a format
      // string and must be doubled: "{}}}" is the number followed by one brace.
      m += ",\n  \"robust\": {\"method\": " +
           json_string(robustness_name(o.fit.robust)) +
           ", \"constant\": " + json_number(c) +
           fmt::format(", \"steps\": {}, \"converged\": {}", s.robust_steps(),
                       s.robust_converged() ? "true" : "false") +
           ", \"scale\": " + json_number(s.robust_scale()) +
           fmt::format(", \"zero_weights\": {}}}", zero_weights(s));
    }
    return m;
  };
  if (by) {
    // The failures are counted again here for "failed"; the entries themselves stay in the array
    // with their errors.
    std::size_t failed = 0;
    for (const fitted_series& s : series) failed += !s.ok();
    out += fmt::format(",\n \"series_count\": {}, \"failed\": {},",
                       series.size(), failed);
    out += "\n \"series\": [";
    // The comma goes before each element but the first, so none trails at the end, which JSON does
    // not allow.
    for (std::size_t k = 0; k < series.size(); ++k)
      out += (k ? ",\n  {" : "\n  {") + fit_members(series[k]) + "}";
    out += "]}\n";
  } else {
    // A run without keys has exactly one series, and its members close the outer object.
    out += ",\n " + fit_members(series[0]) + "}\n";
  }
  return out;
}

}  // namespace kavor::cli
