"""Many responses on one x: kavor.fit with a y of more than one dimension
gives each response the fit of that response alone (bit for bit), in the
shapes SciPy's BSpline uses; fit_batch takes a 2-D array of series; knots
given as positions serve every response."""
import json

import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits
from test_batch import same_fit


def responses(n=120, shape=(4,), seed=3, ties=False):
    x, _ = noisy_sine(n, seed=seed)
    if ties:
        x = np.round(x, 0)
    rng = np.random.default_rng(seed)
    k = int(np.prod(shape))
    cols = [(j + 1.0) * np.sin((1.0 + 0.3 * j) * x) + rng.normal(0, 0.3, n)
            for j in range(k)]
    return x, np.stack(cols, axis=-1).reshape((n,) + shape)


@pytest.mark.parametrize("shape,axis,ties", [
    ((4,), 0, False), ((4,), 1, False), ((2, 3), 0, True), ((2, 3), 1, False),
    ((2, 3), -1, True), ((1,), 0, False)],
    ids=["cols", "rows", "3d_ties", "3d_middle", "3d_last_ties", "one"])
def test_each_response_is_its_separate_fit(shape, axis, ties):
    x, y = responses(shape=shape, ties=ties)
    w = np.linspace(0.5, 2.0, x.size)
    w[::7] = 0.0
    yy = np.moveaxis(y, 0, axis)  # the observations along `axis`
    s = kavor.fit(x, yy, w, axis=axis)
    assert isinstance(s, kavor.SplineSet)
    assert s.shape == shape and s.ok.all()
    xnew = np.array([[-1.0, 0.5], [3.0, 12.0]])
    v = s(xnew, nu=1)
    assert v.shape == xnew.shape + shape
    for idx in np.ndindex(shape):
        alone = kavor.fit(x, y[(slice(None),) + idx], w)
        assert same_fit(s[idx], alone)
        assert same_bits(v[(...,) + idx], alone(xnew, nu=1))
        assert same_bits(s.lam[idx], alone.lam)
    assert s.fitted.shape == (x.size,) + shape
    assert same_bits(s.fitted[(slice(None),) + (0,) * len(shape)],
                     s[(0,) * len(shape)].fitted)


def test_nan_response_is_its_own_error():
    x, y = responses(shape=(3,))
    y[10, 1] = np.nan
    s = kavor.fit(x, y)
    assert list(s.ok) == [True, False, True]
    assert "y[10]" in s.errors[1] and s.errors[0] is None
    assert np.isnan(s(0.5)[1]) and np.isfinite(s(0.5)[0])
    assert np.isnan(s.lam[1])
    with pytest.raises(kavor.Error, match="y.10."):
        s[1]
    assert same_fit(s[2], kavor.fit(x, y[:, 2]))
    with pytest.raises(kavor.Error, match="response 1: y.10."):
        kavor.fit(x, y, errors="raise")
    with pytest.raises(ValueError, match="every response"):
        s.to_bspline()


def test_shared_lambda_is_one_for_all():
    x, y = responses(shape=(5,))
    s = kavor.fit(x, y, lambda_sharing="shared")
    assert s.lambda_sharing == "shared"
    assert np.all(s.lam == s.lam[0])
    for j in range(5):
        assert same_fit(s[j], kavor.fit(x, y[:, j], lam=s[j].lam))
    with pytest.raises(ValueError, match="lambda_sharing"):
        kavor.fit(x, y, lambda_sharing="one")


def test_shared_reml_minimises_the_sum_of_the_criteria():
    x, y = responses(shape=(3,))
    s = kavor.fit(x, y, criterion="reml", lambda_sharing="shared")
    assert np.all(s.lam == s.lam[0])
    total = 0.0
    for j in range(3):
        alone = kavor.fit(x, y[:, j], lam=s[j].lam, criterion="reml")
        assert s[j].criterion_value == pytest.approx(alone.criterion_value,
                                                     rel=1e-12)
        total += s[j].criterion_value
    grid = [sum(kavor.fit(x, y[:, j], spar=p, criterion="reml").criterion_value
                for j in range(3)) for p in np.arange(-0.5, 2.0, 0.02)]
    assert total <= min(grid) + 1e-9 * abs(min(grid))


@pytest.mark.parametrize("bad,match", [
    (dict(axis=2), "axis"), (dict(axis=1), "elements along axis"),
])
def test_refuses_bad_axes(bad, match):
    x, y = responses(shape=(4,))
    with pytest.raises(ValueError, match=match):
        kavor.fit(x, y, **bad)


