// Several response columns of one file (--y a,b,c): read as series keyed by
// their column, so that every output treats them as the series of --by.
#pragma once

#include <string>
#include <vector>

#include "csv_reader.hpp"

namespace kavor::cli {

// The columns of a --y value, split at commas ("a,b,c"); one for a column
// without a comma.
std::vector<std::string> y_columns(const std::string& value);

// Reads `path` once per column of `columns` (read.y set to each) and joins
// the rows as series keyed by the column's header name ("column N" without
// a header line; key column "response"), in the order given. The x column and
// the weights are those of the first read; rows counts the file's rows once,
// dropped the rows each column's read dropped (--na skip), summed.
dataset read_response_columns(const std::string& path, const read_options& read,
                              const std::vector<std::string>& columns);

}  // namespace kavor::cli
