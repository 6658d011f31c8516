// A seeded accuracy audit of kavor::fit: data families that have broken fits
// before, every way of choosing lambda, and for each success the checks a
// returned fit promises, against the banded reference in extended
// precision. Prints one line per family (fits, refusals, wrong successes,
// searches worse than the exact or fast search, fitted values the reference
// cannot decide because its own solution moves with the order of its rows)
// and every finding with the
// family and seed that reproduce it (--dump FAMILY SEED writes that data
// set as CSV x,y,w). Usage:
//   kavor_audit [--seeds FIRST COUNT] [--family NAME] [--dump FAMILY SEED]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "banded_reference.hpp"
#include "kavor/smoothing_spline.hpp"

namespace {

using kavor::audit::wide;

double unit(std::mt19937& g) {
  return (static_cast<double>(g()) + 0.5) / 4294967296.0;
}
// Twelve uniforms sum to mean 6 and variance 12 / 12 = 1, so subtracting 6 gives a nearly normal
// draw with unit variance. It is bounded by 6 in size, and each call takes exactly twelve values
// from the generator.
double gauss(std::mt19937& g) {
  double s = 0.0;
  for (int k = 0; k < 12; ++k) s += unit(g);
  return s - 6.0;
}

// x, y and w run in parallel, one entry per observation. The knot placement and tie tolerance
// travel with the rows because base() copies them into the options of each fit of the set.
struct data {
  std::vector<double> x, y, w;
  kavor::knot_placement knots = kavor::knot_placement::automatic;
  std::optional<double> tie_tolerance;  // empty: the default
};

// The name is what --family and --dump match and what a finding prints. The int passed to make is
// the requested number of rows; near_tied may return slightly more or fewer.
struct family {
  const char* name;
  std::function<data(std::mt19937&, int)> make;
};

// Sorted uniform abscissae in (0, 1), y = sin(2 pi x) + noise.
data uniform(std::mt19937& g, int n) {
  data d;
  for (int i = 0; i < n; ++i) d.x.push_back(unit(g));
  std::sort(d.x.begin(), d.x.end());
  for (double v : d.x) {
    d.y.push_back(std::sin(2.0 * std::numbers::pi * v) + 0.2 * gauss(g));
    d.w.push_back(1.0);
  }
  return d;
}

// Clusters of up to four abscissae spaced 1e-15 .. 1e-6 apart in [0, 1],
// 0 and 1 included (so that mapping them is exact), weights over `decades`.
data near_tied(std::mt19937& g, int n, double decades) {
  data d;
  // One step serves the whole data set, so its clusters are all equally tight; the exponent runs
  // from -15 to -6.
  const double step = std::pow(10.0, -15.0 + 9.0 * unit(g));
  std::vector<double> x{0.0, 1.0};
  // The size is tested only before a cluster is added, so the last one can overshoot n by up to
  // three rows.
  while (static_cast<int>(x.size()) < n) {
    const double base = 0.01 + 0.98 * unit(g);
    const int size = 1 + static_cast<int>(g() % 4);
    for (int k = 0; k < size; ++k) x.push_back(base + step * k);
  }
  std::sort(x.begin(), x.end());
  // Only exactly equal abscissae go; near ties stay, since they are what this family is for.
  x.erase(std::unique(x.begin(), x.end()), x.end());
  for (double v : x) {
    d.x.push_back(v);
    d.y.push_back(std::sin(6.0 * v) + 0.2 * gauss(g));
    // The exponent is centred on zero: 10 decades give weights from 1e-5 to 1e5, 30 decades from
    // 1e-15 to 1e15.
    d.w.push_back(std::pow(10.0, decades * (unit(g) - 0.5)));
  }
  d.knots = kavor::knot_placement::all;
  d.tie_tolerance = 0.0;
  return d;
}

const std::vector<family>& families() {
  // Built once and run in this order. Most entries start from uniform() and then change one aspect
  // of it. The changes to x are monotone, so the abscissae stay sorted.
  static const std::vector<family> all = {
      {"uniform", uniform},
      {"step",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         for (std::size_t i = 0; i < d.x.size(); ++i)
           d.y[i] = (d.x[i] > 0.5 ? 1.0 : 0.0) + 0.1 * gauss(g);
         return d;
       }},
      {"cauchy",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         for (std::size_t i = 0; i < d.x.size(); ++i)
           d.y[i] = std::sin(2.0 * std::numbers::pi * d.x[i]) +
                    0.1 * std::tan(std::numbers::pi * (unit(g) - 0.5));
         return d;
       }},
      {"log_spaced_x",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         for (std::size_t i = 0; i < d.x.size(); ++i) {
           // Maps (0, 1) to 1e-4 .. 1e4, so equal steps in the draw become equal ratios in x.
           d.x[i] = std::pow(10.0, 8.0 * d.x[i] - 4.0);
           d.y[i] = std::log10(d.x[i]) + 0.3 * gauss(g);
         }
         return d;
       }},
      {"offset_x",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         // Near 1e6 adjacent doubles are about 1.2e-10 apart, so each abscissa keeps only some ten
         // decimals of its draw.
         for (double& v : d.x) v = 1e6 + v;
         return d;
       }},
      {"zero_weights",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         // The first and last rows keep weight 1, so the range of positive weight, on which
         // audit_set maps x, is still the full range of the data.
         for (std::size_t i = 1; i + 1 < d.x.size(); ++i)
           if (unit(g) < 0.2) d.w[i] = 0.0;
         return d;
       }},
      {"many_ties",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         // About five rows share a cell once n is large enough: n = 200 gives 40 cells, while n =
         // 20 would give 4 and is raised to 8. The y values still belong to the abscissae before
         // rounding.
         const double cells = std::max(8.0, std::floor(n / 5.0));
         for (std::size_t i = 0; i < d.x.size(); ++i) {
           d.x[i] = std::floor(d.x[i] * cells) / cells;
           d.w[i] = 0.5 + unit(g);
         }
         return d;
       }},
      {"all_knots",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         d.knots = kavor::knot_placement::all;
         return d;
       }},
      {"near_tied_w10",
       [](std::mt19937& g, int n) { return near_tied(g, n, 10.0); }},
      {"near_tied_w30",
       [](std::mt19937& g, int n) { return near_tied(g, n, 30.0); }},
      {"y_offset_1e12",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         for (double& v : d.y) v += 1e12;
         return d;
       }},
      {"y_scale_1e-200",
       [](std::mt19937& g, int n) {
         data d = uniform(g, n);
         // Squares of these values, near 1e-400, lie below the smallest double, so a sum of
         // squares formed in double without rescaling would vanish.
         for (double& v : d.y) v *= 1e-200;
         return d;
       }},
  };
  return all;
}

