"""Calculus on fitted splines against independent computations: SciPy's
PPoly (integrals, roots) built from the exported B-spline, closed forms for
a cubic the least-squares spline reproduces exactly and for the straight
lines beyond the data, and dense sampling for extrema."""
import math

import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits

interpolate = pytest.importorskip("scipy.interpolate")


def cubic(x):
    return (x - 0.3) * (x - 1.1) * (x - 1.7)


@pytest.fixture(scope="module")
def exact():
    """The least-squares cubic spline (lam 0, 9 knots) of a cubic: the cubic."""
    x = np.linspace(0.0, 2.0, 61)
    return kavor.fit(x, cubic(x), lam=0.0, knots=9)


@pytest.fixture(scope="module")
def wiggly():
    x, y = noisy_sine(400, 21, -3.0, 12.0)
    return kavor.fit(x, y, spar=0.25)


def scipy_ppoly(s, c=0.0):
    """SciPy's own piecewise form of the exported B-spline, minus c."""
    p = interpolate.PPoly.from_spline(s.to_bspline(extrapolate=False))
    p.c[-1] -= c  # the arrays are writeable
    return p


@pytest.mark.parametrize("a,b", [(-3.0, 12.0), (0.1, 0.2), (5.0, -1.0),
                                 (2.0, 2.0)])
def test_integrals_inside_the_data_agree_with_scipy(wiggly, a, b):
    a, b = max(a, wiggly.x_min), min(max(b, wiggly.x_min), wiggly.x_max)
    want = scipy_ppoly(wiggly).integrate(a, b)
    assert wiggly.integrate(a, b) == pytest.approx(want, rel=1e-12, abs=1e-12)
    assert wiggly.to_bspline().integrate(a, b) == pytest.approx(want,
                                                                rel=1e-12,
                                                                abs=1e-12)


def test_integrals_beyond_the_data_follow_the_continuation(wiggly):
    s, lo, hi = wiggly, wiggly.x_min, wiggly.x_max
    inside = scipy_ppoly(s).integrate(lo, hi)
    v0, m0, v1, m1 = s(lo), s(lo, 1), s(hi), s(hi, 1)
    # The tangent lines over [lo - 2, lo] and [hi, hi + 3].
    linear = (2 * v0 - 2 * m0) + inside + (3 * v1 + 4.5 * m1)
    assert s.integrate(lo - 2, hi + 3) == pytest.approx(linear, rel=1e-11)
    assert s.integrate(lo - 2, hi + 3, "constant") == pytest.approx(
        2 * v0 + inside + 3 * v1, rel=1e-11)
    cubic_ends = interpolate.PPoly.from_spline(s.to_bspline(extrapolate=True))
    assert s.integrate(lo - 2, hi + 3, "cubic") == pytest.approx(
        cubic_ends.integrate(lo - 2, hi + 3), rel=1e-10)
    assert math.isnan(s.integrate(lo - 2, hi, False))


@pytest.mark.parametrize("level", [0.0, 0.5, -0.7])
def test_roots_inside_the_data_agree_with_scipy(wiggly, level):
    want = scipy_ppoly(wiggly, level).roots(extrapolate=False)
    want = np.unique(want[np.isfinite(want)])
    got = wiggly.roots(level, extrapolate="nan")
    assert got.size == want.size and got.size >= 3
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-10)
    assert np.all(np.diff(got) > 0)


def test_roots_beyond_the_data(exact):
    # The cubic's roots inside; under "cubic" the same (it has no others);
    # a level the left tangent line alone reaches: -0.561 + 2.71 x = -2.
    for how in ("linear", "cubic", "constant", "nan", True, False):
        np.testing.assert_allclose(exact.roots(0.0, how), [0.3, 1.1, 1.7],
                                   rtol=0, atol=1e-12)
    np.testing.assert_allclose(exact.roots(-2.0), [-1.439 / 2.71],
                               rtol=0, atol=1e-12)
    # The cubic continued falls to -2 further left.
    r = exact.roots(-2.0, "cubic")
    assert r.size == 1 and abs(cubic(r[0]) + 2.0) < 1e-10
    assert exact.roots(-2.0, "nan").size == 0


def test_extrema_agree_with_dense_sampling(wiggly):
    s = wiggly
    grid = np.linspace(s.x_min, s.x_max, 600001)
    v = s(grid)
    d = np.diff(v)
    turn = np.flatnonzero(d[:-1] * d[1:] < 0) + 1
    e = s.extrema()
    assert e.x.size == turn.size >= 4
    np.testing.assert_allclose(e.x, grid[turn], rtol=0,
                               atol=2 * (grid[1] - grid[0]))
    assert np.array_equal(e.maximum, d[turn] < 0)
    np.testing.assert_allclose(e.value, s(e.x), rtol=0, atol=1e-14)
    # The extremal values are those of the grid, to its resolution.
    np.testing.assert_allclose(e.value, v[turn], rtol=0, atol=1e-8)


