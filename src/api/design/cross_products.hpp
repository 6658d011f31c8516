// The data side of the normal equations of a fit.
#pragma once

#include <cstddef>
#include <functional>

namespace kavor::detail {

class chunk_pool;

// What stxwx_ computes, bit for bit: bwy = B'W y and B'WB in four-diagonal
// form, W = diag(w^2), for n points on ncoef >= 1 coefficients of the
// nondecreasing knots. Fastest where the points increase.
void cross_products_in_runs(const double* x, const double* y, const double* w,
                            int n, const double* knots, int ncoef, double* bwy,
                            double* bwb0, double* bwb1, double* bwb2,
                            double* bwb3);

// The same sums added into bwy and bwb0..3 as they stand: n points added to
// sums of points before them, in order, give the bits of one pass over all.
// With threads other than 1 (0: every hardware thread) x must be
// nondecreasing; the sums are taken in chunks of knot intervals on several
// threads for large n (those of `pool` where given), with the same bits.
// beside(b, e), where given, runs on the calling thread for consecutive
// ranges of the points in increasing order, each once the sums have read
// it: an ordered pass over the points that needs none of these sums (their
// moments) trails the chunks rather than following them.
void add_cross_products(
    const double* x, const double* y, const double* w, int n,
    const double* knots, int ncoef, double* bwy, double* bwb0, double* bwb1,
    double* bwb2, double* bwb3, unsigned threads = 1,
    chunk_pool* pool = nullptr,
    const std::function<void(std::size_t, std::size_t)>* beside = nullptr);
// B'WB alone (the design), and B'Wy alone (a response on it), added in the
// same way.
void add_gram(const double* x, const double* w, int n, const double* knots,
              int ncoef, double* bwb0, double* bwb1, double* bwb2, double* bwb3,
              unsigned threads = 1, chunk_pool* pool = nullptr);
void add_response_products(const double* x, const double* y, const double* w,
                           int n, const double* knots, int ncoef, double* bwy);

}  // namespace kavor::detail
