"""What the package accepts and what it gives back: dtypes, strides, shapes,
scalars, wrong types, options, evaluation and derivatives, and that
contiguous float64 input is read in place."""
import math
import tracemalloc

import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits

X, Y = noisy_sine(120)
W = np.linspace(0.5, 1.5, 120)
S = kavor.fit(X, Y, W)


def test_any_real_dtype_fits_as_its_float64_values():
    xi = np.round(X * 10).astype(np.int64)  # integers, with ties
    yi = np.round(Y * 100).astype(np.int32)
    expected = kavor.fit(xi.astype(np.float64), yi.astype(np.float64))
    for x, y in ((xi, yi), (xi.astype(np.uint16), yi.astype(np.int16)),
                 (xi.tolist(), yi.tolist()), (tuple(xi), tuple(yi)),
                 (xi.astype(np.float32), yi.astype(np.float16)),
                 (xi.astype(">f8"), yi.astype(np.longdouble))):
        s = kavor.fit(x, y)
        assert same_bits(s.fitted, expected.fitted)
        assert same_bits(s.coefficients, expected.coefficients)


def test_strided_and_reversed_views_fit_as_their_values():
    big = np.empty((3, 240))
    big[0, ::2], big[1, ::2], big[2, ::2] = X, Y, W
    fortran = np.asfortranarray(np.stack([X, Y, W], axis=1))
    for x, y, w in ((big[0, ::2], big[1, ::2], big[2, ::2]),
                    (fortran[:, 0], fortran[:, 1], fortran[:, 2])):
        s = kavor.fit(x, y, w)
        assert same_bits(s.fitted, S.fitted)
        assert same_bits(s.leverages, S.leverages)
    r = kavor.fit(X[::-1], Y[::-1], W[::-1])
    assert same_bits(r.fitted[::-1], S.fitted)  # in the caller's order
    assert same_bits(r.coefficients, S.coefficients)


@pytest.mark.parametrize("bad", [
    np.array([1 + 2j] * 120), np.array(["a"] * 120), np.ones(120, dtype=bool),
    np.array([None] * 120), None, "abc", {"x": 1}],
    ids=["complex", "str", "bool", "object", "None", "string", "dict"])
def test_a_wrong_type_raises_type_error(bad):
    for args in ((bad, Y), (X, bad)) + (((X, Y, bad),) if bad is not None
                                        else ()):
        with pytest.raises(TypeError):
            kavor.fit(*args)


def test_shapes_other_than_one_dimension_are_value_errors():
    for x in (X.reshape(2, 60), np.float64(1.0), X[None, :]):
        with pytest.raises(ValueError, match="one-dimensional"):
            kavor.fit(x, Y[:x.size] if x.size > 1 else 1.0)


def test_options_are_checked_by_name_and_type():
    raises = [
        (ValueError, "at most one of lam, spar and df", {"lam": 1, "spar": 1}),
        (ValueError, "at most one of lam, spar and df", {"spar": 1, "df": 3}),
        (ValueError, "lam = -1.0", {"lam": -1.0}),
        (ValueError, "lam = inf", {"lam": math.inf}),
        (ValueError, "knots = 'some'", {"knots": "some"}),
        (ValueError, "criterion = 'aic'", {"criterion": "aic"}),
        (ValueError, "criterion = 'cv' contradicts df", {"criterion": "cv",
                                                         "df": 4}),
        (ValueError, "needs a target", {"criterion": "df"}),
        (ValueError, "search = 'slow'", {"search": "slow"}),
        (TypeError, "knots must be an integer", {"knots": 20.0}),
        (TypeError, "knots must be an integer", {"knots": True}),
        (TypeError, "lam must be a real number", {"lam": "1"}),
        (TypeError, "search must be a str", {"search": 1}),
    ]
    for error, message, options in raises:
        with pytest.raises(error, match=message):
            kavor.fit(X, Y, **options)


HUGE = [2**31, 2**63, 2**64, -2**63 - 1, 10**400]


@pytest.mark.parametrize("n", HUGE, ids=["2^31", "2^63", "2^64", "-2^63-1",
                                         "10^400"])
def test_integers_beyond_the_cpp_types_get_the_librarys_messages(n):
    calls = [
        ("knot_count = .* is outside", lambda: kavor.fit(X, Y, knots=n)),
        ("deriv = .*: it must be 0, 1, 2 or 3", lambda: S(1.0, nu=n)),
        ("deriv = .*: it must be 0, 1, 2 or 3", lambda: S.derivative(n)),
        ("deriv = .*: it must be 0, 1, 2 or 3",
         lambda: S.standard_error(1.0, nu=n)),
    ]
    if n >= 2**1024:
        calls.append(("df = .*: beyond the largest double",
                      lambda: kavor.fit(X, Y, df=n)))
    for message, call in calls:
        with pytest.raises(kavor.Error, match=message):
            call()
    if n > 0:  # more threads than series: as many as there are series
        assert len(kavor.fit_batch([(X, Y)], threads=n)) == 1


def test_a_lam_too_large_for_the_unit_scale_is_refused():
    with pytest.raises(ValueError, match="beyond the largest double"):
        kavor.fit(X * 1e-110, Y, lam=1e300)


