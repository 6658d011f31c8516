"""Smoothing splines for many series on a Dask cluster.

    import dask.dataframe as dd, kavor.dask
    ddf = dd.read_parquet("readings/")          # columns sensor, t, value
    models = kavor.dask.fit_groups(ddf, "sensor", "t", "value")
    curves = kavor.dask.evaluate(models, grid)  # grid: columns sensor, x

fit_groups() takes a Dask DataFrame in long format, one row per observation,
the rows of a series anywhere among its partitions. It shuffles the rows of
the series that span partitions by the key once, so that every series lies
in one partition, and fits the series of each partition on the worker,
as kavor.fit_batch would, the result's columns made in C++ as arrays (with
one response and neither lam nor na; otherwise through SmoothingSpline
objects, a few hundred series at a time). The result has one row
per series: the key, the fit's summary, an error message (None when the fit
succeeded) and the saved model, the curve as knots and B-spline
coefficients, from which evaluate() computes the curve later without
refitting. A series that fails carries its message; it never fails the job.

Each fit is exactly kavor.fit on the rows of its series, bit for bit: the
rows of a series are put back into the order they had in the input before
the fit (a fit does not depend on that order anyway, but the index in an
error message such as "x[7] is not finite" then counts the series' rows in
input order).

The computation is lazy, as everything in Dask: nothing runs until the
result is computed or written (models.compute(), models.to_parquet(...)),
except the pass that finds which series span partitions (fit_groups'
shuffle="auto"; fit_one computes at once).
It runs wherever the Dask scheduler in use sends it: a distributed.Client
connected to a cluster, a LocalCluster, or Dask's local schedulers.
"""

from __future__ import annotations

import os as _os
import threading as _threading

import dask as _dask
import dask.dataframe as _dd
import numpy as _np
import pandas as _pd

import kavor as _kavor_pkg
from . import _kavor

__all__ = ["fit_groups", "fit_one", "predict", "evaluate", "SUMMARY_COLUMNS",
           "MODEL_COLUMNS", "OBSERVATION_COLUMNS", "BAND_COLUMNS",
           "ROBUST_COLUMNS", "RESPONSE"]

# The columns of fit_groups' result after the key. The model is (x_min,
# x_max, knots_unit, coefficients); knots is the same knot sequence on the
# scale of x, for scipy.interpolate.BSpline(knots, coefficients, 3); model is
# the saved model (SmoothingSpline.to_json()), which standard errors and
# bands are computed from (with the noise level sigma it holds).
SUMMARY_COLUMNS = ("observations", "groups", "lam", "lam_unit", "spar", "df",
                   "criterion", "criterion_value", "rss", "sigma", "warning",
                   "error")
MODEL_COLUMNS = ("x_min", "x_max", "knots", "knots_unit", "coefficients",
                 "model")
BAND_COLUMNS = ("se", "lower", "upper")
OBSERVATION_COLUMNS = ("fitted", "residual", "leverage")
# A robust fit (robust="huber" or "bisquare") adds these after the summary,
# and the robustness weight of each row to the observation columns.
ROBUST_COLUMNS = ("robust_steps", "robust_converged", "robust_scale")
ROBUST_OBSERVATION = "robust_weight"
# With a list of responses (y=["a", "b"]) the models have a row per series
# and response, this column naming the response.
RESPONSE = "response"


def _is_robust(options):
    return options.get("robust") not in (None, "none")

# Where each input row came from, carried through the shuffles so that
# per-row results go back to the input's partitions in the input's order:
# one integer, the partition number times 2^32 plus the position in it (the
# shuffle moves 8 bytes per row for it), split into the partition and the
# position for the per-row results.
_PLACE = "__kavor_place"
_PART = "__kavor_partition"
_POS = "__kavor_position"


# --- checks on the client -----------------------------------------------


def _frame(name, value):
    if isinstance(value, _dd.DataFrame):
        return value
    if isinstance(value, _pd.DataFrame):
        return _dd.from_pandas(value, npartitions=1, sort=False)
    raise TypeError(f"{name} must be a Dask or pandas DataFrame, not "
                    f"{type(value).__name__}")


def _names(value):
    names = [value] if isinstance(value, str) else list(value)
    if not names:
        raise ValueError("by names no column: give the key column(s)")
    return names


def _need(frame, name, columns):
    missing = [c for c in columns if c not in frame.columns]
    if missing:
        have = ", ".join(map(str, frame.columns))
        raise KeyError(f"{name} has no column "
                       + ", ".join(map(repr, missing))
                       + f" (its columns: {have})")


def _need_real(frame, column):
    dtype = _dtype(frame, column)
    if getattr(dtype, "kind", "O") not in "fiu":
        raise TypeError(f"column {column!r} must hold real numbers, not "
                        f"{dtype}")


def _reserved(columns, taken, what):
    clash = [c for c in columns if c in taken or c in (_PLACE, _PART, _POS)]
    if clash:
        raise ValueError(", ".join(map(repr, clash)) + f" {what}")


# --- rows tagged with their place in the input --------------------------


def _tag(df, partition_info=None):
    number = 0 if partition_info is None else partition_info["number"]
    # Positions stay below 2^32, partition numbers below 2^31.
    place = _np.arange(len(df), dtype=_np.int64) + (_np.int64(number) << 32)
    return df.assign(**{_PLACE: place})


def _part_and_position(df):
    """The columns _PART and _POS of the rows of df (which carries _PLACE)."""
    place = df[_PLACE].to_numpy()
    return {_PART: place >> 32, _POS: place & 0xFFFFFFFF}


def _tagged(ddf):
    meta = _tag(ddf._meta)
    return ddf.map_partitions(_tag, meta=meta)


