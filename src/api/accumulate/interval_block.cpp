// One interval's rows reduced by Householder reflections: a pass over the
// rows per column, with a square root per column rather than per row.
#include "api/accumulate/interval_block.hpp"

#include <cmath>

namespace kavor::detail {

void interval_block::reduce_into(bordered_factor& f) {
  if (count_ == 0) return;
  // Band columns outside the factor belong to the straight-line part.
  for (int q = 0; q < 4; ++q) {
    const int col = first_ + q;
    if (col >= 0 && col < f.nband) continue;
    for (std::size_t i = top; i < top + count_; ++i)
      m_[i * width + std::size_t(q)] = 0.0;
    big_[q] = 0.0;
  }
  load(f);
  if (!in_range()) {
    for (std::size_t i = top; i < top + count_; ++i) {
      const double* r = &m_[i * width];
      f.add_row_quick(first_, r, r + 4, r[6]);
    }
    return;
  }
  reflect();
  store(f);
}

bool interval_block::in_range() const {
  // Every column's largest entry 0 or in [2^-450, 2^450]: then no sum of
  // squares or products below overflows, and what underflows is below the
  // rounding of the largest term.
  for (std::size_t l = 0; l < width; ++l) {
    double big = big_[l];
    for (std::size_t i = 0; i < top; ++i) {
      const double e = std::fabs(m_[i * width + l]);
      big = e <= big ? big : e;
    }
    if (big != 0.0 && !(big >= 0x1p-450 && big <= 0x1p450)) return false;
  }
  return true;
}

void interval_block::load(const bordered_factor& f) {
  for (std::size_t e = 0; e < top * width; ++e) m_[e] = 0.0;
  for (int q = 0; q < 4; ++q) {
    const int col = first_ + q;
    if (col < 0 || col >= f.nband) continue;
    const double* rk = f.row(col);
    double* m = &m_[std::size_t(q) * width];
    for (int j = q; j < 4; ++j) m[j] = rk[j - q];
    m[4] = rk[4];
    m[5] = rk[5];
    m[6] = f.rhs[std::size_t(col)];
  }
  double* m = &m_[4 * width];
  m[4] = f.r22[0];
  m[5] = f.r22[1];
  m[6] = f.rhs22[0];
  m[width + 5] = f.r22[2];
  m[width + 6] = f.rhs22[1];
}

void interval_block::reflect() {
  const std::size_t rows = top + count_;
  double* m = m_.data();
  for (std::size_t j = 0; j < top; ++j) {
    // x = column j from row j down; the reflection H = I - beta v v' with
    // v = x - alpha e_1 takes it to alpha e_1, alpha = |x| > 0 (the factor's
    // diagonal is positive). In one pass: the squares below the diagonal
    // and the products of x with the columns right of j.
    double below = 0.0, dot[width] = {};
    for (std::size_t i = j + 1; i < rows; ++i) {
      const double* r = m + i * width;
      const double xi = r[j];
      below = below + xi * xi;
      for (std::size_t l = j + 1; l < width; ++l) dot[l] = dot[l] + xi * r[l];
    }
    double* d = m + j * width;
    const double x0 = d[j];
    if (below == 0.0) {
      // Nothing below the diagonal: the row only needs its sign.
      if (x0 < 0.0)
        for (std::size_t l = j; l < width; ++l) d[l] = -d[l];
      continue;
    }
    const double alpha = std::sqrt(x0 * x0 + below);
    // x0 - alpha without cancellation when x0 > 0.
    const double v0 = x0 > 0.0 ? -below / (x0 + alpha) : x0 - alpha;
    const double beta = 2.0 / (v0 * v0 + below);
    double tau[width] = {};
    for (std::size_t l = j + 1; l < width; ++l)
      tau[l] = (v0 * d[l] + dot[l]) * beta;
    d[j] = alpha;
    for (std::size_t l = j + 1; l < width; ++l) d[l] = d[l] - tau[l] * v0;
    for (std::size_t i = j + 1; i < rows; ++i) {
      double* r = m + i * width;
      const double xi = r[j];
      r[j] = 0.0;
      for (std::size_t l = j + 1; l < width; ++l) r[l] = r[l] - tau[l] * xi;
    }
  }
}

void interval_block::store(bordered_factor& f) const {
  for (int q = 0; q < 4; ++q) {
    const int col = first_ + q;
    if (col < 0 || col >= f.nband) continue;
    double* rk = f.row(col);
    const double* m = &m_[std::size_t(q) * width];
    for (int j = q; j < 4; ++j) rk[j - q] = m[j];
    rk[4] = m[4];
    rk[5] = m[5];
    f.rhs[std::size_t(col)] = m[6];
  }
  const double* m = &m_[4 * width];
  f.r22[0] = m[4];
  f.r22[1] = m[5];
  f.rhs22[0] = m[6];
  f.r22[2] = m[width + 5];
  f.rhs22[1] = m[width + 6];
  double residual = 0.0;
  for (std::size_t i = top; i < top + count_; ++i) {
    const double b = m_[i * width + 6];
    residual = residual + b * b;
  }
  f.residual = f.residual + residual;
}

}  // namespace kavor::detail
