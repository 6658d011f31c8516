// Fit a smoothing spline with the C++ interface, read the result, evaluate
// the curve and its slope.
#include <cmath>
#include <cstdio>
#include <kavor/smoothing_spline.hpp>
#include <vector>

int main() {
  // y = sin(x) plus pseudo-random noise in [-0.2, 0.2), with a tie at x = 3.
  std::vector<double> x, y;
  unsigned state = 12345;
  for (int i = 0; i <= 40; ++i) {
    state = state * 1103515245u + 12345u;
    const double noise = 0.4 * ((state >> 8) / 16777216.0) - 0.2;
    x.push_back(0.25 * i);
    y.push_back(std::sin(0.25 * i) + noise);
  }
  x.push_back(3.0);
  y.push_back(std::sin(3.0) - 0.05);

  try {
    // lambda chosen by generalised cross-validation (the default).
    const kavor::smoothing_spline s = kavor::fit(x, y);
    std::printf("groups %zu  df %.4f  spar %.4f  lambda %.6g  GCV %.6g\n",
                s.groups(), s.df(), s.spar(), s.lambda(), s.criterion_value());

    // Other choices: a target number of degrees of freedom.
    kavor::fit_options options;
    options.df = 6.0;
    const kavor::smoothing_spline s6 = kavor::fit(x, y, {}, options);
    std::printf("df target 6: df %.4f  lambda %.6g\n", s6.df(), s6.lambda());

    for (double t : {0.0, 2.5, 5.0, 10.0, 12.0})  // 12 lies beyond the data
      std::printf("s(%4.1f) = %9.5f   s'(%4.1f) = %9.5f\n", t, s.evaluate(t), t,
                  s.evaluate(t, 1));
  } catch (const kavor::error& e) {
    std::fprintf(stderr, "fit failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
