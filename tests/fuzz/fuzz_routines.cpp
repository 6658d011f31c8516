// libFuzzer target for the exported by-address routines. The first byte picks
// a routine, the rest become its sizes and the values in its arrays. Sizes
// stay inside what the caller is responsible for (array extents, ldband,
// ncoef >= 4 for the fit, n >= 1) except where kavor.h promises safe
// behaviour for a bad size or index; the values are anything at all. Every
// array is its own heap allocation of exactly the documented extent, so a
// read or write outside it is reported by AddressSanitizer. A few properties
// that kavor.h states for any values are checked as well.
//
// After its call each routine makes a second one with a size or an index
// out of range (negative, zero, just past a limit, or at an end of the int
// range), with every array empty: kavor.h promises that such a call reads
// and writes nothing, or treats the size as empty, and says what it returns.
// (Those come last so that the inputs in the corpus keep decoding as before.)
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_input.hpp"
#include "kavor.h"

namespace {

using kavor::fuzz::copy_of;
using kavor::fuzz::fill;
using kavor::fuzz::fill_knots;
using kavor::fuzz::fill_points;
using kavor::fuzz::heap;
using kavor::fuzz::input;
using kavor::fuzz::same_contents;

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The largest order bsplvb_ can reach (its difference lists hold 20 entries).
constexpr int max_basis_order = 21;

// A value below `limit`: just below it, zero or a small negative, -1e8, or
// the bottom of the int range.
int below(input& in, int limit) {
  long long v;
  switch (in.byte() % 4) {
    case 0:
      v = static_cast<long long>(limit) - 1 - in.integer(0, 3);
      break;
    case 1:
      v = in.integer(-4, 0);
      break;
    case 2:
      v = -100000000;
      break;
    default:
      v = static_cast<long long>(INT_MIN) + in.integer(0, 3);
      break;
  }
  if (v >= limit) v = static_cast<long long>(limit) - 1;
  return v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// A value above `limit` (below INT_MAX): just above it, or at the top of the
// int range.
int above(input& in, int limit) {
  long long v = in.flag() ? static_cast<long long>(limit) + 1 + in.integer(0, 3)
                          : static_cast<long long>(INT_MAX) - in.integer(0, 3);
  if (v <= limit) v = static_cast<long long>(limit) + 1;
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// An array with no element: any access to it is reported.
heap<double> empty() { return heap<double>(0); }

void fuzz_interv(input& in) {
  const int count = in.integer(-3, 40);
  heap<double> breaks(count);
  fill_knots(in, breaks);
  const double xv =
      in.flag() && count > 0
          ? breaks[static_cast<std::size_t>(in.integer(0, count - 1))]
          : in.real();
  int interval = -7, position = -7;
  interv_(breaks.data(), &count, &xv, &interval, &position);
  if (count <= 0) {
    KAVOR_FUZZ_REQUIRE(interval == 1 && position == -1);
  } else if (std::isnan(xv)) {
    KAVOR_FUZZ_REQUIRE(interval == 1 && position == (count >= 2 ? 0 : -1));
  } else if (position == -1) {
    KAVOR_FUZZ_REQUIRE(interval == 1);
  } else if (position == 1) {
    KAVOR_FUZZ_REQUIRE(interval == count);
  } else {
    KAVOR_FUZZ_REQUIRE(position == 0 && 1 <= interval && interval < count);
  }

  // No breakpoints: nothing is read.
  const int none = below(in, 1);
  heap<double> nothing = empty();
  KAVOR_FUZZ_REQUIRE(
      interv_(nothing.data(), &none, &xv, &interval, &position) == 0);
  KAVOR_FUZZ_REQUIRE(interval == 1 && position == -1);
}

void fuzz_bvalue(input& in) {
  const int ncoef = in.integer(1, 30);
  // Orders outside 1..20 and negative derivatives are promised to touch
  // nothing; give them a share of the inputs.
  const bool odd = in.byte() < 48;
  const int order = odd ? in.integer(-3, 25) : in.integer(1, 20);
  const int deriv = odd ? in.integer(-3, 22) : in.integer(0, order);
  heap<double> knots(static_cast<long long>(ncoef) + order);
  heap<double> coefs(ncoef);
  fill_knots(in, knots, order > 0 ? order : 1);
  fill(in, coefs);
  const double xv = in.flag() && knots.size() > 0
                        ? knots[static_cast<std::size_t>(in.integer(
                              0, static_cast<int>(knots.size()) - 1))]
                        : in.real();
  const double v =
      bvalue_(knots.data(), coefs.data(), &ncoef, &order, &xv, &deriv);
  if (deriv >= order || deriv < 0 || order < 1 || order > 20)
    KAVOR_FUZZ_REQUIRE(v == 0.0);

  // An order, derivative or ncoef the routine refuses: 0, nothing read.
  int bad_order = in.integer(1, 20), bad_deriv = 0, bad_ncoef = 6;
  switch (in.byte() % 5) {
    case 0:
      bad_order = below(in, 1);
      break;
    case 1:
      bad_order = above(in, 20);
      break;
    case 2:
      bad_deriv = below(in, 0);
      break;
    case 3:
      bad_ncoef = below(in, 1);
      break;
    default:  // knots(ncoef + order) past the int range
      bad_ncoef = above(in, INT_MAX - bad_order);
      break;
  }
  heap<double> nothing = empty();
  KAVOR_FUZZ_REQUIRE(bvalue_(nothing.data(), nothing.data(), &bad_ncoef,
                             &bad_order, &xv, &bad_deriv) == 0.0);
}

void fuzz_bvalues(input& in) {
  const int npoints = in.integer(-3, 24);
  const int ncoef = in.integer(1, 30);
  const int deriv = in.integer(-3, 6);
  heap<double> knots(ncoef + 4), coefs(ncoef), points(npoints),
      results(npoints);
  fill_knots(in, knots);
  fill(in, coefs);
  fill_points(in, points, knots);
  fill(in, results);
  bvalues(&npoints, knots.data(), coefs.data(), &ncoef, points.data(),
          results.data(), &deriv);

  heap<double> nothing = empty();
  if (in.flag()) {  // no points: nothing read or written
    const int none = below(in, 1);
    bvalues(&none, knots.data(), coefs.data(), &ncoef, nothing.data(),
            nothing.data(), &deriv);
    return;
  }
  // An ncoef without a spline, or whose knots(ncoef + 4) is past the int
  // range: every result 0, knots and coefficients not read.
  const int bad_ncoef = in.flag() ? below(in, 1) : above(in, INT_MAX - 4);
  const int dv = in.integer(0, 3);
  bvalues(&npoints, nothing.data(), nothing.data(), &bad_ncoef, points.data(),
          results.data(), &dv);
  for (std::size_t i = 0; i < results.size(); ++i)
    KAVOR_FUZZ_REQUIRE(same_bits(results[i], 0.0));
}

// The order a bsplvb_ call reaches from `reached` (what the thread's previous
// call reached).
int order_after(int reached, int order_to, int mode) {
  if (mode != 2)
    return order_to > 1
               ? (order_to < max_basis_order ? order_to : max_basis_order)
               : 1;
  if (reached >= max_basis_order) return max_basis_order;
  const int want = order_to > reached + 1 ? order_to : reached + 1;
  return want < max_basis_order ? want : max_basis_order;
}

// A knot array just long enough for B-splines up to order `jmax` on
// `interval`: entries interval - jmax + 2 .. interval + jmax - 1 are read.
int interval_for(input& in, int jmax) {
  return (jmax > 2 ? jmax - 1 : 1) + in.integer(0, 2);
}

void fuzz_bsplvb(input& in) {
  // A chain of calls on one knot sequence and point; the first starts afresh
  // so that the thread's earlier state (other inputs) does not matter.
  const int calls = in.integer(1, 8);
  int order_to[8], mode[8], reached[8];
  int r = 1, jmax = 1;
  for (int c = 0; c < calls; ++c) {
    order_to[c] = in.integer(-2, 25);
    static const int fresh[] = {1, 0, 3, -1};
    mode[c] = c == 0 ? fresh[in.byte() % 4]
                     : (in.byte() < 192 ? 2 : fresh[in.byte() % 4]);
    r = reached[c] = order_after(r, order_to[c], mode[c]);
    if (r > jmax) jmax = r;
  }
  const int interval = interval_for(in, jmax);
  heap<double> knots(static_cast<long long>(interval) + jmax - 1);
  fill_knots(in, knots);
  const double xv = in.real();

  // The caller passes back what the continued call returned, in an array with
  // room for the order this call reaches.
  heap<double> basis(0);
  for (int c = 0; c < calls; ++c) {
    heap<double> next(reached[c]);
    fill(in, next);
    if (mode[c] == 2)
      std::memcpy(next.data(), basis.data(), basis.size() * sizeof(double));
    bsplvb_(knots.data(), &order_to[c], &mode[c], &xv, &interval, next.data());
    basis = std::move(next);
  }
  // A chain of continuations does what one fresh call to the final order does,
  // operation for operation.
  const int final_order = reached[calls - 1];
  const int one = 1;
  heap<double> direct(final_order);
  bsplvb_(knots.data(), &final_order, &one, &xv, &interval, direct.data());
  KAVOR_FUZZ_REQUIRE(same_contents(direct, basis));

  // Between a call to order `from` and its continuation to from + 1, a call
  // with an interval whose knots would start before knots(1), or end past
  // the int range, for the order it would reach: refused, nothing read or
  // written and the thread's state kept, so the continuation still matches
  // a fresh call.
  const int from = in.integer(1, max_basis_order - 1), to = from + 1, two = 2;
  const int at = interval_for(in, to);
  heap<double> t(static_cast<long long>(at) + to - 1);
  fill_knots(in, t);
  const double x2 = in.real();
  heap<double> continued(to), again(to);
  bsplvb_(t.data(), &from, &one, &x2, &at, continued.data());

  static const int fresh[] = {1, 0, 3, -1};
  const int bad_mode = in.flag() ? 2 : fresh[in.byte() % 4];
  const int bad_order_to = in.integer(-2, 25);
  const int reach = order_after(from, bad_order_to, bad_mode);
  if (reach >= 2) {  // for order 1 nothing is read: any interval is fine
    const int bad_interval =
        in.flag() ? below(in, reach - 1) : above(in, INT_MAX - (reach - 1));
    const double bad_xv = in.real();
    heap<double> nothing = empty();
    KAVOR_FUZZ_REQUIRE(bsplvb_(nothing.data(), &bad_order_to, &bad_mode,
                               &bad_xv, &bad_interval, nothing.data()) == -5);
  }
  bsplvb_(t.data(), &to, &two, &x2, &at, continued.data());
  bsplvb_(t.data(), &to, &one, &x2, &at, again.data());
  KAVOR_FUZZ_REQUIRE(same_contents(continued, again));
}

void fuzz_bsplvd(input& in) {
  const bool too_high = in.byte() < 24;  // promised to write nothing
  const int order = too_high ? in.integer(22, 26) : in.integer(1, 21);
  const int nderiv = in.integer(-2, 24);
  int ncols = nderiv < order ? nderiv : order;
  if (ncols < 1) ncols = 1;
  const int interval = interval_for(in, order);
  heap<double> knots(static_cast<long long>(interval) + order - 1);
  heap<double> coefwork(static_cast<long long>(order) * order);
  heap<double> derivs(static_cast<long long>(order) * ncols);
  fill_knots(in, knots);
  fill(in, coefwork);
  fill(in, derivs);
  const double xv = in.flag() && knots.size() > 0
                        ? knots[static_cast<std::size_t>(in.integer(
                              0, static_cast<int>(knots.size()) - 1))]
                        : in.real();
  const heap<double> coefwork_before = copy_of(coefwork);
  const heap<double> derivs_before = copy_of(derivs);
  const int result = bsplvd_(knots.data(), &order, &xv, &interval,
                             coefwork.data(), derivs.data(), &nderiv);
  KAVOR_FUZZ_REQUIRE(result == (too_high ? -2 : 0));
  if (ncols < 2 || too_high)
    KAVOR_FUZZ_REQUIRE(same_contents(coefwork, coefwork_before));
  if (too_high) KAVOR_FUZZ_REQUIRE(same_contents(derivs, derivs_before));

  // An order the routine cannot hold (-2), or an interval whose knots would
  // start before knots(1) or end past the int range (-4): nothing touched.
  int bad_order = in.integer(2, max_basis_order), bad_interval = 1, expect = -4;
  if (in.flag()) {
    bad_order = in.flag() ? below(in, 1) : above(in, max_basis_order);
    bad_interval = in.integer(-3, 40);
    expect = -2;
  } else {
    bad_interval = in.flag() ? below(in, bad_order - 1)
                             : above(in, INT_MAX - (bad_order - 1));
  }
  const int bad_nderiv = in.integer(-2, 24);
  heap<double> nothing = empty();
  KAVOR_FUZZ_REQUIRE(bsplvd_(nothing.data(), &bad_order, &xv, &bad_interval,
                             nothing.data(), nothing.data(),
                             &bad_nderiv) == expect);
}

void fuzz_stxwx(input& in) {
  const int n = in.integer(0, 40);
  const int ncoef = in.integer(1, 30);
  heap<double> x(n), y(n), w(n), knots(ncoef + 4);
  heap<double> bwy(ncoef), b0(ncoef), b1(ncoef), b2(ncoef), b3(ncoef);
  fill_knots(in, knots);
  fill_points(in, x, knots);
  fill(in, y);
  fill(in, w);
  KAVOR_FUZZ_REQUIRE(stxwx_(x.data(), y.data(), w.data(), &n, knots.data(),
                            &ncoef, bwy.data(), b0.data(), b1.data(), b2.data(),
                            b3.data()) == 0);

  heap<double> nothing = empty();
  if (in.flag()) {
    // No points (n <= 0): the outputs are zeroed and nothing else is read.
    const int none = below(in, 1);
    KAVOR_FUZZ_REQUIRE(stxwx_(nothing.data(), nothing.data(), nothing.data(),
                              &none, knots.data(), &ncoef, bwy.data(),
                              b0.data(), b1.data(), b2.data(), b3.data()) == 0);
    for (const heap<double>* a : {&bwy, &b0, &b1, &b2, &b3})
      for (std::size_t j = 0; j < a->size(); ++j)
        KAVOR_FUZZ_REQUIRE(same_bits((*a)[j], 0.0));
    return;
  }
  // No coefficients (0), or a count that is none (negative, or past
  // INT_MAX - 4): nothing read or written, -6 for the latter.
  const int bad_ncoef = in.flag() ? below(in, 1) : above(in, INT_MAX - 4);
  const int m = in.integer(-2, 40);
  const heap<double>& p = nothing;
  KAVOR_FUZZ_REQUIRE(stxwx_(p.data(), p.data(), p.data(), &m, p.data(),
                            &bad_ncoef, nothing.data(), nothing.data(),
                            nothing.data(), nothing.data(),
                            nothing.data()) == (bad_ncoef == 0 ? 0 : -6));
}

void fuzz_sgram(input& in) {
  const int ncoef = in.integer(-3, 30);  // nothing is written for ncoef <= 0
  heap<double> knots(static_cast<long long>(ncoef) + 4);
  heap<double> p0(ncoef), p1(ncoef), p2(ncoef), p3(ncoef);
  if (ncoef > 0) fill_knots(in, knots);
  KAVOR_FUZZ_REQUIRE(sgram_(p0.data(), p1.data(), p2.data(), p3.data(),
                            knots.data(), &ncoef) == (ncoef < 0 ? -6 : 0));

  // A count that is none: nothing read or written.
  const int bad_ncoef = in.flag() ? below(in, 0) : above(in, INT_MAX - 4);
  heap<double> nothing = empty();
  KAVOR_FUZZ_REQUIRE(sgram_(nothing.data(), nothing.data(), nothing.data(),
                            nothing.data(), nothing.data(), &bad_ncoef) == -6);
}

// The blocks of the normal equations: assembled from the data by the
// library's own routines (so the factorisation usually succeeds and the
// leverages are reached), or arbitrary values.
struct normal_equations {
  heap<double> bwy, b0, b1, b2, b3, p0, p1, p2, p3;
  explicit normal_equations(int ncoef)
      : bwy(ncoef),
        b0(ncoef),
        b1(ncoef),
        b2(ncoef),
        b3(ncoef),
        p0(ncoef),
        p1(ncoef),
        p2(ncoef),
        p3(ncoef) {}
};

// Sizes the fit routines refuse: no coefficients or an ncoef past
// INT_MAX - 4 (status -8), or fewer than four band rows (status minus the
// position of ldband).
struct refused_fit {
  int ncoef, ldband, status;
};

refused_fit refused_fit_sizes(input& in, int ncoef, int ldband,
                              int ldband_position) {
  if (in.flag()) {
    const int bad = in.flag() ? below(in, 1) : above(in, INT_MAX - 4);
    return {bad, ldband, -8};
  }
  return {ncoef, below(in, 4), -ldband_position};
}

void fuzz_sslvrg(input& in) {
  const int n = in.integer(1, 40);
  const int ncoef = in.integer(4, 30);
  const int ldband = in.integer(4, 7);
  const int ldfull = in.integer(1, 4);
  const int crit_kind = in.integer(-1, 4);
  const double df_penalty = in.real(), df_offset = in.real();
  const double lambda =
      in.flag() ? std::ldexp(1.0, in.integer(-40, 40)) : in.real();
  heap<double> x(n), y(n), w(n), knots(ncoef + 4), coefs(ncoef), fitted(n),
      leverage(n);
  normal_equations eq(ncoef);
  heap<double> band(static_cast<long long>(ldband) * ncoef);
  heap<double> inv_band(static_cast<long long>(ldband) * ncoef);
  heap<double> inv_full(static_cast<long long>(ldfull) * ncoef);
  fill_knots(in, knots);
  fill_points(in, x, knots);
  fill(in, y);
  fill(in, w);
  fill(in, coefs);
  fill(in, fitted);
  fill(in, leverage);
  fill(in, band);
  fill(in, inv_band);
  fill(in, inv_full);
  if (in.flag()) {
    sgram_(eq.p0.data(), eq.p1.data(), eq.p2.data(), eq.p3.data(), knots.data(),
           &ncoef);
    stxwx_(x.data(), y.data(), w.data(), &n, knots.data(), &ncoef,
           eq.bwy.data(), eq.b0.data(), eq.b1.data(), eq.b2.data(),
           eq.b3.data());
  } else {
    for (heap<double>* a : {&eq.bwy, &eq.b0, &eq.b1, &eq.b2, &eq.b3, &eq.p0,
                            &eq.p1, &eq.p2, &eq.p3})
      fill(in, *a);
  }
  const double* bwb[4] = {eq.b0.data(), eq.b1.data(), eq.b2.data(),
                          eq.b3.data()};
  const double* pen[4] = {eq.p0.data(), eq.p1.data(), eq.p2.data(),
                          eq.p3.data()};
  double criterion = in.real();
  int status = -7;
  const heap<double> inv_full_before = copy_of(inv_full);
  sslvrg_(&df_penalty, &df_offset, x.data(), y.data(), w.data(), &n,
          knots.data(), &ncoef, coefs.data(), fitted.data(), leverage.data(),
          &criterion, &crit_kind, &lambda, eq.bwy.data(), bwb, pen, band.data(),
          inv_band.data(), inv_full.data(), &ldband, &ldfull, &status);
  KAVOR_FUZZ_REQUIRE(0 <= status && status <= ncoef);
  KAVOR_FUZZ_REQUIRE(same_contents(inv_full, inv_full_before));

  // No fit with these sizes: nothing read or written but status.
  const refused_fit bad = refused_fit_sizes(in, ncoef, ldband, 21);
  const int m = in.integer(-2, 40);
  heap<double> nothing = empty();
  double* p = nothing.data();
  const double* group[4] = {p, p, p, p};
  const double criterion_before = criterion;
  KAVOR_FUZZ_REQUIRE(sslvrg_(&df_penalty, &df_offset, p, p, p, &m, p,
                             &bad.ncoef, p, p, p, &criterion, &crit_kind,
                             &lambda, p, group, group, p, p, p, &bad.ldband,
                             &ldfull, &status) == bad.status);
  KAVOR_FUZZ_REQUIRE(status == bad.status);
  KAVOR_FUZZ_REQUIRE(same_bits(criterion, criterion_before));
}

void fuzz_fit(input& in) {
  const bool packed = in.flag();
  int n = in.integer(1, 40);
  int ncoef = in.integer(4, 30);
  int ldband = in.integer(4, 6);
  int ldfull = in.integer(1, 3);
  int crit_kind = in.integer(-1, 4);
  int lambda_given = in.integer(-1, 2);
  int setup_flag = in.byte() < 160 ? 0 : in.integer(-1, 2);
  double df_penalty = in.flag() ? 1.0 : in.real();
  double df_offset = in.flag() ? 0.0 : in.real();
  double criterion = in.real();
  double lambda = in.flag() ? std::ldexp(1.0, in.integer(-30, 30)) : in.real();
  heap<double> x(n), y(n), w(n), knots(ncoef + 4), coefs(ncoef), fitted(n),
      leverage(n);
  const long long work_size = 9LL * ncoef + 2LL * ldband * ncoef +
                              static_cast<long long>(ldfull) * ncoef + 1;
  heap<double> work(work_size);
  fill_knots(in, knots);
  fill_points(in, x, knots);
  fill(in, y);
  for (std::size_t i = 0; i < w.size(); ++i)
    w[i] = in.byte() < 160 ? 1.0 + static_cast<double>(i % 3) : in.real();
  fill(in, coefs);
  fill(in, fitted);
  fill(in, leverage);
  fill(in, work);
  heap<double> w_before = copy_of(w);

  // work(ncoef + 1) and inv_full are never touched by the fit.
  const std::size_t gap = static_cast<std::size_t>(ncoef);
  const std::size_t full_at =
      9 * gap + 2 * static_cast<std::size_t>(ldband) * gap + 1;
  const double gap_before = work[gap];
  heap<double> full_before(static_cast<long long>(ldfull) * ncoef);
  std::memcpy(full_before.data(), work.data() + full_at,
              full_before.size() * sizeof(double));
  const int setup_on_entry = setup_flag;

  int status = -7;
  if (packed) {
    double dparams[4] = {df_penalty, df_offset, criterion, lambda};
    int iparams[6] = {n, ncoef, setup_flag, ldband, ldfull, status};
    const int modes[2] = {crit_kind, lambda_given};
    heap<double> reserved(0);  // neither read nor written
    heap<double> dp(4);
    heap<int> ip(6), md(2);
    std::memcpy(dp.data(), dparams, sizeof dparams);
    std::memcpy(ip.data(), iparams, sizeof iparams);
    std::memcpy(md.data(), modes, sizeof modes);
    qsbart(dp.data(), ip.data(), x.data(), y.data(), w.data(), knots.data(),
           coefs.data(), fitted.data(), leverage.data(), md.data(),
           reserved.data(), work.data());
    setup_flag = ip[2];
    status = ip[5];
  } else {
    sbart_(&df_penalty, &df_offset, x.data(), y.data(), w.data(), &n,
           knots.data(), &ncoef, coefs.data(), fitted.data(), leverage.data(),
           &criterion, &crit_kind, &lambda, &lambda_given, &setup_flag,
           work.data(), &ldband, &ldfull, &status);
  }
  KAVOR_FUZZ_REQUIRE(setup_flag == (setup_on_entry == 0 ? 1 : setup_on_entry));
  KAVOR_FUZZ_REQUIRE(0 <= status && status <= ncoef);
  KAVOR_FUZZ_REQUIRE(same_bits(work[gap], gap_before));
  KAVOR_FUZZ_REQUIRE(std::memcmp(full_before.data(), work.data() + full_at,
                                 full_before.size() * sizeof(double)) == 0);
  // Every positive weight is replaced by its square root, nothing else.
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double expect =
        w_before[i] > 0.0 ? std::sqrt(w_before[i]) : w_before[i];
    KAVOR_FUZZ_REQUIRE(same_bits(w[i], expect));
  }

  // No fit with these sizes: nothing read or written (the weights are not
  // rooted) but status.
  const refused_fit bad = refused_fit_sizes(in, ncoef, ldband, 18);
  const int m = in.integer(-2, 40);
  const int setup_before = in.integer(-1, 2);
  heap<double> nothing = empty();
  double* p = nothing.data();
  if (in.flag()) {
    const double dparams_before[4] = {df_penalty, df_offset, criterion, lambda};
    double dparams[4];
    std::memcpy(dparams, dparams_before, sizeof dparams);
    int iparams[6] = {m, bad.ncoef, setup_before, bad.ldband, ldfull, -7};
    const int modes[2] = {crit_kind, lambda_given};
    qsbart(dparams, iparams, p, p, p, p, p, p, p, modes, p, p);
    KAVOR_FUZZ_REQUIRE(iparams[5] == bad.status && iparams[2] == setup_before);
    KAVOR_FUZZ_REQUIRE(std::memcmp(dparams, dparams_before, sizeof dparams) ==
                       0);
  } else {
    const double criterion_before = criterion, lambda_before = lambda;
    setup_flag = setup_before;
    KAVOR_FUZZ_REQUIRE(sbart_(&df_penalty, &df_offset, p, p, p, &m, p,
                              &bad.ncoef, p, p, p, &criterion, &crit_kind,
                              &lambda, &lambda_given, &setup_flag, p,
                              &bad.ldband, &ldfull, &status) == bad.status);
    KAVOR_FUZZ_REQUIRE(status == bad.status && setup_flag == setup_before);
    KAVOR_FUZZ_REQUIRE(same_bits(criterion, criterion_before) &&
                       same_bits(lambda, lambda_before));
  }
}

void fuzz_sknot(input& in) {
  // Mostly small counts, sometimes past the thresholds 50, 200, 800, 3200.
  const int pick = in.byte();
  const int n = pick < 200 ? in.integer(-2, 60) : in.integer(0, 5000);
  const int all_points = in.byte() < 200 ? 0 : in.integer(-1, 2);
  heap<double> x(n), knots(static_cast<long long>(n) + 6);
  if (n <= 64) {
    fill(in, x);
  } else {
    double v = in.real();
    const double s = in.step();
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = v = v + s;
  }
  fill(in, knots);
  int nknots = -7;
  sknot(x.data(), &n, knots.data(), &nknots, &all_points);
  if (n < 2)
    KAVOR_FUZZ_REQUIRE(nknots == 0);
  else
    KAVOR_FUZZ_REQUIRE(8 <= nknots && nknots <= n + 6);

  // Fewer than two abscissae, or every abscissa of more than INT_MAX - 6:
  // nothing read or written but nknots = 0.
  const int all = in.integer(1, 3);
  const int bad_n = in.flag() ? below(in, 2) : above(in, INT_MAX - 6);
  heap<double> nothing = empty();
  nknots = -7;
  sknot(nothing.data(), &bad_n, nothing.data(), &nknots, &all);
  KAVOR_FUZZ_REQUIRE(nknots == 0);
}

// Group indices: mostly in range, some just outside, a few extreme.
void fill_groups(input& in, heap<int>& group, int ngroups) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    const std::uint8_t c = in.byte();
    if (c < 200)
      group[i] = in.integer(-1, ngroups + 2);
    else if (c < 228)
      group[i] = 0;
    else
      group[i] = c & 1 ? 2147483647 : -2147483647 - 1;
  }
}