def test_to_bspline_has_scipys_shapes():
    interpolate = pytest.importorskip("scipy.interpolate")
    x, y = responses(shape=(2, 3))
    s = kavor.fit(x, y)
    b = s.to_bspline()
    assert isinstance(b, interpolate.BSpline)
    assert b.c.shape == (len(s[0, 0].coefficients), 2, 3)
    xnew = np.linspace(x.min(), x.max(), 7).reshape(7, 1)
    np.testing.assert_allclose(b(xnew), s(xnew), rtol=1e-12, atol=1e-12)
    # SciPy's own smoothing spline of every response on this x, one at a
    # time, gives the same shapes when its coefficients are stacked so.
    one = interpolate.make_smoothing_spline(x, y[:, 0, 0])
    stacked = interpolate.BSpline(one.t, np.stack(
        [interpolate.make_smoothing_spline(x, y[:, i, j]).c
         for i in range(2) for j in range(3)], axis=-1).reshape(-1, 2, 3), 3)
    assert stacked(xnew).shape == b(xnew).shape == (7, 1, 2, 3)


def test_fit_batch_takes_an_array_of_series():
    x, y = responses(shape=(6,))
    rows = np.ascontiguousarray(y.T)
    rows[4, 3] = np.inf
    out = kavor.fit_batch(rows, x=x, errors="return")
    alone = kavor.fit_batch([(x, r) for r in rows], errors="return")
    assert len(out) == 6
    for a, b in zip(out, alone):
        if isinstance(b, kavor.Error):
            assert isinstance(a, kavor.Error) and str(a) == str(b)
        else:
            assert same_fit(a, b)
    with pytest.raises(kavor.Error, match="1 of 6 series failed: series 4"):
        kavor.fit_batch(rows, x=x)
    with pytest.raises(TypeError, match="x="):
        kavor.fit_batch(rows)


@pytest.mark.parametrize("shape, sharing", [((2, 3), "per_response"),
                                            ((4,), "shared"), ((1,), "shared")])
def test_saved_set_loads_the_same_curves(tmp_path, shape, sharing):
    x, y = responses(shape=shape)
    s = kavor.fit(x, y, lambda_sharing=sharing)
    path = tmp_path / "set.json"
    s.save(path)
    doc = json.loads(path.read_text())
    # One document: the knots once, a block per response (one response:
    # its own model), and the shape.
    assert doc["format"] == ("kavor-spline" if s.size == 1
                             else "kavor-spline-columns")
    assert doc["shape"] == list(shape)
    if s.size > 1:
        assert len(doc["responses"]) == s.size
        # A shared lambda's inverse is stored once.
        inverses = sum("inverse" in r["exact"] for r in doc["responses"])
        assert inverses == (1 if sharing == "shared" else s.size)
    loaded = kavor.load(path)
    assert isinstance(loaded, kavor.SplineSet) and loaded.shape == shape
    assert loaded.lambda_sharing == (sharing if s.size > 1
                                     else "per_response")
    assert loaded.names is None
    xnew = np.array([-1.0, 0.3, 4.0, 11.0])
    assert same_bits(loaded(xnew), s(xnew))
    assert same_bits(loaded(xnew, nu=2), s(xnew, nu=2))
    if s.size > 1:
        # (The model of one response, as before, holds no rss.)
        assert same_bits(loaded.rss, s.rss)
    for idx in np.ndindex(*shape):
        assert loaded[idx].to_json() == s[idx].to_json()
        assert same_bits(loaded[idx].standard_error(xnew),
                         s[idx].standard_error(xnew))
    if s.size > 1:
        # Names (kavor-fit's columns) are kept; SciPy's BSpline of the
        # coefficient columns is every curve.
        doc["names"] = [f"r{j}" for j in range(s.size)]
        del doc["shape"]
        path.write_text(json.dumps(doc))
        named = kavor.load(path)
        assert named.names == doc["names"] and named.shape == (s.size,)
        c = np.array([r["coefficients"] for r in doc["responses"]]).T
        inside = np.linspace(doc["x_min"], doc["x_max"], 7)
        interpolate = pytest.importorskip("scipy.interpolate")
        b = interpolate.BSpline(np.array(doc["knots"]), c, 3)
        np.testing.assert_allclose(b(inside), s(inside).reshape(7, -1),
                                   rtol=1e-12, atol=1e-12)


