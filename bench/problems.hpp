// Benchmark data and fitted problems, generated once per size and cached.
//
// Data: x uniform on [0, 1], y = sin(2 pi x) + N(0, 0.3^2), from a fixed seed,
// so every run times the same numbers. The sorted arrays feed the fits; the
// draw order is kept for the variants that evaluate at points in random order.
#pragma once

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "fit/work_layout.hpp"

namespace kavor_bench {

inline constexpr int sizes[] = {1'000, 10'000, 100'000, 1'000'000, 10'000'000};
// Every abscissa as a knot is benchmarked up to this size.
inline constexpr int all_points_max = 100'000;

struct sample {
  std::vector<double> x, y;              // sorted by x
  std::vector<double> x_drawn, y_drawn;  // the same pairs in draw order
  std::vector<double> w;                 // all ones
};

// The data set of n points.
const sample& data(int n);

enum class knots_kind { automatic, all };
const char* name_of(knots_kind kind);

// Knots from sknot on the sorted abscissae, the assembled normal equations in
// a sbart_ work area (compact leading dimensions) and the coefficients of the
// fit at `lambda`.
struct problem {
  int n = 0;
  int ncoef = 0;
  int ldband = kavor::detail::compact_ldband;
  int ldfull = kavor::detail::compact_ldfull;
  std::vector<double> knots;
  std::vector<double> work;
  std::vector<double> coefs;
  double trace_ratio = 0;
  double lambda = 0;

  kavor::detail::work_layout layout() const { return {ncoef, ldband, ldfull}; }
  // The blocks of a work area laid out like `work`.
  double* bwy(std::vector<double>& wk) const {
    return wk.data() + layout().bwy();
  }
  double* bwb(std::vector<double>& wk, int d) const {
    return wk.data() + layout().bwb(d);
  }
  double* pen(std::vector<double>& wk, int d) const {
    return wk.data() + layout().pen(d);
  }
  double* band(std::vector<double>& wk) const {
    return wk.data() + layout().band();
  }
  double* inv_band(std::vector<double>& wk) const {
    return wk.data() + layout().inv_band();
  }
  double* inv_full(std::vector<double>& wk) const {
    return wk.data() + layout().inv_full();
  }
};

const problem& fit_problem(int n, knots_kind kind);

// Registers `body` as "<name>/n:<n>" for every size (up to `max_n`), with an
// iteration count that keeps the largest sizes to a few runs.
void register_sized(const std::string& name,
                    void (*body)(benchmark::State&, int n, knots_kind kind),
                    knots_kind kind, int max_n = sizes[4]);

// Registers `body` under both knot placements (every abscissa only up to
// all_points_max).
void register_both(const std::string& name,
                   void (*body)(benchmark::State&, int n, knots_kind kind));

}  // namespace kavor_bench
