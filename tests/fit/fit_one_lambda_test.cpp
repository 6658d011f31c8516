// sslvrg_: the smoothing spline at one lambda from assembled normal
// equations, its fitted values, leverages and selection criterion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kavor.h"
#include "support/dense.hpp"
#include "support/sentinel.hpp"
#include "support/spline_reference.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::close_rel;
using kavor::test::dense_matrix;
using kavor::test::eps;
using kavor::test::same_bits;
using kavor::test::sentinel;
namespace mathref = kavor::test::mathref;

constexpr double nudge = 1e-11;

// Data, knots and the normal equations that stxwx_ and sgram_ assemble from
// them, every array of exactly the size the routines are given.
struct problem {
  std::vector<double> knots, x, y, w;
  int ncoef = 0;
  std::vector<double> bwy, bwb[4], pen[4];

  void assemble() {
    ncoef = static_cast<int>(knots.size()) - 4;
    assemble_from(x, y, w);
    for (auto& p : pen) p.assign(std::size_t(ncoef), 0.0);
    sgram_(pen[0].data(), pen[1].data(), pen[2].data(), pen[3].data(),
           knots.data(), &ncoef);
  }
  // B'WB and B'Wy from another set of points on the same knots.
  void assemble_from(const std::vector<double>& xs,
                     const std::vector<double>& ys,
                     const std::vector<double>& ws) {
    int n = static_cast<int>(xs.size());
    bwy.assign(std::size_t(ncoef), 0.0);
    for (auto& b : bwb) b.assign(std::size_t(ncoef), 0.0);
    stxwx_(xs.data(), ys.data(), ws.data(), &n, knots.data(), &ncoef,
           bwy.data(), bwb[0].data(), bwb[1].data(), bwb[2].data(),
           bwb[3].data());
  }
  // A lambda that balances the two terms: tr(B'WB) / tr(Omega).
  double balance() const {
    double g = 0.0, o = 0.0;
    for (int j = 0; j < ncoef; ++j) {
      g += bwb[0][j];
      o += pen[0][j];
    }
    return g / o;
  }
};

// Clamped knots on [0, 1] with `interior` random interior knots, n random
// abscissae in (0, 1) plus the two ends, y a noisy sine, weights in
// [0.5, 2].
problem random_problem(int interior, int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  problem p;
  std::vector<double> inner(static_cast<std::size_t>(interior));
  for (double& v : inner) v = 0.05 + 0.9 * u(gen);
  std::sort(inner.begin(), inner.end());
  p.knots = {0, 0, 0, 0};
  p.knots.insert(p.knots.end(), inner.begin(), inner.end());
  p.knots.insert(p.knots.end(), {1, 1, 1, 1});
  p.x = {0.0, 1.0};
  for (int i = 0; i < n; ++i) p.x.push_back(u(gen));
  std::sort(p.x.begin(), p.x.end());
  for (double xi : p.x) {
    p.y.push_back(std::sin(2 * std::numbers::pi * xi) + 0.3 * (u(gen) - 0.5));
    p.w.push_back(0.5 + 1.5 * u(gen));
  }
  p.assemble();
  return p;
}

// The outputs of one call, every array pre-filled with the sentinel.
struct fit_result {
  std::vector<double> coefs, fitted, leverage, band, inv_band, inv_full;
  double criterion = sentinel();
  int status = -99;
};

struct settings {
  double lambda = 1.0;
  int crit_kind = 1;
  double df_penalty = 1.0, df_offset = 0.0;
  int ldband = 4;
};