// The data depend on nothing but family and seed, which is why a finding can be reproduced from
// those two; changing the constants or the sizes changes what every seed means. Seed 1000 gives 20
// rows and 1003 gives 800, and ten consecutive seeds use each size twice.
data make(const family& f, std::uint32_t seed) {
  std::mt19937 g(seed * 7919u + 17u);
  static const int sizes[] = {20, 47, 200, 800, 2000};
  return f.make(g, sizes[seed % 5]);
}

struct tally {
  // fits counts attempts, refused ones included. A fit adds at most one to wrong, and it can be
  // both inconclusive and wrong, because df is judged even when the fitted values are undecided.
  int fits = 0, refused = 0, wrong = 0, worse = 0, inconclusive = 0;
};

// What the checks of one data set share. It holds references to the family, the data and the
// tally, so these must outlive it.
struct context {
  const family& fam;
  std::uint32_t seed;
  const data& d;
  std::vector<wide> mapped;  // x on the fit's [0, 1], in extended precision
  double scale = 0.0;        // max |y - midrange| of positive weight
  double line_rss = 0.0;
  tally& t;

  // Only prints; the caller raises the matching count in the tally.
  void finding(const std::string& kind, const std::string& what,
               const std::string& detail) {
    std::printf("FINDING %s seed %u n %zu %s [%s]: %s\n", fam.name, seed,
                d.x.size(), kind.c_str(), what.c_str(), detail.c_str());
  }
};

