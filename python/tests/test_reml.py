"""criterion="reml" through the package: small samples where GCV chooses
interpolation, clustered and tied designs whose minimum lies on the stable
route, and the possible-fit guarantee on all of them."""
import warnings

import numpy as np
import pytest

import kavor


def small_samples(design, count, seed):
    rng = np.random.default_rng(seed)
    for _ in range(count):
        if design == "uniform":
            x = rng.uniform(0, 1, 30)
        elif design == "clustered":
            centre = rng.choice([0.15, 0.5, 0.85], 20)
            x = np.clip(centre + rng.normal(0, 0.03, 20), 0, 1)
        else:
            x = np.round(rng.uniform(0, 1, 20), 2)
        y = (x > 0.5) + rng.normal(0, rng.uniform(0.1, 1.0), x.size)
        yield x, y


@pytest.mark.parametrize("design", ["uniform", "clustered", "ties"])
def test_every_small_sample_gives_a_possible_fit(design):
    for x, y in small_samples(design, 150, seed=len(design)):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            s = kavor.fit(x, y, criterion="reml")
        assert s.criterion == "reml" and np.isfinite(s.criterion_value)
        assert 2.0 - 1e-9 <= s.df <= s.groups + 1e-9
        assert np.all((s.leverages >= 0.0) & (s.leverages <= 1.0))
        assert s.sigma > 0.0


def test_reml_stays_away_from_interpolation():
    """30 noisy points of a sine, where GCV now and then chooses
    interpolation: REML does not."""
    rng = np.random.default_rng(5)
    gcv_near = reml_near = 0
    for _ in range(200):
        x = np.sort(rng.uniform(0, 1, 30))
        y = np.sin(2 * np.pi * x) + rng.normal(0, 0.3, 30)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kavor.NearInterpolationWarning)
            gcv_near += kavor.fit(x, y).df > 25
        reml_near += kavor.fit(x, y, criterion="reml").df > 25
    assert gcv_near > 0 and reml_near == 0


def test_saved_reml_model_keeps_its_criterion():
    x = np.linspace(0, 1, 40)
    y = np.sin(6 * x) + 0.1 * np.cos(40 * x)
    s = kavor.fit(x, y, criterion="reml")
    t = kavor.SmoothingSpline.from_json(s.to_json())
    assert t.criterion == "reml" and t.criterion_value == s.criterion_value
    assert np.array_equal(t(x), s(x))