void fuzz_suff(input& in) {
  const int n = in.integer(0, 40);
  const int ngroups = in.integer(0, 40);
  heap<int> group(n);
  heap<double> x(n), y(n), w(n), scratch(n), xgroup(ngroups), ymean(ngroups),
      wsum(ngroups);
  fill_groups(in, group, ngroups);
  fill(in, x);
  fill(in, y);
  fill(in, w);
  suff(&n, &ngroups, group.data(), x.data(), y.data(), w.data(), xgroup.data(),
       ymean.data(), wsum.data(), scratch.data());

  // No observations: the group sums and means become 0, nothing else is
  // touched; no groups: nothing at all.
  heap<double> nothing = empty();
  heap<int> no_group(0);
  const int none = below(in, 1);
  double* p = nothing.data();
  suff(&none, &ngroups, no_group.data(), p, p, p, xgroup.data(), ymean.data(),
       wsum.data(), p);
  for (std::size_t g = 0; g < wsum.size(); ++g)
    KAVOR_FUZZ_REQUIRE(same_bits(wsum[g], 0.0) && same_bits(ymean[g], 0.0));
  suff(&none, &none, no_group.data(), p, p, p, p, p, p, p);
}

void fuzz_pack(input& in) {
  const int n = in.integer(0, 40);
  const int ngroups = in.integer(0, 40);
  heap<int> group(n);
  heap<double> values(n), sums(ngroups);
  fill_groups(in, group, ngroups);
  fill(in, values);
  pack_(&n, &ngroups, group.data(), values.data(), sums.data());

  heap<double> nothing = empty();
  heap<int> no_group(0);
  const int none = below(in, 1);
  KAVOR_FUZZ_REQUIRE(pack_(&none, &ngroups, no_group.data(), nothing.data(),
                           sums.data()) == 0);
  for (std::size_t g = 0; g < sums.size(); ++g)
    KAVOR_FUZZ_REQUIRE(same_bits(sums[g], 0.0));
  KAVOR_FUZZ_REQUIRE(
      pack_(&n, &none, group.data(), values.data(), nothing.data()) == 0);
}

