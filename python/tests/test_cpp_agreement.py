"""The package gives the C++ API's results bit for bit: every attribute, every
per-observation array and the curve and its derivatives, for each kind of
fit; and the C++ API's own message for each kind of bad input."""
import numpy as np
import pytest

import kavor
from conftest import CppRefused, noisy_sine, same_bits


def tied_weighted(n=240, seed=2):
    """Unsorted abscissae on a grid of 0.1 (many ties) and weights with
    zeros among them."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.uniform(0.0, 10.0, n), 1)
    y = np.cos(x) + rng.normal(0.0, 0.3, n)
    w = rng.uniform(0.5, 2.0, n)
    w[::17] = 0.0
    return x, y, w


def jittered_grid():
    """Abscissae within 0.02 above a grid of step 0.1: with tie_tolerance
    0.03 those near one grid point form one group."""
    x, y, w = tied_weighted()
    x = x + np.random.default_rng(6).uniform(0.0, 0.02, x.size)
    return x, y, w


def on_0_4(n=150, seed=3):
    """Sorted data whose range is exactly 4, so lam = 64 * lam_unit in exact
    arithmetic."""
    x, y = noisy_sine(n, seed, 0.0, 4.0)
    x[0], x[-1] = 0.0, 4.0
    return x, y, None


def merged_ends():
    """With tie_tolerance 0.02 the two lowest abscissae (0 and 0.01, equal
    weights) form a group at 0.005: the range of the groups is 4 - 0.005."""
    x, y = noisy_sine(120, 4, 0.1, 3.9)
    x = np.concatenate([[0.0, 0.01], x, [4.0]])
    y = np.concatenate([[0.2, 0.1], y, [-0.7]])
    return x, y, None


# name, data, options of kavor.fit, the same options for the C++ API
CASES = [
    ("gcv", lambda: noisy_sine(300), {}, {}),
    ("gcv_unsorted_tied_weighted", tied_weighted, {}, {}),
    ("cv", tied_weighted, {"criterion": "cv"}, {"criterion": "cv"}),
    ("reml", tied_weighted, {"criterion": "reml"}, {"criterion": "reml"}),
    ("df_target", lambda: noisy_sine(200), {"df": 6.5}, {"df": 6.5}),
    ("spar", tied_weighted, {"spar": 0.7}, {"spar": 0.7}),
    ("lam_on_x_scale", on_0_4, {"lam": 0.25}, {"lambda": 0.25 / 64}),
    ("lam_with_merged_end_group", merged_ends,
     {"lam": 0.5, "tie_tolerance": 0.02},
     {"lambda": 0.5 / (4.0 - 0.005) / (4.0 - 0.005) / (4.0 - 0.005),
      "tie_tolerance": 0.02}),
    ("all_knots", lambda: noisy_sine(150), {"knots": "all"}, {"knots": "all"}),
    ("knot_count", tied_weighted, {"knots": 20}, {"knots": 20}),
    ("tie_tolerance", jittered_grid, {"tie_tolerance": 0.03},
     {"tie_tolerance": 0.03}),
    ("fast_search", lambda: noisy_sine(5000), {"search": "fast"},
     {"search": "fast"}),
    ("exact_search", lambda: noisy_sine(5000), {"search": "exact"},
     {"search": "exact"}),
    ("gcv_df_settings", lambda: noisy_sine(300),
     {"df_offset": 1.0, "df_penalty": 1.4},
     {"df_offset": 1.0, "df_penalty": 1.4}),
    ("huge_responses", lambda: (noisy_sine(100)[0], noisy_sine(100)[1] * 1e300),
     {}, {}),
]


@pytest.mark.parametrize("name,data,options,cpp_options", CASES,
                         ids=[c[0] for c in CASES])
def test_fit_agrees_with_the_cpp_api(reference, name, data, options,
                                     cpp_options):
    x, y, *rest = data()
    w = rest[0] if rest else None
    s = kavor.fit(x, y, w, **options)
    lo, hi = float(np.min(x)), float(np.max(x))
    points = np.concatenate([np.linspace(lo - 1.0, hi + 1.0, 101),
                             x[:7], [np.nan, lo, hi]])
    r = reference(x, y, w, points, **cpp_options)

    for attr, key in (("lam_unit", "lambda"), ("lam", "lambda_original"),
                      ("spar", "spar"), ("trace_ratio", "trace_ratio"),
                      ("df", "df"), ("criterion_value", "criterion_value"),
                      ("rss", "rss"), ("x_min", "x_min"), ("x_max", "x_max"),
                      ("knots_unit", "knots_unit"), ("knots", "knots"),
                      ("coefficients", "coefficients"), ("fitted", "fitted"),
                      ("residuals", "residuals"), ("leverages", "leverages")):
        assert same_bits(getattr(s, attr), r[key]), attr
    assert (s.groups, s.knot_count, s.searched) == (
        r["groups"], r["knot_count"], bool(r["searched"]))
    for nu in range(4):
        assert same_bits(s(points, nu=nu), r[f"nu{nu}"]), nu
        assert same_bits([s(p, nu=nu) for p in points[:5]], r[f"nu{nu}"][:5])
    assert same_bits([s.sigma], r["sigma"])
    if np.isfinite(s.sigma):
        for nu in range(2):
            assert same_bits(s.standard_error(points, nu=nu), r[f"se{nu}"]), nu
            lower, upper = s.confidence_band(points, 0.9, nu=nu)
            f = s(points, nu=nu)
            ok = np.isnan(f) | ((lower <= f) & (f <= upper))
            assert np.all(ok), nu
    if "lam" in options and "tie_tolerance" not in options:
        assert s.lam == options["lam"]


def test_lam_is_taken_on_the_range_of_the_groups():
    """lam is on the x scale of the groups the fit sees: with the lowest two
    abscissae merged the range is 3.995, not 4."""
    x, y, _ = merged_ends()
    s = kavor.fit(x, y, lam=0.5, tie_tolerance=0.02)
    assert s.x_min == 0.005
    assert s.lam == pytest.approx(0.5, rel=1e-15)


# name, x, y, w, options of kavor.fit, the same for the C++ API
rng = np.random.default_rng(5)
X, Y = noisy_sine(40)
X_NAN = X.copy()
X_NAN[7] = np.nan
W_NEG = np.ones(40)
W_NEG[5] = -1.0
ERRORS = [
    ("x_not_finite", X_NAN, Y, None, {}, {}),
    ("y_infinite", X, np.where(np.arange(40) == 3, np.inf, Y), None, {}, {}),
    ("negative_weight", X, Y, W_NEG, {}, {}),
    ("sizes_differ", X, Y[:39], None, {}, {}),
    ("weights_size", X, Y, np.ones(39), {}, {}),
    ("weights_size_with_lam", X, Y, np.ones(39), {"lam": 1.0},
     {"lambda": 1.0}),
    ("x_not_finite_with_lam", X_NAN, Y, np.ones(40), {"lam": 1.0},
     {"lambda": 1.0}),
    ("too_few_abscissae", X[:3], Y[:3], None, {}, {}),
    ("no_observations", X[:0], Y[:0], None, {}, {}),
    ("all_weights_zero", X, Y, np.zeros(40), {}, {}),
    ("df_too_large", X, Y, None, {"df": 41.0}, {"df": 41.0}),
    ("knot_count_too_small", X, Y, None, {"knots": 3}, {"knots": 3}),
    ("negative_tie_tolerance", X, Y, None, {"tie_tolerance": -1.0},
     {"tie_tolerance": -1.0}),
    ("spar_too_large", X, Y, None, {"spar": 400.0}, {"spar": 400.0}),
]


@pytest.mark.parametrize("name,x,y,w,options,cpp_options", ERRORS,
                         ids=[e[0] for e in ERRORS])
def test_bad_input_raises_the_cpp_api_message(reference, name, x, y, w,
                                              options, cpp_options):
    with pytest.raises(CppRefused) as cpp:
        reference(x, y, w, **cpp_options)
    with pytest.raises(kavor.Error) as py:
        kavor.fit(x, y, w, **options)
    assert isinstance(py.value, ValueError)
    assert str(py.value) == str(cpp.value)
