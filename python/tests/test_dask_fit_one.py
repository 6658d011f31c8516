"""kavor.dask.fit_one and predict on local clusters of 2 and 4 worker
processes: one fit through every row against kavor.fit of all rows in this
process, the same bits wherever the partitions are accumulated, and a worker
lost in the middle of the job."""
import logging
import os

import numpy as np
import pytest

import kavor

from conftest import same_bits

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def kd():
    pytest.importorskip("dask.dataframe")
    pytest.importorskip("pandas")
    import kavor.dask
    return kavor.dask


@pytest.fixture(scope="module", params=[2, 4], ids=["2-workers",
                                                    "4-workers"])
def client(kd, request):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
            n_workers=request.param, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None,
            silence_logs=logging.CRITICAL) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def rows():
    import pandas as pd
    rng = np.random.default_rng(7)
    n = 60000
    x = rng.uniform(0.0, 20.0, n)
    return pd.DataFrame({"t": x, "v": np.sin(x) + rng.normal(0.0, 0.3, n),
                         "u": np.cos(x) + rng.normal(0.0, 0.1, n),
                         "w": rng.uniform(0.5, 2.0, n)})


def in_one_process(kd, ddf, **options):
    """fit_one with Dask's synchronous scheduler: every partition and merge
    in this process, in the same tree."""
    import dask
    with dask.config.set(scheduler="sync"):
        return kd.fit_one(ddf, "t", "v", "w", **options)


def same_fit(a, b):
    return (same_bits(a.coefficients, b.coefficients)
            and same_bits([a.lam, a.df, a.rss, a.criterion_value],
                          [b.lam, b.df, b.rss, b.criterion_value]))


def test_fit_one_equals_one_process(kd, client, rows):
    import dask.dataframe as dd
    ddf = dd.from_pandas(rows, npartitions=12)
    s = kd.fit_one(ddf, "t", "v", "w", knot_count=60)
    assert same_fit(s, in_one_process(kd, ddf, knot_count=60))
    # The knots of the summaries merged on the workers, in memory here.
    x, y, w = (rows[c].to_numpy() for c in ("t", "v", "w"))
    knots = np.clip(np.unique(s.knots), x.min(), x.max())
    assert knots.size == 60
    # Every abscissa its own group, as the accumulators fit them.
    m = kavor.fit(x, y, w, knots=knots, tie_tolerance=0.0)
    scale = np.abs(m.fitted).max()
    assert np.abs(s(x) - m.fitted).max() <= 1e-9 * scale
    assert s.lam == pytest.approx(m.lam, rel=1e-9)
    # Given knots: one pass, and a df target.
    t = kd.fit_one(ddf, "t", "v", "w", knots=knots, df=12.0)
    assert t.df == pytest.approx(12.0, rel=1e-6)
    # REML passes through to the accumulator's fit, over the observations.
    r = kd.fit_one(ddf, "t", "v", "w", knots=knots, criterion="reml")
    mr = kavor.fit(x, y, w, knots=knots, tie_tolerance=0.0, criterion="reml")
    assert r.criterion == "reml"
    assert r.lam == pytest.approx(mr.lam, rel=1e-9)
    assert r.criterion_value == pytest.approx(mr.criterion_value, rel=1e-12)


def test_predict_is_the_second_pass(kd, client, rows):
    import dask.dataframe as dd
    ddf = dd.from_pandas(rows, npartitions=6)
    s = kd.fit_one(ddf, "t", "v", "w", knot_count=40)
    out = kd.predict(ddf, s, "t", "v", "w").compute()
    x, y, w = (rows[c].to_numpy() for c in ("t", "v", "w"))
    assert out.index.equals(rows.index)
    assert np.array_equal(out["fitted"].to_numpy(), s(x))
    assert np.array_equal(out["residual"].to_numpy(), y - s(x))
    # The leverages of the fit's own observations sum to its df.
    assert out["leverage"].sum() == pytest.approx(s.df, rel=1e-9)
    assert s.rss == pytest.approx(
        float(np.sum(w * out["residual"].to_numpy() ** 2)), rel=1e-9)
    with pytest.raises(ValueError, match="fitted"):
        kd.predict(out, s, "t", "v")


def test_a_lost_worker_is_recomputed(kd, client, rows, tmp_path):
    """A worker process that dies while partitions are being accumulated
    (the others' results and pending tasks in flight): Dask recomputes what
    it held on the workers left and the restarted one, and the fit has the
    same bits as without the loss."""
    import dask.dataframe as dd
    ddf = dd.from_pandas(rows, npartitions=16)
    flag = str(tmp_path / "killed")
    workers = len(client.scheduler_info()["workers"])

    def die_once(df, partition_info=None):
        # Nested, so that it travels to the workers by value.
        if partition_info["number"] == 11 and not os.path.exists(flag):
            open(flag, "w").close()
            os._exit(1)
        return df

    dying = ddf.map_partitions(die_once, meta=ddf._meta)
    knots = np.linspace(0.0, 20.0, 50)
    s = kd.fit_one(dying, "t", "v", "w", knots=knots)
    assert os.path.exists(flag)  # a worker did die
    assert same_fit(s, kd.fit_one(ddf, "t", "v", "w", knots=knots))
    assert same_fit(s, in_one_process(kd, ddf, knots=knots))
    client.wait_for_workers(workers, timeout=60)


def test_fit_one_refuses_bad_columns(kd, rows):
    import dask.dataframe as dd
    ddf = dd.from_pandas(rows, npartitions=2)
    with pytest.raises(KeyError, match="nope"):
        kd.fit_one(ddf, "nope", "v")
    with pytest.raises(kavor.Error, match="every leverage"):
        kd.fit_one(ddf, "t", "v", criterion="cv")
    with pytest.raises(TypeError, match="one response column"):
        kd.fit_one(ddf, "t", ["v", "u"])
