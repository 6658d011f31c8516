// fit_batch: every series fitted as kavor::fit fits it alone, in input order,
// whatever the number of threads; a failing series reports its own message
// and stops nothing else.
#include "kavor/batch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api_data.hpp"
#include "kavor/smoothing_spline.hpp"
#include "same_fit.hpp"
#include "support/tolerance.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::expect_same_fit;

// A mix of sizes, ties, weights and options, with two series that fail: one
// invalid (a NaN response), one whose options do not fit its data (a df
// target above the number of distinct abscissae).
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 24; ++k) {
      const int n = 40 + 37 * k;
      store.push_back(k % 3 == 0 ? kavor::test::tied_sine(n, 100 + k)
                                 : kavor::test::noisy_sine(n, 100 + k, 0.2));
    }
    store[5].y[7] = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < store.size(); ++k) {
      kavor::series s{store[k].x, store[k].y, store[k].w, {}};
      if (k % 4 == 1) s.w = {};  // unit weights
      if (k % 5 == 2) s.options.selection = kavor::criterion::cv;
      if (k % 5 == 3) s.options.df = 6.0;
      if (k % 5 == 4) s.options.search = kavor::search_method::fast;
      if (k == 9) s.options.spar = 0.8;
      if (k == 20) s.options.selection = kavor::criterion::reml;
      if (k == 13) s.options.df = 1e6;
      data.push_back(s);
    }
  }

  std::vector<data_set> store;
  std::vector<kavor::series> data;
};

TEST_F(BatchTest, SameAsOneByOneForAnyThreadCount) {
  for (unsigned threads : {1u, 2u, 8u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::vector<kavor::batch_result> r = kavor::fit_batch(data, threads);
    ASSERT_EQ(r.size(), data.size());
    for (std::size_t k = 0; k < data.size(); ++k) {
      SCOPED_TRACE("series " + std::to_string(k));
      const kavor::series& s = data[k];
      try {
        const auto alone = kavor::fit(s.x, s.y, s.w, s.options);
        ASSERT_TRUE(r[k].ok()) << r[k].error;
        EXPECT_TRUE(r[k].error.empty());
        expect_same_fit(*r[k].spline, alone);
      } catch (const kavor::error& e) {
        EXPECT_FALSE(r[k].ok());
        EXPECT_EQ(r[k].error, e.what());
      }
    }
    // The two failing series, so that the loop above covered both branches.
    EXPECT_FALSE(r[5].ok());
    EXPECT_FALSE(r[13].ok());
    EXPECT_NE(r[5].error.find("y[7]"), std::string::npos) << r[5].error;
  }
}

// More threads than series, and no series at all.
TEST_F(BatchTest, ThreadCountBeyondTheSeries) {
  const std::vector<kavor::series> two(data.begin(), data.begin() + 2);
  const auto r = kavor::fit_batch(two, 16);
  ASSERT_EQ(r.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(r[k].ok()) << r[k].error;
    expect_same_fit(*r[k].spline,
                    kavor::fit(two[k].x, two[k].y, two[k].w, two[k].options));
  }
  EXPECT_TRUE(kavor::fit_batch({}, 4).empty());
}

}  // namespace
