// Times one kind of fit of ours on a data file, for the comparison with other
// smoothing-spline fitters (bench/peers/run).
//
//   kavor_peer DATA METHOD KNOTS RUNS [LAMBDA] [FITTED_OUT]
//
// DATA: int64 n, then n doubles x (increasing), then n doubles y.
// METHOD: qsbart-gcv, qsbart-lambda, api-gcv, api-fast-gcv (the API's fast
// search), api-lambda (api-* only when the C++ API is built). KNOTS: auto
// (sknot's count) or all (every abscissa). LAMBDA: the penalty weight for the
// *-lambda methods, on the scale of x. Prints one JSON object: the median wall
// time of RUNS fits and what the fit chose. FITTED_OUT, when given, receives
// the n fitted values as doubles.
//
// A timed fit covers everything from the sorted data to the fitted values:
// the knot sequence, the set-up and the fit (the search too, for GCV). The
// degrees of freedom of a fixed-lambda fit come from one more, untimed, fit
// that computes the leverages.
#include <kavor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <numeric>
#include <string>
#include <vector>

#ifdef KAVOR_PEER_HAVE_CPP
#include <kavor/smoothing_spline.hpp>
#endif

#include "fit/work_layout.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kavor_peer: %s\n", what.c_str());
  std::exit(2);
}

struct dataset {
  std::vector<double> x, y;
};

dataset read(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) fail(std::string("cannot open ") + path);
  std::int64_t n = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1 || n < 2 || n > INT32_MAX) {
    fail(std::string("bad header in ") + path);
  }
  dataset d;
  d.x.resize(n);
  d.y.resize(n);
  if (std::fread(d.x.data(), sizeof(double), n, f) != static_cast<size_t>(n) ||
      std::fread(d.y.data(), sizeof(double), n, f) != static_cast<size_t>(n)) {
    fail(std::string("short file ") + path);
  }
  std::fclose(f);
  return d;
}

struct result {
  double lambda = 0;
  double df = NAN;
  double criterion = NAN;
  // The smoothing exponent s of lambda = trace_ratio * 16^(6 s - 2); the
  // search covers [0, 1.5].
  double smooth_exp = NAN;
  int status = 0;
  std::vector<double> fitted;
};

// sknot and qsbart from the sorted data: GCV search, or one fit at lambda
// (crit_kind 3 adds the leverages, for the df).
result fit_qsbart(const dataset& d, bool all, bool search, double lambda,
                  int crit_kind) {
  int n = static_cast<int>(d.x.size());
  std::vector<double> knots(d.x.size() + 6);
  int nknots = 0;
  const int all_points = all ? 1 : 0;
  sknot(d.x.data(), &n, knots.data(), &nknots, &all_points);
  const int ncoef = nknots - 4;
  const int ldband = kavor::detail::compact_ldband;
  const int ldfull = kavor::detail::compact_ldfull;
  std::vector<double> work(
      kavor::detail::work_layout{ncoef, ldband, ldfull}.length());
  std::vector<double> w(n, 1.0), coefs(ncoef);
  result r;
  r.fitted.resize(n);
  std::vector<double> leverage(n);
  double dparams[4] = {1.0, 0.0, 0.0, lambda};
  int iparams[6] = {n, ncoef, 0, ldband, ldfull, 0};
  const int modes[2] = {search ? 1 : crit_kind, search ? 0 : 1};
  const double reserved[1] = {0};
  qsbart(dparams, iparams, d.x.data(), d.y.data(), w.data(), knots.data(),
         coefs.data(), r.fitted.data(), leverage.data(), modes, reserved,
         work.data());
  r.lambda = dparams[3];
  r.criterion = dparams[2];
  r.status = iparams[5];
  r.smooth_exp = kavor::detail::spar_from_lambda(
      kavor::detail::trace_ratio(work.data(), ncoef), r.lambda);
  if (search || crit_kind != 0) {
    r.df = std::accumulate(leverage.begin(), leverage.end(), 0.0);
  }
  return r;
}

#ifdef KAVOR_PEER_HAVE_CPP
result fit_api(const dataset& d, bool all, bool search, bool fast,
               double lambda) {
  kavor::fit_options o;
  if (all) o.knots = kavor::knot_placement::all;
  if (fast) o.search = kavor::search_method::fast;
  if (!search) {
    // The API's lambda is on x mapped to [0, 1]: lambda_original / range^3.
    const double range = d.x.back() - d.x.front();
    o.lambda = lambda / (range * range * range);
  }
  const kavor::smoothing_spline s = kavor::fit(d.x, d.y, {}, o);
  result r;
  r.lambda = s.lambda_original();
  r.df = s.df();
  r.criterion = s.criterion_value();
  r.smooth_exp = s.spar();  // the same exponent: 256^(3 s - 1) = 16^(6 s - 2)
  r.fitted.assign(s.fitted().begin(), s.fitted().end());
  return r;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fail("usage: kavor_peer DATA METHOD KNOTS RUNS [LAMBDA] [FITTED_OUT]");
  }
  const dataset d = read(argv[1]);
  const std::string method = argv[2];
  const std::string knots = argv[3];
  const int runs = std::atoi(argv[4]);
  if (knots != "auto" && knots != "all") fail("KNOTS must be auto or all");
  if (runs < 1) fail("RUNS must be at least 1");
  const bool all = knots == "all";
  const bool search = method.ends_with("-gcv");
  double lambda = 0;
  if (!search) {
    if (argc < 6) fail(method + " needs LAMBDA");
    lambda = std::strtod(argv[5], nullptr);
  }
  const char* fitted_out = argc > 6 ? argv[6] : nullptr;

  auto run_once = [&]() -> result {
    if (method.starts_with("qsbart-")) {
      return fit_qsbart(d, all, search, lambda, 0);
    }
#ifdef KAVOR_PEER_HAVE_CPP
    if (method.starts_with("api-"))
      return fit_api(d, all, search, method == "api-fast-gcv", lambda);
#endif
    fail("unknown or unavailable method " + method);
  };

  std::vector<double> seconds;
  result r;
  try {
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      r = run_once();
      const auto t1 = std::chrono::steady_clock::now();
      seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
  } catch (const std::exception& e) {  // the C++ API reports a failed fit
    fail(e.what());
  }
  if (!search && method.starts_with("qsbart-")) {
    r.df = fit_qsbart(d, all, false, lambda, 3).df;
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = runs % 2
                            ? seconds[runs / 2]
                            : 0.5 * (seconds[runs / 2 - 1] + seconds[runs / 2]);
  if (fitted_out) {
    std::FILE* f = std::fopen(fitted_out, "wb");
    if (!f) fail(std::string("cannot write ") + fitted_out);
    std::fwrite(r.fitted.data(), sizeof(double), r.fitted.size(), f);
    std::fclose(f);
  }
  // JSON has no NaN or infinity: those print as null.
  auto number = [](double v) {
    char buf[32];
    if (!std::isfinite(v)) return std::string("null");
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  std::printf(
      "{\"seconds\": %s, \"runs\": %d, \"lambda\": %s, \"df\": %s, "
      "\"criterion\": %s, \"smooth_exp\": %s, \"status\": %d}\n",
      number(median).c_str(), runs, number(r.lambda).c_str(),
      number(r.df).c_str(), number(r.criterion).c_str(),
      number(r.smooth_exp).c_str(), r.status);
  return r.status == 0 ? 0 : 1;
}
