// Fit problems for the tests of the fit driver: reproducible noisy data, the
// knot sequence from sknot, and the caller-side arrays of one sbart_ call
// (work area sized as the fit requires).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "fit/work_layout.hpp"
#include "kavor.h"

namespace kavor::test {

// Uniform in (0, 1) from the raw 32-bit engine output, so the data are the
// same with every standard library (its distributions differ between
// implementations).
inline double unit_uniform(std::mt19937& g) {
  return (static_cast<double>(g()) + 0.5) / 4294967296.0;
}

// Roughly normal noise with standard deviation `sd`: the sum of twelve
// uniforms has variance 1.
inline double noise(std::mt19937& g, double sd) {
  double s = 0.0;
  for (int k = 0; k < 12; ++k) s += unit_uniform(g);
  return (s - 6.0) * sd;
}

struct data_set {
  std::vector<double> x, y, w;
};

// n distinct increasing abscissae in (0, 1), y = sin(2 pi x) + noise, weights
// in [0.5, 2) (or all 1 with unit_weights).
inline data_set noisy_sine(int n, std::uint32_t seed, double sd,
                           bool unit_weights = false) {
  std::mt19937 g(seed);
  data_set d;
  double t = 0.0;
  std::vector<double> gaps(n);
  for (double& v : gaps) {
    v = 0.2 + unit_uniform(g);
    t += v;
  }
  t += 0.2 + unit_uniform(g);
  double acc = 0.0;
  for (int i = 0; i < n; ++i) {
    acc += gaps[i];
    const double xi = acc / t;
    d.x.push_back(xi);
    d.y.push_back(std::sin(2.0 * std::numbers::pi * xi) + noise(g, sd));
    d.w.push_back(unit_weights ? 1.0 : 0.5 + 1.5 * unit_uniform(g));
  }
  return d;
}

// Knots chosen by sknot from the (sorted, distinct) abscissae.
inline std::vector<double> knots_for(const std::vector<double>& x,
                                     int all_points = 0) {
  const int n = static_cast<int>(x.size());
  std::vector<double> knots(n + 6);
  int nknots = 0;
  sknot(x.data(), &n, knots.data(), &nknots, &all_points);
  knots.resize(nknots);
  return knots;
}

// Every argument of sbart_ held by the caller. The weights are kept in their
// original form; each call hands sbart_ a fresh copy (it roots them in place).
struct fit_call {
  data_set data;
  std::vector<double> knots;
  int n = 0, ncoef = 0;
  int ldband = kavor::detail::compact_ldband;
  int ldfull = kavor::detail::compact_ldfull;
  double df_penalty = 1.0, df_offset = 0.0, criterion = 0.0, lambda = 0.0;
  int crit_kind = 1, lambda_given = 1, setup_flag = 0, status = -99;
  std::vector<double> w;  // what sbart_ received (rooted on return)
  std::vector<double> coefs, fitted, leverage, work;

  fit_call(data_set d, std::vector<double> k,
           int ld = kavor::detail::compact_ldband,
           int ldf = kavor::detail::compact_ldfull)
      : data(std::move(d)), knots(std::move(k)), ldband(ld), ldfull(ldf) {
    n = static_cast<int>(data.x.size());
    ncoef = static_cast<int>(knots.size()) - 4;
    coefs.assign(ncoef, 0.0);
    fitted.assign(n, 0.0);
    leverage.assign(n, 0.0);
    work.assign(work_size(), 0.0);
  }

  kavor::detail::work_layout layout() const { return {ncoef, ldband, ldfull}; }
  std::size_t work_size() const { return std::size_t(layout().length()); }
  // 0-based offsets of the blocks in work.
  std::size_t bwy_at() const { return std::size_t(layout().bwy()); }
  std::size_t bwb_at(int k) const { return std::size_t(layout().bwb(k)); }
  std::size_t pen_at(int k) const { return std::size_t(layout().pen(k)); }
  std::size_t band_at() const { return std::size_t(layout().band()); }
  std::size_t inv_band_at() const { return std::size_t(layout().inv_band()); }
  std::size_t inv_full_at() const { return std::size_t(layout().inv_full()); }

  // From the diagonals in work, as the search forms it.
  double trace_ratio() const {
    return kavor::detail::trace_ratio(work.data(), ncoef);
  }

  void sbart() {
    w = data.w;
    sbart_(&df_penalty, &df_offset, data.x.data(), data.y.data(), w.data(), &n,
           knots.data(), &ncoef, coefs.data(), fitted.data(), leverage.data(),
           &criterion, &crit_kind, &lambda, &lambda_given, &setup_flag,
           work.data(), &ldband, &ldfull, &status);
  }
  // A fit at the given lambda that reuses the assembled blocks in work.
  void refit_at(double lam) {
    lambda = lam;
    lambda_given = 1;
    setup_flag = 1;
    sbart();
  }
};

}  // namespace kavor::test
