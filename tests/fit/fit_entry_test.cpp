// sbart_ and qsbart: the layout of the work area, the rooting of the weights,
// the set-up and lambda switches, the packed entry point, and that after a
// search every output describes the lambda returned.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kavor.h"
#include "support/fit_problem.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::fit_call;
using kavor::test::knots_for;
using kavor::test::noisy_sine;
using kavor::test::same_bits;

constexpr double sentinel = -31415.75;
const double nan = std::numeric_limits<double>::quiet_NaN();

void expect_same(const std::vector<double>& got,
                 const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(same_bits(got[i], want[i]))
        << what << "(" << i + 1 << "): " << got[i] << " vs " << want[i];
}

void expect_block(const std::vector<double>& work, std::size_t at,
                  const std::vector<double>& want, const char* what) {
  expect_same(
      std::vector<double>(work.begin() + at, work.begin() + at + want.size()),
      want, what);
}

// The fit assembled and solved by direct calls of sgram_, stxwx_ and
// sslvrg_ on the weights rooted in the test, with sentinel-filled band arrays.
struct direct_fit {
  std::vector<double> w, bwy, bwb[4], pen[4], band, inv_band, inv_full;
  std::vector<double> coefs, fitted, leverage;
  double criterion = 0.0;
  int status = -99;

  direct_fit(const fit_call& c, double lambda) {
    const int nb = c.ncoef;
    w = c.data.w;
    for (double& v : w)
      if (v > 0.0) v = std::sqrt(v);
    bwy.assign(nb, 0.0);
    for (int k = 0; k < 4; ++k) bwb[k].assign(nb, 0.0), pen[k].assign(nb, 0.0);
    sgram_(pen[0].data(), pen[1].data(), pen[2].data(), pen[3].data(),
           c.knots.data(), &nb);
    stxwx_(c.data.x.data(), c.data.y.data(), w.data(), &c.n, c.knots.data(),
           &nb, bwy.data(), bwb[0].data(), bwb[1].data(), bwb[2].data(),
           bwb[3].data());
    band.assign(std::size_t(c.ldband) * nb, sentinel);
    inv_band = band;
    inv_full.assign(std::size_t(c.ldfull) * nb, sentinel);
    coefs.assign(nb, sentinel);
    fitted.assign(c.n, sentinel);
    leverage.assign(c.n, sentinel);
    criterion = c.criterion;
    const double* bwbp[4] = {bwb[0].data(), bwb[1].data(), bwb[2].data(),
                             bwb[3].data()};
    const double* penp[4] = {pen[0].data(), pen[1].data(), pen[2].data(),
                             pen[3].data()};
    sslvrg_(&c.df_penalty, &c.df_offset, c.data.x.data(), c.data.y.data(),
            w.data(), &c.n, c.knots.data(), &nb, coefs.data(), fitted.data(),
            leverage.data(), &criterion, &c.crit_kind, &lambda, bwy.data(),
            bwbp, penp, band.data(), inv_band.data(), inv_full.data(),
            &c.ldband, &c.ldfull, &status);
  }
};

fit_call sine_fit(int n, std::uint32_t seed, int ldband = 4, int ldfull = 1) {
  data_set d = noisy_sine(n, seed, 0.25);
  std::vector<double> k = knots_for(d.x);
  return fit_call(std::move(d), std::move(k), ldband, ldfull);
}

// The blocks of work as kavor.h describes them, written out here rather than
// taken from the library's layout so that the test checks it: bwy at
// work(1), one unused element, bwb0..bwb3 and pen0..pen3 from work(ncoef + 2)
// on, ncoef each, then band and inv_band (ldband x ncoef each) and inv_full
// (ldfull x ncoef). 0-based offsets.
struct documented_work {
  std::size_t nc, ld, ldf;
  std::size_t bwy() const { return 0; }
  std::size_t bwb(int k) const { return nc + 1 + std::size_t(k) * nc; }
  std::size_t pen(int k) const { return 5 * nc + 1 + std::size_t(k) * nc; }
  std::size_t band() const { return 9 * nc + 1; }
  std::size_t inv_band() const { return 9 * nc + ld * nc + 1; }
  std::size_t inv_full() const { return 9 * nc + 2 * ld * nc + 1; }
  std::size_t size() const { return 9 * nc + 2 * ld * nc + ldf * nc + 1; }
};

// Set-up plus one fit at a given lambda: every block of work sits at its
// offset, the spare element after bwy and inv_full are never written, and the
// band blocks are what sslvrg_ leaves in arrays of its own.
class WorkLayout : public ::testing::TestWithParam<int> {};

