// kavor-fit's command line: the options, their checks, and the help text
// and manual page, both made from the one table of options.
#pragma once

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "kavor/smoothing_spline.hpp"

namespace kavor::cli {

// An invalid value or combination on the command line (exit status 2).
class usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct settings {
  std::string input = "-";
  read_options read;
  fit_options fit;
  unsigned threads = 0;
  std::optional<double> band;
  std::size_t grid = 0;  // 0: no grid
  std::string eval_file;
  std::vector<int> orders = {0};  // --deriv
  extrapolation extrapolate = extrapolation::linear;
  std::string eval_output = "-";
  std::string output, plot, json, save_model, load_model;
  bool quiet = false;
  bool drop_skipped = false;  // --output leaves out the rows not fitted
  bool y_all = false;         // --y-all
  // --stream, and its --knot-range A,B (empty: not given); --knot-positions
  // are fit.knot_positions.
  bool stream = false;
  std::vector<double> knot_range;
  std::set<std::string> given;  // the options on the command line
  bool has(const std::string& option) const { return given.count(option) > 0; }
  bool evaluates() const { return grid > 0 || has("--eval"); }
  // Several --y columns (a,b,c, or --y-all): series keyed by column, as
  // with --by.
  bool several_y() const {
    return y_all || read.y.find(',') != std::string::npos;
  }
  bool keyed() const { return has("--by") || several_y(); }
};

// What parse() found: settings to run with, or an exit status (help,
// version and manual page printed: 0; an invalid command line, reported on
// standard error: 2).
struct parse_result {
  std::optional<settings> run;
  int exit_status = 0;
};

parse_result parse(int argc, char** argv);

}  // namespace kavor::cli