fit_result run_sslvrg(const problem& p, const std::vector<double>& x,
                      const settings& s) {
  fit_result r;
  const int ncoef = p.ncoef, ldfull = ncoef;
  int n = static_cast<int>(x.size());
  r.coefs.assign(std::size_t(ncoef), sentinel());
  r.fitted.assign(std::size_t(n), sentinel());
  r.leverage.assign(std::size_t(n), sentinel());
  r.band.assign(std::size_t(s.ldband) * ncoef, sentinel());
  r.inv_band.assign(std::size_t(s.ldband) * ncoef, sentinel());
  r.inv_full.assign(std::size_t(ldfull) * ncoef, sentinel());
  const double* bwb[4] = {p.bwb[0].data(), p.bwb[1].data(), p.bwb[2].data(),
                          p.bwb[3].data()};
  const double* pen[4] = {p.pen[0].data(), p.pen[1].data(), p.pen[2].data(),
                          p.pen[3].data()};
  std::vector<double> xs(x), ys(p.y), ws(p.w), t(p.knots), bwy(p.bwy);
  ys.resize(x.size());
  ws.resize(x.size());
  sslvrg_(&s.df_penalty, &s.df_offset, xs.data(), ys.data(), ws.data(), &n,
          t.data(), &ncoef, r.coefs.data(), r.fitted.data(), r.leverage.data(),
          &r.criterion, &s.crit_kind, &s.lambda, bwy.data(), bwb, pen,
          r.band.data(), r.inv_band.data(), r.inv_full.data(), &s.ldband,
          &ldfull, &r.status);
  return r;
}

fit_result run_sslvrg(const problem& p, const settings& s) {
  return run_sslvrg(p, p.x, s);
}

void expect_untouched(const std::vector<double>& v, const char* what) {
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_TRUE(same_bits(v[i], sentinel())) << what << "(" << i + 1 << ")";
}

// The criteria in the order of operations that defines them, from a fit's
// fitted values and leverages.
double criterion_of(const problem& p, const std::vector<double>& fitted,
                    const std::vector<double>& lev, const settings& s) {
  const std::size_t n = fitted.size();
  const double dn = static_cast<double>(n);
  double tr = 0.0;
  for (std::size_t i = 0; i < n; ++i) tr = tr + lev[i];
  if (s.crit_kind == 1) {
    double rss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = (p.y[i] - fitted[i]) * p.w[i];
      rss = rss + r * r;
    }
    const double q = 1.0 - (s.df_offset + s.df_penalty * tr) / dn;
    return (rss / dn) / (q * q);
  }
  if (s.crit_kind == 2) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = ((p.y[i] - fitted[i]) * p.w[i]) / (1.0 - lev[i]);
      sum = sum + r * r;
    }
    return sum / dn;
  }
  return (s.df_offset - tr) * (s.df_offset - tr) + 3.0;
}

// --- Against the dense solution -------------------------------------------

// The dense fit: A = B'WB + lambda Omega (Omega with the same 0.333 weight of
// the quadratic term), c = A^-1 B'Wy, fitted = B c, S = A^-1 and the leverage
// w^2 b' S b, b the basis at the abscissa the leverage is taken at (the end
// knots nudged inwards by 1e-11 for points at or beyond them).
struct dense_fit {
  dense_matrix a, s;
  std::vector<double> coefs, fitted, leverage;
  double cond = 0.0;
  dense_fit(const problem& p, double lambda) : a(p.ncoef), s(p.ncoef) {
    const int nb = p.ncoef;
    const mathref::dense_rect b = mathref::basis_matrix(p.knots, nb, p.x);
    const dense_matrix om = mathref::penalty_matrix(p.knots, nb, 0.333);
    a = mathref::weighted_gram(b, p.w);
    for (std::size_t k = 0; k < a.a.size(); ++k) a.a[k] += lambda * om.a[k];
    coefs = kavor::test::dense_solve(a, mathref::weighted_rhs(b, p.w, p.y));
    s = kavor::test::dense_inverse(a);
    cond = mathref::condition_1(a, s);
    std::vector<double> xl(p.x);
    const double left = p.knots[0], right = p.knots[std::size_t(nb)];
    for (double& v : xl) {
      if (v < left) v = p.knots[3] + nudge;
      if (v >= right) v = right - nudge;
    }
    const mathref::dense_rect bl = mathref::basis_matrix(p.knots, nb, xl);
    for (int i = 0; i < b.rows; ++i) {
      fitted.push_back(mathref::row_dot(b, i, coefs));
      leverage.push_back(p.w[i] * p.w[i] * mathref::row_quadratic(bl, i, s));
    }
  }
};

