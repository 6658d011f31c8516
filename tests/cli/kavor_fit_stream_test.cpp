// kavor-fit --stream: the fit of data read in chunks against the
// accumulator fed the same chunks (the same bits) and against the in-memory
// fit of the same data on the same knots (within rounding without ties; with
// ties the same curve at a given lambda, the RSS then adding the scatter
// within the tied groups), standard input, the options it refuses, and
// outputs left untouched by a failure.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "binned_scatter.hpp"
#include "kavor/accumulator.hpp"
#include "kavor/knot_summary.hpp"
#include "kavor_fit_fixture.hpp"
#include "stream_fit.hpp"
#include "stream_lanes.hpp"

namespace {

using namespace kavor_fit_test;

struct rows {
  std::vector<double> x, y, w;
};

std::string shortest(double v) {
  char b[32];
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// n rows of a noisy curve, x distinct and unsorted (ties: each abscissa
// `copies` times), weights when asked; with the CSV text.
rows noisy(std::size_t n, bool weights, std::size_t copies = 1) {
  std::mt19937_64 gen(24);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.2);
  rows r;
  std::vector<double> base;
  for (std::size_t i = 0; i < n / copies; ++i) base.push_back(20.0 * u(gen));
  for (std::size_t i = 0; i < n; ++i) {
    const double x = base[i % base.size()];
    r.x.push_back(x);
    r.y.push_back(std::sin(x) + 0.05 * x + noise(gen));
    if (weights) r.w.push_back(0.5 + u(gen));
  }
  return r;
}

std::string csv(const rows& r) {
  std::string s = r.w.empty() ? "x,y\n" : "x,y,w\n";
  for (std::size_t i = 0; i < r.x.size(); ++i) {
    s += shortest(r.x[i]);
    s += ',';
    s += shortest(r.y[i]);
    if (!r.w.empty()) {
      s += ',';
      s += shortest(r.w[i]);
    }
    s += '\n';
  }
  return s;
}

// Calls f(lane, x, y, w) on the rows in the tool's chunks and lanes.
template <class F>
void in_chunks(const rows& r, F f) {
  const std::size_t c = kavor::cli::stream_chunk_rows;
  for (std::size_t k = 0; k < r.x.size(); k += c) {
    const std::size_t m = std::min(c, r.x.size() - k);
    f(k / c % kavor::cli::stream_lanes,
      std::span<const double>(r.x).subspan(k, m),
      std::span<const double>(r.y).subspan(k, m),
      r.w.empty() ? std::span<const double>()
                  : std::span<const double>(r.w).subspan(k, m));
  }
}

double json_field(const std::string& text, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const std::size_t at = text.find(key);
  return at == std::string::npos
             ? std::nan("")
             : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The column k of a CSV text after its header.
std::vector<double> column(const std::string& text, std::size_t k) {
  std::vector<double> v;
  const std::vector<std::string> ls = lines(text);
  for (std::size_t i = 1; i < ls.size(); ++i)
    v.push_back(std::strtod(split(ls[i])[k].c_str(), nullptr));
  return v;
}

std::string joined(const std::vector<double>& v) {
  std::string s;
  for (double d : v) {
    if (!s.empty()) s += ',';
    s += shortest(d);
  }
  return s;
}

// How the knots are had, and the fit's options, on the command line and
// for the accumulator.
struct stream_case {
  const char* name;
  enum { from_data, given, range } knots;
  bool standard_input, weights;
  std::vector<std::string> args;  // fit options
  kavor::fit_options options;
};

kavor::fit_options fit_with(std::optional<double> lambda,
                            std::optional<double> df,
                            kavor::criterion by = kavor::criterion::gcv) {
  kavor::fit_options o;
  o.lambda = lambda;
  o.df = df;
  o.selection = by;
  return o;
}

class StreamEqualsAccumulator
    : public KavorFit,
      public ::testing::WithParamInterface<stream_case> {};

TEST_P(StreamEqualsAccumulator, BitForBit) {
  const stream_case& c = GetParam();
  // More chunks than lanes, and more rows than the knot summary holds
  // exactly.
  const rows data = noisy(600001, c.weights);
  const fs::path input = write("d.csv", csv(data));

  std::vector<double> knots;
  std::vector<std::string> args = {"--stream", "-q",     "--json",
                                   "-",        "--grid", "7"};
  if (c.knots == stream_case::from_data) {
    std::vector<kavor::knot_summary> ks(kavor::cli::stream_lanes);
    in_chunks(data,
              [&](std::size_t k, auto x, auto, auto w) { ks[k].add(x, w); });
    for (std::size_t k = 1; k < ks.size(); ++k) ks[0].merge(ks[k]);
    knots = ks[0].knots();
  } else if (c.knots == stream_case::given) {
    knots = {0.0, 1.5, 4.0, 7.25, 10.0, 13.5, 16.0, 18.0, 20.0};
    args.insert(args.end(), {"--knot-positions", joined(knots)});
  } else {
    for (int j = 0; j < 40; ++j)
      knots.push_back(j == 39 ? 20.0 : j * 20.0 / 39);
    args.insert(args.end(), {"--knot-range", "0,20", "--knots", "40"});
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("--eval-output");
  args.push_back((dir / "grid.csv").string());
  if (!c.standard_input) args.push_back(input.string());
  const result r = run(args, c.standard_input ? input.string() : "");
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<kavor::accumulator> lanes(kavor::cli::stream_lanes,
                                        kavor::accumulator(knots));
  in_chunks(data, [&](std::size_t k, auto x, auto y, auto w) {
    lanes[k].add(x, y, w);
  });
  for (std::size_t k = 1; k < lanes.size(); ++k) lanes[0].merge(lanes[k]);
  const kavor::smoothing_spline s = lanes[0].fit(c.options);
  EXPECT_EQ(json_field(r.out, "observations"), 600001.0);
  EXPECT_EQ(json_field(r.out, "knots"), double(s.knot_count()));
  EXPECT_EQ(json_field(r.out, "lambda"), s.lambda());
  EXPECT_EQ(json_field(r.out, "df"), s.df());
  EXPECT_EQ(json_field(r.out, "rss"), s.rss());
  EXPECT_EQ(json_field(r.out, "sigma"), s.sigma());
  const std::string grid = slurp(dir / "grid.csv");
  const std::vector<double> gx = column(grid, 0), gv = column(grid, 1);
  ASSERT_EQ(gx.size(), 7u);
  EXPECT_EQ(gx.front(), knots.front());
  EXPECT_EQ(gx.back(), knots.back());
  for (std::size_t k = 0; k < gx.size(); ++k)
    EXPECT_EQ(gv[k], s.evaluate(gx[k])) << "grid point " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamEqualsAccumulator,
    ::testing::Values(
        stream_case{
            "two_passes_gcv", stream_case::from_data, false, false, {}, {}},
        stream_case{"two_passes_weights_df",
                    stream_case::from_data,
                    false,
                    true,
                    {"--df", "12"},
                    fit_with({}, 12)},
        stream_case{"two_passes_reml",
                    stream_case::from_data,
                    false,
                    false,
                    {"--criterion", "reml"},
                    fit_with({}, {}, kavor::criterion::reml)},
        stream_case{"given_knots_lambda",
                    stream_case::given,
                    false,
                    true,
                    {"--lambda", "1e-5"},
                    fit_with(1e-5, {})},
        stream_case{
            "stdin_given_knots", stream_case::given, true, false, {}, {}},
        stream_case{
            "stdin_knot_range", stream_case::range, true, true, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class Stream : public KavorFit {};

// Without ties, on the same knots (the data's extremes first and last), the
// streamed fit is the in-memory one with --tie-tolerance 0, row by row in
// input order: at a given lambda to 1e-9 in fitted values and leverages; a
// searched GCV lambda is the root of the same slope, to 1e-9 (the values of
// GCV's flat minimum alone would fix it only to 1e-6).
struct in_memory_case {
  const char* name;
  std::vector<std::string> args;
  double lambda_gap, fitted_gap;
};

class StreamMatchesInMemory
    : public KavorFit,
      public ::testing::WithParamInterface<in_memory_case> {};

TEST_P(StreamMatchesInMemory, WithoutTies) {
  const in_memory_case& c = GetParam();
  const rows data = noisy(20000, true);
  const fs::path input = write("d.csv", csv(data));
  const std::string knots = joined(
      {*std::min_element(data.x.begin(), data.x.end()), 1, 2.5, 4, 6, 8, 9, 11,
       13, 14.5, 16, 18, 19, *std::max_element(data.x.begin(), data.x.end())});
  std::vector<std::string> m_args = {input.string(), "--tie-tolerance", "0"},
                           s_args = {"--stream", input.string()};
  for (auto* a : {&m_args, &s_args}) {
    a->insert(a->end(), c.args.begin(), c.args.end());
    a->insert(a->end(), {"-q", "--knot-positions", knots});
  }
  m_args.insert(m_args.end(), {"--json", (dir / "m.json").string(), "--output",
                               (dir / "m.csv").string()});
  s_args.insert(s_args.end(), {"--json", (dir / "s.json").string(), "--output",
                               (dir / "s.csv").string()});
  const result m_run = run(m_args), s_run = run(s_args);
  ASSERT_EQ(m_run.status, 0) << m_run.err;
  ASSERT_EQ(s_run.status, 0) << s_run.err;
  const std::string mj = slurp(dir / "m.json"), sj = slurp(dir / "s.json");
  EXPECT_NEAR(json_field(sj, "lambda"), json_field(mj, "lambda"),
              c.lambda_gap * json_field(mj, "lambda"));
  const double mc = json_field(mj.substr(mj.find("\"criterion\"")), "value"),
               sc = json_field(sj.substr(sj.find("\"criterion\"")), "value");
  EXPECT_NEAR(sc, mc, 1e-9 * mc);
  EXPECT_NEAR(json_field(sj, "rss"), json_field(mj, "rss"),
              1e-8 * json_field(mj, "rss"));
  const std::string m = slurp(dir / "m.csv"), s = slurp(dir / "s.csv");
  ASSERT_EQ(lines(m)[0], lines(s)[0]);  // x,y,w,fitted,residual,leverage
  for (std::size_t k : {0u, 1u, 2u}) EXPECT_EQ(column(m, k), column(s, k));
  const std::vector<double> mf = column(m, 3), sf = column(s, 3);
  const std::vector<double> mh = column(m, 5), sh = column(s, 5);
  ASSERT_EQ(mf.size(), data.x.size());
  ASSERT_EQ(sf.size(), data.x.size());
  for (std::size_t i = 0; i < mf.size(); ++i) {
    ASSERT_NEAR(sf[i], mf[i], c.fitted_gap * (1.0 + std::fabs(mf[i])))
        << "row " << i;
    ASSERT_NEAR(sh[i], mh[i], c.fitted_gap) << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fits, StreamMatchesInMemory,
    ::testing::Values(
        in_memory_case{"lambda_given", {"--lambda", "1e-4"}, 0.0, 1e-9},
        in_memory_case{"gcv", {}, 1e-9, 1e-9},
        in_memory_case{"df_target", {"--df", "9"}, 1e-6, 1e-6}),
    [](const auto& info) { return std::string(info.param.name); });

// With ties the group means are sufficient for the curve: at a given lambda
// the streamed and in-memory fits are the same spline with the same RSS over
// the observations. GCV differs: the in-memory fit's is over the groups (n
// the number of groups, the RSS of the group means, which leaves out the
// weighted scatter of y within each group), the streamed one's over the
// observations.
TEST_F(Stream, TiesChangeGcvNotTheCurve) {
  const rows data = noisy(6000, true, 3);  // every abscissa three times
  const fs::path input = write("d.csv", csv(data));
  const std::string knots =
      joined({*std::min_element(data.x.begin(), data.x.end()), 3, 6, 9, 12, 15,
              18, *std::max_element(data.x.begin(), data.x.end())});
  std::vector<std::string> m_args = {input.string(), "--json",
                                     (dir / "m.json").string(), "--eval-output",
                                     (dir / "m.csv").string()},
                           s_args = {"--stream",      input.string(),
                                     "--json",        (dir / "s.json").string(),
                                     "--eval-output", (dir / "s.csv").string()};
  for (auto* a : {&m_args, &s_args})
    a->insert(a->end(), {"-q", "--lambda", "1e-4", "--knot-positions", knots,
                         "--grid", "11"});
  ASSERT_EQ(run(m_args).status, 0);
  ASSERT_EQ(run(s_args).status, 0);
  const std::vector<double> mv = column(slurp(dir / "m.csv"), 1),
                            sv = column(slurp(dir / "s.csv"), 1);
  ASSERT_EQ(mv.size(), 11u);
  for (std::size_t k = 0; k < mv.size(); ++k)
    EXPECT_NEAR(sv[k], mv[k], 1e-9 * (1.0 + std::fabs(mv[k])));
  // The scatter within the groups: the rows of group i are i, i + m, i + 2m.
  const std::size_t m = data.x.size() / 3;
  double within = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    double sw = 0.0, swy = 0.0;
    for (std::size_t j = i; j < data.x.size(); j += m)
      sw += data.w[j], swy += data.w[j] * data.y[j];
    for (std::size_t j = i; j < data.x.size(); j += m)
      within += data.w[j] * std::pow(data.y[j] - swy / sw, 2);
  }
  const std::string mj = slurp(dir / "m.json"), sj = slurp(dir / "s.json");
  const double rss = json_field(mj, "rss"), df = json_field(mj, "df");
  EXPECT_NEAR(json_field(sj, "rss"), rss, 1e-9 * rss);
  EXPECT_NEAR(json_field(sj, "df"), df, 1e-9 * df);
  EXPECT_EQ(json_field(mj, "groups"), double(m));
  EXPECT_EQ(json_field(sj, "groups"), 6000.0);
  const auto gcv = [](double r, double d, double n) {
    return (r / n) / std::pow(1.0 - d / n, 2);
  };
  const double mc = json_field(mj.substr(mj.find("\"criterion\"")), "value"),
               sc = json_field(sj.substr(sj.find("\"criterion\"")), "value");
  EXPECT_NEAR(mc, gcv(rss - within, df, double(m)), 1e-9 * mc);
  EXPECT_NEAR(sc, gcv(rss, df, 6000.0), 1e-9 * sc);
}

// What a fit from accumulated sums cannot do is an invalid command line,
// with the reason.
struct refusal {
  std::vector<std::string> args;
  bool standard_input;
  const char* says;
};

class StreamRefuses : public KavorFit,
                      public ::testing::WithParamInterface<refusal> {};

TEST_P(StreamRefuses, WithTheReason) {
  const refusal& c = GetParam();
  const fs::path input = write("d.csv", csv(noisy(100, false)));
  std::vector<std::string> args = {"--stream"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  if (!c.standard_input) args.push_back(input.string());
  const result r = run(args, c.standard_input ? input.string() : "");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, StreamRefuses,
    ::testing::Values(
        refusal{{}, true, "the knots must be known before"},
        refusal{{"--knots", "10"}, true, "the knots must be known before"},
        refusal{{"--criterion", "cv"}, false, "CV needs every observation's"},
        refusal{{"--robust", "huber"}, false, "reweights every observation"},
        refusal{{"--by", "x"}, false, "one series of one response"},
        refusal{{"--y", "x,y"}, false, "one series of one response"},
        refusal{{"--tie-tolerance", "0.01"}, false, "no abscissae are merged"},
        refusal{{"--all-knots"}, false, "distinct abscissae are not kept"},
        refusal{{"--knots", "adaptive"}, false, "refits the data"},
        refusal{{"--fast"}, false, "O(knots) per trial already"},
        refusal{{"--x-format", "iso"}, false, "give x as numbers"},
        refusal{{"--knot-range", "0,20", "--knots", "9", "--output", "o.csv"},
                true,
                "need a second pass over the data"},
        refusal{
            {"--na", "skip", "--output", "o.csv"}, false, "add --drop-skipped"},
        refusal{{"--knot-range", "0,20"}, false, "needs --knots N"},
        refusal{{"--knot-range", "20,0", "--knots", "9"}, false, "A < B"},
        refusal{{"--knot-positions", "0,5,3,20"}, false, "increase strictly"},
        refusal{{"--knot-positions", "0,20"}, false, "at least 4 knots"}));

// A failure while streaming (a bad row late in the input, an x beyond the
// knots) leaves the outputs as they were and no temporary behind.
TEST_F(Stream, FailureLeavesOutputsUntouched) {
  std::string text = csv(noisy(100000, false));
  const fs::path late_bad = write("bad.csv", text + "3,oops\n");
  const fs::path beyond = write("beyond.csv", text + "25,1\n");
  for (const auto& [input, says] :
       {std::pair{late_bad, "bad.csv:100002"},
        std::pair{beyond, "data row 100001: x = 25 lies outside"}}) {
    for (const char* f : {"o.csv", "s.json", "m.json", "p.svg"})
      write(f, "kept\n");
    const result r =
        run({"--stream", "--knot-positions", "0,5,10,15,20", input.string(),
             "--output", (dir / "o.csv").string(), "--json",
             (dir / "s.json").string(), "--save-model",
             (dir / "m.json").string(), "--plot", (dir / "p.svg").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    for (const char* f : {"o.csv", "s.json", "m.json", "p.svg"})
      EXPECT_EQ(slurp(dir / f), "kept\n") << f;
    EXPECT_EQ(leftovers({"bad.csv", "beyond.csv", "o.csv", "s.json", "m.json",
                         "p.svg"}),
              std::vector<std::string>());
  }
}

// The plot of a streamed fit draws the cells that hold data and counts
// every observation.
TEST_F(Stream, PlotDrawsTheBinnedScatter) {
  const fs::path input = write("d.csv", csv(noisy(3000, false)));
  const result r = run({"--stream", input.string(), "-q", "--plot",
                        (dir / "p.svg").string(), "--band", "0.9"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = slurp(dir / "p.svg");
  std::string why;
  EXPECT_TRUE(well_formed(svg, why)) << why;
  EXPECT_NE(svg.find("3000 observations, drawn as the 2-pixel cells"),
            std::string::npos);
  EXPECT_NE(svg.find("3000 observations (streamed)"), std::string::npos);
}

// Cells found while the y range grows chunk by chunk are the ones found
// with the whole range known from the start.
TEST(BinnedScatter, GrowingRangeGivesTheCellsOfTheWholeRange) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x, y;
  for (int i = 0; i < 20000; ++i) {
    x.push_back(u(gen));
    // The spread grows with i, over twelve decades.
    y.push_back((u(gen) - 0.3) * std::pow(10.0, i / 1700.0));
  }
  kavor::cli::binned_scatter growing(0.0, 1.0), whole(0.0, 1.0);
  for (std::size_t k = 0; k < x.size(); k += 1000)
    growing.add(std::span<const double>(x).subspan(k, 1000),
                std::span<const double>(y).subspan(k, 1000));
  whole.add(x, y);
  std::vector<double> gx, gy, wx, wy;
  growing.centres(gx, gy);
  whole.centres(wx, wy);
  EXPECT_EQ(gx, wx);
  EXPECT_EQ(gy, wy);
  EXPECT_EQ(growing.count(), 20000u);
  EXPECT_GT(gx.size(), 1000u);
}

}  // namespace
