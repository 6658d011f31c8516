// kavor-fit: fit a cubic smoothing spline to CSV data from the command line.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "csv_reader.hpp"
#include "csv_tables.hpp"
#include "fit_plot.hpp"
#include "grid.hpp"
#include "input_file.hpp"
#include "kavor/smoothing_spline.hpp"
#include "message_text.hpp"
#include "model_file.hpp"
#include "output_files.hpp"
#include "response_columns.hpp"
#include "responses_plot.hpp"
#include "series.hpp"
#include "stream_fit.hpp"
#include "stream_plot.hpp"
#include "summary.hpp"
#include "worker_pool.hpp"

namespace {

using namespace kavor::cli;

// Runs one kavor-fit command: main parses it, hands over to run_model for saved models or to
// run_fit for data, and turns exceptions into a message and an exit status. Both paths register
// their outputs first, then read (and fit), write, print the summary and commit. The registered
// callbacks hold references to locals that are still empty at that point, so these must be filled
// before outputs.write. A keyed run carries on past single failed series and ends with
// exit_partial, but throws when every series failed.
constexpr int exit_failure = 1;  // unreadable input, a failed fit or write
constexpr int exit_usage = 2;    // invalid command line
constexpr int exit_partial = 3;  // with --by: some series failed

// With --by, plots go into a folder: at most this many of them (each is a
// temporary until the run commits).
constexpr std::size_t max_series_plots = 4000;

// The registration of the evaluation output for the fitted (or loaded)
// series; key_name (read when the output is written) names the key column,
// or is null for none.
void add_evaluation(output_set& outputs, const settings& o,
                    const std::vector<fitted_series>& series,
                    const std::vector<double>& points,
                    const std::string* const& key_name) {
  // The callback runs after this function has returned, so its references must reach objects of
  // the caller that are still alive then; a temporary passed as an argument would dangle. key_name
  // is a reference to a pointer because run_model sets the pointer only after registering.
  outputs.add("--eval-output", o.eval_output, [&](text_sink& out) {
    const evaluation_columns columns{o.orders, o.band, o.extrapolate};
    // A grid is laid over each series' own x range, so the abscissae differ between series;
    // otherwise all series share the one list of points.
    if (o.grid > 0)
      write_evaluation(
          out, series, key_name,
          [&](const kavor::smoothing_spline&) { return o.grid; },
          [&](const kavor::smoothing_spline& s, std::size_t k) {
            return grid_point(s.x_min(), s.x_max(), k, o.grid);
          },
          columns, io_threads());
    else
      write_evaluation(
          out, series, key_name,
          [&](const kavor::smoothing_spline&) { return points.size(); },
          [&](const kavor::smoothing_spline&, std::size_t k) {
            return points[k];
          },
          columns, io_threads());
  });
}

// The points of --eval; x_name is the data's x column (empty: unknown); ISO
// dates and times too for a fit of them.
std::vector<double> read_eval_points(const settings& o,
                                     const std::string& x_name,
                                     kavor::x_units units) {
  // Without --eval the list stays empty; a run with a grid does not look at it.
  if (o.eval_file.empty()) return {};
  const x_kind dates = kind_of(units);
  return with_input(o.eval_file,
                    [&](std::istream& in, const std::string& name) {
                      return read_points(in, name, x_name, dates);
                    });
}

// Why a band cannot be drawn for a fit, or empty.
std::string band_problem(const kavor::smoothing_spline& s) {
  // Only a finite sigma can carry a band. NaN is reported as an interpolating fit, and what is
  // left, an infinity, as an overflow.
  if (std::isfinite(s.sigma())) return {};
  if (std::isnan(s.sigma()))
    return fmt::format(
        "--band: the fit interpolates (df {:.6g} at {} distinct abscissae), "
        "which leaves no residual degrees of freedom to estimate the noise "
        "level from; give it with --sigma",
        s.df(), s.groups());
  return "--band: the estimated noise level overflows; give it with --sigma";
}

// A file name for a series' plot: the key with bytes other than letters,
// digits, '.', '-' and '_' replaced by '_', no leading '.', at most 80
// bytes; a name taken by an earlier series gets the series' number.
std::string plot_name(const std::string& key, std::size_t index,
                      std::set<std::string>& taken) {
  std::string name;
  // Works on bytes, so a character of several UTF-8 bytes becomes as many underscores; "a/b c"
  // becomes "a_b_c".
  for (char c : key.substr(0, 80)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                      c == '_';
    name += keep ? c : '_';
  }
  // Keeps a key such as ".." from naming a hidden file or a parent folder, and an empty key from
  // giving a bare ".svg".
  if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
  // Different keys can map to one name: "a b" and "a/b" as the first two series give "a_b" and
  // "a_b~2". As '~' is never kept from a key and the number is the series' own, a suffixed name
  // cannot meet another one.
  if (!taken.insert(name).second) {
    name += '~';
    name += std::to_string(index + 1);
    taken.insert(name);
  }
  return name + ".svg";
}

// run_fit calls this before it reads any data, so a bad folder costs no fitting. A path that is
// not a folder is a usage_error and ends with exit_usage; a missing or unwritable one is a
// run-time failure and ends with exit_failure.
void check_plot_folder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    throw std::runtime_error("cannot write plots into '" + printable(folder) +
                             "' (--plot): " + std::strerror(errno) +
                             "; with --by it names an existing folder");
  if (!S_ISDIR(st.st_mode))
    throw usage_error("--plot " + excerpt(folder) +
                      ": with --by, --plot names a folder, which gets one SVG "
                      "per series");
  // Creating a file in a folder takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("cannot write plots into '" + printable(folder) +
                             "' (--plot): " + std::strerror(errno));
}

