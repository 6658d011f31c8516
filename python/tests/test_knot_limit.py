"""Knots that cap the fit: a searched df within 5 % of the coefficients is
issued as kavor.KnotLimitWarning, and knots="adaptive" adds knots until the
criterion chooses the smoothness; ordinary data warn nothing and fit under
"adaptive" exactly as under "auto"."""
import pathlib
import warnings

import numpy as np
import pytest

import kavor

from conftest import seasonal

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data"


def quiet_fit(x, y, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kavor.KavorWarning)
        return kavor.fit(x, y, **options)


def test_the_default_knots_of_a_seasonal_series_warn():
    x, y = seasonal()
    with pytest.warns(kavor.KnotLimitWarning) as record:
        s = kavor.fit(x, y)
    assert len(record) == 1 and record[0].filename == __file__
    ncoef = len(s.coefficients)
    assert ncoef < s.groups and s.df > 0.95 * ncoef
    message = str(record[0].message)
    assert f"df = {s.df:.4g} of {ncoef} coefficients" in message
    for remedy in ("knots all", "knot count", "knots adaptive"):
        assert remedy in message
    assert s.warnings == (("knot_limit", message),)
    assert s.knot_counts_tried == ()


def test_adaptive_knots_fit_the_seasonal_series_as_every_knot_does():
    x, y = seasonal()
    every = quiet_fit(x, y, knots="all")
    auto = quiet_fit(x, y)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = kavor.fit(x, y, knots="adaptive")
    assert s.df > 400
    assert s.criterion_value <= 1.05 * every.criterion_value
    assert s.criterion_value < 0.2 * auto.criterion_value
    tried = s.knot_counts_tried
    assert tried[0] == auto.knot_count and s.knot_count in tried
    assert all(b == min(2 * a, s.groups) for a, b in zip(tried, tried[1:]))
    # The fit is the one at its count: the same bits as asking for it.
    same = quiet_fit(x, y, knots=s.knot_count)
    assert same.lam == s.lam and (same.coefficients == s.coefficients).all()


def sine_family(n, design, sd, seed):
    """The sine curve of the quality benchmark, sin(2 pi x) on [0, 1], with
    its three designs of x."""
    rng = np.random.default_rng(seed)
    if design == "uniform":
        x = rng.uniform(0.0, 1.0, n)
    elif design == "clustered":
        centre = rng.choice([0.15, 0.5, 0.85], n)
        x = np.clip(np.where(rng.uniform(size=n) < 0.8,
                             centre + rng.normal(0.0, 0.03, n),
                             rng.uniform(0.0, 1.0, n)), 0.0, 1.0)
    else:
        x = np.round(rng.uniform(0.0, 1.0, n), 2)
    return x, np.sin(2 * np.pi * x) + rng.normal(0.0, sd, n)


def example_data():
    for path in sorted(EXAMPLES.glob("*.csv")):
        lines = [ln for ln in path.read_text().splitlines()
                 if ln and not ln.startswith("#")]
        names = lines[0].split(",")
        table = np.array([[float(v) for v in ln.split(",")]
                          for ln in lines[1:]])
        column = dict(zip(names, table.T))
        yield path.name, column["x"], column["y"], column.get("w")


@pytest.mark.parametrize("criterion", ["gcv", "cv", "reml"])
@pytest.mark.parametrize("n", [100, 1000, 10000, 100000])
def test_ordinary_data_warn_nothing_and_adapt_to_the_default(n, criterion):
    designs = ("uniform", "clustered", "ties")
    cases = [sine_family(n, d, sd, seed=n + k)
             for k, (d, sd) in enumerate(zip(designs, (0.1, 0.3, 1.0)))]
    cases += [(x, y) for _, x, y, _ in example_data()]
    for x, y in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            s = kavor.fit(x, y, criterion=criterion)
            if criterion == "reml":
                continue
            a = kavor.fit(x, y, criterion=criterion, knots="adaptive")
        assert s.warnings == ()
        assert a.knot_counts_tried == (s.knot_count,)
        assert a.lam == s.lam and (a.coefficients == s.coefficients).all()


def test_examples_with_their_weights_warn_nothing():
    for name, x, y, w in example_data():
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert kavor.fit(x, y, w).warnings == (), name


@pytest.mark.parametrize("options, says", [
    ({"lam": 1e-3}, "given lambda"),
    ({"df": 20.0}, "given df target"),
    ({"criterion": "reml"}, "REML"),
])
def test_adaptive_knots_need_a_criterion_to_compare(options, says):
    x, y = seasonal(200)
    with pytest.raises(kavor.Error, match=says):
        kavor.fit(x, y, knots="adaptive", **options)


def test_adaptive_knots_in_batches_and_pickles():
    import pickle
    x, y = seasonal()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        one, = kavor.fit_batch([(x, y)], knots="adaptive")
        again = pickle.loads(pickle.dumps(one))
    assert one.knot_counts_tried == again.knot_counts_tried
    assert len(one.knot_counts_tried) > 1 and one.df > 400