def _attach(part, back, columns):
    """The input partition `part` with the columns of `back`, which holds
    exactly its rows (by position) in any order."""
    back = back.sort_values(_POS)
    pos = back[_POS].to_numpy()
    if pos.size != len(part) or not _np.array_equal(
            pos, _np.arange(len(part))):
        raise RuntimeError("kavor.dask: the results of a partition do not "
                           "match its rows (the input changed between reads?)")
    return part.assign(**{c: back[c].to_numpy() for c in columns})


def _restore(ddf, rows, columns):
    """The partitions of `ddf` with the per-row `columns` of `rows` (which
    carries _PART and _POS), aligned with the rows of ddf."""
    n = ddf.npartitions
    back = rows.set_index(_PART, divisions=list(range(n + 1)))
    meta = _attach(ddf._meta, rows._meta.set_index(_PART), columns)
    return _dd.map_partitions(_attach, ddf, back, columns, meta=meta,
                              align_dataframes=False)


def _codes(df, keys):
    """A group number per row of df, one per distinct key (None and NaN
    included), numbered in the order of the keys."""
    if len(keys) == 1:
        try:
            return _pd.factorize(df[keys[0]], sort=True,
                                 use_na_sentinel=False)[0]
        except TypeError:  # pandas before 1.5; unorderable keys
            pass
    return df.groupby(keys, sort=True, dropna=False).ngroup().to_numpy()


def _starts(sorted_codes):
    c = sorted_codes
    if c.size == 0:
        return _np.zeros(0, dtype=_np.intp)
    return _np.flatnonzero(_np.r_[True, c[1:] != c[:-1]])


def _series_of(df, keys):
    """The rows of df grouped by key, each group in input order: (order,
    starts), df.iloc[order] holding the groups one after another, group g
    from starts[g]. The input order is that of _PLACE, or without it the
    order of df's rows."""
    codes = _codes(df, keys)
    if _PLACE in df.columns:
        order = _np.lexsort((df[_PLACE].to_numpy(), codes))
    else:
        order = _np.argsort(codes, kind="stable")
    return order, _starts(codes[order])


def _floats(df, column):
    return df[column].to_numpy(dtype=_np.float64, na_value=_np.nan)


# --- fitting on the workers ----------------------------------------------

_running = 0
_running_lock = _threading.Lock()


def _capacity():
    """The number of threads of the Dask worker this runs in (of the local
    scheduler outside a cluster)."""
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return _dask.config.get("num_workers", None) or _os.cpu_count() or 1
    state = getattr(worker, "state", None)  # where newer releases keep it
    return getattr(state, "nthreads", None) or worker.nthreads


