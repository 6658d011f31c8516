// Data for the tests of the C++ interface: a noisy sine with tied abscissae
// and unequal weights, reproducible everywhere (raw mt19937 output).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/fit_problem.hpp"

namespace kavor::test {

// n observations on about n / 3 distinct abscissae in [lo, hi] (so most
// abscissae are tied), y = sin + noise, weights in [0.5, 2).
inline data_set tied_sine(int n, std::uint32_t seed, double lo = 0.0,
                          double hi = 1.0) {
  std::mt19937 g(seed);
  const int levels = n / 3 + 4;
  data_set d;
  for (int i = 0; i < n; ++i) {
    const int k = static_cast<int>(unit_uniform(g) * levels);
    const double t = double(k) / (levels - 1);
    d.x.push_back(lo + (hi - lo) * t);
    d.y.push_back(std::sin(6.0 * t) + noise(g, 0.2));
    d.w.push_back(0.5 + 1.5 * unit_uniform(g));
  }
  return d;
}

// The knots knot_placement::count places: the sorted distinct abscissae at
// indices floor((j - 1)(n - 1) / (count - 1)), j = 1 .. count.
inline std::vector<double> count_rule_knots(std::vector<double> x, int count) {
  std::sort(x.begin(), x.end());
  x.erase(std::unique(x.begin(), x.end()), x.end());
  const long long n = static_cast<long long>(x.size());
  std::vector<double> k;
  for (long long j = 1; j <= count; ++j)
    k.push_back(x[(j - 1) * (n - 1) / (count - 1)]);
  return k;
}

}  // namespace kavor::test
