"""Pickling: a round trip gives the same spline bit for bit, for every kind
of fit; copies are the object itself; a pickle that no longer reproduces its
fit is refused."""
import copy
import pickle

import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits

X, Y = noisy_sine(300, seed=50)
W = np.where(np.arange(300) % 11 == 0, 0.0, 1.5)
XT = np.round(X, 1)  # ties

ATTRS = ("lam", "lam_unit", "spar", "df", "criterion", "criterion_value",
         "searched", "rss", "n", "groups", "x_min", "x_max", "knots",
         "coefficients", "fitted", "residuals", "leverages")


def assert_same_spline(a, b):
    for name in ATTRS:
        va, vb = getattr(a, name), getattr(b, name)
        if isinstance(va, (float, np.ndarray)):
            assert same_bits(va, vb), name
        else:
            assert va == vb, name
    grid = np.linspace(X.min() - 1.0, X.max() + 1.0, 77)
    for nu in range(4):
        assert same_bits(a(grid, nu=nu), b(grid, nu=nu))


@pytest.mark.parametrize("options", [
    {}, {"criterion": "cv"}, {"df": 7.0}, {"spar": 0.9}, {"lam": 0.3},
    {"lam": 0.3, "tie_tolerance": 0.05}, {"knots": "all"}, {"knots": 9},
    {"search": "fast"}, {"search": "exact"}, {"df_offset": 1.0},
], ids=["gcv", "cv", "df", "spar", "lam", "lam_ties", "all", "count", "fast",
        "exact", "offset"])
def test_round_trip_is_bit_for_bit(options):
    for x, w in ((X, None), (XT, W)):
        s = kavor.fit(x, Y, w, **options)
        for protocol in (2, pickle.HIGHEST_PROTOCOL):
            assert_same_spline(pickle.loads(pickle.dumps(s, protocol)), s)


def test_batch_results_and_derivatives_pickle():
    batch = kavor.fit_batch([(X, Y), (XT, Y, W)], lam=0.1)
    for s, t in zip(batch, pickle.loads(pickle.dumps(batch))):
        assert_same_spline(s, t)
    d = pickle.loads(pickle.dumps(batch[1].derivative(2)))
    assert d.nu == 2
    assert same_bits(d(X), batch[1](X, nu=2))


def test_a_pickle_holds_the_data_as_they_are_now():
    """The data are kept by reference, not copied at fit time: changed in
    place after the fit, they no longer give this spline, and loading the
    pickle says so instead of returning another curve."""
    x, y = X.copy(), Y.copy()
    s = kavor.fit(x, y)
    y[10] += 1.0
    blob = pickle.dumps(s)
    with pytest.raises(ValueError, match="does not reproduce"):
        pickle.loads(blob)
    state = s.__getstate__()
    state["version"] = 99
    with pytest.raises(ValueError, match="version 99"):
        kavor.SmoothingSpline.__new__(kavor.SmoothingSpline).__setstate__(
            state)


def test_copies_are_the_immutable_object_itself():
    s = kavor.fit(X, Y)
    assert copy.copy(s) is s and copy.deepcopy(s) is s
    assert copy.deepcopy([s])[0] is s
