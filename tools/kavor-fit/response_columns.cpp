// Each column is read by the one reader, its rules (headers, missing values,
// numbers) unchanged; the rows of column j follow those of column j - 1.
#include "response_columns.hpp"

#include <stdexcept>

#include "input_file.hpp"

namespace kavor::cli {

std::vector<std::string> y_columns(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    out.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

dataset read_response_columns(const std::string& path, const read_options& read,
                              const std::vector<std::string>& columns) {
  dataset all;
  all.key_name = "response";
  for (std::size_t j = 0; j < columns.size(); ++j) {
    read_options r = read;
    r.y = columns[j];
    const dataset d =
        with_input(path, [&](std::istream& in, const std::string& name) {
          return read_csv(in, name, r);
        });
    if (j == 0) {
      all.has_weights = d.has_weights;
      all.x_name = d.x_name;
      all.y_name = d.y_name;
      all.w_name = d.w_name;
      all.delimiter = d.delimiter;
      all.x_is = d.x_is;
      all.header = d.header;
    } else {
      all.y_name += "," + d.y_name;
    }
    // The rows each column's read dropped, as rows of the column's block in
    // the joined rows (each block holds every data row of the file).
    const std::size_t block = all.x.size() + all.dropped_rows.size();
    for (std::size_t r : d.dropped_rows) all.dropped_rows.push_back(block + r);
    all.na_fields += d.na_fields;
    all.blank_fields += d.blank_fields;
    // Without a header line a column is known by its position.
    all.keys.push_back(d.header ? d.y_name : "column " + columns[j]);
    all.x.insert(all.x.end(), d.x.begin(), d.x.end());
    all.y.insert(all.y.end(), d.y.begin(), d.y.end());
    all.w.insert(all.w.end(), d.w.begin(), d.w.end());
    all.series.insert(all.series.end(), d.x.size(), std::uint32_t(j));
    // The file's rows once; the drops of every column's read (--na skip).
    if (j == 0) all.rows = d.rows;
    all.dropped += d.dropped;
  }
  return all;
}

}  // namespace kavor::cli
