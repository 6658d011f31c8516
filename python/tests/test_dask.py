"""kavor.dask: the saved models against SmoothingSpline.__call__."""
import numpy as np
import pytest

import kavor
from kavor import _kavor

from conftest import same_bits


# --- the saved curve itself -----------------------------------------------

@pytest.mark.parametrize("x_scale,y_exponent,ties", [
    (1.0, 0, False), (1e-3, 40, True), (1e6, -300, False), (3.7, 900, True),
    (1e-9, -900, False)])
def test_saved_curve_is_the_fit(x_scale, y_exponent, ties):
    """A curve rebuilt from knots_unit, coefficients and the data range has
    the bits of the fit's, for every derivative, inside and beyond the data
    range, at data scales where the fit rescales x and y."""
    rng = np.random.default_rng(y_exponent + 1000)
    x = rng.uniform(2.0, 9.0, 120) * x_scale
    if ties:
        x = np.round(x / x_scale, 1) * x_scale
    y = np.ldexp(np.cos(x / x_scale) + rng.normal(0, 0.1, x.size),
                 y_exponent)
    s = kavor.fit(x, y)
    points = np.concatenate([np.linspace(0.0, 11.0, 400) * x_scale, s.knots,
                             [np.nan, np.inf, -np.inf]])
    for nu in range(4):
        for extrapolate in (True, False):
            got = _kavor.evaluate_saved(
                np.array(s.knots_unit), np.array(s.coefficients), s.x_min,
                s.x_max, points, nu, extrapolate)
            assert same_bits(got, s(points, nu, extrapolate)), (nu,
                                                                extrapolate)


def test_saved_curve_refuses_what_is_no_curve():
    knots = np.array([0.0] * 4 + [0.5] + [1.0] * 4)
    coefs = np.arange(5.0)
    at = np.array([0.5])
    bad = [
        (knots[:7], coefs[:3], 0.0, 1.0, "at least 8 knots"),
        (knots, coefs[:4], 0.0, 1.0, "has 5 coefficients, not 4"),
        (np.where(knots == 0.5, 1.5, knots), coefs, 0.0, 1.0,
         r"knots_unit\[4\]"),
        (np.where(np.arange(9) == 0, -0.1, knots), coefs, 0.0, 1.0,
         r"knots_unit\[0\]"),
        (knots, np.where(coefs == 2, np.inf, coefs), 0.0, 1.0,
         r"coefficients\[2\]"),
        (knots, coefs, 1.0, 1.0, "x_min < x_max"),
        (knots, coefs, 0.0, np.nan, "x_min < x_max"),
    ]
    for k, c, lo, hi, text in bad:
        with pytest.raises(kavor.Error, match=text):
            _kavor.evaluate_saved(k, c, lo, hi, at, 0, True)
    with pytest.raises(kavor.Error, match="nu = 4"):
        _kavor.evaluate_saved(knots, coefs, 0.0, 1.0, at, 4, True)