TEST_P(WorkLayout, BlocksAtTheirOffsets) {
  const int ldband = GetParam();
  fit_call c = sine_fit(30, 7, ldband, 3);
  const int nb = c.ncoef;
  const documented_work at{std::size_t(nb), std::size_t(ldband), 3};
  const std::size_t guard = 8;
  c.work.assign(at.size() + guard, sentinel);
  c.coefs.assign(nb, sentinel);
  c.fitted.assign(c.n, sentinel);
  c.leverage.assign(c.n, sentinel);
  c.crit_kind = 1;
  c.lambda = 3e-5;
  c.sbart();
  const direct_fit ref(c, 3e-5);
  ASSERT_EQ(ref.status, 0);

  EXPECT_EQ(c.setup_flag, 1);
  EXPECT_EQ(c.lambda, 3e-5);
  expect_block(c.work, at.bwy(), ref.bwy, "bwy");
  EXPECT_EQ(c.work[nb], sentinel) << "work(ncoef + 1) was written";
  for (int k = 0; k < 4; ++k) {
    expect_block(c.work, at.bwb(k), ref.bwb[k], "bwb");
    expect_block(c.work, at.pen(k), ref.pen[k], "pen");
  }
  expect_block(c.work, at.band(), ref.band, "band");
  expect_block(c.work, at.inv_band(), ref.inv_band, "inv_band");
  for (std::size_t i = at.inv_full(); i < c.work.size(); ++i)
    ASSERT_EQ(c.work[i], sentinel) << "work(" << i + 1 << ") past inv_band";
  expect_same(c.w, ref.w, "w");
  expect_same(c.coefs, ref.coefs, "coefs");
  expect_same(c.fitted, ref.fitted, "fitted");
  expect_same(c.leverage, ref.leverage, "leverage");
  EXPECT_TRUE(same_bits(c.criterion, ref.criterion));
  EXPECT_EQ(c.status, 0);
}

INSTANTIATE_TEST_SUITE_P(LeadingDimensions, WorkLayout, ::testing::Values(4, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "ldband" + std::to_string(info.param);
                         });

// Positive weights are rooted in place on every call, whatever the set-up
// and lambda switches say; zero, negative and NaN weights stay as they are.
TEST(FitEntry, WeightsRootedOnEveryCall) {
  fit_call c = sine_fit(30, 11);
  c.data.w[0] = 16.0;
  c.data.w[1] = 0.0;
  c.data.w[2] = -4.0;
  c.data.w[3] = 4.0;
  c.lambda = 1e-4;
  std::vector<double> w = c.data.w;
  auto call = [&](int n) {
    sbart_(&c.df_penalty, &c.df_offset, c.data.x.data(), c.data.y.data(),
           w.data(), &n, c.knots.data(), &c.ncoef, c.coefs.data(),
           c.fitted.data(), c.leverage.data(), &c.criterion, &c.crit_kind,
           &c.lambda, &c.lambda_given, &c.setup_flag, c.work.data(), &c.ldband,
           &c.ldfull, &c.status);
  };
  call(c.n);
  ASSERT_EQ(c.setup_flag, 1);
  EXPECT_EQ(w[0], 4.0);
  EXPECT_EQ(w[3], 2.0);
  call(c.n);  // setup_flag 1 now
  EXPECT_EQ(w[0], 2.0);
  EXPECT_EQ(w[3], std::sqrt(2.0));
  for (int i = 4; i < c.n; ++i)
    EXPECT_EQ(w[i], std::sqrt(std::sqrt(c.data.w[i]))) << i;
  EXPECT_EQ(w[1], 0.0);
  EXPECT_FALSE(std::signbit(w[1]));
  EXPECT_EQ(w[2], -4.0);

  // A search roots once, not once per trial.
  c.lambda_given = 0;
  w = c.data.w;
  call(c.n);
  EXPECT_EQ(w[0], 4.0);
  for (int i = 4; i < c.n; ++i) EXPECT_EQ(w[i], std::sqrt(c.data.w[i])) << i;

  // NaN stays NaN; with no points nothing is touched.
  c.lambda_given = 1;
  c.crit_kind = 0;
  w = c.data.w;
  w[5] = nan;
  call(c.n);
  EXPECT_TRUE(std::isnan(w[5]));
  for (const int n : {0, -2}) {
    w = c.data.w;
    call(n);
    expect_same(w, c.data.w, "w with n <= 0");
  }
}

