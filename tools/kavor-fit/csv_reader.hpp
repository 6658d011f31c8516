// The data reader of kavor-fit: columns x, y and an optional weight w, comma
// or whitespace separated, an optional header line, `#` comments.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavor::cli {

struct dataset {
  std::vector<double> x, y, w;  // w empty unless has_weights
  bool has_weights = false;
};

// A problem in the input; the message reads "source:line: field N (name):
// what is wrong" wherever a line and field apply. Fields are quoted with
// control bytes escaped and cut after 40 characters (message_text.hpp).
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the whole stream. Rules:
//   - lines end in LF, CR LF or a lone CR; a NUL byte anywhere is an error
//     (the input is not text);
//   - everything from `#` to the end of a line is a comment; blank lines are
//     skipped;
//   - a line that holds a comma is split at commas (spaces around fields are
//     dropped, an empty field is an error), any other at runs of blanks;
//   - the first data line is a header when its first field is not a number:
//     it must then name the columns x and y, and may name w (any order, any
//     case); other columns are skipped. Without a header the columns are x, y
//     and, when present, w, and more than three is an error;
//   - every line has as many fields as the first; numbers are decimal or
//     scientific with at most one sign, finite, and not so small that they
//     underflow to 0; weights are non-negative.
// Running out of memory is an input_error naming the line reached.
dataset read_csv(std::istream& in, const std::string& source_name);

// Points for evaluation: one number per line (same line, comment, blank,
// separator and number rules). The first line may be a header; it must then
// name a column x, whose fields are read; otherwise the first column is.
std::vector<double> read_points(std::istream& in,
                                const std::string& source_name);

}  // namespace kavor::cli
