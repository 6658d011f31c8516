// kavor-fit --robust through the tool, on a straight line with two gross
// spikes (every penalised spline fit of points on a line is that line, so
// once the bisquare has removed the spikes the fit is the line exactly):
// the robust_weight column, the summary and JSON members, the outliers in
// the plot, the same with --by, and the usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

// Adds nothing to the fixture; it gives these tests a suite name of their own, while run, write
// and dir come from KavorFit.
class KavorFitRobust : public KavorFit {};

// 30 points of y = 1 + 2x, the 8th and 20th moved by +-60; with --by two
// such series under keys a and b.
std::string spiked_line(bool by) {
  std::string text = by ? "key,x,y\n" : "x,y\n";
  for (const char* key : {"a", "b"}) {
    for (int i = 0; i < 30; ++i) {
      // Quarters, and the halves they give in y, survive the six decimals of std::to_string, so
      // the file holds the line without rounding.
      const double x = i / 4.0;  // exact in six decimals
      double y = 1.0 + 2.0 * x;
      if (i == 7) y += 60.0;
      if (i == 19) y -= 60.0;
      if (by) text += std::string(key) + ",";
      text += std::to_string(x) + "," + std::to_string(y) + "\n";
    }
    // Without a key column a second pass would repeat every abscissa, so only one series is
    // written.
    if (!by) break;
  }
  return text;
}

// Lambda is given, so no search for it takes part; a straight line has no curvature to penalise,
// and the expected fit is the same whatever lambda is.
TEST_F(KavorFitRobust, WeightsSummaryJsonAndPlot) {
  const fs::path input = write("in.csv", spiked_line(false));
  const result r =
      run({input.string(), "--robust", "bisquare", "--lambda", "0.001",
           "--output", (dir / "fit.csv").string(), "--json",
           (dir / "s.json").string(), "--plot", (dir / "p.svg").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(slurp(dir / "fit.csv"));
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows[0], "x,y,w,fitted,residual,leverage,robust_weight");
  for (std::size_t k = 1; k < rows.size(); ++k) {
    const std::vector<std::string> f = split(rows[k]);
    // Guards the fixed indices below: f[3] is the fitted value and f[6] the robust weight.
    ASSERT_EQ(f.size(), 7u);
    const double x = std::stod(f[0]), weight = std::stod(f[6]);
    // Holds on the spiked rows too: at x = 1.75 the fit must be 4.5 although y is 64.5.
    EXPECT_NEAR(std::stod(f[3]), 1.0 + 2.0 * x, 1e-6) << rows[k];
    // Row 0 is the header, so k = 8 and 20 are i = 7 and 19 of spiked_line. The bisquare is
    // exactly 0 beyond its cutoff, hence the exact comparison; elsewhere residuals are close to 0
    // and weights close to 1.
    if (k == 8 || k == 20)
      EXPECT_EQ(weight, 0.0) << rows[k];
    else
      EXPECT_GT(weight, 1.0 - 1e-9) << rows[k];
  }
  EXPECT_NE(r.out.find("robust              bisquare: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(converged)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of weight 0"), std::string::npos) << r.out;
  const std::string json = slurp(dir / "s.json");
  EXPECT_NE(json.find("\"robust\": {\"method\": \"bisquare\", \"constant\": "
                      "4.685, \"steps\": "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"converged\": true"), std::string::npos) << json;
  // The closing brace belongs to the search text: it keeps a count such as 20 from matching.
  EXPECT_NE(json.find("\"zero_weights\": 2}"), std::string::npos) << json;
  const std::string svg = slurp(dir / "p.svg");
  std::string why;
  EXPECT_TRUE(well_formed(svg, why)) << why;
  EXPECT_NE(svg.find("2 outliers (weight 0)"), std::string::npos);
}

// Without --robust nothing of it appears; huber gives no zero weights, so
// the plot draws no outliers.
TEST_F(KavorFitRobust, OnlyWhenAsked) {
  const fs::path input = write("in.csv", spiked_line(false));
  // The first element spells out its type because the list's element type cannot be deduced from
  // the nested braces of the second.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--robust", "huber"}}) {
    // Both passes name the same three files, so the second run must replace the first one's output
    // for the robust column and JSON member to be found.
    std::vector<std::string> args = {input.string(), "-q",
                                     "--output",     (dir / "fit.csv").string(),
                                     "--json",       (dir / "s.json").string(),
                                     "--plot",       (dir / "p.svg").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool robust = !extra.empty();
    EXPECT_EQ(lines(slurp(dir / "fit.csv"))[0],
              robust ? "x,y,w,fitted,residual,leverage,robust_weight"
                     : "x,y,w,fitted,residual,leverage");
    EXPECT_EQ(slurp(dir / "s.json").find("\"robust\"") != std::string::npos,
              robust);
    EXPECT_EQ(slurp(dir / "p.svg").find("outliers (weight 0)"),
              std::string::npos);
  }
}

TEST_F(KavorFitRobust, EverySeriesOfBy) {
  const fs::path input = write("in.csv", spiked_line(true));
  const result r =
      run({input.string(), "-q", "--by", "key", "--robust", "bisquare",
           "--lambda", "0.001", "--output", (dir / "fit.csv").string(),
           "--json", (dir / "s.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(slurp(dir / "fit.csv"));
  ASSERT_EQ(rows.size(), 61u);
  EXPECT_EQ(rows[0], "key,x,y,w,fitted,residual,leverage,robust_weight");
  int zeros = 0;
  // The key column shifts the others by one, so the weight is taken as the last field; two spikes
  // in each of two series make 4 zeros.
  for (std::size_t k = 1; k < rows.size(); ++k)
    zeros += std::stod(split(rows[k]).back()) == 0.0;
  EXPECT_EQ(zeros, 4);
  const std::string json = slurp(dir / "s.json");
  std::size_t members = 0;
  // Counts the series reporting exactly two zero weights, which the total of 4 alone would not
  // show: a split of 3 and 1 would pass there and fail here.
  for (std::size_t at = json.find("\"zero_weights\": 2}");
       at != std::string::npos; at = json.find("\"zero_weights\": 2}", at + 1))
    ++members;
  EXPECT_EQ(members, 2u) << json;
}

// The input file is valid in every case, so the options alone account for exit status 2. Each
// message is matched as a substring, so the table needs only its telling part.
TEST_F(KavorFitRobust, UsageErrors) {
  const fs::path input = write("in.csv", spiked_line(false));
  struct bad {
    std::vector<std::string> args;
    const char* message;
  };
  for (const bad& b : std::vector<bad>{
           {{"--robust", "lowess"}, "--robust lowess: expected none, huber"},
           {{"--robust-constant", "2"}, "--robust-constant needs --robust"},
           {{"--robust-steps", "3"}, "--robust-steps needs --robust"},
           {{"--robust", "huber", "--robust-constant", "0"},
            "--robust-constant 0: the tuning constant must be finite"},
           {{"--robust", "huber", "--robust-steps", "0"},
            "--robust-steps 0: from 1 to 100000"}}) {
    std::vector<std::string> args = b.args;
    args.push_back(input.string());
    const result r = run(args);
    EXPECT_EQ(r.status, 2) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

}  // namespace