struct dense_case {
  const char* name;
  int interior, n;
  unsigned seed;
  double lambda_scale;  // lambda = balance * lambda_scale
  double df_penalty, df_offset;
  bool outside_points;  // add one point left of the knots and one right
};

class FitOneLambdaDense : public ::testing::TestWithParam<dense_case> {};

TEST_P(FitOneLambdaDense, MatchesDenseSolution) {
  const dense_case& c = GetParam();
  problem p = random_problem(c.interior, c.n, c.seed);
  if (c.outside_points) {
    p.x.insert(p.x.begin(), -0.25);
    p.y.insert(p.y.begin(), 0.4);
    p.w.insert(p.w.begin(), 1.2);
    p.x.push_back(1.3);
    p.y.push_back(-0.7);
    p.w.push_back(0.9);
    p.assemble();
  }
  const double lambda = p.balance() * c.lambda_scale;
  const dense_fit ref(p, lambda);
  const int nb = p.ncoef;
  const std::size_t n = p.x.size();

  // Error bounds from the condition of A: both solves are backward stable
  // (and the assembled diagonals agree with the dense B'WB and Omega to a
  // few eps of their entries), so the coefficients and the entries of A^-1
  // agree to a small multiple of cond(A) eps relative to their largest
  // magnitudes. Fitted values are convex combinations of coefficients
  // (partition of unity, non-negative basis), leverages w^2 g'Sg with
  // sum |g_a g_b| <= 1, so they inherit those absolute bounds.
  const double rel = 8.0 * nb * ref.cond * eps;
  ASSERT_LT(rel, 1e-7) << "problem too ill-conditioned for the comparison";
  double cmax = 0.0, smax = 0.0;
  for (double v : ref.coefs) cmax = std::fmax(cmax, std::fabs(v));
  for (double v : ref.s.a) smax = std::fmax(smax, std::fabs(v));
  const double dc = rel * cmax;
  const double ds = rel * smax;

  for (int crit : {1, 2, 3}) {
    SCOPED_TRACE("crit_kind " + std::to_string(crit));
    const settings s{lambda, crit, c.df_penalty, c.df_offset, 5};
    const fit_result r = run_sslvrg(p, s);
    ASSERT_EQ(r.status, 0);
    for (int j = 0; j < nb; ++j)
      EXPECT_NEAR(r.coefs[j], ref.coefs[j], dc) << "coefs(" << j + 1 << ")";
    std::vector<double> dl(n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(r.fitted[i], ref.fitted[i], dc + 16 * eps * cmax)
          << "fitted(" << i + 1 << ") at " << p.x[i];
      dl[i] = p.w[i] * p.w[i] * (ds + 16 * eps * smax);
      EXPECT_NEAR(r.leverage[i], ref.leverage[i], dl[i])
          << "leverage(" << i + 1 << ") at " << p.x[i];
    }
    // The band of A^-1 and the factor in band, against the dense A.
    for (int j = 1; j <= nb; ++j)
      for (int d = 0; d <= 3 && j + d <= nb; ++d)
        EXPECT_NEAR(r.inv_band[std::size_t(j - 1) * 5 + 3 - d],
                    ref.s(j - 1, j + d - 1), ds)
            << "S(" << j << ", " << j + d << ")";
    double amax = 0.0;
    for (double v : ref.a.a) amax = std::fmax(amax, std::fabs(v));
    auto rfac = [&](int i, int k) {  // R(i, k), zero outside the band
      return (k < i || k > i + 3) ? 0.0
                                  : r.band[std::size_t(k - 1) * 5 + 3 + i - k];
    };
    for (int i = 1; i <= nb; ++i)
      for (int k = i; k <= std::min(nb, i + 3); ++k) {
        double rr = 0.0;
        for (int m = 1; m <= i; ++m) rr += rfac(m, i) * rfac(m, k);
        EXPECT_NEAR(rr, ref.a(i - 1, k - 1), 64 * eps * amax)
            << "(R'R)(" << i << ", " << k << ")";
      }

    // The criterion: exactly its formula over the fit's own fitted values
    // and leverages, and close to the formula over the dense quantities
    // within the first-order propagation of the bounds above.
    EXPECT_TRUE(
        same_bits(r.criterion, criterion_of(p, r.fitted, r.leverage, s)));
    const double dfit = dc + 16 * eps * cmax;
    const double ref_crit = criterion_of(p, ref.fitted, ref.leverage, s);
    double dtr = 0.0, tr = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      dtr += dl[i];
      tr += ref.leverage[i];
    }
    double bound = 0.0;
    const double dn = double(n);
    if (crit == 1) {
      double rss = 0.0, drss = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double res = std::fabs(p.y[i] - ref.fitted[i]);
        rss += p.w[i] * p.w[i] * res * res;
        drss += p.w[i] * p.w[i] * (2 * res * dfit + dfit * dfit);
      }
      const double q = 1.0 - (c.df_offset + c.df_penalty * tr) / dn;
      bound = ref_crit * (drss / rss + 2 * std::fabs(c.df_penalty) * dtr /
                                           (dn * std::fabs(q)));
    } else if (crit == 2) {
      for (std::size_t i = 0; i < n; ++i) {
        const double den = std::fabs(1.0 - ref.leverage[i]);
        const double t = std::fabs(p.w[i] * (p.y[i] - ref.fitted[i])) / den;
        const double dt =
            (std::fabs(p.w[i]) * dfit + t * dl[i]) / (den - dl[i]);
        bound += (2 * t * dt + dt * dt) / dn;
      }
    } else {
      bound = 2 * std::fabs(c.df_offset - tr) * dtr + dtr * dtr;
    }
    // Twice the first-order bound, plus the roundings of the sums.
    EXPECT_NEAR(r.criterion, ref_crit, 2 * bound + 8 * dn * eps * ref_crit);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, FitOneLambdaDense,
    ::testing::Values(dense_case{"rough", 8, 40, 11, 1e-3, 1.0, 0.0, false},
                      dense_case{"balanced", 8, 40, 12, 1e-1, 1.4, 0.5, false},
                      dense_case{"smooth", 12, 60, 13, 10.0, 1.0, 2.0, true},
                      dense_case{"many_knots", 20, 35, 14, 1e-2, 1.0, 0.0,
                                 true}),
    [](const ::testing::TestParamInfo<dense_case>& p) { return p.param.name; });