def test_evaluation_keeps_the_shape_and_is_pointwise():
    grid = np.linspace(-1.0, 11.0, 24)
    flat = S(grid)
    assert isinstance(S(0.5), float) and S(grid[0]) == flat[0]
    for shape in ((24,), (4, 6), (2, 3, 4), (24, 1)):
        out = S(grid.reshape(shape))
        assert out.shape == shape and same_bits(out.reshape(-1), flat)
    assert S(grid.reshape(4, 6).T).shape == (6, 4)
    assert same_bits(S(grid.reshape(4, 6).T), flat.reshape(4, 6).T)
    assert same_bits(S(grid[::-3]), flat[::-3])
    assert same_bits(S(grid.tolist()), flat)
    assert same_bits(S(grid.astype(np.float32)),
                     S(grid.astype(np.float32).astype(np.float64)))
    for empty in (np.empty(0), np.empty((2, 0)), []):
        assert S(empty).shape == np.shape(empty)
    assert [S(t) for t in grid[:3]] == flat[:3].tolist()
    with pytest.raises(TypeError):
        S(np.array([1j]))


def test_a_straight_line_is_reproduced_and_continued():
    """Lines cost no penalty: the fit is the line, its slope 2 everywhere,
    its higher derivatives 0, and beyond the data it goes on as the line."""
    x = np.linspace(0.0, 4.0, 41)
    s = kavor.fit(x, 2.0 * x + 1.0)
    t = np.array([-3.0, 0.0, 1.3, 4.0, 9.0])
    assert np.allclose(s(t), 2.0 * t + 1.0, rtol=0, atol=1e-9)
    assert np.allclose(s(t, nu=1), 2.0, rtol=0, atol=1e-9)
    assert np.allclose(s.derivative()(t), 2.0, rtol=0, atol=1e-9)
    assert np.allclose(s.derivative(2)(t), 0.0, rtol=0, atol=1e-7)
    assert np.allclose(s.derivative().derivative()(t), 0.0, rtol=0, atol=1e-7)
    assert same_bits(s(t[[0, 4]], nu=3), [0.0, 0.0])


def test_extrapolate_false_gives_nan_outside_the_data_only():
    t = np.array([S.x_min - 1e-9, S.x_min, 5.0, S.x_max, S.x_max + 1.0,
                  np.nan])
    for nu in range(4):
        inside = S(t, nu=nu)
        out = S(t, nu=nu, extrapolate=False)
        assert np.isnan(out[[0, 4, 5]]).all()
        assert same_bits(out[1:4], inside[1:4])
        assert same_bits(S.derivative(nu)(t, extrapolate=False), out)
    assert math.isnan(S(-5.0, extrapolate=False))


def test_derivative_orders_beyond_three_are_refused_by_the_cpp_api():
    for nu in (-1, 4):
        with pytest.raises(kavor.Error, match=f"deriv = {nu}"):
            S(1.0, nu=nu)
        with pytest.raises(kavor.Error, match=f"deriv = {nu}"):
            S.derivative(nu)
    with pytest.raises(kavor.Error):
        S.derivative(2).derivative(2)
    with pytest.raises(TypeError):
        S(1.0, nu=1.5)


def test_results_are_read_only_and_the_attributes_are_consistent():
    for name in ("fitted", "residuals", "leverages", "coefficients", "knots",
                 "knots_unit"):
        a = getattr(S, name)
        assert a.dtype == np.float64 and not a.flags.writeable
        with pytest.raises(ValueError):
            a[0] = 1.0
    assert same_bits(S.fitted + S.residuals, S.fitted + (Y - S.fitted))
    assert S.n == 120 and S.groups == 120 and S.criterion == "gcv"
    assert S.searched and S.knots.size == S.knot_count + 6
    assert S.coefficients.size == S.knot_count + 2
    assert S.knots[0] == S.x_min and S.knots[-1] == S.x_max
    assert math.isclose(S.lam, S.lam_unit * (S.x_max - S.x_min) ** 3,
                        rel_tol=1e-14)
    assert math.isclose(S.df, S.leverages.sum(), rel_tol=1e-12)
    text = repr(S)
    for part in ("n=120", "groups=120", f"df={S.df:.6g}", "GCV=",
                 f"lam={S.lam:.6g}"):
        assert part in text
    with pytest.raises(TypeError):
        kavor.SmoothingSpline()
    with pytest.raises(AttributeError):
        S.lam = 1.0


def test_contiguous_float64_input_is_not_copied():
    """Python-level allocations while fitting and evaluating 2e5 points: none
    of the size of the data for float64 arrays, which are read in place (the
    same check sees the conversion of a float32 array)."""
    x, y = noisy_sine(200_000)
    w = np.ones_like(x)

    def peak(f):
        tracemalloc.start()
        try:
            f()
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    size = x.nbytes
    assert peak(lambda: kavor.fit(x, y, w, search="fast")) < size / 10
    assert peak(lambda: kavor.fit(x, y, lam=1e-3)) < size / 10
    s = kavor.fit(x, y, search="fast")
    assert peak(lambda: s(x)) < size / 10  # the result is the C++ vector
    assert peak(lambda: s.fitted) < size / 10
    assert peak(lambda: kavor.fit(x.astype(np.float32), y,
                                  search="fast")) >= size


def test_default_tie_tolerance_merges_abscissae_a_millionth_of_the_iqr_apart():
    """By default abscissae within 1e-6 times the interquartile range of x
    of their predecessor form one point; tie_tolerance=0 keeps them apart."""
    x, y = noisy_sine(60, seed=5)
    x = np.append(x, [x[10] + 1e-9, x[30] + 1e-2])
    y = np.append(y, [0.5, 0.5])
    iqr = np.percentile(x, 75) - np.percentile(x, 25)
    assert 1e-9 < 1e-6 * iqr < 1e-2
    assert kavor.fit(x, y).groups == x.size - 1
    assert kavor.fit(x, y, tie_tolerance=0).groups == x.size
    given = kavor.fit(x, y, tie_tolerance=1e-6 * iqr)
    assert np.allclose(kavor.fit(x, y).fitted, given.fitted, rtol=1e-12,
                       atol=1e-12)
