"""Cubic smoothing splines: numpy in, numpy out.

    import numpy as np, kavor
    s = kavor.fit(x, y)            # lambda chosen by generalised cross-validation
    s(0.5), s(grid), s(grid, nu=1) # the curve and its slope, any shape
    s.lam, s.df, s.fitted          # the smoothing, the fit, the diagnostics

fit() minimises  sum_i w_i (y_i - s(x_i))^2 + lam * integral s''(t)^2 dt  over
cubic splines on knots chosen from the data, with lam given, derived from the
smoothing exponent spar, matched to a number of degrees of freedom df, or
chosen by GCV or leave-one-out CV. lam is on the scale of x, as SciPy's
make_smoothing_spline takes it; lam_unit is the same penalty for x mapped to
[0, 1], the scale the C++ API and kavor-fit's --lambda use
(lam = lam_unit * (x_max - x_min)**3).

Arrays are read in place when they are one-dimensional, contiguous and
float64; anything else array-like of integers or floats is converted first.
Invalid data or options raise kavor.Error (a ValueError) with the C++ API's
message, which names the offending index; an argument of the wrong type
raises TypeError. Fits and evaluations of arrays release the GIL.
"""

from __future__ import annotations

import collections as _collections
import datetime as _datetime
import importlib as _importlib
import json as _json
import math as _math
import operator as _operator
import warnings as _warnings
import os as _os
import tempfile as _tempfile
from typing import (Any as _Any, NamedTuple as _NamedTuple,
                    Union as _Union)

import numpy as _np

from . import _kavor

__version__ = _kavor.__version__
Error = _kavor.Error
Error.__module__ = __name__
Error.__doc__ = ("Invalid data or options, or a failed fit, with the C++ API's "
                 "message (a ValueError).")



class KavorWarning(UserWarning):
    """Something about a fit that succeeded which its caller should know."""


class NearInterpolationWarning(KavorWarning):
    """GCV or CV chose a fit at the interpolating end of its range (df within
    2 of the number of groups): on small samples such minima are common and
    seldom the curve wanted."""


class KnotLimitWarning(KavorWarning):
    """A searched fit's df lies within 5 % of its number of coefficients:
    the knots, not the data, may have chosen the smoothness. knots="all", a
    larger count or knots="adaptive" let the criterion choose."""


# A warning kind of the C++ API to its category; a kind without one of its
# own is issued as a KavorWarning.
_WARNING_CATEGORIES = {"near_interpolation": NearInterpolationWarning,
                       "knot_limit": KnotLimitWarning}

__all__ = ["fit", "fit_batch", "Accumulator", "KnotSummary", "criterion_curve", "load",
           "SmoothingSpline", "SplineSet", "PiecewisePolynomial", "CriterionCurve",
           "Extrema", "Error", "KavorWarning", "NearInterpolationWarning",
           "KnotLimitWarning"]

_REAL_KINDS = "fiu"  # floating, signed and unsigned integers
# The criteria's labels as the library gives them, written without blanks in
# the key=value form of a repr.
_LABELS = {name: label.replace(" ", "-")
           for name, label in _kavor.CRITERION_LABELS.items()}
_HOW = {"searched": "minimised", "given": "at the given smoothing",
        "not recorded": "how lambda was chosen: not recorded"}

#: What extrapolate= accepts besides True (linear) and False (nan).
EXTRAPOLATIONS = tuple(_kavor.EXTRAPOLATIONS)

PathLike = _Union[str, "_os.PathLike[str]"]


def _extrapolation(value: _Any) -> str:
    """The name of a continuation beyond the data: one of EXTRAPOLATIONS,
    True (linear) or False (nan); ValueError for anything else."""
    if isinstance(value, (bool, _np.bool_)):
        return "linear" if value else "nan"
    if isinstance(value, str) and value in EXTRAPOLATIONS:
        return value
    raise ValueError(f"extrapolate = {value!r}: it must be one of "
                     + ", ".join(map(repr, EXTRAPOLATIONS))
                     + ", True (linear) or False (nan)")


def _vector(name, value):
    """value as a one-dimensional, C-contiguous, aligned float64 array; the
    array itself when it is one already."""
    a = _np.asarray(value)
    if a.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers, not {a.dtype}")
    if a.ndim != 1:
        raise ValueError(
            f"{name} must be one-dimensional, not of shape {a.shape}")
    return _np.require(a, dtype=_np.float64, requirements=("C", "A"))


_EPOCH = _np.datetime64(0, "s")
_DAY = 86400.0


def _datetimes(value):
    """value as a datetime64 array when it holds dates or times (numpy
    datetime64, pandas timestamps, datetime objects), else None."""
    a = value if isinstance(value, _np.ndarray) else _np.asarray(value)
    if a.dtype.kind == "M":
        return a
    if a.dtype.kind == "O" and a.size and all(
            hasattr(v, "to_datetime64") or hasattr(v, "isoformat")
            for v in a.reshape(-1)):
        # Timestamps with a time zone (pandas, datetime) become UTC.
        def utc(v):
            if hasattr(v, "to_datetime64"):
                return v.to_datetime64()
            if getattr(v, "tzinfo", None) is not None:
                v = v.astimezone(_datetime.timezone.utc).replace(tzinfo=None)
            return _np.datetime64(v)
        return _np.array([utc(v) for v in a.reshape(-1)]).reshape(a.shape)
    return None


def _time_numbers(a, units):
    """A datetime64 array as seconds since 1970-01-01T00:00:00 UTC or days
    since 1970-01-01 (NaT as NaN)."""
    seconds = (a - _EPOCH) / _np.timedelta64(1, "s")
    return seconds / _DAY if units == "days" else seconds


def _abscissae(value):
    """x as numbers and what they count: datetimes become days since
    1970-01-01 when every one is a date (at midnight), else seconds since
    1970-01-01T00:00:00 UTC."""
    a = _datetimes(_unmasked(value))
    if a is None:
        return value, "number"
    given = a[~_np.isnat(a)]
    whole = given.size and (given.astype("datetime64[D]") == given).all()
    units = "days" if whole else "seconds"
    x = _time_numbers(a, units)
    if _np.ma.isMaskedArray(value):
        x = _np.ma.masked_array(x, mask=_np.ma.getmaskarray(value))
    return x, units


def _mask_of(value):
    """The mask of a numpy masked array (None without masked elements)."""
    if not _np.ma.isMaskedArray(value):
        return None
    mask = _np.ma.getmaskarray(value)
    if mask.ndim != 1 or not mask.any():
        return None
    return mask


def _unmasked(value):
    return _np.ma.getdata(value) if _np.ma.isMaskedArray(value) else value


def _observations(x, y, w, na):
    """x, y and w (or None) as float64 vectors, the rows kept (None: all) and
    what x counts (dates and times become numbers). A masked element is refused under na="raise" and drops its row under
    na="skip", as NaN does there; under na="raise" NaN is left to the fit,
    which names it."""
    if na not in ("raise", "skip"):
        raise ValueError(f"na = {na!r}: it must be 'raise' or 'skip'")
    x, units = _abscissae(x)
    names = ("x", "y", "w")[:2 if w is None else 3]
    given = (x, y, w)[:len(names)]
    masks = [_mask_of(v) for v in given]
    arrays = [_vector(n, _unmasked(v)) for n, v in zip(names, given)]
    keep = None
    if na == "raise":
        for n, m in zip(names, masks):
            if m is not None:
                raise Error(f"{n}[{int(_np.argmax(m))}] is masked "
                            "(na='skip' leaves out masked and NaN rows)")
    elif all(a.size == arrays[0].size for a in arrays):  # else the fit says
        drop = _np.zeros(arrays[0].size, dtype=bool)
        for a, m in zip(arrays, masks):
            drop |= _np.isnan(a) if m is None else _np.isnan(a) | m
        if drop.any():
            keep = ~drop
            arrays = [a[keep] for a in arrays]
    w = arrays[2] if w is not None else None
    return arrays[0], arrays[1], w, keep, units


def _points(name, value):
    """value (any shape) as a float64 array that is contiguous and aligned."""
    a = _np.asarray(value)
    if a.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers, not {a.dtype}")
    return _np.require(a, dtype=_np.float64, requirements=("C", "A"))


def _real(name, value):
    if value is None:
        return None
    if isinstance(value, (bool, _np.bool_)) or not isinstance(
            value, (int, float, _np.integer, _np.floating)):
        raise TypeError(f"{name} must be a real number, not "
                        f"{type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise Error(f"{name} = {_short(value)}: beyond the largest double"
                    ) from None