// Takes doubles only, so indices are converted and printed with %g. Arguments beyond those the
// format uses are ignored, and text past 255 characters is cut.
std::string fmt(const char* f, double a, double b = 0.0, double c = 0.0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// The weighted least-squares line's RSS, in extended precision.
double line_rss(const data& d) {
  // The means come first and the sums are then taken about them, which avoids cancellation when x
  // sits near 1e6 or y near 1e12. Two distinct abscissae of positive weight are needed, or sxx is
  // zero.
  wide sw = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    sw += wide(d.w[i]);
    sx += wide(d.w[i]) * wide(d.x[i]);
    sy += wide(d.w[i]) * wide(d.y[i]);
  }
  const wide mx = sx / sw, my = sy / sw;
  wide sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const wide dx = wide(d.x[i]) - mx;
    sxx += wide(d.w[i]) * dx * dx;
    sxy += wide(d.w[i]) * dx * (wide(d.y[i]) - my);
  }
  const wide b = sxy / sxx;
  wide rss = 0;
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const wide r = wide(d.y[i]) - my - b * (wide(d.x[i]) - mx);
    rss += wide(d.w[i]) * r * r;
  }
  return static_cast<double>(rss);
}

std::optional<kavor::smoothing_spline> attempt(context& c,
                                               const kavor::fit_options& o,
                                               const std::string& what,
                                               bool count = true) {
  // With count false the fit is a helper for a comparison: neither it nor its refusal reaches the
  // tally or the output.
  if (count) ++c.t.fits;
  try {
    return kavor::fit(c.d.x, c.d.y, c.d.w, o);
  } catch (const kavor::error& e) {
    if (count) {
      ++c.t.refused;
      c.finding("refused", what, e.what());
    }
    return std::nullopt;
  }
}

// The checks every success passes; returns false (and reports) on a wrong
// one.
bool check(context& c, const kavor::smoothing_spline& s,
           const std::string& what) {
  // Failures are gathered in one string, so a fit yields one finding however many checks it
  // misses.
  std::string bad;
  const double groups = static_cast<double>(s.groups());
  for (std::size_t i = 0; i < c.d.x.size(); ++i) {
    const double h = s.leverages()[i];
    // Written as a negated range test so that a NaN fails it too; the df and rss tests below have
    // the same form.
    if (!(h >= 0.0 && h <= 1.0)) {
      bad += fmt("leverage[%g] = %.17g; ", double(i), h);
      break;
    }
  }
  // Two is the df of a straight line, the limit for large lambda; one per group is interpolation.
  if (!(s.df() >= 2.0 - 1e-9 && s.df() <= groups + 1e-9))
    bad += fmt("df %.17g outside [2, %g]; ", s.df(), groups);
  // The line has no roughness penalty, so a spline minimising RSS plus penalty cannot have a
  // larger RSS than the line.
  if (!(s.rss() <= c.line_rss * (1.0 + 1e-9) + 1e-300))
    bad += fmt("rss %.17g above the line's %.17g; ", s.rss(), c.line_rss);
  const std::vector<double> knots(s.knots().begin(), s.knots().end());
  try {
    // The reference gets the fit's own knots and lambda, so this judges the solution, not the
    // choice of lambda.
    const kavor::audit::reference ref =
        kavor::audit::banded_fit(knots, c.mapped, c.d.y, c.d.w, s.lambda());
    // Off by more than 1e-6 of the spread, beyond the rounding of the
    // value itself: under an offset of 1e12 a unit in the last place of a
    // fitted value is 1.2e-4, so the reference rounded to double and the
    // fit's offset added back may each cost a unit (2 ulp allowed).
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.d.x.size(); ++i) {
      const double ulp = std::nextafter(std::fabs(ref.fitted[i]), HUGE_VAL) -
                         std::fabs(ref.fitted[i]);
      const double e =
          std::max(0.0, std::fabs(s.fitted()[i] - ref.fitted[i]) - 2.0 * ulp);
      if (!(e <= worst)) {
        worst = e;
        at = i;
      }
    }
    bool decided = true;
    if (!(worst <= 1e-6 * c.scale)) {
      // The second solve takes the rows in reverse. With scale 1 and a fitted value off by 3e-6, a
      // gap of 5e-7 between the two references leaves the case undecided, while a gap of 2e-8
      // makes the fit wrong.
      const kavor::audit::reference other = kavor::audit::banded_fit(
          knots, c.mapped, c.d.y, c.d.w, s.lambda(), true);
      double gap = 0.0;
      for (std::size_t i = 0; i < c.d.x.size(); ++i)
        gap = std::max(gap, std::fabs(other.fitted[i] - ref.fitted[i]));
      if (!(gap <= 1e-7 * c.scale)) {
        ++c.t.inconclusive;
        c.finding("inconclusive", what,
                  fmt("fitted off by %.3g of the spread, but the reference "
                      "rows in reverse order move it by %.3g",
                      worst / c.scale, gap / c.scale));
        decided = false;
      }
    }
    if (decided && !(worst <= 1e-6 * c.scale))
      bad +=
          fmt("fitted[%g] off by %.3g of the spread beyond 2 ulp "
              "(reference %.17g); ",
              double(at), worst / c.scale, ref.fitted[at]);
    if (!(std::fabs(s.df() - ref.df) <= 1e-6 * std::max(1.0, ref.df)))
      bad += fmt("df %.17g, reference trace %.17g; ", s.df(), ref.df);
  } catch (const std::exception& e) {
    bad += std::string("reference failed: ") + e.what();
  }
  if (bad.empty()) return true;
  ++c.t.wrong;
  c.finding("wrong", what + fmt(" lambda %.6g df %.6g", s.lambda(), s.df()),
            bad);
  return false;
}

