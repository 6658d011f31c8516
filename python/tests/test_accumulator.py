"""kavor.Accumulator against kavor.fit on the same knots, its bytes and
pickles, and fit(knots=array)."""
import pickle

import numpy as np
import pytest

import kavor


def data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0.0, 10.0, n)
    y = np.sin(x) + rng.normal(0.0, 0.2, n)
    w = 10.0 ** rng.uniform(-3, 3, n)
    return x, y, w


def count_rule(x, count):
    xs = np.unique(x)
    n = xs.size
    return xs[[(j - 1) * (n - 1) // (count - 1) for j in range(1, count + 1)]]


@pytest.mark.parametrize("kwargs", [{"lam": 1e-3}, {"spar": 0.6}, {},
                                    {"df": 9.0}, {"criterion": "reml"}])
def test_chunks_and_merges_equal_the_in_memory_fit(kwargs):
    x, y, w = data(3000, 1)
    knots = count_rule(x, 25)
    parts = []
    for i in range(0, x.size, 700):
        a = kavor.Accumulator(knots)
        a.add(x[i:i + 700], y[i:i + 700], w[i:i + 700])
        parts.append(a)
    acc = parts[0]
    for a in parts[1:]:
        acc.merge(pickle.loads(pickle.dumps(a)))
    assert acc.observations == x.size
    s = acc.fit(**kwargs)
    # Every abscissa its own group, as the accumulator fits them.
    m = kavor.fit(x, y, w, knots=knots, tie_tolerance=0.0, **kwargs)
    scale = np.abs(m.fitted).max()
    assert np.abs(s(x) - m.fitted).max() <= 1e-9 * scale
    # A searched lambda is resolved to the last digits the two searches'
    # trial criteria share; a leverage near the ends carries rounding of
    # about 1e-9 on either route.
    searched = "lam" not in kwargs and "spar" not in kwargs
    rel = 1e-12 if not searched else 1e-9 if "criterion" in kwargs else 1e-8
    assert s.lam == pytest.approx(m.lam, rel=rel)
    assert np.allclose(s.leverages_at(x, w), m.leverages, rtol=0, atol=1e-8)


def test_bytes_round_trip_and_damage():
    x, y, w = data(200, 2)
    acc = kavor.Accumulator(count_rule(x, 8))
    acc.add(x, y)
    b = acc.to_bytes()
    assert kavor.Accumulator.from_bytes(b).to_bytes() == b
    with pytest.raises(kavor.Error, match="do not hold"):
        kavor.Accumulator.from_bytes(b[:-3])
    with pytest.raises(TypeError):
        kavor.Accumulator.from_bytes("text")


def test_refusals_say_why():
    x, y, w = data(200, 3)
    acc = kavor.Accumulator(count_rule(x, 8))
    acc.add(x, y, w)
    with pytest.raises(kavor.Error, match="every leverage"):
        acc.fit(criterion="cv")
    with pytest.raises(kavor.Error, match="outside the knot range"):
        acc.add(np.array([11.0]), np.array([0.0]))
    with pytest.raises(kavor.Error, match="different knots"):
        acc.merge(kavor.Accumulator(count_rule(x, 9)))


def test_fit_knots_array_is_the_count_rule_placement():
    x, y, w = data(500, 4)
    a = kavor.fit(x, y, w, knots=17)
    b = kavor.fit(x, y, w, knots=count_rule(x, 17))
    assert np.array_equal(a.knots, b.knots)
    assert np.array_equal(a.fitted, b.fitted)
    c = pickle.loads(pickle.dumps(b))
    assert np.array_equal(c.fitted, b.fitted)
