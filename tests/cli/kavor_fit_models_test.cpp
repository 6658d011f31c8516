// Saved models loaded in bounded memory: a large valid model and endless or
// padded input under a limit on the address space, and the table of models
// that no fit gives, refused with the field that is wrong.
#include <cstdio>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

class KavorFitModels : public KavorFit {};

// The saved model of the constant 1 on [x_min, x_min + 1] with k knots,
// evenly spaced: coefficients all 1 (the B-splines sum to 1), an inverse
// with a unit diagonal.
std::string constant_model(std::size_t k, double x_min) {
  const std::size_t interior = k - 8;
  std::vector<double> unit(k, 0.0);
  for (std::size_t i = 0; i < interior; ++i)
    unit[4 + i] = double(i + 1) / double(interior + 1);
  for (std::size_t i = k - 4; i < k; ++i) unit[i] = 1.0;
  std::string knots, knots_unit, coefs, band;
  char buf[64];
  for (std::size_t i = 0; i < k; ++i) {
    const char* sep = i ? ", " : "";
    std::snprintf(buf, sizeof buf, "%s%.17g", sep, x_min + unit[i]);
    knots += buf;
    std::snprintf(buf, sizeof buf, "%s%.17g", sep, unit[i]);
    knots_unit += buf;
  }
  for (std::size_t j = 0; j < k - 4; ++j) {
    coefs += j ? ", 1" : "1";
    band += j ? ", 0, 0, 0, 1" : "0, 0, 0, 1";
  }
  return "{\"format\": \"kavor-spline\", \"version\": 1, \"degree\": 3,\n"
         " \"knots\": [" +
         knots + "],\n \"coefficients\": [" + coefs +
         "],\n \"x_min\": " + std::to_string(int(x_min)) +
         ", \"x_max\": " + std::to_string(int(x_min) + 1) +
         ", \"extrapolation\": \"linear\", \"lambda\": 1, "
         "\"lambda_original\": 1, \"spar\": 1, \"df\": 4, \"criterion\": "
         "\"gcv\", \"criterion_value\": 1, \"sigma\": 1,\n \"exact\": "
         "{\"knots_unit\": [" +
         knots_unit +
         "], \"scale_exponent\": 0,\n  \"inverse\": {\"split\": false, "
         "\"band\": [" +
         band + "], \"border\": [], \"c\": [0, 0, 0]}}}\n";
}

launch limited(std::vector<std::string> args) {
  launch l;
  l.args = std::move(args);
  l.address_space = rlim_t(1) << 30;
  return l;
}

TEST_F(KavorFitModels, LargeModelLoadsUnderOneGigabyte) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under sanitizers";
  const std::string text = constant_model(1'800'000, 2.0);
  ASSERT_GT(text.size(), 100u * 1000 * 1000);
  const fs::path model = write("big.json", text);
  const result r =
      run(limited({"--load-model", model.string(), "--grid", "3", "-q"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_NEAR(std::stod(split(rows[i])[1]), 1.0, 1e-12) << rows[i];
}

// Endless input, and text beyond what a model of its knots takes, end in a
// message naming the bound (or what is not a model) and not in exhausted
// memory.
TEST_F(KavorFitModels, EndlessOrPaddedInputIsRefused) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under sanitizers";
  fs::create_symlink("/dev/zero", dir / "zero.json");
  std::string padded = constant_model(10, 0.0);
  padded.insert(padded.find("\"x_min\""),
                std::string(std::size_t(64) << 20, ' '));
  const fs::path pad = write("padded.json", padded);
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "zero.json", "not an object at byte 0"},
      {pad, "a model of 10 knots takes at most"},
  };
  for (const auto& [model, message] : cases) {
    const result r =
        run(limited({"--load-model", model.string(), "--grid", "3"}));
    EXPECT_EQ(r.status, 1) << model;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

// Models that no fit gives fail the run naming the field, one alone or in
// a set.
TEST_F(KavorFitModels, HostileModelsAreRefused) {
  const std::string good = constant_model(10, 0.0);
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<std::string, std::string> cases[] = {
      {edited("\"sigma\": 1", "\"sigma\": -1"), "sigma -1 is negative"},
      {edited("\"x_max\": 1", "\"x_max\": 2"),
       "knots[4] = 0.3333333333333333 is not"},
      {edited("\"scale_exponent\": 0", "\"scale_exponent\": -2200"),
       "scale_exponent -2200"},
      {edited("\"band\": [0, 0, 0, 1", "\"band\": [0, 0, 0, -1"),
       "band[3] = -1"},
      {"{\"format\": \"kavor-spline-set\", \"version\": 1, \"by\": \"k\", "
       "\"series\": [{\"key\": \"a\", \"model\": " +
           edited("\"sigma\": 1", "\"sigma\": -1") + "}]}",
       "series \"a\": saved model: sigma -1 is negative"},
  };
  ASSERT_EQ(run({"--load-model", write("good.json", good).string(), "--grid",
                 "3", "-q"})
                .status,
            0);
  for (const auto& [text, message] : cases) {
    const fs::path model = write("bad.json", text);
    const result r = run({"--load-model", model.string(), "--grid", "3"});
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

}  // namespace