kavor::fit_options base(const data& d) {
  kavor::fit_options o;
  o.knots = d.knots;
  o.tie_tolerance = d.tie_tolerance;
  return o;
}

// The default search against the exact and fast ones: its criterion is
// never above theirs, theirs re-evaluated by an accurate fit at their lambda.
void compare_searches(context& c, const kavor::smoothing_spline& global,
                      kavor::criterion crit) {
  for (kavor::search_method m :
       {kavor::search_method::exact, kavor::search_method::fast}) {
    // After these two skips gcv is compared with both searches, cv with exact only and reml with
    // fast only.
    if (crit == kavor::criterion::reml && m == kavor::search_method::exact)
      continue;
    if (crit == kavor::criterion::cv && m == kavor::search_method::fast)
      continue;
    kavor::fit_options o = base(c.d);
    o.selection = crit;
    o.search = m;
    const char* mname = m == kavor::search_method::exact ? "exact" : "fast";
    const auto other = attempt(c, o, "", false);
    if (!other) continue;
    // Refitting at the other search's lambda means both criterion values come from the same
    // computation.
    o.search = kavor::search_method::global;
    o.lambda = other->lambda();
    const auto again = attempt(c, o, "", false);
    if (!again) continue;
    const double mine = global.criterion_value(),
                 theirs = again->criterion_value();
    // The margin uses the absolute value so that it still loosens the test when the criterion is
    // negative.
    if (mine > theirs + 1e-9 * std::fabs(theirs)) {
      ++c.t.worse;
      c.finding("worse",
                std::string(kavor::criterion_name(crit)) + " vs " + mname,
                fmt("global %.17g at lambda %.6g; ", mine, global.lambda()) +
                    fmt("%.17g at lambda %.6g", theirs, again->lambda()));
    }
  }
}

// The number of distinct abscissae of positive weight.
std::size_t distinct(const data& d) {
  std::vector<double> x;
  for (std::size_t i = 0; i < d.x.size(); ++i)
    if (d.w[i] > 0.0) x.push_back(d.x[i]);
  std::sort(x.begin(), x.end());
  return static_cast<std::size_t>(std::unique(x.begin(), x.end()) - x.begin());
}