def _short(n):
    """An integer for a message: its digits, or their count when many."""
    text = str(n)
    return text if len(text) <= 24 else f"{text[:12]}... ({len(text)} digits)"


_INT_MIN, _INT_MAX = -2**31, 2**31 - 1  # the C++ API's int


def _integer(name, value):
    if isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not "
                        f"{type(value).__name__}") from None


def _options(*, spar=None, df=None, criterion=None, knots="auto",
             tie_tolerance=None, search=None, df_offset=0.0, df_penalty=1.0,
             sigma=None, robust=None, robust_constant=None,
             robust_max_steps=50):
    """The settings of a fit as a plain dict (what a pickle stores). lam is
    added per series, once the data range is known."""
    df = _real("df", df)
    if criterion is None:
        criterion = "df" if df is not None else "gcv"
    if not isinstance(criterion, str):
        raise TypeError(f"criterion must be a str, not "
                        f"{type(criterion).__name__}")
    if criterion == "df" and df is None:
        raise ValueError("criterion = 'df' needs a target: pass df")
    if df is not None and criterion != "df":
        raise ValueError(f"criterion = '{criterion}' contradicts df = {df!r}: "
                         "a df target chooses lambda by the df match")
    positions = None
    if isinstance(knots, str):
        if knots not in ("auto", "all", "adaptive"):
            raise ValueError(f"knots = '{knots}': it must be 'auto', 'all', "
                             "'adaptive', a number of knots or an array of them")
        placement, count = knots, 0
    elif _np.ndim(knots) == 1:
        placement, count = "auto", 0
        positions = [float(v) for v in _vector("knots", knots)]
    else:
        placement, count = "count", _integer("knots", knots)
        if not _INT_MIN <= count <= _INT_MAX:  # the C++ API's message
            raise Error(f"knot_count = {_short(count)} is outside [4, groups],"
                        " groups the number of distinct abscissae")
    if search is not None and not isinstance(search, str):
        raise TypeError(f"search must be a str, not {type(search).__name__}")
    sigma = _real("sigma", sigma)
    if sigma is not None and not (_math.isfinite(sigma) and sigma > 0.0):
        # As the C++ API says it, but before any series is fitted.
        raise Error(f"sigma = {sigma!r}: it must be finite and positive")
    if search is None:
        # The C++ API's default, by name, so that a pickle refits with the
        # search that was used even if the default changes.
        search = _kavor.Options().search
    if robust is not None and not isinstance(robust, str):
        raise TypeError(f"robust must be a str, not {type(robust).__name__}")
    constant = _real("robust_constant", robust_constant)
    if constant is not None and not (_math.isfinite(constant)
                                     and constant > 0.0):
        raise Error(f"robust_constant = {constant!r}: it must be finite "
                    "and positive")
    steps = _integer("robust_max_steps", robust_max_steps)
    if steps < 1:
        raise Error(f"robust_max_steps = {steps}: it must be at least 1")
    settings = {
        "lambda_unit": None,
        "spar": _real("spar", spar),
        "df": df,
        "criterion": criterion,
        "knots": placement,
        "knot_count": count,
        "tie_tolerance": _real("tie_tolerance", tie_tolerance),
        "search": search,
        "df_offset": _real("df_offset", df_offset),
        "df_penalty": _real("df_penalty", df_penalty),
        "sigma": sigma,
        "robust": "none" if robust is None else robust,
        "robust_constant": constant,
        "robust_max_steps": steps,
    }
    if positions is not None:
        settings["knot_positions"] = positions
    return settings


def _cpp_options(d):
    o = _kavor.Options()
    for key, value in d.items():
        if value is not None:
            setattr(o, key, value)
    return o


def _on_threads(o, nthreads):
    o.threads = nthreads
    return o


def _check_one_of(lam, spar, df):
    given = [n for n, v in (("lam", lam), ("spar", spar), ("df", df))
             if v is not None]
    if len(given) > 1:
        raise ValueError("at most one of lam, spar and df may be given (got "
                         + " and ".join(given) + ")")


def _check_lam(lam):
    lam = _real("lam", lam)
    if lam is not None and not (_math.isfinite(lam) and lam >= 0.0):
        raise ValueError(f"lam = {lam!r}: it must be finite and non-negative")
    return lam


def _range_of(x, w):
    """x_max - x_min over the observations of positive weight: the range the
    fit maps onto [0, 1] when only exact ties are grouped (nan or 0 when the
    C++ API will refuse the data anyway)."""
    if w is not None:
        if w.size != x.size:
            return _math.nan  # the fit reports the sizes
        x = x[w > 0]
    if x.size == 0:
        return 0.0
    return float(x.max()) - float(x.min())


def _unit_lambda(lam, span):
    """lam on the x scale as lambda on [0, 1] for a data range `span`."""
    if not (span > 0.0 and _math.isfinite(span)):
        return lam  # too few points or non-finite data: the fit says which
    unit = lam / span / span / span
    if not _math.isfinite(unit):
        raise Error(f"lam = {lam!r} on the x scale is beyond the largest "
                         f"double for x mapped to [0, 1] (data range {span!r})")
    return unit


def _with_lambda(options, lam, span):
    if lam is None:
        return options
    o = dict(options)
    o["lambda_unit"] = _unit_lambda(lam, span)
    return o


def _range_mismatch(spline, span):
    return spline.x_max - spline.x_min != span


