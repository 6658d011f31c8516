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


def test_round_trip_with_an_offset(tmp_path):
    """Responses of one sign are centred before the fit; the saved model
    records the offset and the fit's own coefficients, and evaluates with
    the fit's bits after from_json and kavor.load."""
    x, y = noisy_sine(200, 5, 2.0, 9.0)
    s = kavor.fit(x, y + 1e9)
    text = s.to_json()
    assert '"coefficients_scaled"' in text
    path = tmp_path / "offset.json"
    s.save(path)
    points = np.linspace(1.0, 10.0, 301)
    for m in (kavor.SmoothingSpline.from_json(text), kavor.load(path)):
        for nu in range(4):
            assert same_bits(m(points, nu=nu), s(points, nu=nu)), nu
        assert same_bits(m.standard_error(points), s.standard_error(points))
        assert m.to_json() == text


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
    ("offset_infinite",
     lambda d: d["exact"].__setitem__("offset", "Infinity"),
     "offset inf is not finite"),
    ("offset_null", lambda d: d["exact"].__setitem__("offset", None),
     "offset nan is not finite"),
    ("offset_without_coefficients_scaled",
     lambda d: d["exact"].__setitem__("offset", 2.0),
     "offset 2 is not 0 but coefficients_scaled is missing"),
    ("coefficients_scaled_without_offset",
     lambda d: d["exact"].__setitem__("coefficients_scaled",
                                      d["coefficients"]),
     "coefficients_scaled is given but the offset is 0"),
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


def test_save_and_load_round_trip(tmp_path):
    x, y = noisy_sine(150, 8)
    s = kavor.fit(x, y)
    path = tmp_path / "model.json"
    s.save(path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model.json"]
    m = kavor.load(path)
    assert m.to_json() == s.to_json() == path.read_text()
    points = np.linspace(-1.0, 11.0, 97)
    assert same_bits(m(points), s(points))
    kavor.load(str(path))  # a str names the file too
    # kavor-fit adds the names of the data's columns.
    text = s.to_json().rstrip()[:-1] + ', "columns": {"x": "t", "y": "v"}}'
    path.write_text(text)
    assert kavor.load(path).to_json() == s.to_json()


def test_save_never_leaves_a_half_written_file(tmp_path, monkeypatch):
    path = tmp_path / "model.json"
    path.write_text("what was there")
    path.chmod(0o640)
    x, y = noisy_sine(80, 9)

    def full_disk(fd):
        raise OSError(28, "No space left on device")

    with monkeypatch.context() as m:  # the write fails after the text
        m.setattr(kavor._os, "fsync", full_disk)
        with pytest.raises(OSError, match="No space"):
            kavor.fit(x, y).save(path)
    assert path.read_text() == "what was there"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model.json"]
    kavor.fit(x, y).save(path)  # replaced whole, permissions kept
    assert oct(path.stat().st_mode & 0o777) == oct(0o640)
    kavor.load(path)
    with pytest.raises(IsADirectoryError):
        kavor.fit(x, y).save(tmp_path)


def test_from_json_takes_text_and_points_paths_to_load(tmp_path):
    for path in ("model.json", str(tmp_path / "model.json"), "  m.json\n"):
        with pytest.raises(ValueError, match="kavor.load"):
            kavor.SmoothingSpline.from_json(path)
    with pytest.raises(TypeError, match="kavor.load"):
        kavor.SmoothingSpline.from_json(tmp_path / "model.json")
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "other"}')
    with pytest.raises(kavor.Error, match="bad.json"):
        kavor.load(bad)


def test_loaded_models_say_how_lambda_was_chosen():
    x, y = noisy_sine(120, 10)
    searched, given = kavor.fit(x, y), kavor.fit(x, y, spar=0.6)
    for s, how, text in ((searched, "searched", "(minimised)"),
                         (given, "given", "(at the given smoothing)")):
        m = kavor.SmoothingSpline.from_json(s.to_json())
        assert s.lambda_chosen == m.lambda_chosen == how
        assert text in repr(m)
    # A model saved before the choice was recorded.
    old = searched.to_json().replace(', "lambda_searched": true', "")
    m = kavor.SmoothingSpline.from_json(old)
    assert m.lambda_chosen == "not recorded"
    assert "not recorded" in repr(m)


def test_load_reads_a_set_of_models(tmp_path):
    import json
    x, y = noisy_sine(100, 11)
    a, b = kavor.fit(x, y), kavor.fit(x, -y, spar=0.7)
    doc = {"format": "kavor-spline-set", "version": 1, "by": "sensor",
           "series": [{"key": "A", "model": json.loads(a.to_json())},
                      {"key": "B", "model": json.loads(b.to_json())}]}
    path = tmp_path / "set.json"
    path.write_text(json.dumps(doc))
    models = kavor.load(path)
    assert list(models) == ["A", "B"]
    assert models["A"].to_json() == a.to_json()
    assert models["B"].to_json() == b.to_json()
