// kavor._kavor: the C++ API as a Python extension module. The public layer
// (python/kavor/__init__.py) turns the caller's arguments into what this
// module takes: one-dimensional, C-contiguous, aligned float64 arrays, which
// are read in place, and an Options object. Every fit and every evaluation
// of an array runs with the GIL released.
#include <kavor.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <kavor/accumulator.hpp>
#include <kavor/batch.hpp>
#include <kavor/knot_summary.hpp>
#include <kavor/responses.hpp>
#include <kavor/saved_curve.hpp>
#include <kavor/smoothing_spline.hpp>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "series_columns.hpp"

namespace py = pybind11;

namespace {

// The float64 arrays of this module: contiguous and without a forced
// conversion, so the caster hands over the caller's array itself and refuses
// (TypeError) anything the public layer did not prepare.
using vector_arg = py::array_t<double, py::array::c_style>;

// The span only borrows the array's memory, so the caller has to keep the array alive for as long
// as the span is used. The name goes into the message, which lets one helper serve every argument.
std::span<const double> as_span(const vector_arg& a, const char* name) {
  if (a.ndim() != 1)
    throw py::value_error(std::string(name) + " must be one-dimensional");
  return {a.data(), static_cast<std::size_t>(a.shape(0))};
}

// None becomes an empty span, the same thing an array of length zero gives, so the code that
// receives the weights cannot tell the two apart.
std::span<const double> as_span(const std::optional<vector_arg>& a,
                                const char* name) {
  return a ? as_span(*a, name) : std::span<const double>();
}

// Enumerators by name, so that a value the C++ API adds later is refused by
// name here until it is listed, whatever its number.
template <class E>
struct named {
  // Only the pointer is stored, so the text must live as long as the table. The string literals
  // below do.
  const char* name;
  E value;
};
// The criteria by their names in the C++ API.
const std::vector<named<kavor::criterion>> criteria = [] {
  // Filled when the module loads from the library's own list. Unlike the fixed tables below, this
  // one picks up a criterion added to all_criteria() without an edit here.
  std::vector<named<kavor::criterion>> t;
  for (kavor::criterion c : kavor::all_criteria())
    t.push_back({kavor::criterion_name(c), c});
  return t;
}();
// These strings are the Python interface: by_name accepts and returns them and KNOT_PLACEMENTS
// lists them in this order. Changing one breaks callers, while renaming an enumerator does not.
constexpr named<kavor::knot_placement> placements[] = {
    {"auto", kavor::knot_placement::automatic},
    {"all", kavor::knot_placement::all},
    {"count", kavor::knot_placement::count},
    {"adaptive", kavor::knot_placement::adaptive}};
constexpr named<kavor::extrapolation> extrapolations[] = {
    {"linear", kavor::extrapolation::linear},
    {"cubic", kavor::extrapolation::cubic},
    {"constant", kavor::extrapolation::constant},
    {"nan", kavor::extrapolation::nan}};
// Serves both Options.x_units and Spline.x_units, so the unit read from a fit can be assigned to
// new options as it stands.
constexpr named<kavor::x_units> units[] = {{"number", kavor::x_units::number},
                                           {"seconds", kavor::x_units::seconds},
                                           {"days", kavor::x_units::days}};
constexpr named<kavor::search_method> searches[] = {
    {"exact", kavor::search_method::exact},
    {"fast", kavor::search_method::fast},
    {"global", kavor::search_method::global}};
constexpr named<kavor::robustness> robust_methods[] = {
    {"none", kavor::robustness::none},
    {"huber", kavor::robustness::huber},
    {"bisquare", kavor::robustness::bisquare}};

// Searches the table for an exact, case-sensitive match and collects the names it passes, which
// matter only if none matches. With the searches table, the name slow and what = search, the
// ValueError reads: search = 'slow': it must be one of 'exact', 'fast', 'global'.
template <class Table>
auto from_name(const Table& table, const std::string& name, const char* what) {
  std::string known;
  for (const auto& e : table) {
    if (name == e.name) return e.value;
    known += known.empty() ? "'" : ", '";
    known += e.name;
    known += "'";
  }
  throw py::value_error(std::string(what) + " = '" + name +
                        "': it must be one of " + known);
}

// The name of an enumerator, or None for one this module does not list.
template <class Table, class E>
py::object to_name(const Table& table, E value) {
  // Reading is more lenient than from_name: an unlisted value gives None instead of an exception,
  // so a property can still be read when the library knows a value that this table lacks.
  for (const auto& e : table)
    if (e.value == value) return py::str(e.name);
  return py::none();
}

template <class Table>
py::tuple all_names(const Table& table) {
  py::tuple t(std::size(table));
  std::size_t i = 0;
  for (const auto& e : table) t[i++] = py::str(e.name);
  return t;
}

// An enumerator field of fit_options as a str property.
template <auto field, class Table>
void by_name(py::class_<kavor::fit_options>& c, const char* name,
             const Table& table) {
  // Both closures live as long as the Python class and hold the table by reference and the name as
  // a bare pointer. The table must therefore have static storage and the name must be a literal; a
  // table built inside the calling function would be left dangling.
  c.def_property(
      name,
      [&table](const kavor::fit_options& o) {
        return to_name(table, o.*field);
      },
      [&table, name](kavor::fit_options& o, const std::string& value) {
        o.*field = from_name(table, value, name);
      });
}

// A read-only array over memory that `owner` keeps alive.
py::array view(py::handle owner, std::span<const double> v) {
  // Given a base object, pybind11 wraps the memory instead of copying it and makes the array hold
  // a reference to that base. A span of 3 values becomes shape (3,) with a stride of 8 bytes.
  py::array a(py::dtype::of<double>(), {v.size()}, {sizeof(double)}, v.data(),
              owner);
  // pybind11 marks an array over a foreign base as writeable. Without clearing the flag, Python
  // code could change the numbers inside a finished fit through a span that is const in C++.
  py::detail::array_proxy(a.ptr())->flags &=
      ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

// A property of the spline object `self` that is an array it holds.
template <std::span<const double> (kavor::smoothing_spline::*member)() const>
py::array held(py::object self) {
  // The getter takes the Python object rather than a C++ reference because view needs that object
  // as the array's base. The spline thus stays alive while an array taken from it does, even after
  // the caller has dropped the spline. The cast yields a reference to the held spline, not a copy,
  // so the memory is the spline's own.
  return view(self, (self.cast<const kavor::smoothing_spline&>().*member)());
}

// An array that takes over a vector's storage.
py::array adopt(std::vector<double>&& v) {
  // Moving the vector to the heap keeps its buffer, so no element is copied. The capsule becomes
  // the array's base and deletes the vector once the last array over it is gone. Creating the
  // capsule and the array needs the GIL, which is why callers fill the vector in an unlocked block
  // and call this after it.
  auto* heap = new std::vector<double>(std::move(v));
  py::capsule owner(
      heap, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  return py::array(py::dtype::of<double>(), {heap->size()}, {sizeof(double)},
                   heap->data(), owner);
}

// With no base object pybind11 copies the data, so the vector may be a temporary that ends with
// the calling expression.
py::array copy_of(const std::vector<double>& v) {
  return py::array(py::dtype::of<double>(), {v.size()}, {sizeof(double)},
                   v.data());
}

kavor::smoothing_spline fit(const vector_arg& x, const vector_arg& y,
                            const std::optional<vector_arg>& w,
                            const kavor::fit_options& options) {
  // The spans are formed before the GIL is released because reading an array's shape and data
  // pointer goes through Python objects. The fit then works on plain memory only. The lock is
  // taken again when unlocked is destroyed, also when the fit throws, so the result or the
  // exception reaches pybind11 with the GIL held.
  const auto xs = as_span(x, "x"), ys = as_span(y, "y"), ws = as_span(w, "w");
  py::gil_scoped_release unlocked;
  return kavor::fit(xs, ys, ws, options);
}

// One (x, y, w, options) tuple per series; the result per series is the
// spline or the message of its error.
py::list fit_batch(const py::list& data, unsigned threads) {
  std::vector<vector_arg> keep;  // the arrays, referenced while the fits run
  std::vector<kavor::series> series;
  // Up to three arrays per series. The spans point into the arrays' buffers and not into this
  // vector, so the reservation only saves reallocations. What matters is that keep holds
  // references of its own: another Python thread may change the caller's list while the GIL is
  // released.
  keep.reserve(3 * data.size());
  series.reserve(data.size());
  for (py::handle item : data) {
    const auto t = item.cast<py::tuple>();
    if (t.size() != 4)
      throw py::value_error("a series is a tuple (x, y, w, options)");
    kavor::series s;
    keep.push_back(t[0].cast<vector_arg>());
    s.x = as_span(keep.back(), "x");
    keep.push_back(t[1].cast<vector_arg>());
    s.y = as_span(keep.back(), "y");
    // Without weights s.w keeps its default and keep gains two entries instead of three, so
    // positions in keep do not map to series.
    if (!t[2].is_none()) {
      keep.push_back(t[2].cast<vector_arg>());
      s.w = as_span(keep.back(), "w");
    }
    // The options are copied out of the Python object, so changing that object while the batch
    // runs does not affect the fits.
    s.options = t[3].cast<kavor::fit_options>();
    series.push_back(s);
  }
  // The fits in rounds of about a tenth of a second, the pending signals
  // checked between them: Ctrl-C stops the batch within a round (and the
  // longest fit in it) rather than after every series. Each series is
  // fitted on its own, so the rounds do not change the results.
  std::vector<kavor::batch_result> results;
  results.reserve(series.size());
  // Zero threads means one per hardware thread, and hardware_concurrency() may itself return 0
  // when it cannot tell. The max with 1 matters: a width of 0 would make each round empty and the
  // loop below would never advance.
  const std::size_t width =
      threads != 0 ? threads
                   : std::max(1u, std::thread::hardware_concurrency());
  std::size_t round = width;
  // Takes the series in order, one round at a time, the last one cut to what is left. With a width
  // of 8, 100 series and quick fits the rounds are 8, 16, 32 and then 44, the rest, although round
  // has grown to 64. Results are appended in the same order as the series.
  for (std::size_t begin = 0; begin < series.size();) {
    const std::size_t count = std::min(round, series.size() - begin);
    const auto start = std::chrono::steady_clock::now();
    std::vector<kavor::batch_result> part;
    {
      // The lock is released for the fits of one round only. Appending the results and checking
      // for signals happen with it held again.
      py::gil_scoped_release unlocked;
      part = kavor::fit_batch(std::span(series).subspan(begin, count), threads);
    }
    for (auto& r : part) results.push_back(std::move(r));
    begin += count;
    // PyErr_CheckSignals runs the pending Python signal handlers and needs the GIL. A nonzero
    // result means that a handler raised, for Ctrl-C normally KeyboardInterrupt. Throwing
    // error_already_set passes that exception on, and the results gathered so far are dropped.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    // The gap between the two limits keeps the size from swinging. If 16 fits take 0.04 s, the
    // round grows to 32, which should take about 0.08 s and so stays put. The size starts at width
    // and is halved only while above it, so it remains width times a power of two and never falls
    // below one fit per thread.
    if (took.count() < 0.05 && round < series.size())
      round *= 2;
    else if (took.count() > 0.2 && round > width)
      round /= 2;
  }
  py::list out;
  // A failed series does not raise; its message takes the second place of its pair and the other
  // series keep their splines. The splines are moved out, so results must not be read after this
  // loop.
  for (auto& r : results) {
    if (r.ok())
      out.append(py::make_tuple(py::cast(std::move(*r.spline)), py::none()));
    else
      out.append(py::make_tuple(py::none(), py::str(r.error)));
  }
  return out;
}

// The responses of y (n x k, a row per observation) on x and w; the result
// per response is the spline or the message of its error.
py::list fit_responses(const vector_arg& x, const vector_arg& y,
                       const std::optional<vector_arg>& w,
                       const kavor::fit_options& options, bool shared,
                       bool all_or_nothing, unsigned threads) {
  // as_span accepts one dimension only, so the matrix is checked here and its data passed on
  // directly.
  if (y.ndim() != 2) throw py::value_error("y must be two-dimensional");
  const auto xs = as_span(x, "x"), ws = as_span(w, "w");
  // The c_style flag of vector_arg guarantees that the values lie row by row. For a 3 x 2 matrix,
  // y[i, j] is at index 2 * i + j, so y[2, 1] is the sixth and last value.
  const auto matrix = kavor::response_matrix::rows(
      y.data(), std::size_t(y.shape(0)), std::size_t(y.shape(1)));
  kavor::response_options how;
  how.lambda = shared ? kavor::lambda_sharing::shared
                      : kavor::lambda_sharing::per_response;
  how.all_or_nothing = all_or_nothing;
  how.threads = threads;
  // Declared empty outside the block because the set is built without the GIL but read after it is
  // held again. With an optional no placeholder set has to be constructed first.
  std::optional<kavor::spline_set> set;
  {
    py::gil_scoped_release unlocked;
    set.emplace(kavor::fit_responses(xs, matrix, ws, options, how));
  }
  py::list out;
  // Each spline becomes a Python object of its own, so the list does not depend on the set, which
  // ends with this function.
  for (std::size_t j = 0; j < set->size(); ++j) {
    if (set->ok(j))
      out.append(py::make_tuple(py::cast((*set)[j]), py::none()));
    else
      out.append(py::make_tuple(py::none(), py::str(set->error(j))));
  }
  return out;
}

// The saved model of fits of many responses (spline_set::to_json), and the
// fits, whether their lambda was shared and their names read back.
std::string set_to_json(const std::vector<kavor::smoothing_spline>& fits,
                        bool shared, const std::vector<std::string>& names) {
  // spline_set holds an optional spline and an error message per response. Every fit passed in
  // here exists, so each optional is filled, with a copy, and each message is an empty string.
  std::vector<std::optional<kavor::smoothing_spline>> all(fits.begin(),
                                                          fits.end());
  const kavor::spline_set set(std::move(all),
                              std::vector<std::string>(fits.size()),
                              shared ? kavor::lambda_sharing::shared
                                     : kavor::lambda_sharing::per_response);
  return set.to_json(names);
}

py::tuple set_from_json(const std::string& text) {
  // from_json fills the names through the pointer. The returned tuple (fits, shared, names) has
  // the parts that set_to_json takes, in the same order.
  std::vector<std::string> names;
  const kavor::spline_set set = kavor::spline_set::from_json(text, &names);
  py::list fits;
  for (std::size_t j = 0; j < set.size(); ++j) fits.append(py::cast(set[j]));
  return py::make_tuple(fits, set.sharing() == kavor::lambda_sharing::shared,
                        names);
}

py::tuple criterion_curve(const vector_arg& x, const vector_arg& y,
                          const std::optional<vector_arg>& w,
                          const kavor::fit_options& options,
                          const vector_arg& spars) {
  const auto xs = as_span(x, "x"), ys = as_span(y, "y"), ws = as_span(w, "w");
  const auto ss = as_span(spars, "spars");
  std::vector<kavor::criterion_point> curve;
  {
    py::gil_scoped_release unlocked;
    curve = kavor::criterion_curve(xs, ys, ws, options, ss);
  }
  // Turns the list of points into three parallel arrays: index i in each of them belongs to the
  // same point of the curve.
  std::vector<double> spar(curve.size()), lambda(curve.size()),
      value(curve.size());
  for (std::size_t i = 0; i < curve.size(); ++i) {
    spar[i] = curve[i].spar;
    lambda[i] = curve[i].lambda;
    value[i] = curve[i].value;
  }
  return py::make_tuple(adopt(std::move(spar)), adopt(std::move(lambda)),
                        adopt(std::move(value)));
}

// The nu-th derivative at every x, continued beyond [x_min, x_max] as the
// extrapolation named.
py::array evaluate(const kavor::smoothing_spline& s, const vector_arg& x,
                   int nu, const std::string& extrapolate) {
  const auto xs = as_span(x, "x");
  // The name is resolved before the lock is released, so a misspelt one raises ValueError before
  // any evaluation. nu is passed on unchecked by this function.
  const kavor::extrapolation e =
      from_name(extrapolations, extrapolate, "extrapolate");
  std::vector<double> out;
  {
    py::gil_scoped_release unlocked;
    out = s.evaluate(xs, nu, e);
  }
  return adopt(std::move(out));
}

// Fixes the table and the argument name, so the methods that take this option report a wrong one
// in the same words.
kavor::extrapolation extrapolation_arg(const std::string& name) {
  return from_name(extrapolations, name, "extrapolate");
}

// A piecewise polynomial's coefficients as an (intervals, degree + 1) array,
// by increasing power.
py::array piece_coefficients(const kavor::piecewise_polynomial& p) {
  // A polynomial of degree d has d + 1 coefficients. A cubic on 5 intervals gives a 5 x 4 array.
  const std::size_t m = std::size_t(p.degree()) + 1;
  const auto c = p.coefficients();
  py::array_t<double> a({p.intervals(), m});
  // The new array is row-major, so a flat copy puts one interval in each row. In the cubic case
  // the coefficient of power 2 in the second interval is the flat value 1 * 4 + 2 = 6. The copy
  // relies on there being exactly intervals times m values.
  std::copy(c.begin(), c.end(), a.mutable_data());
  return a;
}

// Unlike held, this copies: the array can be written to and does not keep the object it came from
// alive.
py::array doubles(std::span<const double> v) {
  return copy_of(std::vector<double>(v.begin(), v.end()));
}

py::tuple extrema_arrays(
    const std::vector<kavor::piecewise_polynomial::extremum>& e) {
  std::vector<double> x, value;
  // std::vector<bool> packs its flags into bits and has no buffer of bools that adopt could take
  // over, so the flags are written straight into a numpy array. Entry k of all three arrays
  // describes the same extremum.
  py::array_t<bool> maximum(e.size());
  for (std::size_t k = 0; k < e.size(); ++k) {
    x.push_back(e[k].x);
    value.push_back(e[k].value);
    maximum.mutable_data()[k] = e[k].maximum;
  }
  return py::make_tuple(adopt(std::move(x)), adopt(std::move(value)), maximum);
}

py::array standard_error(const kavor::smoothing_spline& s, const vector_arg& x,
                         int nu) {
  const auto xs = as_span(x, "x");
  std::vector<double> out;
  {
    py::gil_scoped_release unlocked;
    out = s.standard_error(xs, nu);
  }
  return adopt(std::move(out));
}

// A curve saved as its knots on [0, 1] (four equal at each end), its
// B-spline coefficients on the scale of y and the data range [x_min,
// x_max], evaluated the way smoothing_spline::evaluate evaluates the fit it
// came from: the core's bvalues at t = (x - x_min) / range, each derivative
// divided by the mantissa of the range and scaled by its power of two at
// the end, and beyond the range the straight line with the value and slope
// of the nearest end. The fit evaluates its coefficients for y times 2^-k
// and scales by 2^k; for coefficients that are normal numbers that gives
// the same bits as the caller's coefficients here.
class saved_curve {
 public:
  // Keeps spans and copies nothing, so the arrays behind the knots and coefficients must outlive
  // the curve. All that evaluate needs beyond them is computed here once, and evaluate changes
  // nothing, so it can run for many x without the GIL.
  saved_curve(std::span<const double> knots, std::span<const double> coefs,
              double x_min, double x_max)
      : knots_(knots), coefs_(coefs), x_min_(x_min), x_max_(x_max) {
    // Comes first because the rest depends on its input: with fewer than five knots nk - 5 would
    // wrap round to a huge index, and a range of zero would make at() divide by zero.
    kavor::check_saved_curve(knots, coefs, x_min, x_max);
    range_ = x_max - x_min;
    // Splits the range into a mantissa in [0.5, 1) and a power of two; a range of 10 is 0.625 *
    // 2^4. This has to precede the calls below, since at() reads both parts.
    mantissa_ = std::frexp(range_, &exponent_);
    left_value_ = at(0.0, 0);
    left_slope_ = at(0.0, 1);
    right_value_ = at(1.0, 0);
    right_slope_ = at(1.0, 1);
    const std::size_t nk = knots.size();
    // Four equal knots at each end make knots[4] the first one past the left end and knots[nk - 5]
    // the last one before the right end. With x_min = 2, a range of 10, first = 0.25 and last =
    // 0.8, the end intervals are [2, 4.5] and [10, 12].
    const double first = knots[4], last = knots[nk - 5];
    // Without interior knots there are eight in all, so first is 1 and last is 0, and both end
    // intervals are the whole range. The far end is then taken as given, because x_min + 1.0 *
    // range_ may differ from x_max by rounding.
    end_cubic(x_min, first >= 1.0 ? x_max : x_min + first * range_, true,
              left_cubic_);
    end_cubic(last <= 0.0 ? x_min : x_min + last * range_, x_max, false,
              right_cubic_);
  }

  double evaluate(double x, int deriv, kavor::extrapolation e) const {
    // Has to come before the range tests: comparisons with NaN are false, so a NaN would count as
    // inside the range and reach bvalues.
    if (std::isnan(x)) return x;
    if ((x < x_min_ || x > x_max_) && e != kavor::extrapolation::linear) {
      const bool left = x < x_min_;
      if (e == kavor::extrapolation::nan)
        return std::numeric_limits<double>::quiet_NaN();
      // Beyond the range the curve is flat at the value of the nearest end, so every derivative is
      // zero there.
      if (e == kavor::extrapolation::constant)
        return deriv == 0 ? (left ? left_value_ : right_value_) : 0.0;
      // The end cubic, from its Taylor coefficients at the end.
      const double* c = left ? left_cubic_ : right_cubic_;
      // The signed distance from the end, negative on the left, since the coefficients are those
      // of powers of x minus that end.
      const double u = x - (left ? x_min_ : x_max_);
      double v = 0.0;
      // Horner's rule on the differentiated cubic: f is k (k - 1) ... with deriv factors, which is
      // what differentiating u^k deriv times brings down. For deriv = 2 the factors are 6 for k =
      // 3 and 2 for k = 2, giving 6 c[3] u + 2 c[2]. A negative deriv would run past the start of
      // c; evaluate_saved rejects it beforehand.
      for (int k = 3; k >= deriv; --k) {
        double f = 1.0;
        for (int j = 0; j < deriv; ++j) f *= double(k - j);
        v = v * u + f * c[k];
      }
      return v;
    }
    // Only linear extrapolation gets this far with x outside the range. With a value of 3 and a
    // slope of 0.5 at x_max = 10, x = 14 gives 3 + 0.5 * 4 = 5.
    if (x < x_min_ || x > x_max_) {
      const bool left = x < x_min_;
      const double value = left ? left_value_ : right_value_;
      const double slope = left ? left_slope_ : right_slope_;
      if (deriv >= 2) return 0.0;
      if (deriv == 1) return slope;
      // For an infinite x the product below would be 0 times infinity, which is NaN. A flat end
      // returns its value instead.
      if (slope == 0.0) return value;
      return value + slope * (x - (left ? x_min_ : x_max_));
    }
    // Both ends of the range belong here. At x_max the numerator is the same subtraction that gave
    // range_, so t is exactly 1 and does not overshoot the last knot.
    return at((x - x_min_) / range_, deriv);
  }

 private:
  // Evaluates one point on the unit scale and converts the derivative to the scale of x. bvalues
  // takes its arguments by pointer and is told only the number of coefficients, so the length of
  // the knots must agree with it: four more than that for a cubic.
  double at(double t, int deriv) const {
    const int npoints = 1;
    const int ncoef = static_cast<int>(coefs_.size());
    double v = 0.0;
    bvalues(&npoints, knots_.data(), coefs_.data(), &ncoef, &t, &v, &deriv);
    // By the chain rule each derivative in x costs one division by the range. Dividing by the
    // mantissa and leaving the power of two to ldexp avoids forming powers of the range, which can
    // overflow: 1e200 squared is not a finite double. With a range of 10 and deriv = 2, v / 0.625
    // / 0.625 = 2.56 v, and times 2^-8 that is v / 100.
    for (int k = 0; k < deriv; ++k) v = v / mantissa_;
    return std::ldexp(v, -exponent_ * deriv);
  }

  // The Taylor coefficients at the end x0 of the cubic of the end knot
  // interval [l, r] (on the scale of x), formed as the fitted spline forms
  // them: from the value and derivatives at the midpoint, shifted to l, and
  // for the right end from l on to r.
  void end_cubic(double l, double r, bool left, double* c) const {
    // The derivatives are taken at the midpoint because it lies inside one polynomial piece,
    // whereas the third derivative of a cubic spline may jump at a knot. Halving r - l rather than
    // l + r keeps the sum from overflowing.
    const double m = l + (r - l) / 2.0;
    double d[4];
    for (int k = 0; k < 4; ++k) d[k] = at((m - x_min_) / range_, k);
    // Taylor shift from m to l, so v is minus half the width. p[i] is the i-th derivative at l
    // divided by i factorial. For x^3 on [0, 2], d = {1, 3, 6, 6} and v = -1 give p = {0, 0, 0,
    // 1}.
    const double v = l - m;
    double p[4] = {d[0] + v * (d[1] + v * (d[2] / 2.0 + v * (d[3] / 6.0))),
                   d[1] + v * (d[2] + v * (d[3] / 2.0)),
                   d[2] / 2.0 + v * (d[3] / 2.0), d[3] / 6.0};
    if (!left) {
      // The same shift once more, over the full width. Continuing the example, h = 2 gives q = {8,
      // 12, 6, 1}, the coefficients of (2 + u)^3. q is a separate array because its entries are
      // formed from the old values of p.
      const double h = r - l;
      const double q[4] = {p[0] + h * (p[1] + h * (p[2] + h * p[3])),
                           p[1] + h * (2.0 * p[2] + h * (3.0 * p[3])),
                           p[2] + h * (3.0 * p[3]), p[3]};
      std::copy(q, q + 4, p);
    }
    std::copy(p, p + 4, c);
  }

  std::span<const double> knots_, coefs_;
  // Lowest power first, in powers of x - x_min_ for the left one and of x - x_max_ for the right
  // one.
  double left_cubic_[4] = {}, right_cubic_[4] = {};
  double x_min_, x_max_, range_ = 0.0, mantissa_ = 0.0;
  int exponent_ = 0;
  double left_value_ = 0.0, left_slope_ = 0.0;
  double right_value_ = 0.0, right_slope_ = 0.0;
};

py::array evaluate_saved(const vector_arg& knots, const vector_arg& coefs,
                         double x_min, double x_max, const vector_arg& x,
                         int nu, const std::string& extrapolate) {
  // The curve is cubic, so derivatives above the third carry nothing. The check also protects
  // evaluate, whose loop over the powers relies on nu not being negative.
  if (nu < 0 || nu > 3)
    throw kavor::error("nu = " + std::to_string(nu) +
                       ": it must be 0, 1, 2 or 3");
  // Built once per call, with the GIL held, so the checks, end values and end cubics are not
  // repeated for each x. The arrays it points into are this function's arguments and outlive it.
  const saved_curve curve(as_span(knots, "knots_unit"),
                          as_span(coefs, "coefficients"), x_min, x_max);
  const auto xs = as_span(x, "x");
  const kavor::extrapolation e = extrapolation_arg(extrapolate);
  std::vector<double> out(xs.size());
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < xs.size(); ++i)
      out[i] = curve.evaluate(xs[i], nu, e);
  }
  return adopt(std::move(out));
}

py::tuple confidence_band(const kavor::smoothing_spline& s, const vector_arg& x,
                          double level, int nu) {
  const auto xs = as_span(x, "x");
  kavor::smoothing_spline::band b;
  {
    py::gil_scoped_release unlocked;
    b = s.confidence_band(xs, level, nu);
  }
  return py::make_tuple(adopt(std::move(b.lower)), adopt(std::move(b.upper)));
}

// The bytes of an object that writes itself as bytes, and back.
template <class T>
py::bytes to_bytes(const T& t) {
  // py::bytes copies the buffer, so the local vector may end here. The length is passed explicitly
  // because the data may contain zero bytes, at which a plain C string would stop.
  const std::vector<std::uint8_t> b = t.to_bytes();
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}
template <class T>
T from_bytes(const py::bytes& b) {
  // The view points into the Python bytes object, which the caller holds for the whole call;
  // nothing is copied on this side.
  const std::string_view v = b;
  return T::from_bytes(
      {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

}  // namespace

PYBIND11_MODULE(_kavor, m) {
  m.doc() = "The C++ API of kavor; use the package kavor, not this module.";
  m.attr("__version__") = KAVOR_VERSION;
  // Error derives from ValueError, so catching ValueError in Python covers both the library's
  // errors and the py::value_error thrown by the argument checks in this module.
  py::register_exception<kavor::error>(m, "Error", PyExc_ValueError);

  m.attr("CRITERIA") = all_names(criteria);
  py::dict labels;
  // The keys are the names listed in CRITERIA, so each entry there has a label here.
  for (const auto& e : criteria)
    labels[py::str(e.name)] = py::str(kavor::criterion_label(e.value));
  m.attr("CRITERION_LABELS") = labels;
  m.attr("KNOT_PLACEMENTS") = all_names(placements);
  m.attr("SEARCH_METHODS") = all_names(searches);
  m.attr("ROBUST_METHODS") = all_names(robust_methods);
  m.attr("EXTRAPOLATIONS") = all_names(extrapolations);

  using kavor::piecewise_polynomial;
  py::class_<piecewise_polynomial>(m, "Piecewise")
      .def(py::init([](const vector_arg& breaks, const vector_arg& coefs,
                       int degree, const vector_arg& left,
                       const vector_arg& right) {
             const auto b = as_span(breaks, "breaks");
             // The coefficients arrive flat, since as_span refuses a second dimension, although
             // the coefficients property returns them as a table with a row per interval.
             const auto c = as_span(coefs, "coefficients");
             const auto l = as_span(left, "left"), r = as_span(right, "right");
             return piecewise_polynomial(
                 {b.begin(), b.end()}, {c.begin(), c.end()}, degree,
                 {l.begin(), l.end()}, {r.begin(), r.end()});
           }),
           py::arg("breaks"), py::arg("coefficients"), py::arg("degree"),
           py::arg("left"), py::arg("right"))
      .def_property_readonly("degree", &piecewise_polynomial::degree)
      .def_property_readonly(
          "breaks",
          [](const piecewise_polynomial& p) { return doubles(p.breaks()); })
      .def_property_readonly("coefficients", &piece_coefficients)
      .def_property_readonly(
          "left_tail",
          [](const piecewise_polynomial& p) { return doubles(p.left_tail()); })
      .def_property_readonly(
          "right_tail",
          [](const piecewise_polynomial& p) { return doubles(p.right_tail()); })
      .def(
          "evaluate",
          [](const piecewise_polynomial& p, const vector_arg& x, int nu) {
            const auto xs = as_span(x, "x");
            std::vector<double> out(xs.size());
            for (std::size_t i = 0; i < xs.size(); ++i)
              out[i] = p.evaluate(xs[i], nu);
            return adopt(std::move(out));
          },
          py::arg("x"), py::arg("nu"))
      .def("derivative", &piecewise_polynomial::derivative, py::arg("nu"))
      .def("antiderivative", &piecewise_polynomial::antiderivative)
      .def("integrate", &piecewise_polynomial::integrate, py::arg("a"),
           py::arg("b"))
      .def(
          "roots",
          [](const piecewise_polynomial& p, double c) {
            return adopt(p.roots(c));
          },
          py::arg("c"))
      .def("extrema", [](const piecewise_polynomial& p) {
        return extrema_arrays(p.extrema());
      });

  py::class_<kavor::fit_options> options(m, "Options");
  // The attribute is lambda_unit because lambda is a reserved word in Python and could not be
  // written as an attribute name.
  options.def(py::init<>())
      .def_readwrite("lambda_unit", &kavor::fit_options::lambda)
      .def_readwrite("spar", &kavor::fit_options::spar)
      .def_readwrite("df", &kavor::fit_options::df)
      .def_readwrite("df_offset", &kavor::fit_options::df_offset)
      .def_readwrite("df_penalty", &kavor::fit_options::df_penalty)
      .def_readwrite("knot_count", &kavor::fit_options::knot_count)
      .def_readwrite("knot_positions", &kavor::fit_options::knot_positions)
      .def_readwrite("tie_tolerance", &kavor::fit_options::tie_tolerance)
      .def_readwrite("sigma", &kavor::fit_options::sigma)
      .def_readwrite("robust_constant", &kavor::fit_options::robust_constant)
      .def_readwrite("robust_max_steps", &kavor::fit_options::robust_max_steps)
      .def_readwrite("threads", &kavor::fit_options::threads);
  // The enumerator fields go through by_name and appear as strings, so a wrong name raises when it
  // is assigned and not later in the fit. The attribute name may differ from the field's:
  // criterion sets selection.
  by_name<&kavor::fit_options::selection>(options, "criterion", criteria);
  by_name<&kavor::fit_options::knots>(options, "knots", placements);
  by_name<&kavor::fit_options::search>(options, "search", searches);
  by_name<&kavor::fit_options::robust>(options, "robust", robust_methods);
  by_name<&kavor::fit_options::units>(options, "x_units", units);

  // No constructor is bound, so Python gets a Spline only from a function that returns one, such
  // as fit or from_json.
  py::class_<kavor::smoothing_spline>(m, "Spline")
      .def_property_readonly("lambda_unit", &kavor::smoothing_spline::lambda)
      .def_property_readonly("lambda_original",
                             &kavor::smoothing_spline::lambda_original)
      .def_property_readonly("spar", &kavor::smoothing_spline::spar)
      .def_property_readonly("trace_ratio",
                             &kavor::smoothing_spline::trace_ratio)
      .def_property_readonly("df", &kavor::smoothing_spline::df)
      .def_property_readonly("criterion",
                             [](const kavor::smoothing_spline& s) {
                               return to_name(criteria, s.selection());
                             })
      .def_property_readonly("criterion_value",
                             &kavor::smoothing_spline::criterion_value)
      .def_property_readonly("searched",
                             &kavor::smoothing_spline::lambda_searched)
      .def_property_readonly("rss", &kavor::smoothing_spline::rss)
      .def_property_readonly("warnings",
                             [](const kavor::smoothing_spline& s) {
                               // A new list of (name, message) pairs on every access; changing it
                               // does not touch the spline.
                               py::list out;
                               for (const kavor::warning& w : s.warnings())
                                 out.append(py::make_tuple(
                                     kavor::warning_name(w.kind), w.message));
                               return out;
                             })
      .def_property_readonly("sigma", &kavor::smoothing_spline::sigma)
      .def_property_readonly("observations",
                             &kavor::smoothing_spline::observations)
      .def_property_readonly("groups", &kavor::smoothing_spline::groups)
      .def_property_readonly("x_min", &kavor::smoothing_spline::x_min)
      .def_property_readonly("x_max", &kavor::smoothing_spline::x_max)
      .def_property_readonly("x_units",
                             [](const kavor::smoothing_spline& s) {
                               return to_name(units, s.units());
                             })
      .def_property_readonly("knot_count", &kavor::smoothing_spline::knot_count)
      .def_property_readonly("knot_counts_tried",
                             [](const kavor::smoothing_spline& s) {
                               py::tuple out(s.knot_counts_tried().size());
                               for (std::size_t i = 0; i < out.size(); ++i)
                                 out[i] = py::int_(s.knot_counts_tried()[i]);
                               return out;
                             })
      .def_property_readonly("knots_unit",
                             &held<&kavor::smoothing_spline::knots>)
      .def_property_readonly("knots_original",
                             [](const kavor::smoothing_spline& s) {
                               // A copy, unlike the knots_unit view, so this array is writeable
                               // and independent of the spline.
                               return copy_of(s.knots_original());
                             })
      .def_property_readonly("coefficients",
                             &held<&kavor::smoothing_spline::coefficients>)
      .def_property_readonly("fitted", &held<&kavor::smoothing_spline::fitted>)
      .def_property_readonly("residuals",
                             &held<&kavor::smoothing_spline::residuals>)
      .def_property_readonly("leverages",
                             &held<&kavor::smoothing_spline::leverages>)
      .def_property_readonly("robust_weights",
                             &held<&kavor::smoothing_spline::robust_weights>)
      .def_property_readonly("robust_steps",
                             &kavor::smoothing_spline::robust_steps)
      .def_property_readonly("robust_converged",
                             &kavor::smoothing_spline::robust_converged)
      .def_property_readonly("robust_scale",
                             &kavor::smoothing_spline::robust_scale)
      .def("evaluate", &evaluate, py::arg("x"), py::arg("nu"),
           py::arg("extrapolate"))
      .def("standard_error", &standard_error, py::arg("x"), py::arg("nu"))
      .def(
          "leverages_at",
          [](const kavor::smoothing_spline& s, const vector_arg& x,
             const std::optional<vector_arg>& w) {
            // Calls the overload that takes points and weights and computes new values. The
            // leverages property above uses the one without arguments and shows what the fit
            // already holds.
            const auto xs = as_span(x, "x"), ws = as_span(w, "w");
            std::vector<double> out;
            {
              py::gil_scoped_release unlocked;
              out = s.leverages(xs, ws);
            }
            return adopt(std::move(out));
          },
          py::arg("x"), py::arg("w"))
      .def_property_readonly("lambda_chosen",
                             [](const kavor::smoothing_spline& s) {
                               using c = kavor::smoothing_spline::lambda_choice;
                               // There is no default label, so compilers that check switches over
                               // enumerations can point out an enumerator added later. Until it is
                               // handled, such a value falls through to the last return and reads
                               // as not recorded.
                               switch (s.lambda_chosen()) {
                                 case c::searched:
                                   return "searched";
                                 case c::given:
                                   return "given";
                                 case c::not_recorded:
                                   break;
                               }
                               return "not recorded";
                             })
      .def(
          "to_piecewise",
          [](const kavor::smoothing_spline& s, const std::string& e) {
            return s.to_piecewise(extrapolation_arg(e));
          },
          py::arg("extrapolate"))
      .def(
          "integrate",
          [](const kavor::smoothing_spline& s, double a, double b,
             const std::string& e) {
            return s.integrate(a, b, extrapolation_arg(e));
          },
          py::arg("a"), py::arg("b"), py::arg("extrapolate"))
      .def(
          "roots",
          [](const kavor::smoothing_spline& s, double c, const std::string& e) {
            return adopt(s.roots(c, extrapolation_arg(e)));
          },
          py::arg("c"), py::arg("extrapolate"))
      .def(
          "extrema",
          [](const kavor::smoothing_spline& s, const std::string& e) {
            return extrema_arrays(s.extrema(extrapolation_arg(e)));
          },
          py::arg("extrapolate"))
      .def("to_json", &kavor::smoothing_spline::to_json)
      .def_static("from_json",
                  [](const std::string& text) {
                    return kavor::smoothing_spline::from_json(text);
                  })
      .def("confidence_band", &confidence_band, py::arg("x"), py::arg("level"),
           py::arg("nu"))
      .def("evaluate_one",
           py::overload_cast<double, int>(&kavor::smoothing_spline::evaluate,
                                          py::const_),
           py::arg("x"), py::arg("nu"));

  py::class_<kavor::accumulator>(m, "Accumulator")
      .def(py::init([](const vector_arg& knots) {
             return kavor::accumulator(as_span(knots, "knots"));
           }),
           py::arg("knots"))
      .def(
          "add",
          [](kavor::accumulator& a, const vector_arg& x, const vector_arg& y,
             const std::optional<vector_arg>& w) {
            const auto xs = as_span(x, "x"), ys = as_span(y, "y"),
                       ws = as_span(w, "w");
            py::gil_scoped_release unlocked;
            a.add(xs, ys, ws);
          },
          py::arg("x"), py::arg("y"), py::arg("w"))
      .def("merge", &kavor::accumulator::merge, py::arg("other"))
      .def(
          "fit",
          [](const kavor::accumulator& a, const kavor::fit_options& o) {
            py::gil_scoped_release unlocked;
            return a.fit(o);
          },
          py::arg("options"))
      .def("to_bytes", &to_bytes<kavor::accumulator>)
      .def_static("from_bytes", &from_bytes<kavor::accumulator>)
      .def_property_readonly("observations", &kavor::accumulator::observations)
      .def_property_readonly("positive", &kavor::accumulator::positive)
      .def_property_readonly("knots", [](const kavor::accumulator& a) {
        // Copied, so the array stays valid whatever later happens to the accumulator.
        return copy_of(std::vector<double>(a.knots().begin(), a.knots().end()));
      });

  py::class_<kavor::knot_summary>(m, "KnotSummary")
      .def(py::init<>())
      .def(
          "add",
          [](kavor::knot_summary& k, const vector_arg& x,
             const std::optional<vector_arg>& w) {
            const auto xs = as_span(x, "x"), ws = as_span(w, "w");
            py::gil_scoped_release unlocked;
            k.add(xs, ws);
          },
          py::arg("x"), py::arg("w"))
      .def("merge", &kavor::knot_summary::merge, py::arg("other"))
      .def(
          "knots",
          [](const kavor::knot_summary& k, int count) {
            // The result is a one-dimensional float64 array, the form in which the constructor of
            // Accumulator takes its knots.
            return adopt(k.knots(count));
          },
          py::arg("count"))
      .def("to_bytes", &to_bytes<kavor::knot_summary>)
      .def_static("from_bytes", &from_bytes<kavor::knot_summary>)
      .def_property_readonly("count", &kavor::knot_summary::count)
      .def_property_readonly("x_min", &kavor::knot_summary::x_min)
      .def_property_readonly("x_max", &kavor::knot_summary::x_max);

  // The functions are registered after the classes, so the signatures that pybind11 writes into
  // the docstrings show the Python names of the types. No argument here has a default: a caller
  // without weights passes None for w.
  m.def("fit", &fit, py::arg("x"), py::arg("y"), py::arg("w"),
        py::arg("options"));
  m.def("fit_batch", &fit_batch, py::arg("series"), py::arg("threads"));
  m.def("fit_responses", &fit_responses, py::arg("x"), py::arg("y"),
        py::arg("w"), py::arg("options"), py::arg("shared"),
        py::arg("all_or_nothing"), py::arg("threads"));
  m.def("set_to_json", &set_to_json, py::arg("fits"), py::arg("shared"),
        py::arg("names"));
  m.def("set_from_json", &set_from_json, py::arg("text"));
  // The first four arguments carry the names of the Spline properties that supply them, so those
  // values, once stored, are enough to evaluate the curve without a Spline object.
  m.def("evaluate_saved", &evaluate_saved, py::arg("knots_unit"),
        py::arg("coefficients"), py::arg("x_min"), py::arg("x_max"),
        py::arg("x"), py::arg("nu"), py::arg("extrapolate"));
  m.def("criterion_curve", &criterion_curve, py::arg("x"), py::arg("y"),
        py::arg("w"), py::arg("options"), py::arg("spars"));
  def_series_columns(m);
}
