// fit_series_columns: the series of one partition of kavor.dask.fit_groups,
// fitted and turned into the result's columns here, without a Python object
// per fit. The series lie one after another in x, y and w (series i in
// [starts[i], starts[i + 1])); each is fitted as kavor::fit fits it, and its
// spline is read into the columns and freed at once, so the partition's
// memory holds the columns and no more than a round of fits.
//
// Returns a dict of numpy arrays, one entry per series: the summary (groups,
// the floats named in float_columns, criterion, warning, error), "missing"
// (no fit), "unsaved" (a fit whose coefficients on the scale of y are not all
// normal numbers or 0: no saved model reproduces it, its model columns are
// None), the model (knots, knots_unit, coefficients, and model, the saved
// model's text, None without `text`), and of a robust fit robust_steps,
// robust_converged and robust_scale. With `rows`, also fitted, residual,
// leverage (and robust_weight) per observation, in the order of x.
#include "series_columns.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <kavor/smoothing_spline.hpp>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

using vector_arg = py::array_t<double, py::array::c_style>;
using starts_arg = py::array_t<std::int64_t, py::array::c_style>;

// The summary floats, in the order of float_columns.
constexpr const char* float_columns[] = {"lam",   "lam_unit",        "spar",
                                         "df",    "criterion_value", "rss",
                                         "sigma", "x_min",           "x_max"};
constexpr std::size_t float_count = std::size(float_columns);

// What the columns take from one series' fit.
struct series_fit {
  bool ok = false;
  std::string error;  // the fit's message when it failed
  double floats[float_count];
  std::int64_t groups = 0;
  const char* criterion = nullptr;
  std::optional<std::string> warning;  // the warnings' messages, joined
  bool unsaved = false;
  std::vector<double> knots, knots_unit, coefficients;
  std::optional<std::string> model;
  int robust_steps = 0;
  bool robust_converged = false;
  double robust_scale = 0.0;
};

// Whether the coefficients fail to make the curve: the fit evaluates the
// coefficients of y scaled by a power of two and scales the result back,
// and the coefficients on the scale of y give the same bits only where they
// are normal numbers or 0.
bool unsaved(std::span<const double> coefficients) {
  for (const double c : coefficients) {
    const double a = std::fabs(c);
    if (!(std::isfinite(a) &&
          (a >= std::numeric_limits<double>::min() || a == 0.0)))
      return true;
  }
  return false;
}

struct per_row {
  double* fitted;
  double* residual;
  double* leverage;
  double* robust_weight;  // nullptr for an ordinary fit
};

void copy_rows(std::span<const double> v, double* to) {
  std::copy(v.begin(), v.end(), to);
}

series_fit fit_series(std::span<const double> x, std::span<const double> y,
                      std::span<const double> w,
                      const kavor::fit_options& options, bool text,
                      const per_row* rows) {
  series_fit r;
  std::optional<kavor::smoothing_spline> s;
  try {
    s.emplace(kavor::fit(x, y, w, options));
  } catch (const std::exception& e) {
    r.error = e.what();
    return r;
  }
  r.ok = true;
  const double floats[float_count] = {s->lambda_original(),
                                      s->lambda(),
                                      s->spar(),
                                      s->df(),
                                      s->criterion_value(),
                                      s->rss(),
                                      s->sigma(),
                                      s->x_min(),
                                      s->x_max()};
  std::copy(std::begin(floats), std::end(floats), r.floats);
  r.groups = static_cast<std::int64_t>(s->groups());
  r.criterion = kavor::criterion_name(s->selection());
  for (const kavor::warning& w : s->warnings()) {
    if (r.warning)
      *r.warning += "; ";
    else
      r.warning.emplace();
    *r.warning += w.message;
  }
  if (r.warning && r.warning->empty()) r.warning.reset();
  r.unsaved = unsaved(s->coefficients());
  if (!r.unsaved) {
    r.knots = s->knots_original();
    r.knots_unit.assign(s->knots().begin(), s->knots().end());
    r.coefficients.assign(s->coefficients().begin(), s->coefficients().end());
    if (text) r.model = s->to_json();
  }
  r.robust_steps = s->robust_steps();
  r.robust_converged = s->robust_converged();
  r.robust_scale = s->robust_scale();
  if (rows != nullptr) {
    copy_rows(s->fitted(), rows->fitted);
    copy_rows(s->residuals(), rows->residual);
    copy_rows(s->leverages(), rows->leverage);
    if (rows->robust_weight != nullptr)
      copy_rows(s->robust_weights(), rows->robust_weight);
  }
  return r;
}

template <class T>
py::array_t<T> filled(std::size_t n, T value) {
  py::array_t<T> a(static_cast<py::ssize_t>(n));
  std::fill(a.mutable_data(), a.mutable_data() + n, value);
  return a;
}

// An object array of n Nones.
py::array objects(std::size_t n) {
  py::array a(py::dtype("O"),
              std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  auto** p = static_cast<PyObject**>(a.mutable_data());
  for (std::size_t i = 0; i < n; ++i) {
    Py_INCREF(Py_None);
    p[i] = Py_None;
  }
  return a;
}

void put(py::array& a, std::size_t i, py::object value) {
  auto** p = static_cast<PyObject**>(a.mutable_data());
  Py_XDECREF(p[i]);
  p[i] = value.release().ptr();
}

py::array array_of(const std::vector<double>& v) {
  return py::array(py::dtype::of<double>(), {v.size()}, {sizeof(double)},
                   v.data());
}

// Runs body(i) for i in [0, n) on `threads` threads (the calling thread one
// of them), handing out indices one at a time.
template <class Body>
void on_threads(std::size_t n, unsigned threads, Body body) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(threads, n); ++t)
    helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();
}