void audit_set(const family& f, std::uint32_t seed, tally& t) {
  data d = make(f, seed);
  // The reference solves the problem as given, each observation its own
  // row: where the default tie tolerance merges abscissae that are not
  // equal, the whole set is audited with tie_tolerance 0 instead (the
  // harder problem).
  if (!d.tie_tolerance) try {
      if (kavor::fit(d.x, d.y, d.w, base(d)).groups() != distinct(d))
        d.tie_tolerance = 0.0;
    } catch (const kavor::error&) {
      // This trial refusal is not counted; the set is fitted again below with zero tolerance.
      d.tie_tolerance = 0.0;
    }
  context c{f, seed, d, {}, 0.0, 0.0, t};
  double lo = INFINITY, hi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  for (std::size_t i = 0; i < d.x.size(); ++i)
    if (d.w[i] > 0.0) {
      lo = std::min(lo, d.x[i]);
      hi = std::max(hi, d.x[i]);
      ylo = std::min(ylo, d.y[i]);
      yhi = std::max(yhi, d.y[i]);
    }
  for (double v : d.x)
    c.mapped.push_back((wide(v) - wide(lo)) / (wide(hi) - wide(lo)));
  // Half the range of y: values from -1.2 to 1.4 give 1.3, so fitted values may be off by 1.3e-6.
  c.scale = (yhi - ylo) / 2.0;
  c.line_rss = line_rss(d);

  int cap = 0;
  for (kavor::criterion crit :
       {kavor::criterion::gcv, kavor::criterion::cv, kavor::criterion::reml}) {
    kavor::fit_options o = base(d);
    o.selection = crit;
    const std::string what = kavor::criterion_name(crit);
    const auto s = attempt(c, o, what);
    if (!s) continue;
    // The largest df the fit can reach. It stays 0 if every criterion was refused, and the df
    // targets are then skipped; a cap of 20 gives targets 3, 11 and 18.
    cap = static_cast<int>(std::min(s->groups(), s->coefficients().size()));
    if (check(c, *s, what)) compare_searches(c, *s, crit);
  }
  if (cap > 3)
    for (double target : {3.0, 0.5 * (2.0 + cap), 0.9 * cap}) {
      kavor::fit_options o = base(d);
      o.df = target;
      const std::string what = fmt("df %g", target);
      const auto s = attempt(c, o, what);
      if (!s) continue;
      // check runs first, so a fit it has already counted as wrong is not counted again for
      // missing its target.
      if (check(c, *s, what) &&
          !(std::fabs(s->df() - target) <= 1e-6 * target)) {
        ++c.t.wrong;
        c.finding("wrong", what, fmt("df %.17g", s->df()));
      }
    }
  for (double lambda : {1e-12, 1e-9, 1e-6, 1e-3, 1.0, 1e4, 1e8}) {
    kavor::fit_options o = base(d);
    o.lambda = lambda;
    const std::string what = fmt("lambda %g", lambda);
    const auto s = attempt(c, o, what);
    if (s) check(c, *s, what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t first = 1000, count = 10;
  std::string only;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--seeds") && a + 2 < argc) {
      first = static_cast<std::uint32_t>(std::stoul(argv[++a]));
      count = static_cast<std::uint32_t>(std::stoul(argv[++a]));
    } else if (!std::strcmp(argv[a], "--family") && a + 1 < argc) {
      only = argv[++a];
    } else if (!std::strcmp(argv[a], "--dump") && a + 2 < argc) {
      const std::string name = argv[++a];
      const auto seed = static_cast<std::uint32_t>(std::stoul(argv[++a]));
      for (const family& f : families())
        if (name == f.name) {
          // Seventeen significant digits let every double be read back exactly.
          const data d = make(f, seed);
          std::printf("x,y,w\n");
          for (std::size_t i = 0; i < d.x.size(); ++i)
            std::printf("%.17g,%.17g,%.17g\n", d.x[i], d.y[i], d.w[i]);
          return 0;
        }
      std::fprintf(stderr, "kavor_audit: no family %s\n", name.c_str());
      return 2;
    } else {
      std::fprintf(stderr,
                   "usage: kavor_audit [--seeds FIRST COUNT] [--family NAME] "
                   "[--dump FAMILY SEED]\n");
      return 2;
    }
  }
  std::printf("%-16s %7s %9s %7s %7s %7s\n", "family", "fits", "refusals",
              "wrong", "worse", "unsure");
  tally total;
  bool found = false;
  for (const family& f : families()) {
    if (!only.empty() && only != f.name) continue;
    found = true;
    tally t;
    for (std::uint32_t s = first; s < first + count; ++s) audit_set(f, s, t);
    std::printf("TABLE %-16s %7d %9d %7d %7d %7d\n", f.name, t.fits, t.refused,
                t.wrong, t.worse, t.inconclusive);
    // Flushed per family so that finished results show during a long run even when the output goes
    // to a pipe.
    std::fflush(stdout);
    total.fits += t.fits;
    total.refused += t.refused;
    total.wrong += t.wrong;
    total.worse += t.worse;
    total.inconclusive += t.inconclusive;
  }
  if (!found) {
    std::fprintf(stderr, "kavor_audit: no family %s\n", only.c_str());
    return 2;
  }
  std::printf("TABLE %-16s %7d %9d %7d %7d %7d\n", "total", total.fits,
              total.refused, total.wrong, total.worse, total.inconclusive);
  // Refusals and undecided cases do not fail the run; status 2 is kept for bad arguments and
  // unknown families.
  return total.wrong + total.worse > 0 ? 1 : 0;
}