// --- The criterion selector ------------------------------------------------

TEST(FitOneLambda, CritKindZeroWritesOnlyTheFit) {
  const problem p = random_problem(8, 30, 21);
  settings s{p.balance() * 0.05, 0};
  s.ldband = 6;
  const fit_result r0 = run_sslvrg(p, s);
  s.crit_kind = 1;
  const fit_result r1 = run_sslvrg(p, s);
  EXPECT_EQ(r0.status, 0);
  expect_untouched(r0.leverage, "leverage");
  expect_untouched(r0.inv_band, "inv_band");
  expect_untouched(r0.inv_full, "inv_full");
  EXPECT_TRUE(same_bits(r0.criterion, sentinel()));
  // The fit itself is the one the criteria are computed from.
  for (std::size_t j = 0; j < r0.coefs.size(); ++j)
    EXPECT_TRUE(same_bits(r0.coefs[j], r1.coefs[j]));
  for (std::size_t i = 0; i < r0.fitted.size(); ++i)
    EXPECT_TRUE(same_bits(r0.fitted[i], r1.fitted[i]));
  for (std::size_t k = 0; k < r0.band.size(); ++k)
    EXPECT_TRUE(same_bits(r0.band[k], r1.band[k]));
  // The corners of band storage and rows 5..ldband are left alone.
  for (int col = 1; col <= p.ncoef; ++col)
    for (int row = 1; row <= 6; ++row) {
      const bool inside = row <= 4 && row >= 5 - col;
      if (inside) continue;
      EXPECT_TRUE(
          same_bits(r1.band[std::size_t(col - 1) * 6 + row - 1], sentinel()))
          << "band(" << row << ", " << col << ")";
    }
}