void fuzz_unpack(input& in) {
  const int n = in.integer(0, 40);
  const int ngroups = in.integer(0, 40);
  heap<int> group(n);
  heap<double> gvalues(ngroups + (ngroups < n ? 1 : 0)), ovalues(n);
  fill_groups(in, group, ngroups);
  fill(in, gvalues);
  fill(in, ovalues);
  unpack_(&n, &ngroups, group.data(), gvalues.data(), ovalues.data());

  // A negative number of groups: every index is out of range (there is no
  // extra group either), ovalues kept; no observations: nothing touched.
  heap<double> nothing = empty();
  heap<int> no_group(0);
  const int none = below(in, 0);
  const heap<double> ovalues_before = copy_of(ovalues);
  KAVOR_FUZZ_REQUIRE(
      unpack_(&n, &none, group.data(), nothing.data(), ovalues.data()) == 0);
  KAVOR_FUZZ_REQUIRE(same_contents(ovalues, ovalues_before));
  KAVOR_FUZZ_REQUIRE(unpack_(&none, &ngroups, no_group.data(), nothing.data(),
                             nothing.data()) == 0);
}

// A symmetric band matrix: arbitrary values, or diagonally dominant so that the
// factorisation succeeds and the solve runs on a real factor.
void fill_band(input& in, heap<double>& band, int ldband, int nrow, int m) {
  fill(in, band);
  if (in.flag()) {
    for (int k = 0; k < nrow; ++k)
      band[static_cast<std::size_t>(k) * ldband + m] =
          4.0 * (m + 1) + std::fabs(in.real());
  }
}

