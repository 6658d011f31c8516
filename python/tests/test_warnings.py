"""Warnings of fits that succeeded: a GCV or CV minimum at interpolation is
issued as kavor.NearInterpolationWarning, ordinary fits issue none."""
import warnings

import numpy as np
import pytest

import kavor

from conftest import noisy_sine


def noise_free_sine(n):
    """Without noise the prediction error falls all the way to
    interpolation."""
    x = (np.arange(n) + 0.5) / n
    return x, np.sin(2 * np.pi * x)


@pytest.mark.parametrize("criterion, n", [("gcv", 30), ("cv", 20)])
def test_near_interpolation_is_warned_with_its_df(criterion, n):
    x, y = noise_free_sine(n)
    with pytest.warns(kavor.NearInterpolationWarning) as record:
        s = kavor.fit(x, y, criterion=criterion)
    assert len(record) == 1
    assert issubclass(record[0].category, kavor.KavorWarning)
    assert record[0].filename == __file__  # from the caller's line
    message = str(record[0].message)
    assert s.df > s.groups - 2
    assert f"df = {s.df:.4g} of {n} groups" in message
    assert "criterion reml" in message
    assert s.warnings == (("near_interpolation", message),)


@pytest.mark.parametrize("n", [100, 1000])
@pytest.mark.parametrize("criterion", ["gcv", "cv"])
def test_ordinary_data_warn_nothing(n, criterion):
    x, y = noisy_sine(n, seed=n)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = kavor.fit(x, y, criterion=criterion)
    assert s.warnings == ()


def test_fit_batch_warns_with_the_series_number():
    x, y = noise_free_sine(30)
    with pytest.warns(kavor.NearInterpolationWarning) as record:
        out = kavor.fit_batch([noisy_sine(200), (x, y)], threads=2)
    assert [str(r.message)[:10] for r in record] == ["series 1: "]
    assert out[0].warnings == () and len(out[1].warnings) == 1


def test_a_given_smoothing_warns_nothing():
    x, y = noise_free_sine(30)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert kavor.fit(x, y, lam=1e-14).warnings == ()
        assert kavor.fit(x, y, df=29.5).warnings == ()

