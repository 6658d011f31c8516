// The data reader of kavor-fit: delimited text (RFC 4180 quoting), columns
// chosen by name or position, missing values refused or skipped, and an
// optional key column that splits the rows into series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavor::cli {

// How fields are separated: detected from the first data line (a semicolon
// if it holds one outside quotes, else a comma, else a tab, else runs of
// blanks), or a given single byte; ' ' stands for runs of blanks.
struct delimiter_choice {
  std::optional<char> given;  // empty: detect
};

// Parses a --delimiter value: auto, comma, semicolon, tab, blanks (or
// space), pipe, or one punctuation character other than '"', '#', '.', '+'
// and '-'; std::nullopt for anything else. auto gives an empty choice.
std::optional<delimiter_choice> delimiter_from_name(const std::string& name);

// How the x column is read: numbers, ISO 8601 dates and times
// (iso_time.hpp), or (automatic) dates and times when the first x read is
// one.
enum class x_format { automatic, number, iso };

// What x holds: numbers, or ISO dates and times as seconds since
// 1970-01-01T00:00:00 UTC, or as days since 1970-01-01 when every x is a
// date.
enum class x_kind { number, seconds, days };

struct read_options {
  // Columns of x, y, w and the series key: a name in the header line, or a
  // 1-based position (a value of digits only). Empty: not given (x, y and w
  // then follow the default rule; no key).
  std::string x, y, w, by;
  delimiter_choice delimiter;
  bool skip_missing = false;              // --na skip
  x_format x_read = x_format::automatic;  // --x-format
  // Threads that parse the data lines (0: io_threads() of worker_pool.hpp);
  // the rows and the errors do not depend on it.
  unsigned threads = 0;
};

struct dataset {
  std::vector<double> x, y, w;  // w empty unless has_weights
  bool has_weights = false;
  // With a key column: the series of each row (an index into keys), and the
  // distinct keys in the order of their first row.
  std::vector<std::uint32_t> series;
  std::vector<std::string> keys;
  std::string key_name;  // the key column's header name, or "key"
  // Columns as named in the header (or "x", "y", "w" without one).
  std::string x_name = "x", y_name = "y", w_name = "w";
  x_kind x_is = x_kind::number;
  bool header = false;       // the first line named the columns
  std::size_t rows = 0;      // data rows read, the dropped ones included
  std::size_t streamed = 0;  // rows handed on by read_csv_chunks, not in x
  std::size_t dropped = 0;   // rows dropped for a missing value (--na skip)
  // The data rows dropped (0-based among the data rows, ascending), and the
  // missing fields of x, y, w and the key they held: blank (empty) fields
  // and the spelled ones (NA, NaN, nan).
  std::vector<std::size_t> dropped_rows;
  std::size_t blank_fields = 0, na_fields = 0;
  // The delimiter in words, e.g. "',' (detected from line 1)".
  std::string delimiter;
};

// A problem in the input; the message reads "source:line: field N (name):
// what is wrong" wherever a line and field apply. Fields are quoted with
// control bytes escaped and cut after 40 characters (message_text.hpp).
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The missing-value spellings --na skip drops: the empty field, NA, NaN and
// nan.
bool is_missing(std::string_view field);

// Reads the whole stream. Rules:
//   - lines end in LF, CR LF or a lone CR; a NUL byte anywhere is an error
//     (the input is not text); a byte order mark at the start is skipped;
//   - fields are separated by the delimiter; a field may be quoted ("..."),
//     and then holds delimiters, '#' and line ends, with "" for a quote;
//     blanks around fields are dropped; in the delimited forms an empty
//     field is a field, with blanks runs of them separate fields;
//   - outside quotes everything from `#` to the end of the line is a
//     comment; lines without fields are skipped;
//   - the first data line is a header when any column is chosen by name, or
//     else when its field in the x column is not a number (nor, with
//     skip_missing, a missing value). Columns not chosen are: with a header,
//     the ones named x, y and w (in any case; w optional); without one, the
//     columns other than the chosen ones and the key, in order: x, y, then w
//     when no column was chosen and three are left (more is an error);
//   - x is read as x_format says; ISO dates and times become seconds, or
//     days when every x is a date, and a first line whose x is one is data;
//   - every line has as many fields as the first; numbers are decimal or
//     scientific with at most one sign, finite, and not so small that they
//     underflow to 0; weights are non-negative; a key is not empty. With
//     skip_missing a row whose x, y, w or key is missing is dropped and
//     counted.
// Running out of memory is an input_error naming the line reached.
dataset read_csv(std::istream& in, const std::string& source_name,
                 const read_options& options = {});

// read_csv in constant memory: take(x, y, w) gets the rows a chunk at a
// time, in input order (w empty without a w column), chunks of chunk_rows
// rows each but the last, whatever the blocks the input is read in; the dataset
// returned holds everything but the rows (streamed counts them; dropped_rows is
// not kept). The rules and errors are read_csv's, except that an x of ISO dates
// and times is an error (its unit, days or seconds, is known at the end only).
// An exception of take ends the read.
using row_chunk_sink =
    std::function<void(std::span<const double> x, std::span<const double> y,
                       std::span<const double> w)>;
dataset read_csv_chunks(std::istream& in, const std::string& source_name,
                        const read_options& options, std::size_t chunk_rows,
                        const row_chunk_sink& take);

// The 1-based positions of the columns of the first line that read_csv
// would take as y when chosen: every column but x, w and the key as the
// rules place them (options.y ignored); input_error when there is none.
std::vector<std::size_t> response_positions(std::istream& in,
                                            const std::string& source_name,
                                            const read_options& options);

// Points for evaluation: one number per line (same line, comment, blank,
// quoting and number rules; the delimiter detected). The first line may be a
// header; the column read is then the one named x_name (the data's x column;
// empty: unknown), else the one named x (in any case), else the only column
// there is. Without a header the first column is read. For a fit of dates
// and times (dates: x_kind seconds or days) a point may also be an ISO 8601
// date or time, taken in that unit.
std::vector<double> read_points(std::istream& in,
                                const std::string& source_name,
                                const std::string& x_name = {},
                                x_kind dates = x_kind::number);

}  // namespace kavor::cli
