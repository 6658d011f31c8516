// kavor-fit: fit a cubic smoothing spline to CSV data from the command line.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "csv_tables.hpp"
#include "fit_plot.hpp"
#include "grid.hpp"
#include "input_file.hpp"
#include "kavor/smoothing_spline.hpp"
#include "message_text.hpp"
#include "output_files.hpp"
#include "summary.hpp"

namespace {

constexpr int exit_failure = 1;  // unreadable input, a failed fit or write
constexpr int exit_usage = 2;    // invalid command line

struct settings {
  std::string input = "-";
  double lambda = 0.0, spar = 0.0, df = 0.0;
  std::string criterion = "gcv";
  bool all_knots = false;
  int knots = 0;
  double tie_tolerance = 0.0, df_offset = 0.0, df_penalty = 1.0;
  int grid = 0;
  std::string eval_file;
  int deriv = 0;
  std::string eval_output = "-";
  std::string output, plot;
  double band = 0.0, sigma = 0.0;
  bool quiet = false;
  bool fast = false;
};

// An invalid value or combination on the command line (exit status 2).
class usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The checks of option values that do not depend on the data, made before
// anything is read, so that each is an invalid command line rather than a
// failed fit. The fit repeats them; the ones that need the data (a df target
// above the number of distinct abscissae, more knots than abscissae) are
// failed fits.
void validate(const settings& o, const CLI::App& app) {
  const auto given = [&](const char* name) { return app.count(name) > 0; };
  // The option and its value as typed.
  const auto value = [&](const char* name, double v) {
    const CLI::Option* opt = app.get_option(name);
    const std::string typed = opt->results().empty()
                                  ? kavor::cli::number(v)
                                  : kavor::cli::excerpt(opt->results().back());
    return std::string(name) + " " + typed + ": ";
  };
  if (given("--lambda") && !(std::isfinite(o.lambda) && o.lambda >= 0.0))
    throw usage_error(value("--lambda", o.lambda) +
                      "lambda must be finite and non-negative");
  if (given("--spar") && !std::isfinite(o.spar))
    throw usage_error(value("--spar", o.spar) + "spar must be finite");
  if (given("--df") && !(std::isfinite(o.df) && o.df > 1.0))
    throw usage_error(value("--df", o.df) +
                      "the target must be finite and above 1 (and at most "
                      "the number of distinct abscissae)");
  if (!std::isfinite(o.df_offset))
    throw usage_error(value("--df-offset", o.df_offset) + "it must be finite");
  if (!std::isfinite(o.df_penalty))
    throw usage_error(value("--df-penalty", o.df_penalty) +
                      "it must be finite");
  if (given("--df") && o.df_offset != 0.0)
    throw usage_error(value("--df-offset", o.df_offset) +
                      "it contradicts --df (the target takes its place)");
  if (given("--band") && !(o.band > 0.0 && o.band < 1.0))
    throw usage_error(value("--band", o.band) +
                      "the level must lie strictly between 0 and 1 (e.g. "
                      "0.95)");
  if (given("--sigma") && !(std::isfinite(o.sigma) && o.sigma > 0.0))
    throw usage_error(value("--sigma", o.sigma) +
                      "the noise level must be finite and positive");
  if (!(std::isfinite(o.tie_tolerance) && o.tie_tolerance >= 0.0))
    throw usage_error(value("--tie-tolerance", o.tie_tolerance) +
                      "it must be finite and non-negative");
  for (const auto& [name, path] :
       {std::pair<const char*, const std::string&>{"FILE", o.input},
        {"--eval", o.eval_file},
        {"--eval-output", o.eval_output},
        {"--output", o.output},
        {"--plot", o.plot}})
    if (given(name) && path.empty())
      throw usage_error(std::string(name) + ": the path is empty");
  if (given("--eval") && o.eval_file == "-" && o.input == "-")
    throw usage_error(
        "--eval - and the data both read standard input; name a file for one");
}

kavor::fit_options fit_options_of(const settings& o, const CLI::App& app) {
  kavor::fit_options options;
  if (app.count("--lambda")) options.lambda = o.lambda;
  if (app.count("--spar")) options.spar = o.spar;
  if (app.count("--df")) options.df = o.df;
  if (app.count("--sigma")) options.sigma = o.sigma;
  options.selection =
      *kavor::criterion_from_name(o.criterion);  // checked by the option
  options.df_offset = o.df_offset;
  options.df_penalty = o.df_penalty;
  options.tie_tolerance = o.tie_tolerance;
  if (o.fast) options.search = kavor::search_method::fast;
  if (o.all_knots) options.knots = kavor::knot_placement::all;
  if (app.count("--knots")) {
    options.knots = kavor::knot_placement::count;
    options.knot_count = o.knots;
  }
  return options;
}

int run(const settings& o, const CLI::App& app) {
  using namespace kavor::cli;
  const kavor::fit_options options = fit_options_of(o, app);
  const std::string source = input_name(o.input);
  const bool evaluate = o.grid > 0 || app.count("--eval") > 0;
  const std::optional<double> band =
      app.count("--band") ? std::optional<double>(o.band) : std::nullopt;

  // The outputs are resolved and checked first; they are written once the
  // fit has succeeded, and committed after the summary has gone out.
  dataset d;
  std::vector<double> points;
  std::optional<kavor::smoothing_spline> s;
  output_set outputs;
  if (!o.output.empty())
    outputs.add("--output", o.output,
                [&](text_sink& out) { write_observations(out, d, *s, band); });
  if (evaluate)
    outputs.add("--eval-output", o.eval_output, [&](text_sink& out) {
      if (o.grid > 0)
        write_evaluation(
            out, std::size_t(o.grid),
            [&](std::size_t k) {
              return grid_point(s->x_min(), s->x_max(), k, std::size_t(o.grid));
            },
            *s, o.deriv, band);
      else
        write_evaluation(
            out, points.size(), [&](std::size_t k) { return points[k]; }, *s,
            o.deriv, band);
    });
  if (!o.plot.empty())
    outputs.add("--plot", o.plot, [&](text_sink& out) {
      out.write(fit_plot(source, d, options, *s, band));
    });

  d = with_input(o.input, [](std::istream& in, const std::string& name) {
    return read_csv(in, name);
  });
  if (app.count("--eval"))
    points =
        with_input(o.eval_file, [](std::istream& in, const std::string& name) {
          return read_points(in, name);
        });
  try {
    s = kavor::fit(d.x, d.y,
                   d.has_weights ? std::span<const double>(d.w)
                                 : std::span<const double>(),
                   options);
  } catch (const kavor::error& e) {
    throw kavor::error(source + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(source + ": out of memory while fitting " +
                             std::to_string(d.x.size()) + " observations");
  }

  if (band && !std::isfinite(s->sigma()))
    throw kavor::error(
        source + ": --band: " +
        (std::isnan(s->sigma())
             ? "the fit interpolates (df " + fmt::format("{:.6g}", s->df()) +
                   " at " + std::to_string(s->groups()) +
                   " distinct abscissae), which leaves no residual degrees "
                   "of freedom to estimate the noise level from; give it with "
                   "--sigma"
             : "the estimated noise level overflows; give it with --sigma"));
  outputs.write();
  if (!o.quiet) {
    const bool to_stderr = outputs.uses_standard_output();
    write_fd(to_stderr ? 2 : 1,
             summary(source, d, *s, app.count("--sigma") > 0),
             to_stderr ? "standard error" : "standard output");
  }
  outputs.commit();
  return 0;
}

void report(const std::string& message) {
  const std::string line = "kavor-fit: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  settings o;
  CLI::App app{
      "kavor-fit: fit a cubic smoothing spline to (x, y[, w]) data.\n\n"
      "Minimises sum w_i (y_i - s(x_i))^2 + lambda * integral s''^2 over "
      "cubic\n"
      "splines s; lambda is given (--lambda, --spar), matched to a number of\n"
      "degrees of freedom (--df), or chosen by GCV (default) or CV.",
      "kavor-fit"};
  app.footer(
      "Input: CSV from FILE, or standard input when FILE is absent or '-'.\n"
      "  Columns x, y and optionally a weight w >= 0; separated by commas or "
      "by\n"
      "  blanks. An optional header line names the columns (x, y, w in any\n"
      "  order; other columns are ignored). '#' starts a comment; blank lines\n"
      "  are skipped; lines end in LF, CR LF or CR. Equal abscissae are "
      "merged\n"
      "  into one weighted point.\n"
      "Output:\n"
      "  a summary (observations, distinct abscissae, knots, lambda, spar, "
      "df,\n"
      "  criterion, RSS) on standard output, or on standard error when "
      "standard\n"
      "  output carries an output. --output writes\n"
      "  x,y,w,fitted,residual,leverage per observation in input order; the\n"
      "  evaluation writes x,value (x,derivK with --deriv K). --band adds\n"
      "  se,lower,upper to both: pointwise Bayesian intervals, whose average\n"
      "  coverage over the observations is near LEVEL (not a simultaneous\n"
      "  band). Numbers are\n"
      "  written in the shortest form that reads back to the same double.\n"
      "  '-' is standard output for --output, --eval-output and --plot.\n"
      "  Files are written to a temporary in the same directory and renamed\n"
      "  when every output is complete and the summary is out: a failed or\n"
      "  interrupted run leaves existing files untouched. A symbolic link is\n"
      "  followed and its target replaced; devices and FIFOs are written in\n"
      "  place. Plots of more than 4000 points draw the cells they occupy.\n"
      "Exit status: 0 success, 1 bad input or a failed fit or write, 2 "
      "invalid\n"
      "  options.\n"
      "Example: kavor-fit data.csv --plot fit.svg --output fitted.csv");

  app.add_option("FILE", o.input,
                 "input CSV file ('-' or absent: standard input)")
      ->type_name("FILE");
  auto* lambda =
      app.add_option("--lambda", o.lambda,
                     "fit at this lambda (>= 0), for x mapped to [0, 1]")
          ->type_name("L");
  auto* spar = app.add_option("--spar", o.spar,
                              "fit at lambda = trace_ratio * 256^(3 spar - 1); "
                              "the search covers [0, 1.5]")
                   ->type_name("S");
  auto* df = app.add_option("--df", o.df,
                            "choose lambda to match this many equivalent "
                            "degrees of freedom, in (1, distinct x]")
                 ->type_name("D");
  lambda->excludes(spar)->excludes(df);
  spar->excludes(df);
  auto* criterion =
      app.add_option("--criterion", o.criterion,
                     "criterion that chooses lambda: gcv (default) or cv")
          ->check(CLI::IsMember({kavor::criterion_name(kavor::criterion::gcv),
                                 kavor::criterion_name(kavor::criterion::cv)}));
  criterion->excludes(lambda)->excludes(spar)->excludes(df);
  auto* all = app.add_flag(
      "--all-knots", o.all_knots,
      "use every distinct abscissa as a knot (default: all below 50, then a "
      "slowly growing number)");
  auto* knots = app.add_option("--knots", o.knots,
                               "use N knots at evenly spaced distinct "
                               "abscissae, 4 <= N <= distinct x")
                    ->check(CLI::Range(4, INT_MAX));
  all->excludes(knots);
  auto* fast = app.add_flag(
      "--fast", o.fast,
      "search lambda in O(knots) per trial (GCV and --df; the chosen lambda "
      "gets one full fit, so the outputs are exact for it; CV keeps the "
      "exact search)");
  fast->excludes(lambda)->excludes(spar);
  app.add_option(
      "--tie-tolerance", o.tie_tolerance,
      "merge abscissae within T of their predecessor (sorted) into one "
      "weighted point at their weighted mean (default 0: equal ones only)");
  app.add_option("--df-offset", o.df_offset,
                 "GCV uses 1 - (df_offset + df_penalty * df) / n in its "
                 "denominator (default 0)");
  app.add_option("--df-penalty", o.df_penalty, "see --df-offset (default 1)");
  auto* grid =
      app.add_option(
             "--grid", o.grid,
             "evaluate the fit at N evenly spaced points over the data range "
             "(written as they are computed)")
          ->check(CLI::Range(2, 100000000));
  auto* eval = app.add_option("--eval", o.eval_file,
                              "evaluate the fit at the points of FILE (one "
                              "per line; a header must name the column x; "
                              "beyond the data the curve continues linearly)")
                   ->type_name("FILE");
  grid->excludes(eval);
  auto* deriv =
      app.add_option("--deriv", o.deriv,
                     "evaluate the K-th derivative, K = 0..3 (default 0)")
          ->check(CLI::Range(0, 3));
  auto* eval_output =
      app.add_option("--eval-output", o.eval_output,
                     "where the evaluation goes (default: standard output)")
          ->type_name("FILE");
  app.add_option("--band", o.band,
                 "pointwise Bayesian intervals at this level, 0 < LEVEL < 1: "
                 "columns se,lower,upper in --output and the evaluation, a "
                 "shaded band in --plot")
      ->type_name("LEVEL");
  app.add_option("--sigma", o.sigma,
                 "the noise level when it is known (> 0, on the scale of y); "
                 "otherwise it is estimated from the residuals")
      ->type_name("S");
  app.add_option("--output", o.output,
                 "write x,y,w,fitted,residual,leverage per observation ('-': "
                 "standard output)")
      ->type_name("FILE");
  app.add_option("--plot", o.plot,
                 "write an SVG figure: data with the fit, and the criterion "
                 "against spar ('-': standard output)")
      ->type_name("FILE.svg");
  app.add_flag("-q,--quiet", o.quiet, "do not print the summary");

  try {
    app.parse(argc, argv);
    if ((deriv->count() || eval_output->count()) && !grid->count() &&
        !eval->count())
      throw CLI::ValidationError(
          "--deriv and --eval-output need --grid or --eval");
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string msg = e.what();
    for (char& c : msg)
      if (c == '\n') c = ' ';
    report(msg + " (see --help)");
    return exit_usage;
  }

  kavor::cli::remove_temporaries_on_signals();
  try {
    validate(o, app);
    return run(o, app);
  } catch (const usage_error& e) {
    report(std::string(e.what()) + " (see --help)");
    return exit_usage;
  } catch (const kavor::cli::target_conflict& e) {
    report(std::string(e.what()) + " (see --help)");
    return exit_usage;
  } catch (const std::bad_alloc&) {
    report("out of memory");
    return exit_failure;
  } catch (const std::exception& e) {
    report(e.what());
    return exit_failure;
  }
}