def test_saved_set_refusals(tmp_path):
    x, y = responses(shape=(2, 3))
    doc = json.loads(kavor.fit(x, y).to_json())
    path = tmp_path / "set.json"
    for change, message in (
            (lambda d: d.update(shape=[4]), "shape \\(4,\\) holds 6"),
            (lambda d: d.update(shape="6"), "not a list of counts"),
            (lambda d: d["responses"][1].update(rss=-1.0),
             "response 1: rss -1 is not >= 0")):
        bad = json.loads(json.dumps(doc))
        change(bad)
        path.write_text(json.dumps(bad))
        with pytest.raises(kavor.Error, match=message):
            kavor.load(path)
    # A response's own model is today's document of that fit, byte for byte.
    s = kavor.fit(x, y)
    assert s[1, 2].to_json() == kavor.fit(x, y[:, 1, 2]).to_json()
    y[0, 0, 0] = np.nan
    with pytest.raises(ValueError, match="fitted to be saved"):
        kavor.fit(x, y).save(path)


def test_robust_and_dates_as_for_one_response():
    # Each response's robust fit, and its fit on dates, is the fit of that
    # response alone with the same options.
    x, y = responses(shape=(3,))
    y = y.copy()
    y[10, 1] += 25.0  # an outlier in one response
    s = kavor.fit(x, y, robust="bisquare")
    for j in range(3):
        alone = kavor.fit(x, y[:, j], robust="bisquare")
        assert same_fit(s[j], alone)
        assert same_bits(s[j].robust_weights, alone.robust_weights)
    days = np.datetime64("2024-01-01") + np.arange(x.size).astype(
        "timedelta64[D]")
    s = kavor.fit(days, y)
    for j in range(3):
        alone = kavor.fit(days, y[:, j])
        assert s[j].x_units == alone.x_units == "days"
        assert same_fit(s[j], alone)


@pytest.mark.parametrize("call,kind,match", [
    (lambda x, y: kavor.fit(x, y, na="skip"), ValueError, "na = 'skip'"),
    (lambda x, y: kavor.fit(x, y, na="drop"), ValueError, "na = 'drop'"),
    (lambda x, y: kavor.fit(x, y, robust="huber", lambda_sharing="shared"),
     ValueError, "lambda_sharing = 'shared'"),
    (lambda x, y: kavor.fit(x, np.ma.masked_array(y, mask=y > 2.5)),
     kavor.Error, "masked"),
    (lambda x, y: kavor.fit_batch(y.T, x=x, na="skip"), ValueError,
     "na = 'skip'"),
], ids=["na_skip", "na_unknown", "robust_shared", "masked", "batch_na_skip"])
def test_refuses_what_differs_by_response(call, kind, match):
    x, y = responses(shape=(3,))
    with pytest.raises(kind, match=match):
        call(x, y)


def test_knot_positions_serve_every_response():
    x, y = responses(shape=(2, 2))
    knots = x.min() + (x.max() - x.min()) * np.linspace(0.0, 1.0, 9) ** 2
    s = kavor.fit(x, y, axis=0, knots=knots)
    assert s.ok.all()
    for idx in np.ndindex(2, 2):
        alone = kavor.fit(x, y[(slice(None),) + idx], knots=knots)
        assert same_fit(s[idx], alone)
        assert s[idx].knots.size == alone.knots.size
    shared = kavor.fit(x, y, knots=knots, lambda_sharing="shared")
    assert np.all(shared.lam == shared.lam[0, 0])
    batch = kavor.fit_batch(y.reshape(x.size, -1).T, x=x, knots=knots)
    for j, b in enumerate(batch):
        assert same_fit(b, kavor.fit(x, y.reshape(x.size, -1)[:, j],
                                     knots=knots))
    outside = np.concatenate([[x.min() - 1.0], knots])
    bad = kavor.fit(x, y, knots=outside)
    assert not bad.ok.any()
    assert all("knot_positions[0]" in e for e in bad.errors.ravel())
    with pytest.raises(kavor.Error, match="response 0: knot_positions.0."):
        kavor.fit(x, y, knots=outside, errors="raise")


def test_each_response_keeps_and_issues_its_warnings():
    # Nine knots on a curve that needs more: every response's df nears its
    # 11 coefficients, and each one's warning names its index.
    x, y = responses(shape=(2, 2))
    knots = x.min() + (x.max() - x.min()) * np.linspace(0.0, 1.0, 9) ** 2
    with pytest.warns(kavor.KnotLimitWarning) as caught:
        s = kavor.fit(x, y, axis=0, knots=knots)
    said = [str(w.message) for w in caught
            if issubclass(w.category, kavor.KavorWarning)]
    for idx in np.ndindex(2, 2):
        alone = kavor.fit(x, y[(slice(None),) + idx], knots=knots)
        assert s[idx].warnings == alone.warnings
        for kind, message in alone.warnings:
            assert f"response {idx}: {message}" in said
    with pytest.raises(kavor.Error, match="adaptive"):
        kavor.fit(x, y, knots="adaptive")
