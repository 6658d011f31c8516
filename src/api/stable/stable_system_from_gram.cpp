// The stable route's reduced data rows formed from the normal equations'
// sums: where the data alone are well conditioned, the Cholesky factor of
// their Gram matrix in the (b, a) coordinates is as good a starting point
// for the solves at every lambda as the rows' rotations, at O(ncoef).
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "api/stable/accurate_fit.hpp"
#include "api/stable/condition_estimate.hpp"
#include "api/stable/stable_system.hpp"
#include "api/support/route_counts.hpp"

namespace kavor::detail {

namespace {

// The Gram matrix of the data rows [B_2 .. B_{ncoef-1} | 1, x], that is
// T'(B'WB)T with T = [E, N] (E picks the coefficients 2 .. ncoef - 1, N =
// [1, t*] the straight lines): its band (4 per band column, diagonal first),
// its border (2 per band column) and the 2 x 2 block on the border. The
// entries of B'WB and of T are nonnegative, so every sum is of nonnegative
// terms and rounds by a few units relative.
struct gram_in_line_coordinates {
  std::vector<double> band, border;
  double corner[3] = {0.0, 0.0, 0.0};
};

gram_in_line_coordinates gram_of(const design& s,
                                 const std::vector<double>& greville) {
  const int nc = s.ncoef, nband = nc - 2;
  auto g = [&](int i, int k) {  // B'WB(i, k), 0 outside the band
    const int lo = i < k ? i : k, d = i < k ? k - i : i - k;
    return d > band_width ? 0.0 : s.bwb_diagonal(d)[lo];
  };
  gram_in_line_coordinates m;
  m.band.assign(4 * std::size_t(nband), 0.0);
  m.border.assign(2 * std::size_t(nband), 0.0);
  // B'WB N, row by row.
  std::vector<double> gn(2 * std::size_t(nc), 0.0);
  for (int i = 0; i < nc; ++i) {
    double one = 0.0, line = 0.0;
    for (int k = i - band_width; k <= i + band_width; ++k) {
      if (k < 0 || k >= nc) continue;
      one = one + g(i, k);
      line = line + g(i, k) * greville[std::size_t(k)];
    }
    gn[2 * std::size_t(i)] = one;
    gn[2 * std::size_t(i) + 1] = line;
  }
  for (int j = 0; j < nband; ++j) {
    for (int e = 0; e <= 3 && j + e < nband; ++e)
      m.band[4 * std::size_t(j) + std::size_t(e)] = g(j + 1, j + 1 + e);
    m.border[2 * std::size_t(j)] = gn[2 * std::size_t(j + 1)];
    m.border[2 * std::size_t(j) + 1] = gn[2 * std::size_t(j + 1) + 1];
  }
  for (int i = 0; i < nc; ++i) {
    const double t = greville[std::size_t(i)];
    m.corner[0] = m.corner[0] + gn[2 * std::size_t(i)];
    m.corner[1] = m.corner[1] + t * gn[2 * std::size_t(i)];
    m.corner[2] = m.corner[2] + t * gn[2 * std::size_t(i) + 1];
  }
  return m;
}

// R'R = M by Cholesky in the band-plus-border form; false at a pivot that is
// not positive.
bool cholesky(const gram_in_line_coordinates& m, bordered_factor& r) {
  const int nband = r.nband;
  for (int k = 0; k < nband; ++k) {
    double* rk = r.row(k);
    // Column k of the rows above meets row k in R(i, k), i = k - 3 .. k - 1.
    double d = m.band[4 * std::size_t(k)];
    for (int i = k - 3 > 0 ? k - 3 : 0; i < k; ++i)
      d = d - r.row(i)[k - i] * r.row(i)[k - i];
    if (!(d > 0.0 && std::isfinite(d))) return false;
    rk[0] = std::sqrt(d);
    for (int q = 1; q <= 3 && k + q < nband; ++q) {
      double v = m.band[4 * std::size_t(k) + std::size_t(q)];
      for (int i = k + q - 3 > 0 ? k + q - 3 : 0; i < k; ++i)
        v = v - r.row(i)[k - i] * r.row(i)[k + q - i];
      rk[q] = v / rk[0];
    }
    for (int c = 0; c < 2; ++c) {
      double v = m.border[2 * std::size_t(k) + std::size_t(c)];
      for (int i = k - 3 > 0 ? k - 3 : 0; i < k; ++i)
        v = v - r.row(i)[k - i] * r.row(i)[4 + c];
      rk[4 + c] = v / rk[0];
    }
  }
  double s00 = m.corner[0], s01 = m.corner[1], s11 = m.corner[2];
  for (int k = 0; k < nband; ++k) {
    const double* rk = r.row(k);
    s00 = s00 - rk[4] * rk[4];
    s01 = s01 - rk[4] * rk[5];
    s11 = s11 - rk[5] * rk[5];
  }
  if (!(s00 > 0.0 && std::isfinite(s00))) return false;
  r.r22[0] = std::sqrt(s00);
  r.r22[1] = s01 / r.r22[0];
  const double rest = s11 - r.r22[1] * r.r22[1];
  if (!(rest > 0.0 && std::isfinite(rest))) return false;
  r.r22[2] = std::sqrt(rest);
  return true;
}

// v <- R'^-1 v (band columns, then the two border entries).
void forward(const bordered_factor& r, std::vector<double>& v) {
  const int nband = r.nband;
  for (int k = 0; k < nband; ++k) {
    double t = v[std::size_t(k)];
    for (int i = k - 3 > 0 ? k - 3 : 0; i < k; ++i)
      t = t - r.row(i)[k - i] * v[std::size_t(i)];
    v[std::size_t(k)] = t / r.row(k)[0];
  }
  double b0 = v[std::size_t(nband)], b1 = v[std::size_t(nband) + 1];
  for (int k = 0; k < nband; ++k) {
    b0 = b0 - r.row(k)[4] * v[std::size_t(k)];
    b1 = b1 - r.row(k)[5] * v[std::size_t(k)];
  }
  b0 = b0 / r.r22[0];
  v[std::size_t(nband)] = b0;
  v[std::size_t(nband) + 1] = (b1 - r.r22[1] * b0) / r.r22[2];
}

// v <- R^-1 v.
void backward(const bordered_factor& r, std::vector<double>& v) {
  const int nband = r.nband;
  const double a1 = v[std::size_t(nband) + 1] / r.r22[2];
  const double a0 = (v[std::size_t(nband)] - r.r22[1] * a1) / r.r22[0];
  v[std::size_t(nband)] = a0;
  v[std::size_t(nband) + 1] = a1;
  for (int k = nband - 1; k >= 0; --k) {
    const double* rk = r.row(k);
    double t = v[std::size_t(k)] - rk[4] * a0 - rk[5] * a1;
    for (int q = 1; q <= 3 && k + q < nband; ++q)
      t = t - rk[q] * v[std::size_t(k + q)];
    v[std::size_t(k)] = t / rk[0];
  }
}

// ||D^-1 M D^-1||_1, D = diag(M)^1/2: the largest column sum of the scaled
// matrix, whose condition number bounds what Cholesky's rounding does
// (rounding does not depend on the scaling); every entry is nonnegative.
double scaled_norm1(const gram_in_line_coordinates& m,
                    const std::vector<double>& d) {
  const int nband = static_cast<int>(d.size()) - 2;
  const double da0 = d[std::size_t(nband)], da1 = d[std::size_t(nband) + 1];
  double norm = 0.0;
  double a0 = m.corner[0] / (da0 * da0) + m.corner[1] / (da0 * da1);
  double a1 = m.corner[1] / (da0 * da1) + m.corner[2] / (da1 * da1);
  for (int k = 0; k < nband; ++k) {
    const double dk = d[std::size_t(k)];
    const double b0 = m.border[2 * std::size_t(k)] / (dk * da0);
    const double b1 = m.border[2 * std::size_t(k) + 1] / (dk * da1);
    double col = b0 + b1;
    for (int e = -3; e <= 3; ++e) {
      const int i = k + e;
      if (i < 0 || i >= nband) continue;
      const int lo = i < k ? i : k;
      col = col + m.band[4 * std::size_t(lo) + std::size_t(e < 0 ? -e : e)] /
                      (dk * d[std::size_t(i)]);
    }
    norm = norm > col ? norm : col;
    a0 = a0 + b0;
    a1 = a1 + b1;
  }
  norm = norm > a0 ? norm : a0;
  return norm > a1 ? norm : a1;
}

}  // namespace

std::shared_ptr<const stable_system> reduce_from_gram(const fit_system& s) {
  const int nc = s.d().ncoef, nband = nc - 2;
  if (nband < 1) return nullptr;
  ++route_statistics.gram_reductions;
  auto out = std::make_shared<stable_system>();
  out->ncoef = nc;
  out->data = bordered_factor(nband);
  add_penalty_rows(*out, s.d().knots);
  const gram_in_line_coordinates m = gram_of(s.d(), out->greville);
  if (!cholesky(m, out->data)) return nullptr;
  const std::size_t size = std::size_t(nband) + 2;
  std::vector<double> root_diag(size);
  for (int j = 0; j < nband; ++j)
    root_diag[std::size_t(j)] = std::sqrt(m.band[4 * std::size_t(j)]);
  root_diag[std::size_t(nband)] = std::sqrt(m.corner[0]);
  root_diag[std::size_t(nband) + 1] = std::sqrt(m.corner[2]);
  // (D^-1 M D^-1)^-1 v = D R^-1 R'^-1 D v.
  const double kappa =
      scaled_norm1(m, root_diag) *
      inverse_norm1_estimate(size, [&](std::vector<double>& v) {
        for (std::size_t i = 0; i < size; ++i) v[i] = v[i] * root_diag[i];
        forward(out->data, v);
        backward(out->data, v);
        for (std::size_t i = 0; i < size; ++i) v[i] = v[i] * root_diag[i];
      });
  if (!(kappa <= normal_condition_limit)) return nullptr;

  // The right-hand side for y - ybar, T'(B'Wy - ybar B'W1), of the size of
  // the residuals; B'W1 = B'WB N e_1 is the first border column of M.
  const double ybar = s.y.ybar;
  std::vector<double> f(size, 0.0);
  const double* bwy = s.bwy();
  for (int j = 0; j < nband; ++j)
    f[std::size_t(j)] = bwy[j + 1] - ybar * m.border[2 * std::size_t(j)];
  double f0 = 0.0, f1 = 0.0;
  for (int i = 0; i < nc; ++i) {
    f0 = f0 + bwy[i];
    f1 = f1 + out->greville[std::size_t(i)] * bwy[i];
  }
  f[std::size_t(nband)] = f0 - ybar * m.corner[0];
  f[std::size_t(nband) + 1] = f1 - ybar * m.corner[1];
  forward(out->data, f);
  // The least-squares residual of y - ybar is that of y; y itself has the
  // right-hand side R'^-1 T'B'Wy = (that of y - ybar) + ybar R e_1, e_1 the
  // constant's column.
  double fitted_squares = 0.0;
  for (double v : f) fitted_squares = fitted_squares + v * v;
  out->data.residual = s.y.ywy - fitted_squares;
  // What the residual lost to rounding, an estimate to first order: the
  // factor is that of M + dM with |dM| <= (terms + 1) eps |R'| |R|
  // elementwise, the border's entries summing nband terms, which moves the
  // fitted squares by |c|' |dM| |c| at the least-squares coefficients c; and
  // the centred right-hand side carries about eps |ybar| sd sum(w) in them
  // (an offset of y against its spread).
  std::vector<double> c = f;
  backward(out->data, c);
  double spread = 0.0;
  for (int k = 0; k < nband; ++k) {
    const double* rk = out->data.row(k);
    double v = std::fabs(rk[4] * c[std::size_t(nband)]) +
               std::fabs(rk[5] * c[std::size_t(nband) + 1]);
    for (int q = 0; q <= 3 && k + q < nband; ++q)
      v = v + std::fabs(rk[q] * c[std::size_t(k + q)]);
    spread = spread + v * v;
  }
  const double* r22 = out->data.r22;
  const double v0 = std::fabs(r22[0] * c[std::size_t(nband)]) +
                    std::fabs(r22[1] * c[std::size_t(nband) + 1]);
  const double v1 = std::fabs(r22[2] * c[std::size_t(nband) + 1]);
  spread = spread + (v0 * v0 + v1 * v1);
  const double eps = std::numeric_limits<double>::epsilon();
  const double sum_w = s.d().data.sums.w;
  const double offset = std::fabs(ybar) * std::sqrt(s.y.ywy / sum_w) * sum_w;
  out->residual_rounding = double(nband + 3) * eps * spread +
                           4.0 * eps * ((s.y.ywy + fitted_squares) + offset);
  if (out->data.residual < 0.0) out->data.residual = 0.0;
  for (int k = 0; k < nband; ++k)
    out->data.rhs[std::size_t(k)] =
        f[std::size_t(k)] + ybar * out->data.row(k)[4];
  out->data.rhs22[0] = f[std::size_t(nband)] + ybar * out->data.r22[0];
  out->data.rhs22[1] = f[std::size_t(nband) + 1];

  // What stable_trace reads besides B'WB, and the column norms.
  out->cross = m.border;
  out->border_gram[0] = m.corner[0];
  out->border_gram[1] = m.corner[1];
  out->border_gram[2] = m.corner[2];
  // The rows are B'WB's alone: the same for every response on the design.
  if (s.d().shared_rows)
    out->shared = std::shared_ptr<shared_factors>(s.d().shared_rows,
                                                  &s.d().shared_rows->of_gram);
  out->column_norm = std::move(root_diag);
  return out;
}

}  // namespace kavor::detail