// Exactly 0 runs the set-up and sets the flag to 1; any other value reuses
// work as it stands and keeps the flag.
TEST(FitEntry, SetupFlagZeroAssemblesAnyOtherReuses) {
  fit_call c = sine_fit(30, 12);
  c.lambda = 2e-4;
  c.sbart();
  ASSERT_EQ(c.setup_flag, 1);
  const std::vector<double> first_work = c.work;
  const std::vector<double> first_coefs = c.coefs;
  const std::size_t setup_end = c.band_at();

  for (double& v : c.data.y) v = 3.0 * v + 1.0;  // not seen without a set-up
  for (const int flag : {2, -1, 1}) {
    c.setup_flag = flag;
    c.sbart();
    EXPECT_EQ(c.setup_flag, flag);
    for (std::size_t i = 0; i < setup_end; ++i)
      ASSERT_TRUE(same_bits(c.work[i], first_work[i]))
          << "flag " << flag << ": work(" << i + 1 << ") reassembled";
    expect_same(c.coefs, first_coefs, "coefs from the stored blocks");
  }

  c.setup_flag = 0;
  c.sbart();
  EXPECT_EQ(c.setup_flag, 1);
  const direct_fit ref(c, 2e-4);
  expect_block(c.work, c.bwy_at(), ref.bwy, "bwy of the new responses");
  expect_same(c.coefs, ref.coefs, "coefs");
}

// lambda_given exactly 1 fits at the caller's lambda and leaves it; any
// other value searches, all alike.
TEST(FitEntry, LambdaGivenOneFitsAnyOtherSearches) {
  fit_call given = sine_fit(40, 13);
  given.lambda = 5e-4;
  given.sbart();
  EXPECT_EQ(given.lambda, 5e-4);
  const direct_fit ref(given, 5e-4);
  expect_same(given.coefs, ref.coefs, "coefs at the given lambda");
  EXPECT_TRUE(same_bits(given.criterion, ref.criterion));

  std::vector<fit_call> searched;
  for (const int lg : {0, 2, -1}) {
    fit_call c = sine_fit(40, 13);
    c.lambda = 5e-4;
    c.lambda_given = lg;
    c.sbart();
    searched.push_back(c);
  }
  const fit_call& s0 = searched[0];
  EXPECT_NE(s0.lambda, 5e-4);
  const double spar =
      (std::log(s0.lambda / s0.trace_ratio()) / std::log(16.0) + 2.0) / 6.0;
  EXPECT_GE(spar, -1e-12);
  EXPECT_LE(spar, 1.5 + 1e-12);
  for (const fit_call& c : searched) {
    EXPECT_TRUE(same_bits(c.lambda, s0.lambda));
    EXPECT_TRUE(same_bits(c.criterion, s0.criterion));
    expect_same(c.coefs, s0.coefs, "coefs");
  }
}

struct mode_case {
  int crit_kind;
  int lambda_given;
  double df_offset;
};

const mode_case modes_table[] = {
    {1, 1, 0.0}, {1, 0, 0.0}, {2, 0, 0.0}, {3, 0, 6.0}, {0, 0, 0.0}};

// qsbart is sbart_ with the scalars packed: the same results bit for bit,
// written back into the settings arrays; reserved is never looked at.
TEST(FitEntry, QsbartForwardsToSbart) {
  for (const mode_case& m : modes_table) {
    SCOPED_TRACE(testing::Message() << "crit_kind " << m.crit_kind
                                    << ", lambda_given " << m.lambda_given);
    fit_call s = sine_fit(40, 14, 5, 2);
    s.crit_kind = m.crit_kind;
    s.lambda_given = m.lambda_given;
    s.df_offset = m.df_offset;
    s.lambda = 1e-4;
    s.criterion = 0.5;
    s.work.assign(s.work_size(), sentinel);
    s.sbart();

    std::vector<double> reserved_a(4, nan), reserved_b(4, 1e300);
    for (std::vector<double>* reserved : {&reserved_a, &reserved_b}) {
      const std::vector<double> before = *reserved;
      fit_call q = sine_fit(40, 14, 5, 2);
      q.work.assign(q.work_size(), sentinel);
      double dparams[4] = {q.df_penalty, m.df_offset, 0.5, 1e-4};
      int iparams[6] = {q.n, q.ncoef, 0, q.ldband, q.ldfull, -99};
      const int modes[2] = {m.crit_kind, m.lambda_given};
      q.w = q.data.w;
      qsbart(dparams, iparams, q.data.x.data(), q.data.y.data(), q.w.data(),
             q.knots.data(), q.coefs.data(), q.fitted.data(), q.leverage.data(),
             modes, reserved->data(), q.work.data());
      expect_same(*reserved, before, "reserved");
      EXPECT_TRUE(same_bits(dparams[2], s.criterion));
      EXPECT_TRUE(same_bits(dparams[3], s.lambda));
      EXPECT_EQ(dparams[0], q.df_penalty);
      EXPECT_EQ(dparams[1], m.df_offset);
      EXPECT_EQ(iparams[2], s.setup_flag);
      EXPECT_EQ(iparams[5], s.status);
      EXPECT_EQ(iparams[0], q.n);
      EXPECT_EQ(iparams[1], q.ncoef);
      expect_same(q.coefs, s.coefs, "coefs");
      expect_same(q.fitted, s.fitted, "fitted");
      expect_same(q.leverage, s.leverage, "leverage");
      expect_same(q.w, s.w, "w");
      expect_same(q.work, s.work, "work");
    }
  }
}

