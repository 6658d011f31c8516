// kavor-fit's reader alone: parses a CSV file (or standard input) as
// kavor-fit --stream reads it, in chunks of its rows that are dropped once
// read, and prints the rows and a checksum of x and y (so that the parse
// cannot be skipped). The reference of bench/tool/stream.py: a streamed fit
// against the cost of reading the same file.
//   kavor_read_only FILE|-
#include <cstdio>
#include <string>

#include "csv_reader.hpp"
#include "input_file.hpp"
#include "stream_fit.hpp"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "-";
  double sum = 0.0;
  try {
    const kavor::cli::dataset d = kavor::cli::with_input(
        path, [&](std::istream& in, const std::string& name) {
          return kavor::cli::read_csv_chunks(
              in, name, {}, kavor::cli::stream_chunk_rows,
              [&](std::span<const double> x, std::span<const double> y,
                  std::span<const double>) {
                for (std::size_t i = 0; i < x.size(); ++i) sum += x[i] + y[i];
              });
        });
    std::printf("%zu rows, checksum %.17g\n", d.streamed, sum);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavor_read_only: %s\n", e.what());
    return 1;
  }
  return 0;
}