TEST(FitOneLambda, EveryOtherKindMatchesDegreesOfFreedom) {
  const problem p = random_problem(8, 30, 22);
  settings s{p.balance() * 0.05, 3, 1.0, 6.5};
  const fit_result r3 = run_sslvrg(p, s);
  double tr = 0.0;
  for (double v : r3.leverage) tr = tr + v;
  EXPECT_TRUE(same_bits(r3.criterion, (6.5 - tr) * (6.5 - tr) + 3.0));
  EXPECT_GE(r3.criterion, 3.0);
  for (int kind : {-1, 7, 100}) {
    s.crit_kind = kind;
    const fit_result r = run_sslvrg(p, s);
    EXPECT_TRUE(same_bits(r.criterion, r3.criterion)) << "crit_kind " << kind;
    for (std::size_t i = 0; i < r.leverage.size(); ++i)
      EXPECT_TRUE(same_bits(r.leverage[i], r3.leverage[i]));
  }
  // GCV and CV are other numbers.
  for (int kind : {1, 2}) {
    s.crit_kind = kind;
    EXPECT_NE(run_sslvrg(p, s).criterion, r3.criterion) << "crit_kind " << kind;
  }
  // The inverse band is what sinerp_ makes of the factor left in band.
  std::vector<double> inv(r3.inv_band.size()), full(1);
  int ld = 4, nb = p.ncoef, ldf = 1, flag = 0;
  sinerp_(r3.band.data(), &ld, &nb, inv.data(), full.data(), &ldf, &flag);
  for (std::size_t k = 0; k < inv.size(); ++k)
    EXPECT_TRUE(same_bits(inv[k], r3.inv_band[k])) << "inv_band entry " << k;
  expect_untouched(r3.inv_full, "inv_full");
}

// With df_offset = 0 and df_penalty = 1, GCV is (rss / n) / (1 - tr / n)^2.
TEST(FitOneLambda, PlainGcv) {
  const problem p = random_problem(8, 30, 23);
  const settings s{p.balance() * 0.05, 1, 1.0, 0.0};
  const fit_result r = run_sslvrg(p, s);
  double rss = 0.0, tr = 0.0;
  const double n = double(p.x.size());
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const double res = p.w[i] * (p.y[i] - r.fitted[i]);
    rss += res * res;
    tr += r.leverage[i];
  }
  EXPECT_TRUE(close_rel(r.criterion, (rss / n) / ((1 - tr / n) * (1 - tr / n)),
                        kavor::test::tight));
}

// --- Zero weights and the ends of the knot range ---------------------------

