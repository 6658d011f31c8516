// Every successful fit is possible: over a few hundred random small data sets
// (uniform, log-spaced and near-duplicate abscissae; unit weights and weights
// over 13 and over 60 decades; responses with a large offset or a tiny
// scale) and every way of choosing lambda (spar and
// lambda from the straight-line end to interpolation, lambda 0, the GCV, CV
// and df searches, every knot and the default knots), each fit that returns
// passes the checks of possible_fit.hpp. A kavor::error is an acceptable
// answer; any other exception is not. The refusals are counted and printed,
// not asserted, except for df targets outside the reachable interval, which
// must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "possible_fit.hpp"
#include "support/fit_problem.hpp"
#include "support/test_names.hpp"

namespace {

using kavor::test::data_set;
using kavor::test::unit_uniform;

enum class abscissae { uniform, log_spaced, near_duplicate };
enum class weighting { unit, decades_13, decades_60 };

struct shape {
  std::string name;
  abscissae xs;
  weighting ws;
  std::uint32_t index;  // seeds its data sets
  // The responses times y_scale plus y_offset: an offset far above their
  // variation, or a scale whose squares underflow.
  double y_scale = 1.0, y_offset = 0.0;
};

double uniform(std::mt19937& g, double lo, double hi) {
  return lo + (hi - lo) * unit_uniform(g);
}

// n in [4, 80] observations. Each has a position u in [0, 1] that sets its
// response (a noisy sine, a line with little noise, or pure noise) and,
// through the shape, its abscissa.
data_set random_data(const shape& sh, std::uint32_t seed) {
  std::mt19937 g(seed);
  const int n = 4 + static_cast<int>(g() % 77);
  data_set d;
  // log-spaced: 10^(a + decades u); near-duplicate: a few base points, each
  // observation one of them moved by a multiple of a relative step of 1e-15
  // to 1e-6 (a multiple of 0 is an exact tie).
  const double a = uniform(g, -8.0, 0.0), decades = uniform(g, 3.0, 12.0);
  const int bases = std::max(2, n / 3);
  std::vector<double> base(static_cast<std::size_t>(bases));
  for (double& b : base) b = unit_uniform(g);
  const double rel = std::pow(10.0, uniform(g, -15.0, -6.0));
  const int response = static_cast<int>(g() % 3);
  for (int i = 0; i < n; ++i) {
    double u = unit_uniform(g), x = u;
    switch (sh.xs) {
      case abscissae::uniform:
        break;
      case abscissae::log_spaced:
        x = std::pow(10.0, a + decades * u);
        break;
      case abscissae::near_duplicate:
        u = base[g() % base.size()];
        x = u * (1.0 + rel * static_cast<double>(g() % 4));
        break;
    }
    d.x.push_back(x);
    const double e = kavor::test::noise(g, 1.0);
    const double v = response == 0   ? std::sin(6.0 * u) + 0.2 * e
                     : response == 1 ? 1.0 + 2.0 * u + 1e-3 * e
                                     : e;
    d.y.push_back(sh.y_offset + sh.y_scale * v);
    switch (sh.ws) {
      case weighting::unit:
        d.w.push_back(1.0);
        break;
      case weighting::decades_13:
        d.w.push_back(std::pow(10.0, uniform(g, -8.0, 5.0)));
        break;
      case weighting::decades_60:
        d.w.push_back(std::pow(10.0, uniform(g, -30.0, 30.0)));
        break;
    }
  }
  return d;
}

// The ways of choosing lambda. A df target is drawn inside the reachable
// interval (2, min(groups, coefficients)), or lies outside it (and must be
// refused).
enum class target { none, inside, below, above };
struct way {
  const char* name;
  std::optional<double> spar = {}, lambda = {};
  kavor::criterion selection = kavor::criterion::gcv;
  kavor::search_method search = kavor::search_method::global;
  target df = target::none;
};
const way ways[] = {
    {.name = "spar-2", .spar = -2.0},
    {.name = "spar0", .spar = 0.0},
    {.name = "spar1", .spar = 1.0},
    {.name = "spar2.5", .spar = 2.5},
    {.name = "lam0", .lambda = 0.0},
    {.name = "lam1e-10", .lambda = 1e-10},
    {.name = "lam1e8", .lambda = 1e8},
    {.name = "gcv"},
    {.name = "cv", .selection = kavor::criterion::cv},
    {.name = "reml", .selection = kavor::criterion::reml},
    {.name = "remlFast",
     .selection = kavor::criterion::reml,
     .search = kavor::search_method::fast},
    {.name = "gcvExact", .search = kavor::search_method::exact},
    {.name = "gcvFast", .search = kavor::search_method::fast},
    {.name = "dfIn", .df = target::inside},
    {.name = "dfBelow", .df = target::below},
    {.name = "dfAbove", .df = target::above},
};
constexpr std::size_t way_count = std::size(ways);

// The options of a way, or none where it does not apply (a df target needs
// the number of coefficients, known from an earlier fit).
std::optional<kavor::fit_options> options_for(const way& h,
                                              kavor::knot_placement k,
                                              std::size_t groups,
                                              std::optional<std::size_t> ncoef,
                                              std::mt19937& g) {
  kavor::fit_options o;
  o.knots = k;
  // Exact ties only: the near duplicates are the point of these data (the
  // default tolerance would merge them).
  o.tie_tolerance = 0.0;
  o.spar = h.spar;
  o.lambda = h.lambda;
  o.selection = h.selection;
  o.search = h.search;
  if (h.df == target::none) return o;
  if (h.df == target::below) {
    o.df = 1.5;
    return o;
  }
  if (!ncoef) return std::nullopt;
  const double top = std::min<double>(double(groups), double(*ncoef));
  if (h.df == target::above) {
    o.df = top + 0.5;
  } else {
    if (top <= 2.0) return std::nullopt;
    o.df = 2.0 + (top - 2.0) * uniform(g, 0.02, 0.98);
  }
  return o;
}

struct tally {
  int tried[way_count] = {}, refused[way_count] = {};
  int rounding_only = 0;
};

std::vector<shape> shapes() {
  std::vector<shape> v;
  const std::pair<const char*, abscissae> xs[] = {
      {"uniform", abscissae::uniform},
      {"log_spaced", abscissae::log_spaced},
      {"near_duplicate", abscissae::near_duplicate}};
  const std::pair<const char*, weighting> ws[] = {
      {"unit_weights", weighting::unit},
      {"weights_1e-8_1e5", weighting::decades_13},
      {"weights_1e-30_1e30", weighting::decades_60}};
  for (const auto& [xn, xv] : xs)
    for (const auto& [wn, wv] : ws)
      v.push_back({std::string(xn) + "_" + wn, xv, wv,
                   static_cast<std::uint32_t>(v.size())});
  const struct {
    const char* name;
    double scale, offset;
  } ys[] = {{"y_plus_1e12", 1.0, 1e12},
            {"y_minus_1e14", 1.0, -1e14},
            {"y_times_1e-200", 1e-200, 0.0}};
  for (const auto& [yn, scale, offset] : ys)
    for (const auto& [xn, xv] : xs)
      v.push_back({std::string(xn) + "_" + yn, xv, weighting::decades_13,
                   static_cast<std::uint32_t>(v.size()), scale, offset});
  return v;
}

void PrintTo(const shape& s, std::ostream* os) { *os << s.name; }

// A refusal message with its numbers taken out, so that messages of the same
// kind count together.
std::string kind_of(const std::string& message) {
  std::string m;
  bool in_number = false;
  for (std::size_t i = 0; i < message.size() && m.size() < 72; ++i) {
    const char c = message[i];
    const bool digit = c >= '0' && c <= '9';
    const bool part =
        digit || (in_number && (c == '.' || c == 'e' || c == '-' || c == '+'));
    if (part) {
      if (!in_number) m += '#';
      in_number = true;
      continue;
    }
    in_number = false;
    m += c;
  }
  return m;
}

class EverySuccessIsPossible : public ::testing::TestWithParam<shape> {};

TEST_P(EverySuccessIsPossible, OverRandomDataSets) {
  const shape& sh = GetParam();
  const int sets = kavor::test::sanitized_build ? 12 : 36;
  tally t;
  std::map<std::string, int> kinds;
  std::vector<std::string> violations;
  for (int k = 0; k < sets; ++k) {
    const std::uint32_t seed = 1000u * sh.index + static_cast<std::uint32_t>(k);
    const data_set d = random_data(sh, seed);
    const std::size_t groups = kavor::test::distinct_abscissae(d.x, d.w);
    std::mt19937 g(seed + 17u);
    for (kavor::knot_placement kp :
         {kavor::knot_placement::all, kavor::knot_placement::automatic}) {
      std::optional<std::size_t> ncoef;
      for (std::size_t wi = 0; wi < way_count; ++wi) {
        const way& h = ways[wi];
        const std::optional<kavor::fit_options> o =
            options_for(h, kp, groups, ncoef, g);
        if (!o) continue;
        ++t.tried[wi];
        auto where = [&] {
          return "seed " + std::to_string(seed) + " (" +
                 std::to_string(d.x.size()) + " observations, " +
                 std::to_string(groups) + " groups), " +
                 (kp == kavor::knot_placement::all ? "every knot"
                                                   : "default knots") +
                 ", " + h.name +
                 (o->df ? std::string(" ").append(std::to_string(*o->df))
                        : std::string());
        };
        try {
          const kavor::smoothing_spline s = kavor::fit(d.x, d.y, d.w, *o);
          if (!ncoef) ncoef = s.coefficients().size();
          const kavor::test::verdict v =
              kavor::test::impossibility(s, d.x, d.y, d.w, o->df);
          t.rounding_only += v.rss_within_rounding_only;
          const bool must_refuse =
              h.df == target::below || h.df == target::above;
          if (!v.why.empty() || must_refuse) {
            std::ostringstream m;
            m.precision(17);
            m << where() << ": "
              << (must_refuse ? "an unreachable target was accepted; " : "")
              << v.why << "lambda " << s.lambda() << ", df " << s.df();
            violations.push_back(m.str());
          }
        } catch (const kavor::error& e) {
          ++t.refused[wi];
          ++kinds[std::string(h.name) + ": " + kind_of(e.what())];
        } catch (const std::exception& e) {
          violations.push_back(where() +
                               ": threw a non-kavor exception: " + e.what());
        }
      }
    }
  }
  std::printf("[ refused  ] %s, %d data sets:", sh.name.c_str(), sets);
  for (std::size_t wi = 0; wi < way_count; ++wi)
    std::printf(" %s %d/%d", ways[wi].name, t.refused[wi], t.tried[wi]);
  std::printf("; rss above the line within rounding only: %d\n",
              t.rounding_only);
  for (const auto& [m, c] : kinds) std::printf("  %5d  %s\n", c, m.c_str());
  for (std::size_t i = 0; i < std::min<std::size_t>(violations.size(), 12); ++i)
    ADD_FAILURE() << violations[i];
  EXPECT_EQ(violations.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, EverySuccessIsPossible,
                         ::testing::ValuesIn(shapes()), [](const auto& info) {
                           return kavor::test::test_name(info.param.name);
                         });

}  // namespace