void fuzz_band_cholesky(input& in) {
  const int nrow = in.integer(0, 30);
  const int m = in.integer(0, 6);
  const int ldband = m + 1 + in.integer(0, 2);
  heap<double> band(static_cast<long long>(ldband) * nrow), rhs(nrow);
  fill_band(in, band, ldband, nrow, m);
  fill(in, rhs);
  // Rows below the diagonal row are outside the band storage.
  heap<double> before = copy_of(band);
  int status = -7;
  dpbfa_(band.data(), &ldband, &nrow, &m, &status);
  KAVOR_FUZZ_REQUIRE(0 <= status && status <= nrow);
  dpbsl_(band.data(), &ldband, &nrow, &m, rhs.data());
  for (int k = 0; k < nrow; ++k)
    for (int r = m + 1; r < ldband; ++r) {
      const std::size_t at = static_cast<std::size_t>(k) * ldband + r;
      KAVOR_FUZZ_REQUIRE(same_bits(band[at], before[at]));
    }

  // A shape band storage cannot have (m < 0: -4, ldband < m + 1: -2), or an
  // empty matrix (nrow <= 0: status 0): nothing read or written.
  int bad_m = m, bad_ld = ldband, bad_nrow = in.integer(-3, 30), expect;
  switch (in.byte() % 4) {
    case 0:
      bad_m = below(in, 0);
      bad_ld = in.integer(-3, 8);
      expect = -4;
      break;
    case 1:
      bad_ld = below(in, m + 1);
      expect = -2;
      break;
    case 2:  // m + 1 past the int range
      bad_m = INT_MAX;
      bad_ld = in.flag() ? INT_MAX : below(in, INT_MAX);
      expect = -2;
      break;
    default:
      bad_nrow = below(in, 1);
      expect = 0;
      break;
  }
  heap<double> nothing = empty();
  status = -7;
  KAVOR_FUZZ_REQUIRE(
      dpbfa_(nothing.data(), &bad_ld, &bad_nrow, &bad_m, &status) == expect);
  KAVOR_FUZZ_REQUIRE(status == expect);
  KAVOR_FUZZ_REQUIRE(dpbsl_(nothing.data(), &bad_ld, &bad_nrow, &bad_m,
                            nothing.data()) == expect);
}

