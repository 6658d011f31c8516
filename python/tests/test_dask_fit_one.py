"""kavor.dask.fit_one: one fit through every row of a Dask DataFrame on a
local cluster of 2 worker processes, against the same data accumulated in
this process and against kavor.fit on the same knots."""
import logging

import numpy as np
import pytest

import kavor

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def kd():
    pytest.importorskip("dask.dataframe")
    pytest.importorskip("pandas")
    import kavor.dask
    return kavor.dask


@pytest.fixture(scope="module")
def client(kd):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None,
            silence_logs=logging.WARNING) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def table():
    import pandas as pd
    rng = np.random.default_rng(7)
    n = 60000
    x = rng.uniform(0.0, 20.0, n)
    return pd.DataFrame({"t": x, "v": np.sin(x) + rng.normal(0.0, 0.3, n),
                         "w": rng.uniform(0.5, 2.0, n)})


def test_fit_one_equals_one_process(kd, client, table):
    import dask.dataframe as dd
    ddf = dd.from_pandas(table, npartitions=12)
    s = kd.fit_one(ddf, "t", "v", "w", knot_count=60)
    # The knots of the summaries merged on the workers, in memory here.
    x, y, w = (table[c].to_numpy() for c in ("t", "v", "w"))
    knots = np.clip(np.unique(s.knots), x.min(), x.max())
    assert knots.size == 60
    m = kavor.fit(x, y, w, knots=knots)
    scale = np.abs(m.fitted).max()
    assert np.abs(s(x) - m.fitted).max() <= 1e-8 * scale
    assert s.lam == pytest.approx(m.lam, rel=1e-8)
    # Given knots: one pass, and a df target.
    t = kd.fit_one(ddf, "t", "v", "w", knots=knots, df=12.0)
    assert t.df == pytest.approx(12.0, rel=1e-6)


def test_fit_one_refuses_bad_columns(kd, table):
    import dask.dataframe as dd
    ddf = dd.from_pandas(table, npartitions=2)
    with pytest.raises(KeyError, match="nope"):
        kd.fit_one(ddf, "nope", "v")
    with pytest.raises(kavor.Error, match="every leverage"):
        kd.fit_one(ddf, "t", "v", criterion="cv")
