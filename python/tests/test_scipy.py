"""Against SciPy: make_smoothing_spline minimises the same objective when
every abscissa is a knot and lam is on the scale of x, so the two curves
agree. Not to rounding: kavor's penalty Gram matrix uses 0.333 where the
exact integral has 1/3, which moves fitted values by up to about 4e-4 of the
responses; 1e-3 of max|y| leaves room for that and nothing more. SciPy is
accurate for n up to about 1000. to_bspline() gives SciPy's own object."""
import sys

import numpy as np
import pytest

import kavor
from conftest import noisy_sine

interpolate = pytest.importorskip("scipy.interpolate")


def weighted(n, seed):
    x, y = noisy_sine(n, seed)
    w = np.random.default_rng(seed).uniform(0.2, 3.0, n)
    return x, y, w


# name, (x, y, w), lam on the x scale
CASES = [
    ("n50_light", (*noisy_sine(50, 7), None), 1e-3),
    ("n200_moderate", (*noisy_sine(200, 8), None), 0.1),
    ("n1000_moderate", (*noisy_sine(1000, 9), None), 0.3),
    ("n1000_heavy", (*noisy_sine(1000, 10), None), 30.0),
    ("n300_weighted", weighted(300, 11), 0.05),
    ("n400_wide_range", (noisy_sine(400, 12)[0] * 1000, noisy_sine(400, 12)[1],
                         None), 1e8),
]


@pytest.mark.parametrize("name,data,lam", CASES, ids=[c[0] for c in CASES])
def test_same_lam_same_curve_as_scipy(name, data, lam):
    x, y, w = data
    ours = kavor.fit(x, y, w, lam=lam, knots="all")
    theirs = interpolate.make_smoothing_spline(x, y, w, lam=lam)
    grid = np.linspace(x[0], x[-1], 2001)
    scale = np.max(np.abs(y))
    assert np.max(np.abs(ours.fitted - theirs(x))) < 1e-3 * scale
    assert np.max(np.abs(ours(grid) - theirs(grid))) < 1e-3 * scale
    # And the same data unsorted: SciPy needs them sorted, kavor does not.
    p = np.random.default_rng(0).permutation(x.size)
    shuffled = kavor.fit(x[p], y[p], None if w is None else w[p], lam=lam,
                         knots="all")
    assert np.array_equal(shuffled.coefficients, ours.coefficients)


def test_to_bspline_is_the_same_curve_inside_the_data():
    x, y, w = weighted(300, 13)
    for options in ({}, {"knots": "all"}, {"df": 8.0}):
        s = kavor.fit(x, y, w, **options)
        b = s.to_bspline()
        assert isinstance(b, interpolate.BSpline) and b.k == 3
        grid = np.linspace(s.x_min, s.x_max, 1001)
        scale = np.max(np.abs(y))
        assert np.max(np.abs(b(grid) - s(grid))) < 1e-12 * scale
        assert np.max(np.abs(b.derivative()(grid) - s(grid, nu=1))) < (
            1e-9 * scale)
        outside = np.array([s.x_min - 1.0, s.x_max + 1.0])
        assert np.isnan(b(outside)).all()
        assert np.isfinite(s.to_bspline(extrapolate=True)(outside)).all()


def test_to_bspline_without_scipy_is_a_clear_import_error(monkeypatch):
    s = kavor.fit(*noisy_sine(60))
    monkeypatch.setitem(sys.modules, "scipy.interpolate", None)
    with pytest.raises(ImportError, match="needs SciPy"):
        s.to_bspline()