void fuzz_sinerp(input& in) {
  const int ncoef = in.integer(1, 30);
  const int ldband = in.integer(4, 7);
  const int full_flag = in.integer(-1, 2);
  const int ldfull =
      full_flag != 0 ? ncoef + in.integer(0, 2) : in.integer(1, 3);
  heap<double> band(static_cast<long long>(ldband) * ncoef),
      inv_band(static_cast<long long>(ldband) * ncoef),
      inv_full(static_cast<long long>(ldfull) * ncoef);
  fill_band(in, band, ldband, ncoef, 3);
  if (in.flag()) {
    int status = 0;
    const int m = 3;
    dpbfa_(band.data(), &ldband, &ncoef, &m, &status);
  }
  fill(in, inv_band);
  fill(in, inv_full);
  const heap<double> band_before = copy_of(band);
  const heap<double> inv_band_before = copy_of(inv_band);
  const heap<double> inv_full_before = copy_of(inv_full);
  sinerp_(band.data(), &ldband, &ncoef, inv_band.data(), inv_full.data(),
          &ldfull, &full_flag);
  KAVOR_FUZZ_REQUIRE(same_contents(band, band_before));
  if (full_flag == 0)
    KAVOR_FUZZ_REQUIRE(same_contents(inv_full, inv_full_before));
  for (int j = 0; j < ncoef; ++j)  // rows 5..ldband are not touched
    for (int r = 4; r < ldband; ++r) {
      const std::size_t at = static_cast<std::size_t>(j) * ldband + r;
      KAVOR_FUZZ_REQUIRE(same_bits(inv_band[at], inv_band_before[at]));
    }

  // Fewer than four rows (-2), a full inverse with fewer than ncoef rows
  // (-6), or no coefficients (0): nothing read or written.
  int bad_ncoef = ncoef, bad_ld = ldband, bad_ldfull = ldfull;
  int bad_full = full_flag, expect;
  switch (in.byte() % 3) {
    case 0:
      bad_ld = below(in, 4);
      expect = -2;
      break;
    case 1:
      bad_full = in.flag() ? 1 : below(in, 0);
      bad_ldfull = below(in, ncoef);
      expect = -6;
      break;
    default:
      bad_ncoef = below(in, 1);
      bad_full = in.integer(-1, 2);
      bad_ldfull = in.integer(-3, 3);
      expect = bad_full != 0 && bad_ldfull < bad_ncoef ? -6 : 0;
      break;
  }
  heap<double> nothing = empty();
  KAVOR_FUZZ_REQUIRE(sinerp_(nothing.data(), &bad_ld, &bad_ncoef,
                             nothing.data(), nothing.data(), &bad_ldfull,
                             &bad_full) == expect);
}

