// sbart_, qsbart, sslvrg_ and sinerp_ given sizes they cannot work with: every
// array is an inaccessible page, so any read or write faults. The routines
// must return at once with status (and their result) set to minus the
// position of the offending argument, every scalar left as it was.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kavor.h"
#include "support/guarded_buffer.hpp"

namespace {

using kavor::test::guarded_buffer;

struct fit_size_case {
  const char* name;
  int ncoef, ldband;
  int sbart_status;   // ncoef is sbart_'s 8th argument, ldband its 18th
  int sslvrg_status;  // ncoef is sslvrg_'s 8th argument, ldband its 21st
};

const fit_size_case fit_size_cases[] = {
    {"ncoef_minus_1e8", -100000000, 4, -8, -8},
    {"ncoef_minus_one", -1, 4, -8, -8},
    {"ncoef_zero", 0, 4, -8, -8},
    // knots(ncoef + 4) is not an int index.
    {"ncoef_near_int_max", INT_MAX - 3, 4, -8, -8},
    {"ldband_three", 10, 3, -18, -21},
    {"ldband_zero", 10, 0, -18, -21},
    {"ldband_minus_1e8", 10, -100000000, -18, -21},
};

class FitSizes : public ::testing::TestWithParam<fit_size_case> {};

TEST_P(FitSizes, SbartReadsAndWritesNothingButStatus) {
  const fit_size_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  double* a = none.data();
  const double df_penalty = 1.0, df_offset = 0.0;
  const int n = 5, ldfull = 1, crit_kind = 1;
  for (const int lambda_given : {1, 0})
    for (const int setup_on_entry : {0, 1}) {
      SCOPED_TRACE("lambda_given " + std::to_string(lambda_given) +
                   ", setup_flag " + std::to_string(setup_on_entry));
      double criterion = 2.5, lambda = 0.125;
      int setup_flag = setup_on_entry, status = -99;
      EXPECT_EQ(sbart_(&df_penalty, &df_offset, a, a, a, &n, a, &c.ncoef, a, a,
                       a, &criterion, &crit_kind, &lambda, &lambda_given,
                       &setup_flag, a, &c.ldband, &ldfull, &status),
                c.sbart_status);
      EXPECT_EQ(status, c.sbart_status);
      EXPECT_EQ(criterion, 2.5);
      EXPECT_EQ(lambda, 0.125);
      EXPECT_EQ(setup_flag, setup_on_entry);
    }
}

TEST_P(FitSizes, QsbartReportsInIparamsSix) {
  const fit_size_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  double* a = none.data();
  double dparams[4] = {1.0, 0.0, 2.5, 0.125};
  int iparams[6] = {5, c.ncoef, 0, c.ldband, 1, -99};
  const int modes[2] = {1, 0};
  qsbart(dparams, iparams, a, a, a, a, a, a, a, modes, a, a);
  EXPECT_EQ(iparams[5], c.sbart_status);
  const int iparams_kept[5] = {5, c.ncoef, 0, c.ldband, 1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(iparams[k], iparams_kept[k]) << k;
  const double dparams_kept[4] = {1.0, 0.0, 2.5, 0.125};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dparams[k], dparams_kept[k]) << k;
}

TEST_P(FitSizes, SslvrgReadsAndWritesNothingButStatus) {
  const fit_size_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  double* a = none.data();
  const double* group[4] = {a, a, a, a};
  const double df_penalty = 1.0, df_offset = 0.0, lambda = 0.5;
  const int n = 5, ldfull = 1;
  for (const int crit_kind : {0, 1, 2, 3}) {
    double criterion = 2.5;
    int status = -99;
    EXPECT_EQ(sslvrg_(&df_penalty, &df_offset, a, a, a, &n, a, &c.ncoef, a, a,
                      a, &criterion, &crit_kind, &lambda, a, group, group, a, a,
                      a, &c.ldband, &ldfull, &status),
              c.sslvrg_status)
        << "crit_kind " << crit_kind;
    EXPECT_EQ(status, c.sslvrg_status);
    EXPECT_EQ(criterion, 2.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FitSizes, ::testing::ValuesIn(fit_size_cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// sinerp_ writes rows 1..4 of inv_band (ldband >= 4) and, with full_flag set,
// ldfull >= ncoef rows of inv_full.
struct inverse_size_case {
  const char* name;
  int ncoef, ldband, ldfull, full_flag, result;
};

const inverse_size_case inverse_size_cases[] = {
    {"ldband_three", 6, 3, 6, 0, -2},
    {"ldband_minus_1e8", 6, -100000000, 6, 1, -2},
    {"ldfull_below_ncoef", 6, 4, 5, 1, -6},
    {"ldfull_zero", 6, 5, 0, -1, -6},
    {"ldfull_minus_1e8", 6, 4, -100000000, 7, -6},
};

class InverseSizes : public ::testing::TestWithParam<inverse_size_case> {};

TEST_P(InverseSizes, ReadAndWriteNothing) {
  const inverse_size_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  EXPECT_EQ(sinerp_(none.data(), &c.ldband, &c.ncoef, none.data(), none.data(),
                    &c.ldfull, &c.full_flag),
            c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, InverseSizes,
                         ::testing::ValuesIn(inverse_size_cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
