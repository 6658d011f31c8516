// The interface's knots are sknot's sequence on the group abscissae, for
// every abscissa and for the automatic count below, at and above the sizes
// where sknot's count rule changes.
#include "api/prepare/knots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavor.h"

namespace {

TEST(ChooseKnots, AreSknotsSequence) {
  for (const int n :
       {2, 3, 49, 50, 51, 199, 200, 799, 800, 3199, 3200, 3201, 100'000}) {
    std::vector<double> xs(n);
    for (int i = 0; i < n; ++i)
      xs[i] = static_cast<double>(i) * i / (double(n - 1) * (n - 1));
    for (const auto placement :
         {kavor::knot_placement::automatic, kavor::knot_placement::all}) {
      SCOPED_TRACE(
          "n = " + std::to_string(n) +
          (placement == kavor::knot_placement::all ? ", all" : ", automatic"));
      kavor::fit_options o;
      o.knots = placement;
      const int all_points = placement == kavor::knot_placement::all ? 1 : 0;
      std::vector<double> expected(std::size_t(n) + 6);
      int nknots = 0;
      sknot(xs.data(), &n, expected.data(), &nknots, &all_points);
      expected.resize(nknots);
      EXPECT_EQ(kavor::detail::choose_knots(xs, o), expected);
    }
  }
}

}  // namespace
