// The fast path of the CSV reader: lines of plain fields and numbers, read
// straight from the input's bytes. A line is plain when it has exactly the
// expected number of fields, none of them quoted, no comment, no NUL byte,
// and the fields of x, y and w hold finite numbers (w not negative) as the
// reader accepts them; every other line is left to the record reader, which
// gives it the same meaning or the error it deserves. The lines taken are
// thus read exactly as the record reader reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "worker_pool.hpp"

namespace kavor::cli {

struct plain_layout {
  char delimiter = ',';      // ' ': runs of blanks
  std::size_t width = 0;     // fields per line
  std::size_t x = 0, y = 1;  // 0-based columns
  std::optional<std::size_t> w;
};

// Rows read from plain lines (on a cache line of its own, as threads fill
// neighbouring ones).
struct alignas(64) plain_rows {
  std::vector<double> x, y, w;  // w only with a w column
};

// What a parse took.
struct plain_taken {
  std::size_t lines = 0;  // lines taken
  std::size_t bytes = 0;  // their bytes
  bool stopped = false;   // at a line that is not plain (not the text's end)
};

// Appends the rows of the plain lines at the start of text to rows, up to
// the first line that is not plain or the end of text (which ends at a line
// end: LF, CR LF or CR).
plain_taken parse_plain_lines(std::string_view text, const plain_layout& layout,
                              plain_rows& rows);

// The same on the pool's threads: text is split at line ends into parts of
// at least min_part bytes, one per thread at most, parsed at once; the rows
// of the first part go straight to rows, those of the others to scratch and
// are appended after them, in order, up to the first part that stopped (a
// part after it may begin inside a quoted field, and is dropped).
plain_taken parse_plain_parts(std::string_view text, const plain_layout& layout,
                              worker_pool& pool, std::size_t min_part,
                              plain_rows& rows,
                              std::vector<plain_rows>& scratch);

}  // namespace kavor::cli
