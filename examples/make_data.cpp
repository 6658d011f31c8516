// Generates examples/data/tied_noisy.csv: 240 noisy observations of
//   f(x) = sin(2x) exp(-x / 4) + 0.2 x   on [0, 6],
// with abscissae rounded to multiples of 0.05 (so many are tied), noise of
// standard deviation 0.25 (0.125 for the weight-4 points), weight 4 for one
// point in five and 1 otherwise.
//
//   make_data > examples/data/tied_noisy.csv
//
// The random numbers come from the raw output of std::mt19937 (seed 2024),
// which the standard fixes bit for bit, not from a library distribution, and
// values are printed to four decimals: the file is the same everywhere.
#include <cmath>
#include <cstdio>
#include <random>

namespace {

double uniform(std::mt19937& g) { return (g() + 0.5) / 4294967296.0; }

// Sum of twelve uniforms minus 6: mean 0, variance 1, close to normal.
double normal(std::mt19937& g) {
  double s = 0.0;
  for (int k = 0; k < 12; ++k) s += uniform(g);
  return s - 6.0;
}

}  // namespace

int main() {
  std::mt19937 g(2024);
  std::printf(
      "# 240 noisy samples of sin(2x) exp(-x/4) + 0.2x, x rounded to 0.05;\n");
  std::printf("# made by examples/make_data.cpp (seed 2024)\n");
  std::printf("x,y,w\n");
  for (int i = 0; i < 240; ++i) {
    const double x = std::round(uniform(g) * 6.0 / 0.05) * 0.05;
    const double w = (i % 5 == 0) ? 4.0 : 1.0;
    const double f = std::sin(2.0 * x) * std::exp(-x / 4.0) + 0.2 * x;
    const double y = f + normal(g) * 0.25 / std::sqrt(w);
    std::printf("%.2f,%.4f,%g\n", x, y, w);
  }
  return 0;
}