// When an output already goes to standard output, the summary moves to standard error so that the
// two do not mix.
void print_summary(const output_set& outputs, const std::string& text) {
  const bool to_stderr = outputs.uses_standard_output();
  write_fd(to_stderr ? 2 : 1, text,
           to_stderr ? "standard error" : "standard output");
}

// Any failure leaves by an exception that main reports; the return value only tells a full success
// from a partial one.
int run_fit(const settings& o) {
  const std::string source = input_name(o.input);
  const bool by = o.keyed();

  // The outputs are resolved and checked first; they are written once the
  // fits are done, and committed after the summary has gone out.
  dataset d;
  std::vector<double> points;
  std::vector<fitted_series> series;
  std::optional<streamed_data> streamed;  // with --stream
  output_set outputs;
  outputs.add_input("the input file", o.input);
  if (!o.eval_file.empty()) outputs.add_input("the --eval file", o.eval_file);
  if (!o.output.empty())
    outputs.add("--output", o.output, [&](text_sink& out) {
      if (o.stream)
        write_streamed_observations(out, o, *series[0].spline);
      else
        write_observations(out, d, series, by, o.band, o.drop_skipped,
                           io_threads());
    });
  // d is assigned later as a whole, but the object stays in place, so the address of its key_name
  // remains valid and shows the name once the data is read.
  const std::string* const key_name = by ? &d.key_name : nullptr;
  if (o.evaluates()) add_evaluation(outputs, o, series, points, key_name);
  if (!o.json.empty())
    outputs.add("--json", o.json,
                [&](text_sink& out) { out.write(json_summary(d, series, o)); });
  // Empty until the fits are done; the callback reads it by reference when the outputs are
  // written.
  std::string saved;
  if (!o.save_model.empty())
    outputs.add("--save-model", o.save_model,
                [&](text_sink& out) { out.write(saved); });
  // This is the plot of a lone fit. Several responses share one plot, registered next, and --by
  // registers its plots only after fitting, when it is known which series succeeded.
  if (!o.plot.empty() && !by)
    outputs.add("--plot", o.plot, [&](text_sink& out) {
      if (o.stream) {
        out.write(stream_plot(source, {d.x_name, d.y_name}, *streamed, o.fit,
                              *series[0].spline, o.band));
        return;
      }
      out.write(fit_plot(source, {d.x_name, d.y_name}, series[0].x, series[0].y,
                         series[0].w, o.fit, *series[0].spline, o.band));
    });
  if (!o.plot.empty() && o.several_y())
    outputs.add("--plot", o.plot, [&](text_sink& out) {
      out.write(responses_plot(source, {d.x_name, d.y_name}, series,
                               o.band.has_value()));
    });
  // With --by the plots go into a folder, one per series.
  const bool plot_folder = !o.plot.empty() && o.has("--by");
  if (plot_folder) check_plot_folder(o.plot);

  if (o.stream) {
    streamed.emplace(read_streamed(o));
    // A copy, so that the steps below find names, units and keys in d whichever way the data was
    // read.
    d = streamed->data;
  } else if (o.y_all) {
    // The input is gone through twice here: once to find the response columns, once to read them.
    // The positions are passed on as decimal text because read_response_columns takes its columns
    // as strings.
    std::vector<std::string> columns;
    for (std::size_t c :
         with_input(o.input, [&](std::istream&in, const std::string&name) {
           return response_positions(in, name, o.read);
         }))
      columns.push_back(std::to_string(c));
    d = read_response_columns(o.input, o.read, columns);
  } else if (o.several_y()) {
    d = read_response_columns(o.input, o.read, y_columns(o.read.y));
  } else {
    d = with_input(o.input, [&](std::istream& in, const std::string& name) {
      return read_csv(in, name, o.read);
    });
  }
  // Has to follow the reading of the data, which supplies the name of the x column and its units.
  points = read_eval_points(o, d.x_name, units_of(d.x_is));
  // Checked before fitting: 4000 keys pass, 4001 stop the run.
  if (plot_folder && d.keys.size() > max_series_plots)
    throw std::runtime_error(fmt::format(
        "{}: {} series by {}: --plot writes at most {} plots", source,
        d.keys.size(), printable(d.key_name), max_series_plots));

  std::size_t failed = 0;
  try {
    if (o.stream) {
      series = fit_streamed(*streamed, o);
    } else if (by) {
      series = fit_by_key(d, o.fit, o.threads);
    } else {
      series = fit_whole(d, o.fit);
    }
  } catch (const kavor::error& e) {
    throw kavor::error(source + ": " + e.what());
  } catch (const std::bad_alloc&) {
    // Caught here rather than in main so that the message can name the input and its size.
    throw std::runtime_error(source + ": out of memory while fitting " +
                             std::to_string(d.x.size()) + " observations");
  }
  for (fitted_series& s : series) {
    if (s.ok() && o.band) {
      const std::string why = band_problem(*s.spline);
      if (!why.empty()) {
        // A lone fit without a band ends the run. In a keyed run the series is given the reason as
        // its error and loses its spline, so that it counts as failed while the others go on.
        if (!by) throw kavor::error(source + ": " + why);
        s.error = why;
        s.spline.reset();
      }
    }
    failed += !s.ok();
  }
  // Thrown before outputs.write, so a run without a single usable fit runs none of the output
  // callbacks.
  if (failed == series.size())
    throw kavor::error(fmt::format(
        "{}: none of the {} series by {} could be fitted (series {}: {})",
        source, series.size(), printable(d.key_name), quoted(series[0].key),
        series[0].error));

  // The text is built before any output is written, so a model that cannot be saved stops the run
  // early. several_y is tested ahead of by, so several responses take the columns form even in a
  // keyed run.
  if (!o.save_model.empty()) {
    try {
      const column_names names{d.x_name, d.y_name};
      saved = o.several_y() ? model_columns_json(names, series)
              : by          ? model_set_json(d.key_name, names, series)
                            : model_json(*series[0].spline, names);
    } catch (const std::exception& e) {
      throw std::runtime_error(source + ": --save-model: " + e.what());
    }
  }
  if (plot_folder) {
    std::set<std::string> taken;
    // Trailing slashes go, so "out//" gives "out/a.svg"; the size test keeps a lone "/" from
    // becoming empty.
    std::string folder = o.plot;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (std::size_t k = 0; k < series.size(); ++k) {
      // Failed series get no plot but still count in k, so the number in a suffixed name is the
      // position among all series.
      if (!series[k].ok()) continue;
      // The pointer is captured by value because it ends with this pass of the loop. It points
      // into series, which must not grow or be reassigned before the outputs are written.
      const fitted_series* s = &series[k];
      outputs.add("--plot", folder + "/" + plot_name(s->key, k, taken),
                  [&, s](text_sink& out) {
                    out.write(fit_plot(source + ", " + printable(d.key_name) +
                                           " " + quoted(s->key),
                                       {d.x_name, d.y_name}, s->x, s->y, s->w,
                                       o.fit, *s->spline, o.band));
                  });
    }
  }

  // The order matters: if writing or the summary throws, commit is not reached.
  outputs.write();
  if (!o.quiet)
    print_summary(outputs, by ? series_summary(source, d, series)
                              : summary(source, d, *series[0].spline,
                                        o.fit.sigma.has_value(), o.fit.robust));
  outputs.commit();
  if (failed) {
    // Goes out even with --quiet, and after the commit, so the results of the fitted series are
    // already in place.
    const std::string line = fmt::format(
        "kavor-fit: {}: {} of {} series could not be fitted (see the "
        "summary)\n",
        source, failed, series.size());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return exit_partial;
  }
  return 0;
}

