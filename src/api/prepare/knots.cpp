// The clamped knot sequence on the mapped group abscissae.
#include "api/prepare/knots.hpp"

#include <cstdint>
#include <memory>

#include "kavor.h"

namespace kavor::detail {

std::vector<double> choose_knots(std::span<const double> xs,
                                 const fit_options& options) {
  const int n = static_cast<int>(xs.size());
  if (options.knots == knot_placement::all) {
    // n + 6 knots: sknot writes every entry of the result.
    const int all_points = 1;
    std::vector<double> knots(std::size_t(n) + 6);
    int nknots = 0;
    sknot(xs.data(), &n, knots.data(), &nknots, &all_points);
    knots.resize(nknots);
    return knots;
  }
  if (options.knots == knot_placement::automatic) {
    // sknot may need n + 6 entries, but it writes only its few hundred
    // knots: the scratch is left uninitialised, so that only the pages it
    // writes are ever touched, and the knots are copied out.
    const int all_points = 0;
    const auto scratch =
        std::make_unique_for_overwrite<double[]>(std::size_t(n) + 6);
    int nknots = 0;
    sknot(xs.data(), &n, scratch.get(), &nknots, &all_points);
    return std::vector<double>(scratch.get(), scratch.get() + nknots);
  }
  // nsel abscissae at the indices floor((j - 1)(n - 1) / (nsel - 1)) + 1,
  // j = 1 .. nsel, the first and the last among them, each end repeated to
  // four equal knots: the rule sknot applies to its own count.
  const std::int64_t nsel = options.knot_count;
  std::vector<double> knots(3, xs.front());
  for (std::int64_t j = 1; j <= nsel; ++j)
    knots.push_back(xs[(j - 1) * (n - 1) / (nsel - 1)]);
  knots.insert(knots.end(), 3, xs.back());
  return knots;
}

}  // namespace kavor::detail