TEST(FitOneLambda, ZeroWeightPointsCountOnlyInN) {
  problem p = random_problem(8, 30, 31);
  const std::vector<std::size_t> zero{3, 10, 11, 25};
  for (std::size_t i : zero) p.w[i] = 0.0;
  p.assemble();
  problem kept = p;
  kept.x.clear();
  kept.y.clear();
  kept.w.clear();
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    if (std::find(zero.begin(), zero.end(), i) != zero.end()) continue;
    kept.x.push_back(p.x[i]);
    kept.y.push_back(p.y[i]);
    kept.w.push_back(p.w[i]);
  }
  kept.assemble();
  const double n = double(p.x.size()), m = double(kept.x.size());
  for (int crit : {1, 2, 3}) {
    SCOPED_TRACE("crit_kind " + std::to_string(crit));
    const settings s{p.balance() * 0.05, crit, 1.0, 0.0};
    const fit_result all = run_sslvrg(p, s);
    const fit_result part = run_sslvrg(kept, s);
    // A zero weight adds exactly nothing to the normal equations.
    for (int j = 0; j < p.ncoef; ++j)
      EXPECT_TRUE(same_bits(all.coefs[j], part.coefs[j]));
    for (std::size_t i : zero)
      EXPECT_TRUE(same_bits(all.leverage[i], 0.0))
          << "leverage(" << i + 1 << ")";
    if (crit == 1) {  // n divides twice: rss / n and tr / n
      double rss = 0.0, tr = 0.0;
      for (std::size_t i = 0; i < kept.x.size(); ++i) {
        const double res = kept.w[i] * (kept.y[i] - part.fitted[i]);
        rss += res * res;
        tr += part.leverage[i];
      }
      EXPECT_TRUE(close_rel(all.criterion,
                            (rss / n) / ((1 - tr / n) * (1 - tr / n)),
                            kavor::test::tight));
      EXPECT_TRUE(close_rel(part.criterion,
                            (rss / m) / ((1 - tr / m) * (1 - tr / m)),
                            kavor::test::tight));
    } else if (crit == 2) {
      EXPECT_TRUE(
          close_rel(all.criterion * n, part.criterion * m, kavor::test::tight));
    } else {
      EXPECT_TRUE(close_rel(all.criterion, part.criterion, kavor::test::tight));
    }
  }
}

TEST(FitOneLambda, PointsAtAndBeyondTheEndsUseNudgedAbscissae) {
  const problem p = random_problem(8, 30, 41);
  const double left = p.knots.front(), right = p.knots.back();
  // Same normal equations, so the same A^-1: each point's leverage depends
  // only on the abscissa its basis is evaluated at.
  const std::vector<double> x{left - 0.5, right, right + 0.25, 0.5};
  const std::vector<double> moved{p.knots[3] + nudge, right - nudge,
                                  right - nudge, 0.5};
  for (int crit : {1, 2, 3}) {
    SCOPED_TRACE("crit_kind " + std::to_string(crit));
    const settings s{p.balance() * 0.05, crit};
    const fit_result at = run_sslvrg(p, x, s);
    const fit_result in = run_sslvrg(p, moved, s);
    for (std::size_t i = 0; i < x.size(); ++i)
      EXPECT_TRUE(same_bits(at.leverage[i], in.leverage[i]))
          << "leverage at " << x[i];
    // Fitted values come from the spline at x itself: 0 outside the knot
    // range, the last coefficient at the clamped right end.
    EXPECT_TRUE(same_bits(at.fitted[0], 0.0));
    EXPECT_TRUE(same_bits(at.fitted[2], 0.0));
    EXPECT_TRUE(close_rel(at.fitted[1], at.coefs[p.ncoef - 1], 16 * eps));
    EXPECT_NE(at.fitted[1], in.fitted[1]);
  }
}

// Points outside the knot range (here [0, 1], points at -0.5 and 1.5) are
// left out of the normal equations by stxwx_, yet sslvrg_ scores them like
// every point: the spline's value at x itself (0 beyond the knots), the
// leverage of the nearer end, and both counted in the criterion. Nothing is
// NaN and the status is 0; only the caller can tell such points apart.
TEST(FitOneLambda, PointsOutsideTheKnotsAreScoredButNotFitted) {
  const problem inner = random_problem(6, 20, 61);
  auto around = [](double first, std::vector<double> v, double last) {
    v.insert(v.begin(), first);
    v.push_back(last);
    return v;
  };
  problem p = inner;
  p.x = around(-0.5, inner.x, 1.5);
  p.y = around(0.8, inner.y, -0.6);
  p.w = around(1.3, inner.w, 0.7);
  p.assemble();
  for (int j = 0; j < p.ncoef; ++j) {
    ASSERT_TRUE(same_bits(p.bwy[j], inner.bwy[j]));
    for (int d = 0; d < 4; ++d)
      ASSERT_TRUE(same_bits(p.bwb[d][j], inner.bwb[d][j]));
  }
  const std::size_t last = p.x.size() - 1;
  for (int crit : {1, 2, 3}) {
    SCOPED_TRACE("crit_kind " + std::to_string(crit));
    const settings s{p.balance() * 0.05, crit};
    const fit_result r = run_sslvrg(p, s);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(same_bits(r.fitted[0], 0.0));
    EXPECT_TRUE(same_bits(r.fitted[last], 0.0));
    for (std::size_t i : {std::size_t(0), last}) {
      EXPECT_GT(r.leverage[i], 0.0) << "leverage at " << p.x[i];
      EXPECT_LE(r.leverage[i], 1.0) << "leverage at " << p.x[i];
    }
    EXPECT_TRUE(std::isfinite(r.criterion));
    EXPECT_TRUE(close_rel(r.criterion, criterion_of(p, r.fitted, r.leverage, s),
                          kavor::test::tight));
  }
}

