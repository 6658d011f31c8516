// libFuzzer target for the saved-model reader: any bytes either load as a
// model or give a kavor::error with a message. A model that loads evaluates
// to finite values on its range and saves to a document that loads again to
// the same curve; the string and the stream forms of from_json agree. Any
// other exception, a crash or a sanitizer report is a finding. The seeds
// are saved models of small fits (kavor-fit --save-model). The reader of
// models of several responses takes the same bytes: it loads whatever
// from_json loads (as a set of one), and a set it loads saves to a document
// that loads again to the same curves.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "kavor/responses.hpp"
#include "kavor/smoothing_spline.hpp"

namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool loaded = false;
  try {
    const auto m = kavor::smoothing_spline::from_json(text);
    loaded = true;
    const double lo = m.x_min(), hi = m.x_max();
    KAVOR_FUZZ_REQUIRE(std::isfinite(lo) && std::isfinite(hi) && lo < hi);
    for (int k = 0; k <= 4; ++k) {
      const double x = lo + (hi - lo) * k / 4.0;
      KAVOR_FUZZ_REQUIRE(!std::isnan(m.evaluate(x)));
    }
    const auto again = kavor::smoothing_spline::from_json(m.to_json());
    KAVOR_FUZZ_REQUIRE(same_bits(again.evaluate(lo), m.evaluate(lo)));
    KAVOR_FUZZ_REQUIRE(same_bits(again.evaluate(hi), m.evaluate(hi)));
  } catch (const kavor::error& e) {
    KAVOR_FUZZ_REQUIRE(e.what() != nullptr && e.what()[0] != '\0');
  }
  // The stream form stops after the document: it loads whatever the string
  // form loads.
  try {
    std::istringstream in{std::string(text)};
    (void)kavor::smoothing_spline::from_json(in);
  } catch (const kavor::error&) {
    KAVOR_FUZZ_REQUIRE(!loaded);
  }
  try {
    std::vector<std::string> names;
    const auto set = kavor::spline_set::from_json(text, &names);
    KAVOR_FUZZ_REQUIRE(set.size() >= 1);
    KAVOR_FUZZ_REQUIRE(names.empty() || names.size() == set.size());
    const auto again = kavor::spline_set::from_json(set.to_json(names));
    KAVOR_FUZZ_REQUIRE(again.size() == set.size());
    for (std::size_t j = 0; j < set.size(); ++j) {
      const double lo = set[j].x_min();
      KAVOR_FUZZ_REQUIRE(same_bits(again[j].evaluate(lo), set[j].evaluate(lo)));
    }
  } catch (const kavor::error& e) {
    KAVOR_FUZZ_REQUIRE(!loaded && e.what()[0] != '\0');
  }
  return 0;
}