def fit(x, y, w=None, *, lam=None, spar=None, df=None, criterion=None,
        knots="auto", tie_tolerance=None, search=None, df_offset=0.0,
        df_penalty=1.0, sigma=None, na="raise", robust=None,
        robust_constant=None, robust_max_steps=50, axis=0,
        lambda_sharing="per_response", errors="return", threads=None):
    """Fit a cubic smoothing spline to (x, y) with weights w (None: all 1).

    y may have any number of dimensions, its `axis` of length len(x)
    (SciPy's convention): with more than one dimension every other index is
    a response on the same x and w, and the result is a SplineSet of shape
    y.shape without axis. The grouping, knots and B'WB are then formed once.
    lambda_sharing: "per_response" (each response its own lambda, exactly
    the fit of that response alone) or "shared" (one lambda minimising the
    sum of the responses' GCV or REML criteria, each REML criterion with its
    own sigma2). errors: "return" (a response that
    cannot be fitted, a NaN in it say, is that response's error, see
    SplineSet.errors) or "raise" (kavor.Error for the whole call). threads:
    for the responses' fits, or for the passes over the data of one fit
    (None: one per core; one more per 32768 observations at most; the
    result does not depend on it).

    At most one of
      lam    the penalty weight on the scale of x (SciPy's lam), >= 0;
      spar   the smoothing exponent: lam_unit = trace_ratio * 256**(3 spar - 1);
      df     a target number of equivalent degrees of freedom, in
             (2, min(groups, coefficients));
    with none of them lambda is searched by `criterion`: "gcv" (the default),
    "cv" (leave-one-out) or "reml" (the restricted likelihood of the spline
    as a mixed model, which on small samples rarely chooses a curve near
    interpolation as GCV and CV often do); with df the criterion is "df",
    the match to it. A search that ends near interpolation (df > groups - 2)
    issues a kavor.NearInterpolationWarning; one whose df lies within 5 % of
    the number of coefficients (fewer than the groups) a
    kavor.KnotLimitWarning: the knots may have capped the fit.

    knots: "auto" (every distinct abscissa below 50 of them, a slowly growing
    number above), "all" (every distinct abscissa; SciPy's choice), a count,
    an array of knot positions on the scale of x (strictly increasing,
    within the data range, whose ends are always knots; at least 4 in all),
    or "adaptive": the "auto" knots and, when they cap the fit (the
    KnotLimitWarning's condition), twice as many, doubled again while the
    criterion improves and df stays above 80 % of the coefficients, up to
    every distinct abscissa; the best fit is returned, the counts tried in
    .knot_counts_tried. Each count tried is a full fit (at most
    1 + log2(groups / auto count) of them); "gcv" or "cv" only, lambda
    searched, not robust.
    tie_tolerance: abscissae within it of their predecessor in sorted order
    and nearest the same multiple of it form one point (no group spans more
    than it; None: 1e-6 times the interquartile range of x, which
    merges abscissae that differ in their last digits; 0: exact ties only).
    search: how lambda is searched ("global", "exact" or "fast"; None: the
    C++ API's default, "global").
    df_offset and df_penalty: the GCV denominator
    1 - (df_offset + df_penalty * df) / n. sigma: the noise level for
    standard errors when it is known (None: estimated from the fit).

    na: what a missing observation does, a NaN in x, y or w or an element
    masked in a numpy masked array: "raise" (the default) raises kavor.Error
    naming it; "skip" leaves its row out of the fit, and the per-observation
    arrays (fitted, residuals, leverages) hold NaN in its place, so that they
    keep the input's rows; `skipped` lists those rows.
    robust: "huber" or "bisquare" (Tukey) for a fit that resists outliers
    (None or "none": the ordinary fit). From the ordinary fit each step
    standardises the residuals, u = r sqrt(w) / (s sqrt(1 - leverage)) with s
    1.4826 times their MAD, refits with the weights w times the robustness
    weights of u (Huber min(1, c/|u|); bisquare (1 - (u/c)^2)^2, 0 beyond c)
    and lambda chosen again (or kept when lam, spar or df was given), until
    no fitted value moves by 1e-8 max|y| or after robust_max_steps fits.
    robust_constant: c (None: 1.345 for huber, 4.685 for bisquare). The
    result's robust_weights, robust_steps, robust_converged and robust_scale
    tell what happened.

    Observations of weight 0 take no part in the fit but get a fitted value,
    a residual and leverage 0. Returns a SmoothingSpline.
    """
    ya = _np.asarray(y)
    if ya.ndim != 1:
        return _fit_responses(
            x, y, w, axis, lambda_sharing, errors, threads, na,
            dict(lam=lam, spar=spar, df=df, criterion=criterion, knots=knots,
                 tie_tolerance=tie_tolerance, search=search,
                 df_offset=df_offset, df_penalty=df_penalty, sigma=sigma,
                 robust=robust, robust_constant=robust_constant,
                 robust_max_steps=robust_max_steps))
    if axis not in (0, -1):
        raise ValueError(f"axis = {axis!r}: y is one-dimensional")
    xa, ya, wa, keep, units = _observations(x, y, w, na)
    lam = _check_lam(lam)
    _check_one_of(lam, spar, df)
    options = _options(spar=spar, df=df, criterion=criterion, knots=knots,
                       tie_tolerance=tie_tolerance, search=search,
                       df_offset=df_offset, df_penalty=df_penalty,
                       sigma=sigma, robust=robust,
                       robust_constant=robust_constant,
                       robust_max_steps=robust_max_steps)
    options["x_units"] = units
    span = _range_of(xa, wa) if lam is not None else None
    opts = _with_lambda(options, lam, span)
    nthreads = _threads(threads)
    s = _kavor.fit(xa, ya, wa, _on_threads(_cpp_options(opts), nthreads))
    if lam is not None and _range_mismatch(s, span):
        # Tied abscissae within tie_tolerance merged at an end of the data
        # into their weighted mean: the range is that of the groups.
        opts = _with_lambda(options, lam, s.x_max - s.x_min)
        s = _kavor.fit(xa, ya, wa, _on_threads(_cpp_options(opts), nthreads))
    _warn(s)
    return SmoothingSpline._wrap(s, xa, ya, wa, opts, keep)


def _threads(threads):
    if threads is None:
        return 0
    n = _integer("threads", threads)
    if n < 1:
        raise ValueError(f"threads = {_short(n)}: it must be at least 1")
    # Never more threads than fits run; any larger count means as many.
    return min(n, 2**32 - 1)


def _fit_responses(x, y, w, axis, lambda_sharing, errors, threads, na, kw,
                   warn=True):
    """fit() of a y with more than one dimension: a SplineSet. Dates and
    times in x and robust fits are as for one response; na="skip" and masked
    elements are refused (the rows to leave out would differ by response),
    as is a robust fit with a shared lambda."""
    if lambda_sharing not in ("per_response", "shared"):
        raise ValueError(f"lambda_sharing = {lambda_sharing!r}: it must be "
                         "'per_response' or 'shared'")
    if errors not in ("raise", "return"):
        raise ValueError(f"errors = {errors!r}: it must be 'raise' or "
                         "'return'")
    if na not in ("raise", "skip"):
        raise ValueError(f"na = {na!r}: it must be 'raise' or 'skip'")
    if na == "skip":
        raise ValueError("na = 'skip' applies to a one-dimensional y: the "
                         "rows left out would differ between responses; "
                         "fit each response on its own")
    if kw["robust"] not in (None, "none") and lambda_sharing == "shared":
        raise ValueError("robust fits choose each response's lambda: "
                         "lambda_sharing = 'shared' cannot be combined with "
                         f"robust = {kw['robust']!r}")
    for n, v in (("x", x), ("y", y), ("w", w)):
        if _np.ma.isMaskedArray(v) and _np.ma.getmaskarray(v).any():
            raise Error(f"{n} has masked elements (na='skip', which leaves "
                        "them out, applies to a one-dimensional y)")
    y = _np.asarray(y)
    if y.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"y must hold real numbers, not {y.dtype}")
    x, units = _abscissae(x)
    xa = _vector("x", x)
    wa = None if w is None else _vector("w", w)
    if y.ndim == 0:
        raise ValueError("y must have at least one dimension")
    axis = _integer("axis", axis)
    if not -y.ndim <= axis < y.ndim:
        raise ValueError(f"axis = {axis}: y has {y.ndim} dimensions")
    if y.shape[axis] != xa.size:
        raise ValueError(f"y has {y.shape[axis]} elements along axis {axis}, "
                         f"x has {xa.size}")
    moved = _np.moveaxis(y, axis, 0)
    shape = moved.shape[1:]
    y2 = _np.require(moved.reshape(xa.size, -1), dtype=_np.float64,
                     requirements=("C", "A"))
    lam = _check_lam(kw.pop("lam"))
    _check_one_of(lam, kw["spar"], kw["df"])
    options = _options(**kw)
    options["x_units"] = units
    span = _range_of(xa, wa) if lam is not None else None
    opts = _with_lambda(options, lam, span)
    nthreads = _threads(threads)

    def run(o):
        return _kavor.fit_responses(xa, y2, wa, _cpp_options(o),
                                    lambda_sharing == "shared",
                                    errors == "raise", nthreads)
    raw = run(opts)
    if lam is not None:
        first = next((s for s, _ in raw if s is not None), None)
        if first is not None and _range_mismatch(first, span):
            opts = _with_lambda(options, lam, first.x_max - first.x_min)
            raw = run(opts)
    splines = []
    for j, (s, message) in enumerate(raw):
        splines.append(Error(message) if s is None else SmoothingSpline._wrap(
            s, xa, y2[:, j], wa, opts))
        if warn and s is not None and s.warnings:
            # Each response's warnings, with its index (from fit()'s caller).
            index = tuple(int(v) for v in _np.unravel_index(j, shape))
            _warn(s, f"response {index if len(index) > 1 else index[0]}: ",
                  stacklevel=4)
    return SplineSet._make(splines, shape, lambda_sharing)


def _warn(spline, prefix="", stacklevel=3):
    """Issues the warnings of a fit, each with its category, from the
    caller of the public function (stacklevel counts from here)."""
    for kind, message in spline.warnings:
        _warnings.warn(prefix + message,
                       _WARNING_CATEGORIES.get(kind, KavorWarning),
                       stacklevel=stacklevel)


def _series(i, item, na):
    if not isinstance(item, (tuple, list)) or len(item) not in (2, 3):
        raise TypeError(f"series {i}: each series is (x, y) or (x, y, w), "
                        f"not {type(item).__name__}")
    w = None if len(item) == 2 else item[2]
    try:
        return _observations(item[0], item[1], w, na)
    except (TypeError, ValueError) as e:
        raise type(e)(f"series {i}: {e}") from None