// A point whose leverage interval would fall outside 4..ncoef: NaN leverage,
// NaN criterion, the other points unaffected.
TEST(FitOneLambda, PointWithoutFourBasisFunctionsGetsNaNLeverage) {
  problem p;
  p.knots = {0,   0.1, 0.2, 0.3, 0.45, 0.6,
             0.8, 1,   1,   1,   1};  // knots(1) < knots(4)
  p.x = {0.35, 0.15, 0.5, std::numeric_limits<double>::quiet_NaN(), -0.4, 0.3,
         0.9,  0.29, 1.0};
  p.y = {1, 2, 0.5, 1, -1, 0.2, 0.7, 1.5, -0.3};
  p.w = {1, 1.5, 0.7, 1, 1.2, 0.9, 1, 1.1, 0.8};
  p.assemble();
  const std::vector<std::size_t> bad{1, 3, 7};
  for (int crit : {1, 2, 3}) {
    SCOPED_TRACE("crit_kind " + std::to_string(crit));
    const settings s{0.01, crit};
    const fit_result r = run_sslvrg(p, s);
    ASSERT_EQ(r.status, 0);
    for (std::size_t i = 0; i < p.x.size(); ++i) {
      const bool is_bad = std::find(bad.begin(), bad.end(), i) != bad.end();
      EXPECT_EQ(std::isnan(r.leverage[i]), is_bad) << "leverage at " << p.x[i];
    }
    EXPECT_TRUE(std::isnan(r.criterion));
  }
}

// --- Failed factorisation ----------------------------------------------

TEST(FitOneLambda, FailedFactorisationLeavesTheOutputsAlone) {
  problem p = random_problem(8, 30, 51);
  // A = diag(1, 1, -1, 1, ...) (lambda 0, bwb0 negative at 3): the leading
  // minor of order 3 is the first that is not positive.
  problem diag = p;
  for (auto& b : diag.bwb) std::fill(b.begin(), b.end(), 0.0);
  std::fill(diag.bwb[0].begin(), diag.bwb[0].end(), 1.0);
  diag.bwb[0][2] = -1.0;
  // (name, problem, lambda, failing column or 0 for any column)
  for (const auto& [name, prob, lambda, column] :
       {std::tuple{"negative_bwb", &diag, 0.0, 3},
        std::tuple{"negative_lambda", &p, -10.0 * p.balance(), 0}}) {
    for (int crit : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(name) + ", crit_kind " + std::to_string(crit));
      const fit_result r = run_sslvrg(*prob, settings{lambda, crit});
      if (column > 0) {
        EXPECT_EQ(r.status, column);
      } else {
        EXPECT_GT(r.status, 0);
      }
      for (int j = 0; j < prob->ncoef; ++j)
        EXPECT_TRUE(same_bits(r.coefs[j], prob->bwy[j]))
            << "coefs(" << j + 1 << ")";
      expect_untouched(r.fitted, "fitted");
      expect_untouched(r.leverage, "leverage");
      expect_untouched(r.inv_band, "inv_band");
      expect_untouched(r.inv_full, "inv_full");
      EXPECT_TRUE(same_bits(r.criterion, sentinel()));
    }
  }
}

}  // namespace
