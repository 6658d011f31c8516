"""Robust fits through the package: the outcome on data whose answer is
known (a line with spikes: the bisquare removes them and the fit is the
line), the result attributes, options and their checks, fit_batch and
pickles."""
import pickle

import numpy as np
import pytest

import kavor

from conftest import noisy_sine, same_bits


def line_with_spikes(n=40, spikes=(7, 23, 31)):
    x = np.linspace(0.0, 4.0, n)
    y = 1.0 + 0.5 * x
    y[list(spikes)] += [50.0, -50.0, 50.0][:len(spikes)]
    return x, y, list(spikes)


@pytest.mark.parametrize("options", [dict(lam=0.01), dict(spar=0.6), {}],
                         ids=["lam", "spar", "gcv"])
def test_bisquare_removes_spikes_from_a_line(options):
    x, y, spikes = line_with_spikes()
    s = kavor.fit(x, y, robust="bisquare", **options)
    clean = np.setdiff1d(np.arange(x.size), spikes)
    assert np.all(s.robust_weights[spikes] == 0.0)
    assert np.all(s.robust_weights[clean] > 1.0 - 1e-9)
    assert np.allclose(s.fitted, 1.0 + 0.5 * x, rtol=0, atol=1e-8)
    assert s.robust_converged and 1 <= s.robust_steps < 50
    assert not s.robust_weights.flags.writeable


def test_huber_downweights_and_reports():
    x, y = noisy_sine(500, seed=3)
    y[::25] += 4.0
    s = kavor.fit(x, y, robust="huber", robust_constant=2.0)
    assert s.robust_converged
    assert np.all(s.robust_weights[::25] < 0.5)
    assert 0.1 < s.robust_scale < 0.3  # the noise sd is 0.2
    assert np.all((s.leverages >= 0) & (s.leverages <= 1))


def test_ordinary_fit_is_unchanged():
    x, y = noisy_sine(200)
    a, b = kavor.fit(x, y), kavor.fit(x, y, robust="none")
    assert a.robust_weights is None and b.robust_weights is None
    assert a.robust_steps == 0 and a.robust_converged
    assert same_bits(a.fitted, b.fitted) and same_bits(a.coefficients,
                                                       b.coefficients)


def test_the_cap():
    x, y = noisy_sine(300, seed=4)
    y[::10] += 3.0
    s = kavor.fit(x, y, robust="bisquare", robust_max_steps=1)
    assert s.robust_steps == 1 and not s.robust_converged


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(robust="lowess"), ValueError, "robust = 'lowess'"),
    (dict(robust=1), TypeError, "robust must be a str"),
    (dict(robust="huber", robust_constant=-1.0), ValueError,
     "robust_constant = -1"),
    (dict(robust_constant=3.0), kavor.Error, "needs a robust method"),
    (dict(robust="bisquare", robust_max_steps=0), ValueError,
     "robust_max_steps = 0"),
    (dict(robust="bisquare", robust_max_steps=1.5), TypeError,
     "robust_max_steps must be an integer"),
])
def test_option_checks(kwargs, error, text):
    x, y = noisy_sine(50)
    with pytest.raises(error, match=text):
        kavor.fit(x, y, **kwargs)


def test_fit_batch_and_pickle_are_fit():
    series = [noisy_sine(80 + 10 * k, seed=k) for k in range(4)]
    for x, y in series:
        y[::9] -= 5.0
    fits = kavor.fit_batch(series, threads=2, robust="bisquare")
    for (x, y), s in zip(series, fits):
        one = kavor.fit(x, y, robust="bisquare")
        assert same_bits(s.fitted, one.fitted)
        assert same_bits(s.robust_weights, one.robust_weights)
        again = pickle.loads(pickle.dumps(s))
        assert same_bits(again.robust_weights, s.robust_weights)
        assert again.robust_steps == s.robust_steps