class _share:
    """The C++ threads for one partition: `threads` if given, otherwise the
    worker's threads divided among the partitions it is fitting now."""

    def __init__(self, threads):
        self.threads = threads

    def __enter__(self):
        global _running
        with _running_lock:
            _running += 1
            running = _running
        if self.threads is not None:
            return self.threads
        return max(1, _capacity() // running)

    def __exit__(self, *exc):
        global _running
        with _running_lock:
            _running -= 1


_TINY = _np.finfo(_np.float64).tiny
_UNSAVED = ("the fit succeeded, but its B-spline coefficients on the scale of "
            "y lie outside the range of normal doubles (responses near the "
            "largest or the smallest double), so no saved model reproduces "
            "the curve: fit this series with kavor.fit")
_FLOATS = ("lam", "lam_unit", "spar", "df", "criterion_value", "rss", "sigma",
           "x_min", "x_max")
# Their names on the fit the SmoothingSpline wraps (read there directly: a
# few microseconds a series less).
_RAW_FLOATS = ("lambda_original", "lambda_unit", "spar", "df",
               "criterion_value", "rss", "sigma", "x_min", "x_max")


def _unsaved(coefs):
    """Per series, whether its coefficients fail to make its curve. The fit
    evaluates the coefficients of y times a power of two 2^-k and scales the
    result by 2^k; the coefficients on the scale of y give the same bits
    where they are normal numbers or 0, not where the responses lie near the
    largest or the smallest double (infinite or subnormal ones)."""
    if not coefs:
        return _np.zeros(0, dtype=bool)
    a = _np.abs(_np.concatenate(coefs))
    bad = ~(_np.isfinite(a) & ((a >= _TINY) | (a == 0.0)))
    offsets = _np.cumsum([0] + [c.size for c in coefs[:-1]])
    return _np.add.reduceat(bad, offsets) > 0


# The options fit() takes for a y of more than one dimension, with their
# defaults, to which fit_groups' options are added.
_RESPONSES_DEFAULTS = dict(lam=None, spar=None, df=None, criterion=None,
                           knots="auto", tie_tolerance=None, search=None,
                           df_offset=0.0, df_penalty=1.0, sigma=None,
                           robust=None, robust_constant=None,
                           robust_max_steps=50)


def _responses(y):
    """The response columns: y itself, or the columns of a list of them
    (at least one, each once)."""
    if isinstance(y, str):
        return [y]
    ys = list(y) if isinstance(y, (list, tuple)) else None
    if not ys or not all(isinstance(c, str) for c in ys):
        raise TypeError("y must be a column name or a non-empty list of them, "
                        f"not {y!r}")
    twice = sorted({c for c in ys if ys.count(c) > 1})
    if twice:
        raise ValueError("y names " + ", ".join(map(repr, twice))
                         + " more than once")
    return ys


def _check_responses_options(options):
    """Checks the options of a fit of several responses per series as
    fit(x, Y, axis=0) checks them, on a tiny fit here."""
    options = dict(options)
    sharing = options.pop("lambda_sharing", "per_response")
    if options.get("na", "raise") != "raise":
        raise ValueError(f"na = {options['na']!r} with a list of responses: "
                         "the rows left out would differ between responses; "
                         "fit each response on its own")
    options.pop("na", None)
    unknown = sorted(set(options) - set(_RESPONSES_DEFAULTS))
    if unknown:
        raise TypeError("fit_groups got unexpected options: "
                        + ", ".join(unknown))
    x = _np.arange(8.0)
    try:
        _kavor_pkg._fit_responses(x, _np.c_[x, x], None, 0, sharing,
                                  "return", 1, "raise",
                                  dict(_RESPONSES_DEFAULTS, **options),
                                  warn=False)
    except _kavor_pkg.Error:
        pass  # options that these 8 points cannot take, a series may


def _fit_responses_of(xs, ys, ws, options, nthreads):
    """The fits of series whose rows carry several responses, each series
    as kavor.fit(x, Y, w, axis=0) fits it: its responses' fits (or errors)
    one series after another. An error of x or w, which every response
    shares, is each response's."""
    options = dict(options)
    sharing = options.pop("lambda_sharing", "per_response")
    options.pop("na", None)
    kw = dict(_RESPONSES_DEFAULTS, **options)
    fits = []
    for x, y, w in zip(xs, ys, ws):
        try:
            fits += _kavor_pkg._fit_responses(
                x, y, w, 0, sharing, "return", nthreads, "raise", dict(kw),
                warn=False).splines
        except _kavor_pkg.Error as e:
            fits += [e] * y.shape[1]
    return fits


# Series fitted at a time in a partition on the way through Python objects
# (a list of responses, lam or na="skip"): their fits (each with its
# per-observation arrays and inverse band) are turned into model rows and
# freed before the next ones, so a worker holds the fits of this many.
_CHUNK = 512


def _same_options(y, options):
    """Whether every series of a partition is fitted with the same C++
    options, so that the partition goes to C++ in one call: one response, no
    lam (converted per series on its x range) and no rows left out (na)."""
    return (isinstance(y, str) and options.get("lam") is None
            and options.get("na", "raise") == "raise")


def _fitted_columns(df, order, starts, x, y, w, options, nthreads,
                    models_text, with_rows):
    """The columns of the models of the series of df (df.iloc[order], series
    g from starts[g]) from one C++ call, and with_rows the per-row columns
    in the order of df.iloc[order]."""
    settings = {k: v for k, v in options.items() if k not in ("lam", "na")}
    cpp = _kavor_pkg._cpp_options(dict(_kavor_pkg._options(**settings),
                                       x_units="number"))
    columns = _kavor.fit_series_columns(
        _floats(df, x)[order], _floats(df, y)[order],
        None if w is None else _floats(df, w)[order],
        starts.astype(_np.int64), cpp, nthreads, models_text, with_rows)
    columns["error"][columns.pop("unsaved")] = _UNSAVED
    columns["_missing"] = columns.pop("missing")
    names = _row_columns(y, _is_robust(options)) if with_rows else ()
    return columns, {c: columns.pop(c) for c in names}


def _fit_partition(df, keys, x, y, w, options, threads, models_text,
                   with_rows):
    """The models of the series of df (and with_rows its rows' fitted
    values). y: a column, or a list of them fitted together per series (the
    models then have a row per series and response)."""
    order, starts = _series_of(df, keys)
    ys = [y] if isinstance(y, str) else list(y)
    k = 1 if isinstance(y, str) else len(ys)
    counts = _np.diff(_np.r_[starts, len(order)]).astype(_np.int64)
    robust = _is_robust(options)
    names = _row_columns(y, robust)
    values = {c: _np.full(len(df), _np.nan) for c in names} if with_rows \
        else None
    with _share(threads) as nthreads:
        if _same_options(y, options):
            columns, rows = _fitted_columns(df, order, starts, x, y, w,
                                            options, nthreads, models_text,
                                            with_rows)
            for c, v in rows.items():
                values[c][order] = v
        else:
            columns = _fitted_in_chunks(df, order, starts, x, y, w, options,
                                        nthreads, models_text, values, counts)
    first = order[starts]
    models = df[keys].iloc[_np.repeat(first, k)].reset_index(drop=True)
    if not isinstance(y, str):
        models[RESPONSE] = _np.array(_np.tile(_np.array(ys, dtype=object),
                                              len(first)), dtype=object)
    models["observations"] = _np.repeat(counts, k)
    missing = columns.pop("_missing")
    for name, column in columns.items():
        models[name] = column
    models["groups"] = _pd.arrays.IntegerArray(columns["groups"], missing)
    if robust:
        models["robust_steps"] = _pd.arrays.IntegerArray(
            columns["robust_steps"], missing)
        models["robust_converged"] = _pd.arrays.BooleanArray(
            columns["robust_converged"], missing)
    models = models[keys + ([] if isinstance(y, str) else [RESPONSE]) + list(
        SUMMARY_COLUMNS + (ROBUST_COLUMNS if robust else ()) + MODEL_COLUMNS)]
    if not with_rows:
        return models
    return models, _pd.DataFrame({**_part_and_position(df), **values})


def _fitted_in_chunks(df, order, starts, x, y, w, options, nthreads,
                      models_text, values, counts):
    """The columns of the models of the series of df through their
    SmoothingSpline objects, _CHUNK series at a time (values: the per-row
    columns to fill, or None)."""
    bounds = starts[1:]
    ys = [y] if isinstance(y, str) else list(y)
    k = len(ys)
    robust = _is_robust(options)
    names = _row_columns(y, robust)

    def pieces(v):
        return _np.split(v[order], bounds) if len(order) else []

    xs = pieces(_floats(df, x))
    ws = [None] * len(xs) if w is None else pieces(_floats(df, w))
    if isinstance(y, str):
        yv = pieces(_floats(df, y))
    else:
        yv = pieces(_np.column_stack([_floats(df, c) for c in ys]))
    chunks = []
    for at in range(0, len(xs), _CHUNK):
        part = slice(at, at + _CHUNK)
        if isinstance(y, str):
            data = [(a, b) if c is None else (a, b, c)
                    for a, b, c in zip(xs[part], yv[part], ws[part])]
            fits = _kavor_pkg._batch(data, nthreads, errors="return",
                                     **options)
        else:
            fits = _fit_responses_of(xs[part], yv[part], ws[part], options,
                                     nthreads)
        chunks.append(_model_columns(fits, robust, models_text))
        if values is not None:
            _fill_rows(values, names, fits, k, counts[part],
                       order[starts[at]:], robust)
    if not chunks:
        return _model_columns([], robust, models_text)
    return {c: _np.concatenate([ch[c] for ch in chunks]) for c in chunks[0]}


def _model_columns(fits, robust, models_text):
    """The summary and model columns of fit_groups' result for the fits
    (SmoothingSpline or kavor.Error) of a list of series, as arrays, with
    "_missing" (no fit) for the nullable ones."""
    m = len(fits)
    good = [i for i, s in enumerate(fits)
            if not isinstance(s, _kavor_pkg.Error)]
    fitted = [fits[i] for i in good]
    out = {}
    groups, missing = _np.zeros(m, dtype=_np.int64), _np.ones(m, dtype=bool)
    groups[good], missing[good] = [s.groups for s in fitted], False
    out["groups"], out["_missing"] = groups, missing
    values = _np.full((m, len(_FLOATS)), _np.nan)
    if fitted:
        values[good] = [[getattr(s._s, f) for f in _RAW_FLOATS]
                        for s in fitted]
    for j, name in enumerate(_FLOATS):
        out[name] = values[:, j].copy()
    criterion = _np.full(m, None, dtype=object)
    criterion[good] = [s.criterion for s in fitted]
    out["criterion"] = criterion
    # The messages of a fit's warnings, joined; None for a fit without any.
    warning = _np.full(m, None, dtype=object)
    warning[good] = ["; ".join(message for _, message in s.warnings) or None
                     for s in fitted]
    out["warning"] = warning
    error = _np.full(m, None, dtype=object)
    error[:] = [str(s) if isinstance(s, _kavor_pkg.Error) else None
                for s in fits]
    coefs = [_np.array(s.coefficients) for s in fitted]
    unsaved = _unsaved(coefs)
    arrays = {c: _np.full(m, None, dtype=object) for c in
              ("knots", "knots_unit", "coefficients", "model")}
    for i, s, c, bad in zip(good, fitted, coefs, unsaved):
        if bad:
            error[i] = _UNSAVED
        else:
            arrays["knots"][i] = s._s.knots_original  # a new array
            arrays["knots_unit"][i] = _np.array(s.knots_unit)
            arrays["coefficients"][i] = c
            if models_text:
                arrays["model"][i] = s.to_json()
    out["error"] = error
    out.update(arrays)
    if robust:
        steps = _np.zeros(m, dtype=_np.int64)
        steps[good] = [s.robust_steps for s in fitted]
        out["robust_steps"] = steps
        converged = _np.zeros(m, dtype=bool)
        converged[good] = [s.robust_converged for s in fitted]
        out["robust_converged"] = converged
        scale = _np.full(m, _np.nan)
        scale[good] = [s.robust_scale for s in fitted]
        out["robust_scale"] = scale
    return out


def _fill_rows(values, names, fits, k, counts, rows_in_order, robust):
    """Writes the per-row columns of the fits (k per series, of the series
    with counts rows, whose rows are rows_in_order one series after
    another) into values."""
    at = 0
    for i, size in enumerate(counts):
        rows = rows_in_order[at:at + size]
        for j in range(k):
            s = fits[i * k + j]
            if isinstance(s, _kavor_pkg.Error):
                continue
            got = (s.fitted, s.residuals, s.leverages) + (
                (s.robust_weights,) if robust else ())
            for name, v in zip(names[j::k], got):
                values[name][rows] = v
        at += size


def _row_columns(y, robust):
    """The per-row columns of fit_groups(fitted_values=True): fitted,
    residual, leverage (and robust_weight), each per response as
    fitted_<response> ... for a list of responses, in the order fitted of
    every response, residual of every response, and so on."""
    names = OBSERVATION_COLUMNS + ((ROBUST_OBSERVATION,) if robust else ())
    if isinstance(y, str):
        return names
    return tuple(f"{c}_{r}" for c in names for r in y)


def fit_groups(ddf, by, x, y, w=None, fitted_values=False, *,
               npartitions=None, threads=None, shuffle="auto",
               models_text=True, **fit_options):
    """Fit a smoothing spline to every series of a long-format DataFrame.

    ddf: a Dask DataFrame (or a pandas one, taken as one partition) with one
    row per observation. by: the key column, or a list of them; every
    distinct key (None and NaN included) is one series. x, y, w: the columns
    of the abscissae, responses and weights (w None: all 1), real numbers
    (nullable columns give NaN for a missing value, which fails the series
    with the index of the row). fit_options: those of kavor.fit (lam, spar,
    df, criterion, knots, tie_tolerance, search, df_offset, df_penalty,
    sigma, robust, robust_constant, robust_max_steps); they are checked here
    and apply to every series (sigma, a known noise level, to the standard
    errors of every series).

    Returns a Dask DataFrame with one row per series: the key column(s),
    observations, groups, lam, lam_unit, spar, df, criterion,
    criterion_value, rss, sigma (given, or estimated from the series' fit),
    warning (the fit's warnings, such as a near-interpolating GCV minimum,
    joined by "; "; None without any), error, and the saved model x_min, x_max, knots, knots_unit, coefficients
    (arrays per row) and model (the saved model's JSON text, from which
    evaluate(..., band=level) gives standard errors and bands). error is None for a series
    whose fit succeeded and whose model is saved; otherwise it holds the
    message, observations holds the series' row count, and the model
    columns are null. Rows come in no particular order (by key within each
    partition). A robust fit adds robust_steps, robust_converged and
    robust_scale (ROBUST_COLUMNS) before the model columns.

    fitted_values=True returns (models, rows): rows is ddf itself, the same
    partitions and rows in the same order, with the columns fitted, residual
    and leverage of each row's fit (NaN for the rows of failed series), and
    for a robust fit robust_weight.
    Compute both together, dask.compute(models, rows), so the fits run once.

    y as a list of columns (y=["a", "b"]): several responses on the same
    x and w per series, each series fitted as kavor.fit(x, Y, w, axis=0)
    fits it (one design for its responses; the option lambda_sharing
    "per_response", the default, or "shared" as there). The models have a
    row per series and response, the column response (RESPONSE) after the
    key naming its y column, and evaluate() takes it as part of the key; a
    response that fails (a NaN in it) carries its own error, one in x or w
    fails every response of the series. The rows of fitted_values=True get
    fitted_<y>, residual_<y> and leverage_<y> per response.

    shuffle: how the rows of a series come together in one partition.
    "auto" (the default) finds the keys of each partition at the call (a
    pass over ddf computed then, of which only the distinct keys travel:
    persist a ddf that is costly to read), fits the series that lie in one
    partition where they are, and shuffles only the rows of the series
    spread over several: data already partitioned by key (Parquet written
    per sensor, or a frame after set_index) are never shuffled. A ddf
    whose index is the key (by names the index) with known divisions holds
    every series in one partition and is fitted without either. True
    shuffles every row by key without that pass; False shuffles nothing,
    the caller promising that no series spans two partitions (one that does
    is fitted as several series, its key repeated in the models).
    npartitions: the partitions of the shuffle (None: those of ddf).
    threads: C++ threads per partition fit (None: the Dask worker's threads
    divided among the partitions it is fitting at the time, so that all its
    cores are busy and no more). models_text=False leaves the column model
    (each fit's saved-model text) null: writing it costs about a third
    of a fast fit of 50 points; evaluate() then gives values without it but
    no bands, and series whose responses were centred (all of one sign)
    evaluate from the coefficients to rounding, not to the fit's bits.
    """
    ddf = _frame("ddf", ddf)
    keys = _names(by)
    ys = _responses(y)
    if not (isinstance(shuffle, bool) or shuffle == "auto"):
        raise ValueError(f"shuffle = {shuffle!r}: it must be 'auto', True "
                         "or False")
    if not isinstance(models_text, bool):
        raise TypeError(f"models_text must be True or False, not "
                        f"{models_text!r}")
    given = ddf
    grouped = shuffle is False
    if (len(keys) == 1 and keys[0] not in ddf.columns
            and keys[0] == ddf.index.name):
        # The key is the index: with known divisions no value of it lies in
        # two partitions.
        grouped = grouped or (shuffle == "auto" and ddf.known_divisions)
        ddf = ddf.reset_index()
    columns = [x] + ys + ([] if w is None else [w])
    _need(ddf, "ddf", keys + columns)
    for c in columns:
        _need_real(ddf, c)
    _reserved(keys, SUMMARY_COLUMNS + MODEL_COLUMNS + (
        () if isinstance(y, str) else (RESPONSE,)),
              "cannot be a key column: the result has a column of that name")
    robust = _is_robust(fit_options)
    row_columns = _row_columns(y if isinstance(y, str) else ys, robust)
    if robust:
        _reserved(keys, ROBUST_COLUMNS, "cannot be a key column: the result "
                  "has a column of that name")
    if fitted_values:
        _reserved(ddf.columns, row_columns,
                  "already in ddf: fitted_values=True adds a column of "
                  "that name")
    if threads is not None:
        threads = _kavor_pkg._integer("threads", threads)
        if threads < 1:
            raise ValueError(f"threads = {threads}: it must be at least 1")
    # The options are checked now, as fit() checks them, not on the workers.
    if isinstance(y, str):
        _kavor_pkg.fit_batch([], threads=1, **fit_options)
    else:
        _check_responses_options(fit_options)
        y = ys
    wanted = list(dict.fromkeys(keys + columns))
    ddf = ddf[wanted]
    # The rows are tagged with their place in the input only for the
    # per-row results; without them the rows of a series reach its fit in
    # input order anyway (the shuffle keeps it), and the copy is saved.
    tagged = _tagged(ddf) if fitted_values else ddf
    parts = npartitions or ddf.npartitions
    if grouped:
        pieces = [tagged]
    elif shuffle is True:
        pieces = [_shuffled(ddf, tagged._meta, keys, parts)]
    else:
        pieces = _split_by_spread(ddf, tagged, keys, parts)
    args = (keys, x, y, w, fit_options, threads, models_text)
    meta = _fit_partition(tagged._meta, *args, fitted_values)
    if not fitted_values:
        models = [p.map_partitions(_fit_partition, *args, False, meta=meta,
                                   align_dataframes=False) for p in pieces]
        return models[0] if len(models) == 1 else _dd.concat(models)
    fit = _dask.delayed(_fit_partition, nout=2, pure=True)
    done = [fit(p, *args, True) for piece in pieces
            for p in piece.to_delayed()]
    models = _dd.from_delayed([p[0] for p in done], meta=meta[0],
                              verify_meta=False)
    rows = _dd.from_delayed([p[1] for p in done], meta=meta[1],
                            verify_meta=False)
    return models, _restore(given, rows, row_columns)


def _distinct_keys(df, keys):
    return df[keys].drop_duplicates()


def _keys_in_several(*key_frames):
    """The keys (a frame of the key columns) found in more than one of the
    frames, each of which holds a partition's keys once, and whether that
    is every key."""
    every = _pd.concat(key_frames, ignore_index=True)
    twice = every.duplicated(keep="first")
    several = every[twice].drop_duplicates()
    return several, len(several) == len(every) - int(twice.sum())


def _rows_of_keys(df, keys, wanted, inside):
    """The rows of df whose key is (inside) or is not among those of the
    frame `wanted`."""
    if len(keys) == 1:
        among = df[keys[0]].isin(wanted[keys[0]]).to_numpy()
    else:
        among = _pd.MultiIndex.from_frame(df[keys]).isin(
            _pd.MultiIndex.from_frame(wanted))
    return df[among if inside else ~among]


def _split_by_spread(ddf, tagged, keys, npartitions):
    """The pieces to fit: [the rows of the series that lie in one partition,
    where they are] and, when some series span partitions, [the rows of
    those, shuffled by key]. Computes the keys of every partition now (of
    the key columns alone, before the rows are tagged)."""
    found = [_dask.delayed(_distinct_keys, pure=True)(p, keys)
             for p in ddf[keys].to_delayed()]
    ((several, all_spread),) = _dask.compute(
        _dask.delayed(_keys_in_several, pure=True)(*found))
    if len(several) == 0:
        return [tagged]
    if all_spread:
        return [_shuffled(ddf, tagged._meta, keys, npartitions)]
    local = tagged.map_partitions(_rows_of_keys, keys, several, False,
                                  meta=tagged._meta, align_dataframes=False)
    return [local, _shuffled(ddf, tagged._meta, keys, npartitions, several)]


def _shuffled(ddf, meta, keys, npartitions, only=None):
    """The rows of ddf (those of the keys in the frame `only`; None: all),
    in npartitions partitions by a hash of the key, tagged with their place
    when meta has the column: each input partition is (tagged,) ordered by
    destination and cut into pieces in one task (one copy of its rows), and
    each output partition joins its pieces in input order, so that its rows
    keep the input's order."""
    cut = _dask.delayed(_cut, nout=npartitions, pure=True)
    tag = _PLACE in meta.columns
    pieces = [cut(p, i if tag else None, keys, npartitions, only)
              for i, p in enumerate(ddf.to_delayed())]
    join = _dask.delayed(_join, pure=True)
    return _dd.from_delayed([join(*[c[q] for c in pieces])
                             for q in range(npartitions)], meta=meta,
                            verify_meta=False)


def _cut(df, number, keys, npartitions, only):
    """The rows of an input partition as npartitions pieces by a hash of
    each row's key (the rows of a piece in input order), tagged as those of
    partition `number` unless it is None."""
    if number is not None:
        df = _tag(df, {"number": number})
    if only is not None:
        df = _rows_of_keys(df, keys, only, True)
    hashes = _pd.util.hash_pandas_object(df[keys], index=False).to_numpy()
    to = (hashes % _np.uint64(npartitions)).astype(_np.intp)
    order = _np.argsort(to, kind="stable")
    edges = _np.searchsorted(to[order], _np.arange(npartitions + 1))
    # Each piece a copy of its own rows, not a view into one reordered copy
    # of the partition: a piece is freed as soon as its output partition is
    # joined, where views would keep every row until the last join.
    return tuple(df.take(order[a:b]) for a, b in zip(edges[:-1], edges[1:]))


def _join(*pieces):
    return _pd.concat(pieces, ignore_index=True)


# --- evaluation -----------------------------------------------------------

_M = "__kavor_model_"  # model columns while joined with the points
# In the saved model of a fit whose responses were centred (written only
# then, beside the offset).
_CENTRED = '"coefficients_scaled"'


def _evaluate_rows(df, keys, x, nu, extrapolate, key_of, band=None):
    """value (and with a band level se, lower, upper) per row of df (points
    joined with their models), in df's row order; NaN where the series has
    no saved model."""
    codes = _codes(df, keys)
    order = _np.argsort(codes, kind="stable")
    starts = _starts(codes[order])
    xs = _floats(df, x)
    unit = df[_M + "knots_unit"].to_numpy()
    coefs = df[_M + "coefficients"].to_numpy()
    x_min = df[_M + "x_min"].to_numpy(dtype=_np.float64)
    x_max = df[_M + "x_max"].to_numpy(dtype=_np.float64)
    models = (df[_M + "model"].to_numpy() if _M + "model" in df.columns
              else None)
    names = ("value",) + (BAND_COLUMNS if band is not None else ())
    out = {c: _np.full(len(df), _np.nan) for c in names}
    ends = list(starts[1:]) + [len(order)]
    for a, b in zip(starts, ends):
        rows = order[a:b]
        r = rows[0]
        if unit[r] is None or _np.ndim(unit[r]) == 0:
            continue  # a failed series (None), a key without a model (NaN)
        at = _np.ascontiguousarray(xs[rows])
        try:
            out["value"][rows] = _kavor.evaluate_saved(
                _np.require(unit[r], _np.float64, ("C", "A")),
                _np.require(coefs[r], _np.float64, ("C", "A")),
                float(x_min[r]), float(x_max[r]), at, nu, extrapolate)
            model = models[r] if models is not None else None
            if isinstance(model, str) and _CENTRED in model:
                # Responses of one sign were centred before the fit: the
                # coefficients on the scale of y are the fit's plus the
                # offset, rounded, and only the saved model (which holds
                # the fit's own) evaluates with the fit's bits.
                out["value"][rows] = _kavor_pkg.SmoothingSpline.from_json(
                    model)(at, nu, extrapolate)
            if band is not None:
                _band_rows(df[_M + "model"].iat[r], at, nu, extrapolate, band,
                           rows, out)
        except _kavor_pkg.Error as e:
            raise _kavor_pkg.Error(f"the model of {key_of(df, r)}: {e}") \
                from None
    return out


def _band_rows(model, at, nu, extrapolate, level, rows, out):
    """se, lower and upper at `at` from a saved model's text into the rows
    of out; NaN beyond the data under the NaN continuation."""
    if not isinstance(model, str):
        raise _kavor_pkg.Error("no saved model text (column model) for the "
                               "band")
    s = _kavor_pkg.SmoothingSpline.from_json(model)
    if not _np.isfinite(s.sigma):
        raise _kavor_pkg.Error("the fit interpolated: no noise level for a "
                               "band (give sigma to fit_groups)")
    se = s.standard_error(at, nu)
    lower, upper = s.confidence_band(at, level, nu)
    if extrapolate == "nan":
        beyond = ~((at >= s.x_min) & (at <= s.x_max))
        for v in (se, lower, upper):
            v[beyond] = _np.nan
    out["se"][rows], out["lower"][rows], out["upper"][rows] = se, lower, upper


def _key_text(keys):
    def key_of(df, r):
        return ", ".join(f"{k} = {df[k].iloc[r]!r}" for k in keys)
    return key_of


def _evaluate_joined(df, keys, x, nu, extrapolate, band):
    values = _evaluate_rows(df, keys, x, nu, extrapolate, _key_text(keys),
                            band)
    if _np.unique(df[_PLACE].to_numpy()).size != len(df):
        raise ValueError("the models hold some key more than once")
    return _pd.DataFrame({**_part_and_position(df), **values})


def _evaluate_grid(models, keys, grid, x, nu, extrapolate, band, needed):
    m, k = len(models), grid.size
    df = models[keys].iloc[_np.repeat(_np.arange(m), k)].reset_index(
        drop=True)
    df[x] = _np.tile(grid, m)
    joined = df.assign(**{
        _M + c: _np.repeat(models[c].to_numpy(), k) for c in needed})
    for c, v in _evaluate_rows(joined, keys, x, nu, extrapolate,
                               _key_text(keys), band).items():
        df[c] = v
    return df


def evaluate(models, points, *, x="x", nu=0,
             extrapolate: str | bool = "linear", by=None,
             band: float | None = None):
    """The curves of fit_groups' saved models at given points, per series,
    computed from the knots and coefficients as SmoothingSpline.__call__
    computes them (the same bits), without refitting.

    models: fit_groups' result (Dask or pandas), or any frame with the key
    column(s) and x_min, x_max, knots_unit, coefficients (and model: a fit
    whose responses, all of one sign, were centred evaluates from its saved
    model, which holds the offset and the fit's own coefficients). by: the key
    columns (None: the columns of models that are not result columns).

    points: a DataFrame (Dask or pandas) with the key column(s) and the
    abscissae in column `x`: returns points with a column "value", the same
    partitions and rows in the same order, NaN where the series has no
    saved model (it failed, or its key is not among the models). Or an
    array of abscissae for every series: returns a frame with the key
    column(s), `x` and "value", one row per series and point.

    nu: the derivative (0 to 3); extrapolate: as for SmoothingSpline
    ("linear" or True, the default: the straight-line continuation beyond
    [x_min, x_max]; "cubic", "constant", "nan" or False).
    band: a level in (0, 1) adds the columns se, lower and upper: the
    pointwise standard error of the nu-th derivative and the interval
    value -+ z se (as SmoothingSpline.standard_error and confidence_band
    give them), from each series' saved model (column model) and its sigma;
    beyond the data they are those of the straight-line continuation, so a
    band takes extrapolate "linear" or "nan" (NaN there).
    A model that is not a valid curve raises kavor.Error naming its key.
    """
    nu = _kavor_pkg._integer("nu", nu)
    if not 0 <= nu <= 3:
        raise ValueError(f"nu = {nu}: it must be 0, 1, 2 or 3")
    extrapolate = _kavor_pkg._extrapolation(extrapolate)
    if band is not None:
        band = _kavor_pkg._real("band", band)
        if not 0.0 < band < 1.0:
            raise ValueError(f"band = {band!r}: the level must lie strictly "
                             "between 0 and 1")
        if extrapolate not in ("linear", "nan"):
            raise ValueError(f"band with extrapolate = {extrapolate!r}: "
                             "standard errors exist for the linear "
                             "continuation (or 'nan') only")
    if not isinstance(models, (_dd.DataFrame, _pd.DataFrame)):
        raise TypeError("models must be the DataFrame fit_groups returns, "
                        f"not {type(models).__name__}")
    needed = ("x_min", "x_max", "knots_unit", "coefficients") + (
        ("model",) if band is not None or "model" in models.columns else ())
    _need(models, "models", needed)
    added = ["value"] + (list(BAND_COLUMNS) if band is not None else [])
    taken = SUMMARY_COLUMNS + ROBUST_COLUMNS + MODEL_COLUMNS
    keys = [c for c in models.columns if c not in taken] if by is None else (
        _names(by))
    _need(models, "models", keys)
    if not keys:
        raise ValueError("models has no key column")

    if not isinstance(points, (_dd.DataFrame, _pd.DataFrame)):
        grid = _kavor_pkg._vector("points", points)
        _reserved([x] + added, keys, "is a key column")
        sub = models[keys + list(needed)]
        args = (x, nu, extrapolate, band, needed)
        if isinstance(sub, _pd.DataFrame):
            return _evaluate_grid(sub, keys, grid, *args)
        meta = _evaluate_grid(sub._meta, keys, grid[:0], *args)
        return sub.map_partitions(_evaluate_grid, keys, grid, *args,
                                  meta=meta)

    _need(points, "points", keys + [x])
    _need_real(points, x)
    _reserved(added, points.columns, "already in points: evaluate adds "
              "a column of that name")
    for k in keys:
        a, b = _dtype(models, k), _dtype(points, k)
        if a != b:
            raise TypeError(f"key column {k!r} is {b} in points but {a} in "
                            "models: convert one of them")
    sub = models[keys + list(needed)].rename(
        columns={c: _M + c for c in needed})
    if isinstance(models, _pd.DataFrame) and isinstance(points,
                                                        _pd.DataFrame):
        joined = _tag(points[list(dict.fromkeys(keys + [x]))]).merge(
            sub, on=keys, how="left")
        rows = _evaluate_joined(joined, keys, x, nu, extrapolate, band)
        return _attach(points, rows, added)
    pts = _frame("points", points)
    tagged = _tagged(pts[list(dict.fromkeys(keys + [x]))])
    joined = tagged.merge(sub, on=keys, how="left")
    meta = _evaluate_joined(joined._meta, keys, x, nu, extrapolate, band)
    rows = joined.map_partitions(_evaluate_joined, keys, x, nu, extrapolate,
                                 band, meta=meta)
    return _restore(pts, rows, added)


def _dtype(frame, column):
    meta = frame._meta if isinstance(frame, _dd.DataFrame) else frame
    return meta[column].dtype


# --- one fit from every row -------------------------------------------------

def _partition_summary(df, x, w):
    k = _kavor_pkg.KnotSummary()
    k.add(_floats(df, x), None if w is None else _floats(df, w))
    return k.to_bytes()


def _merged(kind):
    """A function of a list of byte strings of `kind` (KnotSummary or
    Accumulator): the bytes of their merge, in list order."""
    def merge(parts):
        one = getattr(_kavor_pkg, kind).from_bytes(parts[0])
        for b in parts[1:]:
            one.merge(getattr(_kavor_pkg, kind).from_bytes(b))
        return one.to_bytes()
    return merge


def _partition_accumulator(df, knots, x, y, w):
    a = _kavor_pkg.Accumulator(knots)
    a.add(_floats(df, x), _floats(df, y), None if w is None else _floats(df, w))
    return a.to_bytes()


def _tree(leaves, merge, split_every):
    """Merges the delayed leaves split_every at a time, level by level, into
    one delayed value: the same tree for the same partitions."""
    level = list(leaves)
    while len(level) > 1:
        level = [_dask.delayed(merge)(level[i:i + split_every])
                 for i in range(0, len(level), split_every)]
    return level[0]


def fit_one(ddf, x, y, w=None, *, knots=None, knot_count=None, lam=None,
            spar=None, df=None, criterion=None, sigma=None, split_every=8):
    """One smoothing spline through every row of a Dask DataFrame, however
    many: each partition becomes a kavor.Accumulator on its worker (a few
    kilobytes whatever its rows), the accumulators are merged in a tree
    (split_every at a time) and the fit is made on the client from the one
    that remains. Only the accumulators travel.

    knots: positions on the scale of x (one pass over the data); None places
    them from a first pass, a kavor.KnotSummary per partition merged the
    same way, by kavor.fit's rule (automatic, or knot_count of them). The
    options are Accumulator.fit's (lam, spar, df, criterion "gcv" or "reml"
    or a df target, sigma). Returns a kavor.SmoothingSpline without per-observation
    arrays; s(x) and s.leverages_at(x, w) give fitted values and leverages.

    The result is computed at once, with the scheduler in use (a
    distributed.Client, a LocalCluster, or Dask's local schedulers); a lost
    worker's partitions are recomputed by Dask and give the same bytes. The
    same partitions in the same order give the same bits.
    """
    ddf = _frame("ddf", ddf)
    if not isinstance(y, str):
        raise TypeError(
            f"fit_one fits one response column, not y = {y!r}: an "
            "accumulator holds the rows of one response (its factor is "
            "rotated together with that response), so give each column its "
            "own fit_one call, with the knots of the first (knots="
            "np.unique(s.knots)) to "
            "skip the pass that places them")
    if not (isinstance(split_every, int) and split_every >= 2):
        raise ValueError(f"split_every = {split_every!r}: it must be an "
                         "integer >= 2")
    columns = [x, y] + ([] if w is None else [w])
    _need(ddf, "ddf", columns)
    for c in columns:
        _need_real(ddf, c)
    parts = ddf[columns].to_delayed()
    if knots is None:
        summary = _tree([_dask.delayed(_partition_summary)(p, x, w)
                         for p in parts], _merged("KnotSummary"), split_every)
        (summary,) = _dask.compute(summary)
        knots = _kavor_pkg.KnotSummary.from_bytes(summary).knots(knot_count)
    elif knot_count is not None:
        raise ValueError("knots and knot_count cannot both be given")
    knots = _np.asarray(knots, dtype=float)
    acc = _tree([_dask.delayed(_partition_accumulator)(p, knots, x, y, w)
                 for p in parts], _merged("Accumulator"), split_every)
    (acc,) = _dask.compute(acc)
    return _kavor_pkg.Accumulator.from_bytes(acc).fit(
        lam=lam, spar=spar, df=df, criterion=criterion, sigma=sigma)


_PREDICTED = ("fitted", "residual", "leverage")


def _predict_partition(df, model, x, y, w):
    out = df.copy()
    xs = _floats(df, x)
    out["fitted"] = model(xs)
    out["residual"] = _floats(df, y) - out["fitted"].to_numpy()
    out["leverage"] = model.leverages_at(
        xs, None if w is None else _floats(df, w))
    return out


def predict(ddf, model, x, y, w=None):
    """ddf with the columns fitted (model at x), residual (y - fitted) and
    leverage (of each row as an observation of the model's fit, with weight
    w; 1 without), lazily, partition by partition: the second pass after
    fit_one, in memory of one partition at a time. The model travels to the
    workers as its saved model."""
    ddf = _frame("ddf", ddf)
    if not isinstance(model, _kavor_pkg.SmoothingSpline):
        raise TypeError(f"model must be a kavor.SmoothingSpline, not "
                        f"{type(model).__name__}")
    columns = [x, y] + ([] if w is None else [w])
    _need(ddf, "ddf", columns)
    for c in columns:
        _need_real(ddf, c)
    _reserved(_PREDICTED, ddf.columns, "already in ddf: predict adds a "
              "column of that name")
    meta = _predict_partition(ddf._meta, model, x, y, w)
    return ddf.map_partitions(_predict_partition, model, x, y, w, meta=meta)