def test_extrema_of_the_exact_cubic(exact):
    d = math.sqrt(6.2 ** 2 - 12 * 2.71)
    e = exact.extrema()
    np.testing.assert_allclose(e.x, [(6.2 - d) / 6, (6.2 + d) / 6], atol=1e-12)
    assert list(e.maximum) == [True, False]
    np.testing.assert_allclose(e.value, cubic(e.x), atol=1e-12)


def test_antiderivative_is_the_integral_from_x_min(wiggly):
    F = wiggly.antiderivative()
    assert isinstance(F, kavor.PiecewisePolynomial) and F.degree == 4
    pts = np.linspace(wiggly.x_min - 2, wiggly.x_max + 2, 23)
    want = [wiggly.integrate(wiggly.x_min, t) for t in pts]
    np.testing.assert_allclose(F(pts), want, rtol=1e-12, atol=1e-11)
    np.testing.assert_allclose(F(pts, 1), wiggly(pts), rtol=1e-11,
                               atol=1e-11)
    np.testing.assert_allclose(F.derivative(2)(pts), wiggly(pts, 1),
                               rtol=1e-10, atol=1e-10)
    inside = pts[(pts >= wiggly.x_min) & (pts <= wiggly.x_max)]
    want = interpolate.splantider(wiggly.to_bspline())(inside)
    np.testing.assert_allclose(F(inside), want, rtol=1e-11, atol=1e-11)


def test_exported_arrays_are_accepted_everywhere_by_scipy(wiggly):
    b = wiggly.to_bspline()
    assert b.t.flags.writeable and b.c.flags.writeable
    inside = np.linspace(wiggly.x_min, wiggly.x_max, 301)
    for nu in range(4):
        np.testing.assert_allclose(interpolate.splev(inside,
                                                     interpolate.splder(
                                                         b, nu)
                                                     if nu else b),
                                   wiggly(inside, nu), rtol=1e-9, atol=1e-9)
    p = wiggly.to_ppoly()
    assert p.c.flags.writeable and p.x.flags.writeable
    np.testing.assert_allclose(p(inside), wiggly(inside), rtol=0, atol=1e-12)
    np.testing.assert_allclose(p(inside),
                               interpolate.PPoly.from_spline(b)(inside),
                               rtol=0, atol=1e-12)
    assert math.isnan(p(wiggly.x_max + 1))
    assert wiggly.to_ppoly(True)(wiggly.x_max + 1) == pytest.approx(
        wiggly(wiggly.x_max + 1, extrapolate="cubic"), rel=1e-10)
    np.testing.assert_allclose(p.roots(extrapolate=False),
                               scipy_ppoly(wiggly).roots(extrapolate=False),
                               atol=1e-10)


def test_continuations_beyond_the_data(exact):
    out = np.array([-1.5, -0.2, 2.3, 7.0])
    assert same_bits(exact(out, extrapolate="linear"), exact(out))
    assert same_bits(exact(out, extrapolate=True), exact(out))
    np.testing.assert_allclose(exact(out, extrapolate="cubic"), cubic(out),
                               rtol=1e-10)
    assert same_bits(exact(out, extrapolate="constant"),
                     np.where(out < 0, exact(0.0), exact(2.0)))
    assert same_bits(exact(out, 1, extrapolate="constant"), np.zeros(4))
    assert np.isnan(exact(out, extrapolate="nan")).all()
    assert same_bits(exact(out, extrapolate=False),
                     exact(out, extrapolate="nan"))
    assert same_bits(exact.derivative(1)(out, "cubic"),
                     exact(out, 1, "cubic"))


@pytest.mark.parametrize("bad", ["periodic", "no", "Linear", "", None, 1, 0,
                                 "true", np.nan])
def test_extrapolate_accepts_exactly_the_names_and_booleans(exact, bad):
    for call in (lambda: exact(0.5, extrapolate=bad),
                 lambda: exact.integrate(0, 1, bad),
                 lambda: exact.roots(0, bad),
                 lambda: exact.extrema(bad),
                 lambda: exact.derivative(1)(0.5, bad)):
        with pytest.raises(ValueError, match="extrapolate"):
            call()


def test_piecewise_polynomial_made_by_hand():
    # A tent: x on [0, 1], 2 - x on [1, 2]; tails x and 2 - x continued.
    p = kavor.PiecewisePolynomial([0.0, 1.0, 2.0], [[0.0, 1.0], [1.0, -1.0]],
                                  [0.0, 1.0], [0.0, -1.0])
    assert p.integrate(0, 2) == 1.0
    assert list(p.roots(0.5)) == [0.5, 1.5]
    e = p.extrema()
    assert list(e.x) == [1.0] and list(e.maximum) == [True]
    q = p.to_ppoly(extrapolate=True)
    pts = np.linspace(-1, 3, 17)
    np.testing.assert_allclose(q(pts), p(pts), atol=1e-15)
    import pickle
    again = pickle.loads(pickle.dumps(p))
    assert same_bits(again(pts), p(pts))
    with pytest.raises(kavor.Error, match="breaks"):
        kavor.PiecewisePolynomial([1.0, 0.0], [[0.0, 1.0]], [0, 1], [0, 1])
