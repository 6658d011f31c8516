"""Saved models: the JSON round trip evaluates bit for bit, pickles of loaded
models, and SciPy's BSpline on the saved knots and coefficients."""
import pickle

import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits


def test_round_trip_is_bit_for_bit():
    x, y = noisy_sine(200, 5, 2.0, 9.0)
    s = kavor.fit(x, y)
    m = kavor.SmoothingSpline.from_json(s.to_json())
    points = np.linspace(1.0, 10.0, 301)
    for nu in range(4):
        assert same_bits(m(points, nu=nu), s(points, nu=nu)), nu
    assert same_bits(m.standard_error(points), s.standard_error(points))
    assert (m.lam, m.df, m.criterion) == (s.lam, s.df, s.criterion)
    assert m.n == 0 and m.fitted.size == 0
    again = pickle.loads(pickle.dumps(m))
    assert same_bits(again(points), s(points))
    assert again.to_json() == s.to_json()


def test_refuses_what_is_not_a_model():
    with pytest.raises(ValueError, match="saved model"):
        kavor.SmoothingSpline.from_json('{"format": "other"}')
    with pytest.raises(TypeError):
        kavor.SmoothingSpline.from_json(b"{}")


def _edited(doc, edit):
    import json
    d = json.loads(doc)
    edit(d)
    return json.dumps(d)


HOSTILE = [
    ("knots_contradict_knots_unit",
     lambda d: d["knots"].__setitem__(5, d["knots"][5] + 1.0), r"knots\[5\]"),
    ("knots_not_clamped",
     lambda d: d["exact"]["knots_unit"].__setitem__(3, 0.01),
     r"knots_unit\[3\]"),
    ("negative_sigma", lambda d: d.__setitem__("sigma", -1.0), "sigma -1"),
    ("negative_inverse_band",
     lambda d: d["exact"]["inverse"]["band"].__setitem__(3, -1.0),
     r"band\[3\]"),
    ("scale_exponent_2200",
     lambda d: d["exact"].__setitem__("scale_exponent", 2200),
     "scale_exponent 2200"),
]


@pytest.mark.parametrize("edit,text", [h[1:] for h in HOSTILE],
                         ids=[h[0] for h in HOSTILE])
def test_refuses_models_no_fit_gives(edit, text):
    x, y = noisy_sine(200, 5, 2.0, 9.0)
    doc = _edited(kavor.fit(x, y).to_json(), edit)
    with pytest.raises(kavor.Error, match=text):
        kavor.SmoothingSpline.from_json(doc)


def test_scipy_bspline_of_the_saved_model():
    scipy_interpolate = pytest.importorskip("scipy.interpolate")
    import json
    x, y = noisy_sine(300, 6, -1.0, 4.0)
    s = kavor.fit(x, y)
    doc = json.loads(s.to_json())
    b = scipy_interpolate.BSpline(np.array(doc["knots"]),
                                  np.array(doc["coefficients"]), doc["degree"],
                                  extrapolate=False)
    inside = np.linspace(doc["x_min"], doc["x_max"], 501)
    assert np.allclose(b(inside), s(inside), rtol=0, atol=1e-12)
