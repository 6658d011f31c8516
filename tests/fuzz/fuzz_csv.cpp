// libFuzzer target for the CSV reader of kavor-fit: any bytes either parse
// into finite columns of equal length (non-negative weights) or give a
// kavor::cli::input_error with a message. Any other exception, a crash or a
// sanitizer report is a finding. The same bytes also go to read_points.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "csv_reader.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream stream(text);
    const kavor::cli::dataset d = kavor::cli::read_csv(stream, "fuzz-input");
    KAVOR_FUZZ_REQUIRE(d.x.size() == d.y.size());
    KAVOR_FUZZ_REQUIRE(d.has_weights ? d.w.size() == d.x.size() : d.w.empty());
    for (std::size_t i = 0; i < d.x.size(); ++i)
      KAVOR_FUZZ_REQUIRE(std::isfinite(d.x[i]) && std::isfinite(d.y[i]));
    for (double w : d.w) KAVOR_FUZZ_REQUIRE(std::isfinite(w) && w >= 0.0);
  } catch (const kavor::cli::input_error& e) {
    KAVOR_FUZZ_REQUIRE(e.what() != nullptr && e.what()[0] != '\0');
  }
  try {
    std::istringstream stream(text);
    for (double x : kavor::cli::read_points(stream, "fuzz-input"))
      KAVOR_FUZZ_REQUIRE(std::isfinite(x));
  } catch (const kavor::cli::input_error& e) {
    KAVOR_FUZZ_REQUIRE(e.what() != nullptr && e.what()[0] != '\0');
  }
  return 0;
}
