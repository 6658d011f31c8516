"""fit_batch gives each series what fit gives it, in order, with its own
options applied; criterion_curve gives the criterion of the fit at each
spar."""
import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits


def series(count=12):
    out = []
    for k in range(count):
        x, y = noisy_sine(50 + 37 * k, seed=100 + k, hi=1.0 + k)
        out.append((x, y * (k + 1)) if k % 3 else
                   (x, y, np.linspace(0.0, 2.0, x.size)))
    return out


def same_fit(a, b):
    return all(same_bits(getattr(a, n), getattr(b, n)) for n in (
        "lam", "lam_unit", "df", "criterion_value", "rss", "coefficients",
        "knots", "fitted", "residuals", "leverages", "sigma"))


@pytest.mark.parametrize("options", [
    {}, {"criterion": "cv"}, {"df": 4.5}, {"spar": 0.6}, {"lam": 0.02},
    {"knots": "all", "search": "fast"}, {"knots": 12, "tie_tolerance": 0.01},
    {"sigma": 0.3},
], ids=["gcv", "cv", "df", "spar", "lam", "all_fast", "count_ties", "sigma"])
def test_each_series_is_fitted_as_fit_fits_it(options):
    data = series()
    for threads in (1, 3, None):
        batch = kavor.fit_batch(data, threads=threads, **options)
        assert len(batch) == len(data)
        for s, item in zip(batch, data):
            assert same_fit(s, kavor.fit(*item, **options))
    lam = options.get("lam")
    if lam is not None:
        assert all(s.lam == pytest.approx(lam, rel=1e-14) for s in batch)


def test_lam_is_on_each_series_scale_with_merged_ends():
    base = noisy_sine(80, seed=3, lo=0.1, hi=3.9)
    data = [(np.concatenate([[0.0, 0.01], base[0], [4.0]]),
             np.concatenate([[0.0, 0.2], base[1], [1.0]])), base]
    batch = kavor.fit_batch(data, lam=0.5, tie_tolerance=0.02)
    for s, item in zip(batch, data):
        assert same_fit(s, kavor.fit(*item, lam=0.5, tie_tolerance=0.02))
        assert s.lam == pytest.approx(0.5, rel=1e-14)
    assert batch[0].x_min == 0.005


def test_failed_series_are_reported_without_stopping_the_others():
    data = series(5)
    bad_x = data[3][0].copy()
    bad_x[4] = np.nan
    data[1] = (data[1][0][:3], data[1][1][:3])
    data[3] = (bad_x, data[3][1])
    with pytest.raises(kavor.Error) as e:
        kavor.fit_batch(data, threads=2)
    assert str(e.value) == (
        "2 of 5 series failed: series 1: fewer than 4 distinct abscissae "
        "with positive weight (found 3); series 3: x[4] is not finite (nan)")
    out = kavor.fit_batch(data, errors="return")
    assert [type(r).__name__ for r in out] == [
        "SmoothingSpline", "Error", "SmoothingSpline", "Error",
        "SmoothingSpline"]
    assert str(out[3]) == "x[4] is not finite (nan)"
    assert same_fit(out[4], kavor.fit(*data[4]))


def test_bad_series_and_settings_are_refused_before_fitting():
    good = series(2)
    for bad, error, message in (
            ([good[0], (np.ones((2, 2)), np.ones(2))], ValueError,
             "series 1: x must be one-dimensional"),
            ([good[0], (good[0][0], ["a"] * good[0][0].size)], TypeError,
             "series 1: y must hold real numbers"),
            ([good[0][0]], TypeError, "series 0: each series is"),
            ([(good[0][0],)], TypeError, "series 0: each series is")):
        with pytest.raises(error, match=message):
            kavor.fit_batch(bad)
    for threads, error in ((0, ValueError), (-2, ValueError),
                           (1.5, TypeError)):
        with pytest.raises(error, match="threads"):
            kavor.fit_batch(good, threads=threads)
    with pytest.raises(ValueError, match="errors"):
        kavor.fit_batch(good, errors="ignore")
    assert kavor.fit_batch([]) == []
    assert len(kavor.fit_batch(iter(good))) == 2


@pytest.mark.parametrize("options", [
    {}, {"criterion": "cv"}, {"df": 5.0}, {"knots": 15, "df_penalty": 1.3}],
    ids=["gcv", "cv", "df", "count_penalty"])
def test_criterion_curve_is_the_criterion_of_the_fit_at_each_spar(options):
    x, y, w = series(1)[0]
    curve = kavor.criterion_curve(x, y, w, spars=[0.2, 0.5, 1.1], **options)
    assert same_bits(curve.spar, [0.2, 0.5, 1.1])
    for spar, lam_unit, value in zip(*curve):
        s = kavor.fit(x, y, w, spar=spar, **{k: v for k, v in options.items()
                                             if k != "df"})
        assert same_bits(lam_unit, s.lam_unit)
        if "df" not in options:
            assert same_bits(value, s.criterion_value)
        else:  # the df match: (target - df)^2 + 3
            assert value == pytest.approx((5.0 - s.df) ** 2 + 3, rel=1e-12)
    default = kavor.criterion_curve(x, y, w)
    assert default.spar.size == 61 and default.spar[-1] == 1.5
    with pytest.raises(kavor.Error, match=r"spars\[1\] is not finite"):
        kavor.criterion_curve(x, y, w, spars=[0.1, np.inf])


@pytest.mark.parametrize("options", [{"search": "fast"}, {"spar": 0.5}],
                         ids=["fast", "spar"])
def test_one_large_fit_on_threads_has_the_bits_of_one_thread(options):
    # Large enough for its passes to take several threads.
    x, y = noisy_sine(150_000, seed=31)
    one = kavor.fit(x, y, threads=1, **options)
    for threads in (2, 8, None):
        assert same_fit(kavor.fit(x, y, threads=threads, **options), one)