void fuzz_vector_kernels(input& in) {
  const int count = in.integer(-3, 24);
  heap<double> u(count), v(count);
  fill(in, u);
  fill(in, v);
  const double alpha = in.real();
  const double d = ddot(count, u.data(), v.data());
  if (count <= 0) KAVOR_FUZZ_REQUIRE(same_bits(d, 0.0));
  daxpy(count, &alpha, u.data(), v.data());
  const double a = in.real(), b = in.real();
  (void)d_sign(&a, &b);
  (void)pow_dd(&a, &b);

  const int none = below(in, 1);
  heap<double> nothing = empty();
  KAVOR_FUZZ_REQUIRE(
      same_bits(ddot(none, nothing.data(), nothing.data()), 0.0));
  daxpy(none, &alpha, nothing.data(), nothing.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  input in(data, size);
  using routine = void (*)(input&);
  static const routine routines[] = {
      fuzz_interv, fuzz_bvalue,        fuzz_bvalues, fuzz_bsplvb,
      fuzz_bsplvd, fuzz_stxwx,         fuzz_sgram,   fuzz_sslvrg,
      fuzz_fit,    fuzz_sknot,         fuzz_suff,    fuzz_pack,
      fuzz_unpack, fuzz_band_cholesky, fuzz_sinerp,  fuzz_vector_kernels,
  };
  routines[in.byte() % (sizeof routines / sizeof routines[0])](in);
  return 0;
}