// Evaluates saved models without fitting, in the same order as run_fit: register, read, write,
// summary, commit.
int run_model(const settings& o) {
  const std::string source = input_name(o.load_model);
  saved_models loaded;
  std::vector<double> points;
  output_set outputs;
  outputs.add_input("the --load-model file", o.load_model);
  if (!o.eval_file.empty()) outputs.add_input("the --eval file", o.eval_file);
  const std::string* key_name = nullptr;  // a set's, once it is read
  // loaded.models and points are still empty and key_name is null here; the callback sees what the
  // lines below put into them.
  add_evaluation(outputs, o, loaded.models, points, key_name);
  loaded = with_input(o.load_model, [&](std::istream& in, const std::string&) {
    return read_models(in, source);
  });
  // For a single model the pointer stays null and the evaluation gets no key column.
  if (loaded.set) key_name = &loaded.by;
  // The first model's units stand for the whole set; the empty test guards front(), which needs an
  // element.
  points = read_eval_points(o, loaded.x_name,
                            loaded.models.empty()
                                ? kavor::x_units::number
                                : loaded.models.front().spline->units());
  // Unlike run_fit, one model without a finite noise level stops the whole run.
  if (o.band)
    for (const fitted_series& m : loaded.models)
      if (!std::isfinite(m.spline->sigma()))
        throw std::runtime_error(
            source + ": --band: the saved model" +
            (loaded.set ? " of series " + quoted(m.key) : std::string()) +
            " has no noise level (its fit interpolated)");
  outputs.write();
  if (!o.quiet)
    print_summary(outputs,
                  model_summary(source, loaded.models, loaded.set, loaded.by));
  outputs.commit();
  return 0;
}

void report(const std::string& message) {
  const std::string line = "kavor-fit: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  parse_result parsed = parse(argc, argv);
  // No settings means there is nothing to run, and parse has already chosen the exit status.
  if (!parsed.run) return parsed.exit_status;
  const settings& o = *parsed.run;

  // Comes before either run registers an output, so it is in place for everything they create.
  remove_temporaries_on_signals();
  // Handlers are tried in order, so std::exception stands last; placed first, it would also take
  // bad_alloc.
  try {
    return o.has("--load-model") ? run_model(o) : run_fit(o);
  } catch (const usage_error& e) {
    report(std::string(e.what()) + " (see --help)");
    return exit_usage;
  } catch (const target_conflict& e) {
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
