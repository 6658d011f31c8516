// The peak memory of one large fit beyond its inputs: a process of its own
// per run (peak RSS cannot be reset), n observations made in memory (x
// uniform on [0, 1], sorted or the same pairs shuffled, y = sin(2 pi x) +
// N(0, 0.3^2), fixed seed; no weights), then kavor::fit with the fast GCV
// search. Prints the peak RSS
// less the RSS with the inputs in place, per observation, beside the target.
//   kavor_fit_memory [N] [sorted|shuffled] [TIE_TOLERANCE]
// (N defaults to 1e8; TIE_TOLERANCE to the fit's default, 1e-6 of the
// interquartile range, which at 1e8 uniform abscissae 1e-8 apart merges them
// into about 2e6 groups of the tolerance's width: 0 fits each distinct
// abscissa.)
// A run at 1e8 needs about 1.6 GB for the inputs and several more for the
// fit; bench/memory/run runs both orders.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <kavor/smoothing_spline.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// At n = 1e8, at most this many bytes per observation beyond the inputs.
constexpr double target_bytes = 45.0;

// The resident and peak resident memory of this process in bytes.
struct memory {
  double rss = 0, peak = 0;
};

memory current_memory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  memory m;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss = std::atof(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.peak = std::atof(line.c_str() + 6);
  }
  m.rss *= 1024;
  m.peak *= 1024;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n =
      argc > 1 ? std::size_t(std::atof(argv[1])) : std::size_t(100000000);
  const bool shuffled = argc > 2 && std::strcmp(argv[2], "shuffled") == 0;
  std::vector<double> x(n), y(n);
  {
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (double& v : x) v = u(rng);
    std::sort(x.begin(), x.end());
    for (std::size_t i = 0; i < n; ++i)
      y[i] = std::sin(2 * M_PI * x[i]) + noise(rng);
    if (shuffled)  // the same pairs in a random order
      for (std::size_t i = n; i > 1; --i) {
        const std::size_t j = std::size_t(rng() % i);
        std::swap(x[i - 1], x[j]);
        std::swap(y[i - 1], y[j]);
      }
  }
  const memory before = current_memory();
  kavor::fit_options o;
  o.search = kavor::search_method::fast;
  if (argc > 3) o.tie_tolerance = std::atof(argv[3]);
  const auto t0 = std::chrono::steady_clock::now();
  const kavor::smoothing_spline s = kavor::fit(x, y, {}, o);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  const memory after = current_memory();
  const double extra = (after.peak - before.rss) / double(n);
  std::printf(
      "kavor::fit, fast GCV search, n = %zu (%s): %.2f s, df %.2f; inputs "
      "%.0f MB resident, peak %.0f MB: %.1f bytes per observation beyond "
      "the inputs (the result's %.0f MB of fitted values, residuals and "
      "leverages included)",
      n, shuffled ? "shuffled" : "sorted", seconds, s.df(), before.rss / 1e6,
      after.peak / 1e6, extra, 24.0 * double(n) / 1e6);
  if (n == 100000000)
    std::printf("; target <= %.0f: %s", target_bytes,
                extra <= target_bytes ? "met" : "MISSED");
  std::printf("\n");
}
