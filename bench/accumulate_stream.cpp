// One fit through n rows seen chunk by chunk, as a reader of a file larger
// than memory delivers them: the rows are generated again for each pass (a
// knot summary, then an accumulator), and the time spent generating them is
// reported apart. Usage: kavor_accumulate_stream N; run it under
// /usr/bin/time -f %M for the peak memory, which does not grow with N.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <kavor/accumulator.hpp>
#include <kavor/knot_summary.hpp>
#include <random>
#include <vector>
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavor_accumulate_stream ROWS\n");
    return 2;
  }
  const std::size_t n = std::strtoull(argv[1], nullptr, 10), chunk = 1 << 16;
  std::vector<double> x(chunk), y(chunk);
  auto gen = [&](std::mt19937_64& g, std::size_t m) {
    std::uniform_real_distribution<double> u(0.0, 10.0);
    std::normal_distribution<double> e(0.0, 0.3);
    for (std::size_t i = 0; i < m; ++i) {
      x[i] = u(g);
      y[i] = std::sin(x[i]) + e(g);
    }
  };
  using clk = std::chrono::steady_clock;
  double gen_s = 0;
  // One pass: the same rows, chunk by chunk, each handed to `take`.
  const auto pass = [&](auto take) {
    std::mt19937_64 g(1);
    for (std::size_t i = 0; i < n; i += chunk) {
      const auto a = clk::now();
      const std::size_t m = std::min(chunk, n - i);
      gen(g, m);
      gen_s += std::chrono::duration<double>(clk::now() - a).count();
      take(std::span(x).first(m), std::span(y).first(m));
    }
  };
  auto t0 = clk::now();
  kavor::knot_summary k;
  pass([&](auto xs, auto) { k.add(xs); });
  auto t1 = clk::now();
  const std::vector<double> knots = k.knots();
  kavor::accumulator acc(knots);
  pass([&](auto xs, auto ys) { acc.add(xs, ys); });
  auto t2 = clk::now();
  const kavor::smoothing_spline s = acc.fit();
  auto t3 = clk::now();
  auto d = [](auto a, auto b) {
    return std::chrono::duration<double>(b - a).count();
  };
  std::printf(
      "n=%zu knots=%zu summary+gen %.2fs accumulate+gen %.2fs (generation "
      "%.2fs) fit %.3fs lambda=%.6g df=%.4f sigma=%.6f bytes=%zu\n",
      n, knots.size(), d(t0, t1), d(t1, t2), gen_s, d(t2, t3), s.lambda(),
      s.df(), s.sigma(), acc.to_bytes().size());
}
