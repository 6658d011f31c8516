// libFuzzer target for kavor-fit's reader of saved models, one or a set
// (--load-model): any bytes either give at least one model, each of which
// evaluates to a number on its range, or a std::runtime_error with a
// message. Any other exception, a crash or a
// sanitizer report is a finding. The seeds are a set, a single model and a
// model of three responses (--y a,b,c) that kavor-fit saved.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz_input.hpp"
#include "model_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const kavor::cli::saved_models m = kavor::cli::read_models(in, "fuzz");
    KAVOR_FUZZ_REQUIRE(!m.models.empty());
    KAVOR_FUZZ_REQUIRE(m.set || m.models.size() == 1);
    for (const kavor::cli::fitted_series& s : m.models) {
      KAVOR_FUZZ_REQUIRE(s.spline.has_value());
      const double mid = 0.5 * (s.spline->x_min() + s.spline->x_max());
      KAVOR_FUZZ_REQUIRE(!std::isnan(s.spline->evaluate(mid)));
    }
  } catch (const std::runtime_error& e) {
    KAVOR_FUZZ_REQUIRE(e.what() != nullptr && e.what()[0] != '\0');
  }
  return 0;
}
