// sgram_ and stxwx_ given a number of coefficients they cannot assemble for:
// every array is an inaccessible page, so any read or write faults. A
// negative ncoef, or one whose knots(ncoef + 4) is not an int index, returns
// -6 (ncoef is the 6th argument of both); zero coefficients leave nothing to
// assemble and return 0.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kavor.h"
#include "support/guarded_buffer.hpp"

namespace {

using kavor::test::guarded_buffer;

struct ncoef_case {
  const char* name;
  int ncoef, result;
};

const ncoef_case ncoef_cases[] = {
    {"minus_1e8", -100000000, -6},     {"minus_one", -1, -6},    {"zero", 0, 0},
    {"near_int_max", INT_MAX - 3, -6}, {"int_max", INT_MAX, -6},
};

class AssemblySizes : public ::testing::TestWithParam<ncoef_case> {};

TEST_P(AssemblySizes, StxwxReadsAndWritesNothing) {
  const ncoef_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  double* a = none.data();
  for (const int n : {3, 0}) {
    EXPECT_EQ(stxwx_(a, a, a, &n, a, &c.ncoef, a, a, a, a, a), c.result)
        << "n " << n;
  }
}

TEST_P(AssemblySizes, SgramReadsAndWritesNothing) {
  const ncoef_case& c = GetParam();
  guarded_buffer none = guarded_buffer::no_access();
  double* a = none.data();
  EXPECT_EQ(sgram_(a, a, a, a, a, &c.ncoef), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, AssemblySizes, ::testing::ValuesIn(ncoef_cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
