"""na="raise" | "skip": NaN and masked observations refused or left out.
A fit that skips rows is the fit of the data with those rows deleted, bit for
bit, and its per-observation arrays keep the input's rows (NaN where one was
left out)."""
import pickle

import numpy as np
import pytest

import kavor

from conftest import noisy_sine, same_bits

N = 40


def nan_at(a, rows):
    a = a.copy()
    a[rows] = np.nan
    return a


def masked_at(a, rows):
    mask = np.zeros(a.size, dtype=bool)
    mask[rows] = True
    return np.ma.masked_array(a, mask=mask)


# Each case: which of x, y, w to spoil at which rows, and how.
CASES = [
    ("nan_in_y", {"y": (nan_at, [0, 7])}),
    ("nan_in_x", {"x": (nan_at, [N - 1])}),
    ("nan_in_w", {"w": (nan_at, [3, 4, 5])}),
    ("masked_y", {"y": (masked_at, [10])}),
    ("masked_x_and_nan_w", {"x": (masked_at, [2]), "w": (nan_at, [2, 30])}),
]


def data():
    x, y = noisy_sine(N, seed=4)
    w = np.linspace(0.5, 2.0, N)
    return {"x": x, "y": y, "w": w}


def spoiled(spoil):
    d = data()
    rows = sorted({r for _, rs in spoil.values() for r in rs})
    out = {k: (f(d[k], rs) if k in spoil else d[k])
           for k, (f, rs) in {**{k: (None, []) for k in d}, **spoil}.items()}
    return d, out, rows


@pytest.mark.parametrize("name,spoil", CASES, ids=[c[0] for c in CASES])
def test_skip_fits_the_other_rows(name, spoil):
    clean, bad, rows = spoiled(spoil)
    keep = np.setdiff1d(np.arange(N), rows)
    s = kavor.fit(bad["x"], bad["y"], bad["w"], na="skip")
    ref = kavor.fit(clean["x"][keep], clean["y"][keep], clean["w"][keep])
    assert s.n == keep.size
    assert s.skipped.tolist() == rows
    assert same_bits(s.coefficients, ref.coefficients)
    assert same_bits(s.lam, ref.lam) and same_bits(s.df, ref.df)
    for attr in ("fitted", "residuals", "leverages"):
        a = getattr(s, attr)
        assert a.shape == (N,) and not a.flags.writeable
        assert np.isnan(a[rows]).all()
        assert same_bits(a[keep], getattr(ref, attr))
    # A pickle refits the same rows.
    again = pickle.loads(pickle.dumps(s))
    assert again.skipped.tolist() == rows
    assert same_bits(again.fitted, s.fitted)


@pytest.mark.parametrize("name,spoil", CASES, ids=[c[0] for c in CASES])
def test_raise_names_the_first_missing_value(name, spoil):
    _, bad, rows = spoiled(spoil)
    with pytest.raises(kavor.Error) as e:
        kavor.fit(bad["x"], bad["y"], bad["w"])
    first = min((k, rs[0]) for k, (_, rs) in spoil.items())
    masked = any(f is masked_at for f, _ in spoil.values())
    # Masked elements are refused before the fit; NaN by the fit itself.
    assert ("is masked" in str(e.value)) == masked
    if not masked:
        assert str(e.value).startswith(f"{first[0]}[{first[1]}] ")
        assert "nan" in str(e.value)


def test_nothing_to_skip_keeps_the_arrays_as_they_are():
    d = data()
    s = kavor.fit(d["x"], d["y"], na="skip")
    t = kavor.fit(d["x"], d["y"])
    assert s.skipped.size == 0
    assert same_bits(s.fitted, t.fitted)
    # A masked array without masked elements is its data.
    m = kavor.fit(np.ma.masked_array(d["x"]), d["y"])
    assert same_bits(m.fitted, t.fitted)


def test_batch_skips_per_series():
    _, bad, rows = spoiled(CASES[0][1])
    clean = data()
    series = [(bad["x"], bad["y"]), (clean["x"], masked_at(clean["y"], [1]))]
    fits = kavor.fit_batch(series, threads=2, na="skip")
    assert fits[0].skipped.tolist() == rows
    assert fits[1].skipped.tolist() == [1]
    alone = kavor.fit(*series[1], na="skip")
    assert same_bits(fits[1].coefficients, alone.coefficients)
    with pytest.raises(kavor.Error, match=r"series 0: y\[1\] is masked"):
        kavor.fit_batch(series[1:] * 2, na="raise")


@pytest.mark.parametrize("bad", ["drop", None, True])
def test_unknown_na_is_refused(bad):
    d = data()
    with pytest.raises(ValueError, match="na = "):
        kavor.fit(d["x"], d["y"], na=bad)
    with pytest.raises(ValueError, match="na = "):
        kavor.fit_batch([(d["x"], d["y"])], na=bad)


def test_skipping_every_row_is_an_error():
    d = data()
    with pytest.raises(kavor.Error):
        kavor.fit(d["x"], np.full(N, np.nan), na="skip")
