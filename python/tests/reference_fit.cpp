// Fits data through the C++ API and writes every result as raw doubles, for
// python/tests/test_cpp_agreement.py to compare with the Python package bit
// for bit.
//
//   kavor_py_reference IN OUT [key=value ...]
//
// IN: int64 sizes of x, y, w (-1: no weights) and of the points, then the
// doubles of each.
// Keys: lambda, spar, df, criterion (gcv|cv|reml), knots (auto|all|COUNT),
// tie_tolerance, search (exact|fast), df_offset, df_penalty; values are read
// with strtod, so a shortest round-trip decimal gives the exact double.
// OUT: lambda, lambda_original, spar, trace_ratio, df, criterion_value, rss,
// x_min, x_max, groups, knot_count, searched; then the knots on [0, 1], on
// the x scale, the coefficients, fitted values, residuals, leverages, and
// the derivatives 0 to 3 at the m points. A fit that throws: its message on
// standard error, exit status 3.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <kavor/smoothing_spline.hpp>
#include <span>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kavor_py_reference: %s\n", what.c_str());
  std::exit(2);
}

std::vector<double> read_doubles(std::FILE* f, std::int64_t count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  if (std::fread(v.data(), sizeof(double), v.size(), f) != v.size())
    fail("short input file");
  return v;
}

double number(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') fail("not a number: " + s);
  return v;
}

kavor::fit_options parse(int argc, char** argv) {
  kavor::fit_options o;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) fail("expected key=value: " + arg);
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key == "lambda") {
      o.lambda = number(value);
    } else if (key == "spar") {
      o.spar = number(value);
    } else if (key == "df") {
      o.df = number(value);
    } else if (key == "criterion") {
      if (value == "gcv")
        o.selection = kavor::criterion::gcv;
      else if (value == "cv")
        o.selection = kavor::criterion::cv;
      else if (value == "reml")
        o.selection = kavor::criterion::reml;
      else
        fail("criterion: " + value);
    } else if (key == "knots") {
      if (value == "auto") {
        o.knots = kavor::knot_placement::automatic;
      } else if (value == "all") {
        o.knots = kavor::knot_placement::all;
      } else {
        o.knots = kavor::knot_placement::count;
        o.knot_count = static_cast<int>(number(value));
      }
    } else if (key == "tie_tolerance") {
      o.tie_tolerance = number(value);
    } else if (key == "search") {
      if (value == "exact")
        o.search = kavor::search_method::exact;
      else if (value == "fast")
        o.search = kavor::search_method::fast;
      else
        fail("search: " + value);
    } else if (key == "df_offset") {
      o.df_offset = number(value);
    } else if (key == "df_penalty") {
      o.df_penalty = number(value);
    } else {
      fail("unknown key " + key);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: kavor_py_reference IN OUT [key=value ...]");
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) fail(std::string("cannot open ") + argv[1]);
  std::int64_t head[4];
  if (std::fread(head, sizeof head[0], 4, in) != 4 || head[0] < 0 ||
      head[1] < 0 || head[2] < -1 || head[3] < 0)
    fail("bad header");
  const std::vector<double> x = read_doubles(in, head[0]),
                            y = read_doubles(in, head[1]);
  const std::vector<double> w =
      head[2] >= 0 ? read_doubles(in, head[2]) : std::vector<double>();
  const std::vector<double> points = read_doubles(in, head[3]);
  std::fclose(in);
  const kavor::fit_options options = parse(argc, argv);

  std::vector<double> out;
  try {
    const kavor::smoothing_spline s = kavor::fit(x, y, w, options);
    out = {s.lambda(),
           s.lambda_original(),
           s.spar(),
           s.trace_ratio(),
           s.df(),
           s.criterion_value(),
           s.rss(),
           s.x_min(),
           s.x_max(),
           double(s.groups()),
           double(s.knot_count()),
           s.lambda_searched() ? 1.0 : 0.0};
    auto append = [&out](std::span<const double> v) {
      out.insert(out.end(), v.begin(), v.end());
    };
    append(s.knots());
    append(s.knots_original());
    append(s.coefficients());
    append(s.fitted());
    append(s.residuals());
    append(s.leverages());
    for (int nu = 0; nu <= 3; ++nu) append(s.evaluate(points, nu));
    // Standard errors of the curve and its slope (NaN without a noise
    // estimate).
    out.push_back(s.sigma());
    for (int nu = 0; nu <= 1; ++nu)
      append(std::isfinite(s.sigma())
                 ? s.standard_error(points, nu)
                 : std::vector<double>(points.size(), s.sigma()));
  } catch (const kavor::error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f ||
      std::fwrite(out.data(), sizeof(double), out.size(), f) != out.size() ||
      std::fclose(f) != 0)
    fail(std::string("cannot write ") + argv[2]);
  return 0;
}