py::dict fit_series_columns(const vector_arg& x, const vector_arg& y,
                            const std::optional<vector_arg>& w,
                            const starts_arg& starts,
                            const kavor::fit_options& options, unsigned threads,
                            bool text, bool rows) {
  const std::size_t n = static_cast<std::size_t>(x.size());
  if (y.size() != x.size() || (w && w->size() != x.size()))
    throw py::value_error("x, y and w must have one length");
  const std::size_t m = static_cast<std::size_t>(starts.size());
  const std::int64_t* at = starts.data();
  for (std::size_t i = 0; i < m; ++i)
    if (at[i] < 0 || static_cast<std::size_t>(at[i]) > n ||
        (i > 0 && at[i] < at[i - 1]))
      throw py::value_error("starts must increase within the data");
  auto end = [&](std::size_t i) {
    return i + 1 < m ? static_cast<std::size_t>(at[i + 1]) : n;
  };
  const bool robust = options.robust != kavor::robustness::none;

  py::dict out;
  auto groups = filled<std::int64_t>(m, 0);
  auto missing = filled<bool>(m, true);
  auto bad = filled<bool>(m, false);
  std::vector<py::array_t<double>> floats;
  for (std::size_t j = 0; j < float_count; ++j)
    floats.push_back(filled<double>(m, std::nan("")));
  py::array criterion = objects(m), warning = objects(m), error = objects(m),
            knots = objects(m), knots_unit = objects(m),
            coefficients = objects(m), model = objects(m);
  auto steps = filled<std::int64_t>(m, 0);
  auto converged = filled<bool>(m, false);
  auto scale = filled<double>(m, std::nan(""));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::optional<py::array_t<double>> row_arrays[4];
  double* row_data[4] = {};  // taken here: the fits run without the GIL
  if (rows)
    for (std::size_t k = 0; k < (robust ? 4u : 3u); ++k) {
      row_arrays[k] = filled<double>(n, nan);
      row_data[k] = row_arrays[k]->mutable_data();
    }

  const double* xs = x.data();
  const double* ys = y.data();
  const double* ws = w ? w->data() : nullptr;
  // Rounds of 64 series a thread, their Python objects made between rounds,
  // so that the fits' own text and arrays are held for one round only (a
  // round of 1024 series raised a partition's peak by a quarter of its
  // models) and a pending signal (Ctrl-C) is seen within a round.
  const std::size_t round = 64 * std::max(1u, threads);
  std::vector<series_fit> done;
  for (std::size_t first = 0; first < m; first += round) {
    const std::size_t count = std::min(round, m - first);
    done.assign(count, series_fit{});
    std::exception_ptr failure;
    std::mutex failing;
    {
      py::gil_scoped_release unlocked;
      on_threads(count, threads, [&](std::size_t k) {
        const std::size_t i = first + k, a = static_cast<std::size_t>(at[i]),
                          len = end(i) - a;
        per_row r{};
        if (rows) {
          r.fitted = row_data[0] + a;
          r.residual = row_data[1] + a;
          r.leverage = row_data[2] + a;
          r.robust_weight = robust ? row_data[3] + a : nullptr;
        }
        try {
          done[k] = fit_series({xs + a, len}, {ys + a, len},
                               ws ? std::span<const double>(ws + a, len)
                                  : std::span<const double>(),
                               options, text, rows ? &r : nullptr);
        } catch (...) {  // out of memory while reading the fit
          const std::lock_guard<std::mutex> hold(failing);
          failure = std::current_exception();
        }
      });
    }
    if (failure) std::rethrow_exception(failure);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      series_fit& f = done[k];
      if (!f.ok) {
        put(error, i, py::str(f.error));
        continue;
      }
      missing.mutable_at(i) = false;
      groups.mutable_at(i) = f.groups;
      for (std::size_t j = 0; j < float_count; ++j)
        floats[j].mutable_at(i) = f.floats[j];
      put(criterion, i, py::str(f.criterion));
      if (f.warning) put(warning, i, py::str(*f.warning));
      bad.mutable_at(i) = f.unsaved;
      if (!f.unsaved) {
        put(knots, i, array_of(f.knots));
        put(knots_unit, i, array_of(f.knots_unit));
        put(coefficients, i, array_of(f.coefficients));
        if (f.model) put(model, i, py::str(*f.model));
      }
      steps.mutable_at(i) = f.robust_steps;
      converged.mutable_at(i) = f.robust_converged;
      scale.mutable_at(i) = f.robust_scale;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

  out["groups"] = groups;
  out["missing"] = missing;
  for (std::size_t j = 0; j < float_count; ++j)
    out[float_columns[j]] = floats[j];
  out["criterion"] = criterion;
  out["warning"] = warning;
  out["error"] = error;
  out["unsaved"] = bad;
  out["knots"] = knots;
  out["knots_unit"] = knots_unit;
  out["coefficients"] = coefficients;
  out["model"] = model;
  if (robust) {
    out["robust_steps"] = steps;
    out["robust_converged"] = converged;
    out["robust_scale"] = scale;
  }
  if (rows) {
    const char* names[] = {"fitted", "residual", "leverage", "robust_weight"};
    for (std::size_t k = 0; k < (robust ? 4u : 3u); ++k)
      out[names[k]] = *row_arrays[k];
  }
  return out;
}

}  // namespace

void def_series_columns(py::module_& m) {
  m.def("fit_series_columns", &fit_series_columns, py::arg("x"), py::arg("y"),
        py::arg("w"), py::arg("starts"), py::arg("options"), py::arg("threads"),
        py::arg("text"), py::arg("rows"));
}