class Accumulator:
    """One fit from data seen in chunks (larger than memory, or spread over
    processes), in memory of the order of the number of knots.

        acc = kavor.Accumulator(knots)        # on the scale of x
        for x, y, w in chunks:
            acc.add(x, y, w)                  # any order, any sizes
        acc.merge(other)                      # an Accumulator on the same knots
        s = acc.fit()                         # GCV over the observations

    knots: strictly increasing, at least 4; the first and last bound the
    data. add checks a chunk in full before adding any of it. fit takes lam
    (on the scale of x), spar, df or criterion "gcv" (the default) or "reml"
    (over the observations, as kavor.fit counts it) and sigma; "cv" is refused (it needs every leverage at every trial). The result has
    no per-observation arrays: s(x) gives fitted values and
    s.leverages_at(x, w) leverages in a second pass. to_bytes / from_bytes
    and pickle carry it between processes; the same chunks in the same order
    give the same bits.
    """

    __slots__ = ("_a",)

    def __init__(self, knots):
        self._a = _kavor.Accumulator(_vector("knots", knots))

    @classmethod
    def from_bytes(cls, data: bytes) -> Accumulator:
        """The accumulator that to_bytes() wrote (Error for anything else)."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"from_bytes takes bytes, not {type(data).__name__}")
        self = object.__new__(cls)
        self._a = _kavor.Accumulator.from_bytes(bytes(data))
        return self

    def to_bytes(self) -> bytes:
        return self._a.to_bytes()

    def add(self, x, y, w=None) -> None:
        xa, ya = _vector("x", x), _vector("y", y)
        self._a.add(xa, ya, None if w is None else _vector("w", w))

    def merge(self, other: Accumulator) -> None:
        if not isinstance(other, Accumulator):
            raise TypeError(f"merge takes an Accumulator, not "
                            f"{type(other).__name__}")
        self._a.merge(other._a)

    def fit(self, *, lam=None, spar=None, df=None, criterion=None,
            sigma=None) -> SmoothingSpline:
        lam = _check_lam(lam)
        _check_one_of(lam, spar, df)
        options = _options(spar=spar, df=df, criterion=criterion,
                           sigma=sigma)
        knots = self._a.knots
        opts = _with_lambda(options, lam, float(knots[-1]) - float(knots[0]))
        return SmoothingSpline._wrap(self._a.fit(_cpp_options(opts)), None,
                                     None, None, None)

    observations = property(lambda self: self._a.observations,
                            doc="every observation added")
    positive = property(lambda self: self._a.positive,
                        doc="the observations of positive weight")
    knots = property(lambda self: self._a.knots)

    def __reduce__(self):
        return (Accumulator.from_bytes, (self.to_bytes(),))

    def __repr__(self):
        return (f"<kavor.Accumulator knots={len(self.knots)} "
                f"observations={self.observations}>")


class KnotSummary:
    """Knots for data seen once: a mergeable one-pass summary of x (count,
    exact range, a quantile sketch; kavor::knot_summary). knots(count=None)
    places them by the rule of kavor.fit (automatic from the number of
    observations, or a count), each within 1e-3 n of the in-memory rank.

        k = kavor.KnotSummary()
        for x, y, w in chunks:
            k.add(x, w)
        acc = kavor.Accumulator(k.knots())
    """

    __slots__ = ("_k",)

    def __init__(self):
        self._k = _kavor.KnotSummary()

    @classmethod
    def from_bytes(cls, data: bytes) -> KnotSummary:
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"from_bytes takes bytes, not {type(data).__name__}")
        self = object.__new__(cls)
        self._k = _kavor.KnotSummary.from_bytes(bytes(data))
        return self

    def to_bytes(self) -> bytes:
        return self._k.to_bytes()

    def add(self, x, w=None) -> None:
        self._k.add(_vector("x", x), None if w is None else _vector("w", w))

    def merge(self, other: KnotSummary) -> None:
        if not isinstance(other, KnotSummary):
            raise TypeError(f"merge takes a KnotSummary, not "
                            f"{type(other).__name__}")
        self._k.merge(other._k)

    def knots(self, count=None):
        return self._k.knots(0 if count is None else _integer("count", count))

    count = property(lambda self: self._k.count)
    x_min = property(lambda self: self._k.x_min)
    x_max = property(lambda self: self._k.x_max)

    def __reduce__(self):
        return (KnotSummary.from_bytes, (self.to_bytes(),))


def fit_batch(series, threads=None, *, errors="raise", lam=None, spar=None,
              df=None, criterion=None, knots="auto", tie_tolerance=None,
              search=None, df_offset=0.0, df_penalty=1.0,
              sigma: float | None = None, na="raise", robust=None,
              robust_constant=None, robust_max_steps=50, x=None, w=None):
    """Fit many independent series, each exactly as fit() fits it, on
    `threads` threads (None: one per core), with the GIL released.

    series: an iterable of (x, y) or (x, y, w), or a 2-D array whose rows
    are series on the same abscissae x= (and weights w=, None: all 1),
    fitted as fit(x, series, w, axis=1) fits them (one design for all).
    The options are those of
    fit() and apply to every series (lam on each series' own x scale; sigma,
    a known noise level, for the standard errors of every series; na to
    each series' rows).
    Returns the SmoothingSpline of each series in order. A series that fails
    does not stop the others; then errors="raise" raises kavor.Error naming
    every failed series, errors="return" puts a kavor.Error in its place.
    The warnings of each fit are issued with the number of its series.
    """
    out = _batch(series, threads, errors=errors, lam=lam, spar=spar, df=df,
                 criterion=criterion, knots=knots, tie_tolerance=tie_tolerance,
                 search=search, df_offset=df_offset, df_penalty=df_penalty,
                 sigma=sigma, na=na, robust=robust,
                 robust_constant=robust_constant,
                 robust_max_steps=robust_max_steps, x=x, w=w)
    for i, s in enumerate(out):
        if isinstance(s, SmoothingSpline):
            _warn(s._s, f"series {i}: ")
    return out


def _batch(series, threads=None, *, errors="raise", lam=None, spar=None,
           df=None, criterion=None, knots="auto", tie_tolerance=None,
           search=None, df_offset=0.0, df_penalty=1.0,
           sigma: float | None = None, na="raise", robust=None,
           robust_constant=None, robust_max_steps=50, x=None, w=None):
    """fit_batch without issuing the warnings (each SmoothingSpline still
    has them in .warnings)."""
    if errors not in ("raise", "return"):
        raise ValueError(f"errors = {errors!r}: it must be 'raise' or "
                         "'return'")
    nthreads = _threads(threads)
    if isinstance(series, _np.ndarray):
        if series.ndim != 2:
            raise ValueError("an array of series must be two-dimensional (a "
                             f"row per series), not of shape {series.shape}")
        if x is None:
            raise TypeError("an array of series needs x=, the abscissae its "
                            "rows share")
        # fit(x, series, w, axis=1), its warnings left to fit_batch.
        out = _fit_responses(
            x, series, w, 1, "per_response", "return", threads, na,
            dict(lam=lam, spar=spar, df=df, criterion=criterion, knots=knots,
                 tie_tolerance=tie_tolerance, search=search,
                 df_offset=df_offset, df_penalty=df_penalty, sigma=sigma,
                 robust=robust, robust_constant=robust_constant,
                 robust_max_steps=robust_max_steps), warn=False).splines
        return _collected(out, errors)
    if x is not None or w is not None:
        raise TypeError("x= and w= go with an array of series; a list of "
                        "series carries its own")
    if na not in ("raise", "skip"):
        raise ValueError(f"na = {na!r}: it must be 'raise' or 'skip'")
    prepared = [_series(i, item, na) for i, item in enumerate(series)]
    data = [p[:3] for p in prepared]
    lam = _check_lam(lam)
    _check_one_of(lam, spar, df)
    options = _options(spar=spar, df=df, criterion=criterion, knots=knots,
                       tie_tolerance=tie_tolerance, search=search,
                       df_offset=df_offset, df_penalty=df_penalty,
                       sigma=sigma, robust=robust,
                       robust_constant=robust_constant,
                       robust_max_steps=robust_max_steps)
    _cpp_options(options)  # names of methods checked before any fit
    spans = [_range_of(x, w) if lam is not None else None for x, _, w in data]
    opts = [dict(_with_lambda(options, lam, sp), x_units=p[4])
            for sp, p in zip(spans, prepared)]
    # Without lam, and with one unit of x, every series has the same
    # options: converted once.
    shared = (_cpp_options(opts[0]) if lam is None and opts
              and all(p[4] == prepared[0][4] for p in prepared) else None)
    raw = _kavor.fit_batch(
        [(x, y, w, _cpp_options(o) if shared is None else shared)
         for (x, y, w), o in zip(data, opts)], nthreads)
    if lam is not None:
        redo = [i for i, (s, _) in enumerate(raw)
                if s is not None and _range_mismatch(s, spans[i])]
        if redo:
            for i in redo:
                s = raw[i][0]
                opts[i] = dict(_with_lambda(options, lam, s.x_max - s.x_min),
                               x_units=prepared[i][4])
            again = _kavor.fit_batch(
                [data[i] + (_cpp_options(opts[i]),) for i in redo], nthreads)
            for i, r in zip(redo, again):
                raw[i] = r
    out = [Error(message) if s is None
           else SmoothingSpline._wrap(s, xi, yi, wi, opts[i], prepared[i][3])
           for i, ((s, message), (xi, yi, wi)) in enumerate(zip(raw, data))]
    return _collected(out, errors)


def _collected(out, errors):
    """fit_batch's results: raised as one kavor.Error naming every failed
    series, or returned with a kavor.Error in their places."""
    failed = [f"series {i}: {s}" for i, s in enumerate(out)
              if isinstance(s, Error)]
    if failed and errors == "raise":
        raise Error(f"{len(failed)} of {len(out)} series failed: "
                    + "; ".join(failed))
    return out


CriterionCurve = _collections.namedtuple("CriterionCurve",
                                         "spar lam_unit value")
CriterionCurve.__doc__ = """The criterion at each spar: arrays spar, lam_unit
(lambda for x mapped to [0, 1]) and value (NaN where the penalised system
could not be factored)."""


def criterion_curve(x, y, w=None, *, spars=None, criterion=None, df=None,
                    knots="auto", tie_tolerance=None, df_offset=0.0,
                    df_penalty=1.0):
    """The fitting criterion (GCV, CV, REML, or with df the df match) at each
    spar of `spars` (default: 61 values over [0, 1.5], the search interval),
    from one assembly of the normal equations. Returns a CriterionCurve."""
    xa, ya = _vector("x", x), _vector("y", y)
    wa = None if w is None else _vector("w", w)
    sp = _vector("spars", _np.linspace(0.0, 1.5, 61) if spars is None
                 else spars)
    options = _options(df=df, criterion=criterion, knots=knots,
                       tie_tolerance=tie_tolerance, df_offset=df_offset,
                       df_penalty=df_penalty)
    return CriterionCurve(*_kavor.criterion_curve(
        xa, ya, wa, _cpp_options(options), sp))


def _derivative_order(nu):
    nu = _integer("nu", nu)
    if not _INT_MIN <= nu <= _INT_MAX:  # the C++ API's message
        raise Error(f"deriv = {_short(nu)}: it must be 0, 1, 2 or 3")
    return nu


class SmoothingSpline:
    """The result of kavor.fit: the curve, its smoothing and its diagnostics.
    Immutable. Call it to evaluate: s(x, nu=0, extrapolate="linear").
    Calculus: integrate, antiderivative, roots, extrema, to_piecewise; SciPy:
    to_bspline, to_ppoly; files: save (kavor.load reads it back), to_json.

    Attributes: lam (on the scale of x), lam_unit (x mapped to [0, 1]), spar,
    df, criterion ("gcv", "cv", "reml" or "df"), criterion_value, searched
    (lambda was searched), lambda_chosen ("searched", "given", "not
    recorded"), warnings ((kind, message) pairs), rss,
    fitted, residuals, leverages (per observation, in input order,
    read-only; NaN in the rows na="skip" left out, which skipped lists),
    knots (the knot sequence on the scale of x, four equal knots at each
    end), knots_unit, coefficients (of the B-splines on those knots), x_min,
    x_max, n (observations fitted), groups (distinct abscissae of
    positive weight), knot_count, knot_counts_tried (the counts an adaptive
    fit tried, in order; () otherwise), trace_ratio; of a robust fit
    robust_weights (per observation as fitted is; None for an ordinary
    fit), robust_steps, robust_converged and robust_scale.

    Pickles hold the data and fit again when loaded. Unpickling runs code, as
    with any pickle: load pickles only from sources you trust, and exchange
    models as to_json() documents (data only, checked when read).
    """

    __slots__ = ("_s", "_x", "_y", "_w", "_options", "_keep", "__weakref__")

    def __init__(self, *args, **kwargs):
        raise TypeError("SmoothingSpline objects are made by kavor.fit and "
                        "kavor.fit_batch")

    @classmethod
    def _wrap(cls, s, x, y, w, options, keep=None):
        self = object.__new__(cls)
        self._s, self._x, self._y, self._w = s, x, y, w
        self._options = options
        self._keep = keep  # the input rows fitted (None: all of them)
        return self

    def _at(self, x):
        """The points x on this spline's scale: dates and times in its units
        (seconds or days since 1970-01-01), numbers as they are."""
        a = _datetimes(x)
        if a is None:
            return _points("x", x)
        if self._s.x_units == "number":
            raise TypeError("this spline was fitted to numbers, not to dates "
                            "or times; pass numbers")
        return _np.require(_time_numbers(a, self._s.x_units),
                           dtype=_np.float64, requirements=("C", "A"))

    def _per_row(self, values):
        """Per-observation values on the rows of the input: NaN in the rows
        na="skip" left out."""
        if self._keep is None:
            return values
        out = _np.full(self._keep.size, _np.nan)
        out[self._keep] = values
        out.flags.writeable = False
        return out

    @property
    def skipped(self):
        """The rows of the input that na="skip" left out of the fit."""
        if self._keep is None:
            return _np.zeros(0, dtype=_np.intp)
        return _np.flatnonzero(~self._keep)

    # --- evaluation -------------------------------------------------------

    def __call__(self, x: _Any, nu: int = 0,
                 extrapolate: str | bool = "linear") -> _Any:
        """The nu-th derivative (0 to 3) at x, an array of any shape or a
        scalar; the result has x's shape. On [x_min, x_max] this is the cubic
        spline; beyond it extrapolate chooses: "linear" (or True, the
        default) the straight line with the value and slope of the nearest
        end (second and third derivatives 0), "cubic" the end cubic piece
        continued, "constant" the end value (derivatives 0), "nan" (or
        False) NaN. Any other value raises ValueError. NaN gives NaN."""
        nu = _derivative_order(nu)
        how = _extrapolation(extrapolate)
        a = self._at(x)
        out = self._s.evaluate(a.reshape(-1), nu, how)
        out = out.reshape(a.shape)
        return out[()] if out.ndim == 0 else out

    def standard_error(self, x, nu=0):
        """The pointwise posterior (Bayesian) standard error of the nu-th
        derivative at x (any shape): sigma * sqrt(b(x)' A^-1 b(x)), from the
        factorisation of the fit; beyond the data that of the tangent line."""
        nu = _derivative_order(nu)
        a = self._at(x)
        out = self._s.standard_error(a.reshape(-1), nu).reshape(a.shape)
        return out[()] if out.ndim == 0 else out

    def confidence_band(self, x, level=0.95, nu=0):
        """(lower, upper) of the two-sided pointwise interval at x: the fit
        -+ z standard errors, z the normal quantile of (1 + level) / 2. Its
        average coverage across the observations is near the level; it is not
        a simultaneous band."""
        nu = _derivative_order(nu)
        a = self._at(x)
        lower, upper = self._s.confidence_band(a.reshape(-1), float(level), nu)
        lower, upper = lower.reshape(a.shape), upper.reshape(a.shape)
        if lower.ndim == 0:
            return lower[()], upper[()]
        return lower, upper

    def derivative(self, nu: int = 1) -> Derivative:
        """The nu-th derivative as a callable d(x, extrapolate="linear")."""
        nu = _derivative_order(nu)
        self._s.evaluate_one(self._s.x_min, nu)  # the C++ API checks nu
        return Derivative(self, nu)

    # --- calculus -----------------------------------------------------------
    # Exact on the cubic pieces (to rounding): the curve is taken as one cubic
    # per knot interval, and integrals, roots and stationary points are
    # solved piece by piece in closed form, with no sampling. extrapolate
    # says what the curve is beyond [x_min, x_max], as for __call__.

    def to_piecewise(self, extrapolate: str | bool = "linear"
                     ) -> PiecewisePolynomial:
        """The curve as a PiecewisePolynomial of degree 3: one cubic per
        knot interval on the scale of x, and beyond the data the
        continuation `extrapolate`."""
        return PiecewisePolynomial._wrap(
            self._s.to_piecewise(_extrapolation(extrapolate)))

    def integrate(self, a: float, b: float,
                  extrapolate: str | bool = "linear") -> float:
        """The integral of the curve from a to b (b < a: its negative).
        Beyond the data it integrates the continuation: the tangent lines
        by default, NaN under "nan"."""
        return self._s.integrate(_real("a", a), _real("b", b),
                                 _extrapolation(extrapolate))

    def antiderivative(self, extrapolate: str | bool = "linear"
                       ) -> PiecewisePolynomial:
        """The integral from x_min, as a PiecewisePolynomial of degree 4
        (a piecewise representation, not a B-spline) that evaluates,
        differentiates and integrates; beyond the data it is the integral of
        the continuation (a quadratic for the tangent lines)."""
        return self.to_piecewise(extrapolate).antiderivative()

    def roots(self, c: float = 0.0, extrapolate: str | bool = "linear"
              ) -> _np.ndarray:
        """Every x, increasing, at which the curve equals c, on the whole
        line: inside the data and, under the continuation, beyond it (at
        most one root per side for the tangent lines; none under "nan"; an
        end whose value is c under "constant" stands for its half-line).
        Where the curve equals c on a whole knot interval, its ends."""
        return self._s.roots(_real("c", c), _extrapolation(extrapolate))

    def extrema(self, extrapolate: str | bool = "linear") -> Extrema:
        """The local minima and maxima: the points where the slope changes
        sign, with the values there (Extrema(x, value, maximum)). Under the
        linear, constant and nan continuations they lie inside the data
        range; the continued end cubics can add some beyond it."""
        return Extrema(*self._s.extrema(_extrapolation(extrapolate)))

    def to_ppoly(self, extrapolate: bool = False) -> _Any:
        """The curve as scipy.interpolate.PPoly: the cubic pieces on
        [x_min, x_max] with writeable arrays. A PPoly continues its end
        pieces beyond its breaks, not the tangent lines of this spline, so
        by default it gives NaN there (extrapolate=False); pass
        extrapolate=True for the end cubics."""
        return self.to_piecewise("cubic").to_ppoly(extrapolate)

    def to_bspline(self, extrapolate: bool = False) -> _Any:
        """The curve as scipy.interpolate.BSpline(knots, coefficients, 3),
        with writeable copies of the knots and coefficients (so that SciPy's
        routines, PPoly.from_spline, splder, splantider among them, accept
        it).

        It has the same values as this spline on [x_min, x_max] (to
        rounding). Beyond the data a BSpline continues the end cubics rather
        than the straight lines of this spline, so by default it gives NaN
        there (extrapolate=False); pass extrapolate=True for the cubics."""
        BSpline = _scipy_interpolate("to_bspline").BSpline
        c = _np.array(self.coefficients)
        if not _np.all(_np.isfinite(c)):
            raise ValueError("the B-spline coefficients overflow on the scale "
                             "of y (responses near the largest double); "
                             "evaluate the SmoothingSpline itself instead")
        if not isinstance(extrapolate, (bool, _np.bool_)):
            raise ValueError(f"extrapolate = {extrapolate!r}: it must be True "
                             "(the end cubics) or False (NaN)")
        return BSpline(_np.array(self.knots), c, 3,
                       extrapolate=bool(extrapolate))

    # --- attributes -------------------------------------------------------

    lam = property(lambda self: self._s.lambda_original,
                   doc="lambda on the scale of x: lam_unit * range**3")
    lam_unit = property(lambda self: self._s.lambda_unit,
                        doc="lambda for x mapped to [0, 1]")
    spar = property(lambda self: self._s.spar,
                    doc="the smoothing exponent (-inf for lambda 0)")
    trace_ratio = property(lambda self: self._s.trace_ratio)
    df = property(lambda self: self._s.df,
                  doc="equivalent degrees of freedom, the sum of leverages")
    criterion = property(lambda self: self._s.criterion)
    criterion_value = property(lambda self: self._s.criterion_value)
    searched = property(lambda self: self._s.searched)
    warnings = property(
        lambda self: tuple(tuple(w) for w in self._s.warnings),
        doc="The fit's warnings as (kind, message) pairs, such as "
            "('near_interpolation', ...); fit() also issues each with "
            "warnings.warn")
    rss = property(lambda self: self._s.rss)
    sigma = property(lambda self: self._s.sigma,
                     doc="The noise level of the standard errors: given, or "
                         "sqrt(rss over the groups / (groups - df)).")
    n = property(lambda self: self._s.observations)
    groups = property(lambda self: self._s.groups)
    knot_count = property(lambda self: self._s.knot_count)
    knot_counts_tried = property(lambda self: self._s.knot_counts_tried)
    x_min = property(lambda self: self._s.x_min)
    x_max = property(lambda self: self._s.x_max)
    x_units = property(
        lambda self: self._s.x_units,
        doc="What x counts: 'number', or for dates and times 'seconds' "
            "(since 1970-01-01T00:00:00 UTC) or 'days' (since 1970-01-01).")
    fitted = property(lambda self: self._per_row(self._s.fitted))
    residuals = property(lambda self: self._per_row(self._s.residuals))
    leverages = property(lambda self: self._per_row(self._s.leverages))

    def leverages_at(self, x, w=None):
        """The leverages of observations at x with weights w (None: all 1)
        as observations of this fit, w b(x)' A^-1 b(x): a second pass for a
        fit without per-observation arrays (Accumulator.fit)."""
        return self._s.leverages_at(_vector("x", x),
                                    None if w is None else _vector("w", w))

    coefficients = property(lambda self: self._s.coefficients)
    knots_unit = property(lambda self: self._s.knots_unit)
    robust_steps = property(lambda self: self._s.robust_steps,
                            doc="the number of reweighted fits (0: none)")
    robust_converged = property(
        lambda self: self._s.robust_converged,
        doc="False when the reweighting stopped at robust_max_steps")
    robust_scale = property(
        lambda self: self._s.robust_scale,
        doc="the robust scale (1.4826 MAD) that gave the final weights")

    @property
    def robust_weights(self):
        """The robustness weight in [0, 1] of each observation in the final
        fit (which used w times them); None for an ordinary fit."""
        a = self._s.robust_weights
        return self._per_row(a) if a.size else None

    @property
    def knots(self):
        a = self._s.knots_original
        a.flags.writeable = False
        return a

    lambda_chosen = property(
        lambda self: self._s.lambda_chosen,
        doc='How lambda was chosen: "searched", "given" (lam, spar) or, '
            'for a model saved before this was recorded, "not recorded".')

    def __repr__(self):
        s = self._s
        how = _HOW[s.lambda_chosen]
        return (f"<kavor.SmoothingSpline n={s.observations} "
                f"groups={s.groups} knots={s.knot_count} "
                f"lam={s.lambda_original:.6g} lam_unit={s.lambda_unit:.6g} "
                f"spar={s.spar:.6g} df={s.df:.6g} "
                f"{_LABELS.get(s.criterion, s.criterion)}="
                f"{s.criterion_value:.6g} ({how}) "
                f"on [{s.x_min:.6g}, {s.x_max:.6g}]>")

    # --- copies and pickles -----------------------------------------------

    def __copy__(self):
        return self  # immutable

    def __deepcopy__(self, memo):
        return self

    # Unpickling runs code (as with any pickle): the class documentation
    # says to load pickles only from trusted sources and to exchange models
    # as to_json() documents. A pickle of a fitted spline holds the data and
    # the settings of the fit, and unpickling fits again, which gives the
    # same bits and keeps the per-observation arrays (a saved model has
    # none). What the fit chose is stored too and compared bit for bit, so a
    # pickle whose data were changed in place after the fit, or one read by a
    # kavor that fits differently, is refused rather than loaded as another
    # curve.
    _STATE_VERSION = 1

    def _fingerprint(self):
        s = self._s
        scalars = _np.array([s.lambda_unit, s.df, s.criterion_value, s.rss])
        return scalars.view(_np.int64).tolist(), _np.array(
            s.coefficients).tobytes()

    # --- saved models -------------------------------------------------------

    def to_json(self) -> str:
        """The spline as a saved model (str): a versioned JSON document with
        the knots and coefficients of the standard cubic B-spline on the scale
        of x, the extrapolation rule, lam, df, the criterion, how lambda was
        chosen and sigma, and what evaluates it, and its standard errors,
        bit for bit as here. save() writes it to a file."""
        return self._s.to_json()

    def save(self, path: PathLike) -> None:
        """Write the saved model (to_json()) to the file `path`, replacing
        it: the text goes to a temporary file in the same directory, which
        is renamed over path once complete, so path is never left half
        written (a symbolic link is followed and its target replaced).
        kavor.load(path) reads it back."""
        _write_file(path, self.to_json())

    @classmethod
    def from_json(cls, text: str) -> SmoothingSpline:
        """A SmoothingSpline from the text of a saved model (a str holding
        the JSON document; for a file, use kavor.load(path)). It evaluates,
        differentiates and gives standard errors as the fitted one did; it
        has no data, so fitted, residuals and leverages are empty and n is
        0."""
        if isinstance(text, _os.PathLike):
            raise TypeError("from_json takes the text of a saved model, not "
                            "a path: use kavor.load(path)")
        if not isinstance(text, str):
            raise TypeError(f"a saved model is a str, not {type(text).__name__}")
        head = text.lstrip()
        if head and head[0] != "{" and "\n" not in head.rstrip():
            raise ValueError(f"from_json takes the text of a saved model; "
                             f"{_short_text(text)} looks like a file name: use "
                             "kavor.load(path)")
        return cls._wrap(_kavor.Spline.from_json(text), None, None, None, None)

    def __getstate__(self):
        if self._x is None:  # a loaded model: its document is the state
            return {"version": self._STATE_VERSION, "model": self.to_json()}
        scalars, coefs = self._fingerprint()
        return {
            "version": self._STATE_VERSION,
            "x": self._x, "y": self._y, "w": self._w,
            "options": dict(self._options),
            "check": {"scalars": scalars, "coefficients": coefs},
            "keep": self._keep,
        }

    def __setstate__(self, state):
        if state.get("version") != self._STATE_VERSION:
            raise ValueError("unknown kavor.SmoothingSpline pickle version "
                             f"{state.get('version')!r}")
        if "model" in state:
            self._s = _kavor.Spline.from_json(state["model"])
            self._x = self._y = self._w = self._options = self._keep = None
            return
        x, y = _vector("x", state["x"]), _vector("y", state["y"])
        w = None if state["w"] is None else _vector("w", state["w"])
        options = dict(state["options"])
        s = _kavor.fit(x, y, w, _cpp_options(options))
        self._s, self._x, self._y, self._w = s, x, y, w
        self._options = options
        self._keep = state.get("keep")
        scalars, coefs = self._fingerprint()
        check = state["check"]
        if scalars != check["scalars"] or coefs != check["coefficients"]:
            raise ValueError("this pickled kavor.SmoothingSpline does not "
                             "reproduce: its data were changed after the fit, "
                             "or this kavor fits them differently")


class SplineSet:
    """The fits of many responses on the same x and w (kavor.fit with a y
    of more than one dimension), of shape y.shape without the fitted axis.

    s(x) evaluates every curve: shape x.shape + s.shape, as SciPy's BSpline
    with c of shape (ncoef,) + s.shape does. s[i, j] (or s[k] for one
    dimension) is a response's SmoothingSpline (kavor.Error for a response
    that was not fitted); s.splines lists them all in C order. ok and errors
    (arrays of s.shape) say which were fitted and why not; lam, lam_unit,
    spar, df, criterion_value and rss are arrays of s.shape (NaN where a
    response was not fitted); fitted and residuals have shape (n,) + s.shape.
    names: the responses' names a saved model gave (kavor-fit's columns), or
    None.
    """

    __slots__ = ("_splines", "_shape", "_sharing", "_names")

    def __init__(self, *args, **kwargs):
        raise TypeError("SplineSet objects are made by kavor.fit")

    @classmethod
    def _make(cls, splines, shape, sharing, names=None):
        self = object.__new__(cls)
        self._splines, self._shape, self._sharing = splines, tuple(shape), \
            sharing
        self._names = names
        return self

    shape = property(lambda self: self._shape)
    size = property(lambda self: len(self._splines))
    lambda_sharing = property(lambda self: self._sharing)
    splines = property(lambda self: list(self._splines))
    names = property(lambda self: None if self._names is None
                     else list(self._names))

    def __len__(self):
        return len(self._splines)

    def __getitem__(self, index):
        if not isinstance(index, tuple):
            index = (index,)
        flat = _np.ravel_multi_index(index, self._shape) if self._shape else 0
        s = self._splines[int(flat)]
        if isinstance(s, Error):
            raise Error(f"response {index}: {s}")
        return s

    @property
    def ok(self):
        return _np.array([not isinstance(s, Error) for s in self._splines],
                         dtype=bool).reshape(self._shape)

    @property
    def errors(self):
        out = _np.empty(len(self._splines), dtype=object)
        out[:] = [str(s) if isinstance(s, Error) else None
                  for s in self._splines]
        return out.reshape(self._shape)

    def _each(self, get):
        return _np.array([_math.nan if isinstance(s, Error) else get(s)
                          for s in self._splines],
                         dtype=_np.float64).reshape(self._shape)

    lam = property(lambda self: self._each(lambda s: s.lam))
    lam_unit = property(lambda self: self._each(lambda s: s.lam_unit))
    spar = property(lambda self: self._each(lambda s: s.spar))
    df = property(lambda self: self._each(lambda s: s.df))
    criterion_value = property(
        lambda self: self._each(lambda s: s.criterion_value))
    rss = property(lambda self: self._each(lambda s: s.rss))

    def _per_observation(self, get):
        n = next((s.n for s in self._splines if not isinstance(s, Error)), 0)
        cols = [_np.full(n, _math.nan) if isinstance(s, Error) else get(s)
                for s in self._splines]
        return _np.stack(cols, axis=-1).reshape((n,) + self._shape)

    fitted = property(lambda self: self._per_observation(lambda s: s.fitted))
    residuals = property(
        lambda self: self._per_observation(lambda s: s.residuals))

    def __call__(self, x: _Any, nu: int = 0,
                 extrapolate: str | bool = "linear") -> _Any:
        """Every curve's nu-th derivative at x (any shape): an array of shape
        x.shape + self.shape, NaN for a response that was not fitted;
        extrapolate as for SmoothingSpline."""
        nu = _derivative_order(nu)
        how = _extrapolation(extrapolate)
        a = _points("x", x)
        flat = a.reshape(-1)
        cols = [_np.full(flat.size, _math.nan) if isinstance(s, Error)
                else s._s.evaluate(flat, nu, how) for s in self._splines]
        out = _np.stack(cols, axis=-1) if cols else _np.empty((flat.size, 0))
        return out.reshape(a.shape + self._shape)

    def to_bspline(self, extrapolate: bool = False) -> _Any:
        """Every curve as one scipy.interpolate.BSpline(t, c, 3) with c of
        shape (ncoef,) + self.shape (all responses share the knots); see
        SmoothingSpline.to_bspline. ValueError when a response was not
        fitted or the responses' knots differ."""
        parts = [s.to_bspline(extrapolate) if not isinstance(s, Error)
                 else None for s in self._splines]
        if any(p is None for p in parts) or not parts:
            raise ValueError("every response must be fitted for one BSpline "
                             "of them all (see SplineSet.ok)")
        t = parts[0].t
        if any(not _np.array_equal(p.t, t) for p in parts):
            raise ValueError("the responses' knots differ (ties merged in "
                             "another order); take each SmoothingSpline's "
                             "BSpline")
        c = _np.stack([p.c for p in parts], axis=-1)
        return type(parts[0])(t, c.reshape((c.shape[0],) + self._shape), 3,
                              extrapolate=bool(extrapolate))

    def to_json(self) -> str:
        """Every response in one saved model: a kavor-spline-columns
        document (the knots once, each response's coefficients and figures;
        see docs/python.md) with the shape; of one response, its own
        document with the shape. kavor.load gives this SplineSet back, and
        kavor-fit --load-model evaluates it. ValueError when a response was
        not fitted."""
        if not all(self.ok.reshape(-1)) or not self._splines:
            raise ValueError("every response must be fitted to be saved (see "
                             "SplineSet.ok)")
        text = _kavor.set_to_json([s._s for s in self._splines],
                                  self._sharing == "shared",
                                  self._names or [])
        # The shape, which the C++ document does not hold, as a field of its
        # own that its reader skips.
        return (text.rstrip("\n")[:-1] + ',\n "shape": '
                + _json.dumps(list(self._shape)) + "}\n")

    def save(self, path: PathLike) -> None:
        """Write to_json() to the file `path` as SmoothingSpline.save
        writes (a temporary file renamed over path)."""
        _write_file(path, self.to_json())

    def __repr__(self):
        failed = sum(isinstance(s, Error) for s in self._splines)
        return (f"SplineSet(shape={self._shape}, "
                f"lambda_sharing={self._sharing}, failed={failed})")


class Derivative:
    """The nu-th derivative of a SmoothingSpline, as a callable."""

    __slots__ = ("spline", "nu")

    def __init__(self, spline: SmoothingSpline, nu: int):
        self.spline, self.nu = spline, nu

    def __call__(self, x: _Any, extrapolate: str | bool = "linear") -> _Any:
        return self.spline(x, self.nu, extrapolate)

    def derivative(self, nu: int = 1) -> Derivative:
        return self.spline.derivative(self.nu + _derivative_order(nu))

    def __reduce__(self):
        return (Derivative, (self.spline, self.nu))

    def __repr__(self):
        return f"<kavor.Derivative nu={self.nu} of {self.spline!r}>"


class Extrema(_NamedTuple):
    """Local extrema: their abscissae (increasing), the values there, and
    per extremum whether it is a maximum (otherwise a minimum)."""
    x: _np.ndarray
    value: _np.ndarray
    maximum: _np.ndarray


class PiecewisePolynomial:
    """A polynomial of one degree on each interval between breaks, in the
    local variable u = x - breaks[j], and a left and a right tail beyond the
    first and the last break (NaN tails: NaN there): what
    SmoothingSpline.to_piecewise and antiderivative return. Call it to
    evaluate: p(x, nu=0).

    Attributes: degree, breaks, coefficients (one row per interval, by
    increasing power of u), left_tail, right_tail (by increasing power of
    x - breaks[0] and of x - breaks[-1]).
    """

    __slots__ = ("_p",)

    def __init__(self, breaks: _Any, coefficients: _Any, left_tail: _Any,
                 right_tail: _Any):
        c = _np.asarray(coefficients, dtype=_np.float64)
        if c.ndim != 2:
            raise ValueError("coefficients must be two-dimensional: one row "
                             "of degree + 1 per interval")
        self._p = _kavor.Piecewise(
            _vector("breaks", breaks), _np.ascontiguousarray(c.reshape(-1)),
            c.shape[1] - 1, _vector("left_tail", left_tail),
            _vector("right_tail", right_tail))

    @classmethod
    def _wrap(cls, p: _Any) -> PiecewisePolynomial:
        self = object.__new__(cls)
        self._p = p
        return self

    degree = property(lambda self: self._p.degree)
    breaks = property(lambda self: self._p.breaks)
    coefficients = property(lambda self: self._p.coefficients)
    left_tail = property(lambda self: self._p.left_tail)
    right_tail = property(lambda self: self._p.right_tail)

    def __call__(self, x: _Any, nu: int = 0) -> _Any:
        """The nu-th derivative at x (any shape; the result has its shape)."""
        nu = _integer("nu", nu)
        a = _points("x", x)
        out = self._p.evaluate(a.reshape(-1), nu).reshape(a.shape)
        return out[()] if out.ndim == 0 else out

    def derivative(self, nu: int = 1) -> PiecewisePolynomial:
        return PiecewisePolynomial._wrap(self._p.derivative(_integer("nu", nu)))

    def antiderivative(self) -> PiecewisePolynomial:
        """The antiderivative that is 0 at breaks[0], one degree more."""
        return PiecewisePolynomial._wrap(self._p.antiderivative())

    def integrate(self, a: float, b: float) -> float:
        """The integral from a to b, tails included (NaN over a NaN tail)."""
        return self._p.integrate(_real("a", a), _real("b", b))

    def roots(self, c: float = 0.0) -> _np.ndarray:
        """Every x, increasing, at which the polynomial equals c."""
        return self._p.roots(_real("c", c))

    def extrema(self) -> Extrema:
        """The points where the derivative changes sign, with the values."""
        return Extrema(*self._p.extrema())

    def to_ppoly(self, extrapolate: bool = False) -> _Any:
        """The pieces between the breaks as scipy.interpolate.PPoly (its
        coefficients by decreasing power, writeable); beyond the breaks a
        PPoly continues the end pieces (extrapolate=True) or gives NaN."""
        PPoly = _scipy_interpolate("to_ppoly").PPoly
        if not isinstance(extrapolate, (bool, _np.bool_)):
            raise ValueError(f"extrapolate = {extrapolate!r}: it must be True "
                             "(the end pieces) or False (NaN)")
        c = _np.ascontiguousarray(self.coefficients[:, ::-1].T)
        return PPoly(c, _np.array(self.breaks), extrapolate=bool(extrapolate))

    def __reduce__(self):
        return (PiecewisePolynomial, (self.breaks, self.coefficients,
                                      self.left_tail, self.right_tail))

    def __repr__(self) -> str:
        b = self.breaks
        return (f"<kavor.PiecewisePolynomial degree={self.degree} "
                f"intervals={b.size - 1} on [{b[0]:.6g}, {b[-1]:.6g}]>")


def _scipy_interpolate(what: str) -> _Any:
    try:
        return _importlib.import_module("scipy.interpolate")
    except ImportError as e:
        raise ImportError(f"{what} needs SciPy (scipy.interpolate), which is "
                          "not installed: install python3-scipy or scipy"
                          ) from e


def _short_text(text: str) -> str:
    return repr(text if len(text) <= 60 else text[:57] + "...")


def _write_file(path: PathLike, text: str) -> None:
    """Write text to path through a temporary file in the same directory,
    renamed over the target when complete; the temporary is removed on any
    failure, and an existing file keeps its permissions."""
    target = _os.path.realpath(_os.fspath(path))
    if _os.path.isdir(target):
        raise IsADirectoryError(f"{_os.fspath(path)!r} is a directory")
    folder = _os.path.dirname(target) or "."
    fd, temporary = _tempfile.mkstemp(
        dir=folder, prefix="." + _os.path.basename(target) + ".",
        suffix=".tmp")
    try:
        try:
            mode = _os.stat(target).st_mode & 0o7777
        except FileNotFoundError:
            umask = _os.umask(0)
            _os.umask(umask)
            mode = 0o666 & ~umask
        with _os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            _os.fsync(f.fileno())
        _os.chmod(temporary, mode)
        _os.replace(temporary, target)
    except BaseException:
        try:
            _os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _load_set(text, doc):
    """The SplineSet of a document of many responses (or of one saved with
    its shape): its responses in C order of the shape, (count,) when the
    document has none (kavor-fit's, whose names it keeps)."""
    fits, shared, names = _kavor.set_from_json(text)
    shape = doc.get("shape", [len(fits)])
    if (not isinstance(shape, list)
            or not all(isinstance(n, int) and n >= 0 for n in shape)):
        raise Error("\"shape\" is not a list of counts")
    shape = tuple(shape)
    if len(fits) != int(_np.prod(shape, dtype=_np.int64)):
        raise Error(f"a set of shape {shape} holds {len(fits)} models")
    splines = [SmoothingSpline._wrap(f, None, None, None, None) for f in fits]
    return SplineSet._make(splines, shape,
                           "shared" if shared else "per_response",
                           names or None)


def load(path: PathLike) -> _Union[SmoothingSpline,
                                   dict[_Any, SmoothingSpline]]:
    """The saved model in the file `path` (written by SmoothingSpline.save
    or kavor-fit --save-model, whose record of the column names is
    skipped) as a SmoothingSpline; a set of models
    (kavor-fit --by --save-model) as a dict from each series' key to its
    SmoothingSpline; a model of many responses (SplineSet.save, or kavor-fit
    --y a,b,c --save-model, whose names it keeps) as that SplineSet.
    kavor.Error names the file for anything that is not a saved model."""
    name = _os.fspath(path)
    with open(name, encoding="utf-8") as f:
        text = f.read()
    try:
        doc = _json.loads(text)
    except ValueError as e:
        raise Error(f"{name}: not a saved model ({e})") from None
    try:
        if isinstance(doc, dict) and doc.get("format") == "kavor-spline-set":
            if doc.get("version") != 1:
                raise Error("a kavor-spline-set of a version this kavor does "
                            "not read (it reads version 1)")
            out = {}
            for entry in doc.get("series", []):
                out[entry["key"]] = SmoothingSpline.from_json(
                    _json.dumps(entry["model"]))
            return out
        if isinstance(doc, dict) and (
                doc.get("format") == "kavor-spline-columns"
                or "shape" in doc):
            return _load_set(text, doc)
        if isinstance(doc, dict) and "columns" in doc:
            # kavor-fit's record of the data's column names, which the
            # model itself does not hold.
            text = _json.dumps({k: v for k, v in doc.items()
                                if k != "columns"})
        return SmoothingSpline.from_json(text)
    except (Error, KeyError, TypeError) as e:
        raise Error(f"{name}: {e}") from None