// A second search through qsbart reuses the set-up (iparams(3) is 1 after
// the first) and must find the same lambda: the search takes trace_ratio
// from the stored diagonals.
TEST(FitEntry, SecondSearchReusingTheSetupFindsTheSameLambda) {
  for (const int crit_kind : {1, 2, 3}) {
    fit_call q = sine_fit(60, 15);
    double dparams[4] = {1.0, crit_kind == 3 ? 7.0 : 0.0, 0.0, 0.0};
    int iparams[6] = {q.n, q.ncoef, 0, q.ldband, q.ldfull, -99};
    const int modes[2] = {crit_kind, 0};
    auto call = [&] {
      q.w = q.data.w;
      qsbart(dparams, iparams, q.data.x.data(), q.data.y.data(), q.w.data(),
             q.knots.data(), q.coefs.data(), q.fitted.data(), q.leverage.data(),
             modes, nullptr, q.work.data());
    };
    call();
    ASSERT_EQ(iparams[2], 1);
    const double lambda = dparams[3], criterion = dparams[2];
    const std::vector<double> coefs = q.coefs;
    ASSERT_TRUE(std::isfinite(lambda));
    dparams[3] = 123.0;  // an input the search must not depend on
    call();
    EXPECT_EQ(iparams[2], 1);
    EXPECT_TRUE(same_bits(dparams[3], lambda)) << crit_kind;
    EXPECT_TRUE(same_bits(dparams[2], criterion)) << crit_kind;
    expect_same(q.coefs, coefs, "coefs");
  }
}

// After a search every output is the fit at the returned lambda: refitting
// there reproduces coefs, fitted, leverage, criterion, status and the band
// blocks bit for bit.
TEST(FitEntry, SearchOutputsDescribeTheReturnedLambda) {
  for (const mode_case& m : modes_table) {
    if (m.lambda_given == 1) continue;
    SCOPED_TRACE(testing::Message() << "crit_kind " << m.crit_kind);
    fit_call c = sine_fit(80, 16);
    c.crit_kind = m.crit_kind;
    c.lambda_given = 0;
    c.df_offset = m.df_offset;
    c.criterion = 0.5;
    c.sbart();
    const fit_call searched = c;
    if (m.crit_kind == 0) {
      EXPECT_EQ(searched.criterion, 0.5);
    }

    c.refit_at(searched.lambda);
    EXPECT_TRUE(same_bits(c.criterion, searched.criterion));
    EXPECT_EQ(c.status, searched.status);
    expect_same(c.coefs, searched.coefs, "coefs");
    expect_same(c.fitted, searched.fitted, "fitted");
    expect_same(c.leverage, searched.leverage, "leverage");
    expect_same(c.work, searched.work, "work");
  }
}

// With fewer than six coefficients the range of the trace ratio is empty:
// 0/0, so a search produces a NaN lambda, while a fit at a given lambda is
// unaffected.
TEST(FitEntry, FewCoefficientsFixedLambdaStillFits) {
  const std::vector<std::vector<double>> knot_sets = {
      {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 0.5, 1, 1, 1, 1}};
  for (const std::vector<double>& knots : knot_sets) {
    data_set d = noisy_sine(20, 17, 0.1);
    fit_call c(d, knots);
    SCOPED_TRACE(testing::Message() << "ncoef " << c.ncoef);
    c.lambda = 1e-3;
    c.sbart();
    const direct_fit ref(c, 1e-3);
    EXPECT_EQ(c.status, 0);
    expect_same(c.coefs, ref.coefs, "coefs");
    expect_same(c.leverage, ref.leverage, "leverage");
    EXPECT_TRUE(std::isfinite(c.criterion));
    EXPECT_TRUE(std::isnan(c.trace_ratio()));

    fit_call s(d, knots);
    s.lambda_given = 0;
    s.sbart();
    EXPECT_TRUE(std::isnan(s.lambda));
  }
}

}  // namespace
