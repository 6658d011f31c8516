// Near-tied abscissae whose mirrored data, x -> -x, cannot be grouped as
// the data are: clusters of four abscissae 1e-15, 1e-12 and 1e-9 relative
// apart, every one a knot, exact ties only. Near 0.15 a pair 1.7e-16 of the
// range apart keeps its spacing on [0, 1], but mirrored it lies near 0.85,
// where the map rounds it away, so no fit on these groups can be confirmed
// against its mirror image, whatever its lambda. Every way of choosing
// lambda gives that one refusal, and merging the near ties (the default
// tie tolerance) gives a fit.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace {

struct clustered {
  std::vector<double> x, y;
};

clustered near_tied_clusters() {
  clustered d;
  const double step[4] = {0.0, 1e-15, 1e-12, 1e-9};
  for (int i = 0; i < 200; ++i) {
    const double base = std::fmod(0.5 + (i / 4) * 0.6180339887498949, 1.0);
    d.x.push_back(base * (1.0 + step[i % 4]));
    d.y.push_back(std::sin(6.0 * base) + 0.3 * std::cos(17.0 * i));
  }
  return d;
}

struct choice {
  const char* name;
  kavor::criterion selection;
  std::optional<double> lambda, df;
};

class MirrorCannotBeGrouped : public ::testing::TestWithParam<choice> {};

TEST_P(MirrorCannotBeGrouped, RefusedAlikeWhateverLambda) {
  const clustered d = near_tied_clusters();
  kavor::fit_options o;
  o.knots = kavor::knot_placement::all;
  o.tie_tolerance = 0.0;
  o.selection = GetParam().selection;
  o.lambda = GetParam().lambda;
  o.df = GetParam().df;
  try {
    kavor::fit(d.x, d.y, {}, o);
    FAIL() << "a fit on groups whose mirror image cannot be formed";
  } catch (const kavor::error& e) {
    const std::string m = e.what();
    // The refusal names the pair and the tolerance that merges it, and no
    // lambda: it holds for all of them.
    EXPECT_EQ(m.rfind("the fit cannot be computed accurately: the abscissae "
                      "0.15247584249852864 and 0.1524758424985288",
                      0),
              0u)
        << m;
    EXPECT_NE(m.find("nearly tied"), std::string::npos) << m;
    EXPECT_NE(m.find("tie_tolerance = "), std::string::npos) << m;
  }
  o.tie_tolerance.reset();  // the default merges the near ties
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, o);
  EXPECT_LT(s.groups(), d.x.size());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, MirrorCannotBeGrouped,
    ::testing::Values(
        choice{"small_lambda", kavor::criterion::gcv, 1e-12, std::nullopt},
        choice{"large_lambda", kavor::criterion::gcv, 1e6, std::nullopt},
        choice{"gcv", kavor::criterion::gcv, std::nullopt, std::nullopt},
        choice{"cv", kavor::criterion::cv, std::nullopt, std::nullopt},
        choice{"df_target", kavor::criterion::df, std::nullopt, 40.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
