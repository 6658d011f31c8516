"""kavor.dask: fits of many series on a local Dask cluster, against kavor.fit
of the same series in this process, bit for bit; the saved models against
SmoothingSpline.__call__."""
import concurrent.futures
import logging
import warnings

import numpy as np
import pytest

import kavor
from kavor import _kavor

from conftest import noisy_sine, same_bits, seasonal

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")

SCALARS = ("lam", "lam_unit", "spar", "df", "criterion_value", "rss",
           "sigma", "x_min", "x_max")
ARRAYS = ("knots", "knots_unit", "coefficients")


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
            n_workers=2, threads_per_worker=2, processes=True,
            host="127.0.0.1", dashboard_address=None,
            silence_logs=logging.WARNING) as cluster:
        with distributed.Client(cluster) as c:
            yield c


# --- data -----------------------------------------------------------------

# Series that fail, by key modulo 97, and how; the rest are noisy sines.
NAN_Y, SINGLE, ONE_ABSCISSA, INF_X, NEGATIVE_W, TINY = 5, 11, 23, 31, 41, 53
HUGE, MINUTE = 61, 67  # y times 2^1000 and 2^-1000: saved as any other


def series(k, rng, weighted):
    n = int(rng.integers(4, 40))
    x = rng.uniform(-3.0, 7.0, n)
    if k % 3 == 0:
        x = np.round(x, 1)  # ties
    y = np.sin(x) + rng.normal(0.0, 0.3, n)
    w = rng.uniform(0.5, 2.0, n) if weighted else None
    kind = k % 97
    if kind == NAN_Y:
        y[n // 2] = np.nan
    elif kind == SINGLE:
        x, y = x[:1], y[:1]
        w = None if w is None else w[:1]
    elif kind == ONE_ABSCISSA:
        x[:] = 2.5
    elif kind == INF_X:
        x[n // 3] = np.inf
    elif kind == NEGATIVE_W and weighted:
        w[1] = -1.0
    elif kind == TINY:
        # Coefficients below the normal doubles: kavor.fit evaluates them
        # scaled, a saved model could not.
        y = 3e-310 * np.sin(x) + 1e-309
    elif kind == HUGE:
        y = np.ldexp(y, 1000)
    elif kind == MINUTE:
        y = np.ldexp(y, -1000)
    return x, y, w


def long_frame(count, seed, weighted=False, two_keys=False):
    """count series as rows (key..., x, y[, w]) in a random order; the
    pandas frame and, per key, the positions of its rows in frame order."""
    import pandas as pd
    rng = np.random.default_rng(seed)
    parts = []
    for k in range(count):
        x, y, w = series(k, rng, weighted)
        d = {"x": x, "y": y}
        if weighted:
            d["w"] = w
        frame = pd.DataFrame(d)
        if two_keys:
            frame.insert(0, "site", f"s{k % 7}")
            frame.insert(1, "sensor", k // 7)
        else:
            frame.insert(0, "key", k)
        parts.append(frame)
    df = pd.concat(parts, ignore_index=True)
    df = df.iloc[rng.permutation(len(df))]
    df.index = df.index * 10 + 3  # an index of its own, not 0..n-1
    df["other"] = np.arange(len(df))  # a column the fit does not read
    return df


def references(frame, keys, weighted, **options):
    """kavor.fit of every series on its rows in frame order: {key: (rows,
    SmoothingSpline or kavor.Error)}."""
    groups = frame.groupby(keys, sort=False).indices
    x, y = frame["x"].to_numpy(), frame["y"].to_numpy()
    w = frame["w"].to_numpy() if weighted else None

    def one(rows):
        try:
            return kavor.fit(x[rows], y[rows],
                             None if w is None else w[rows], **options)
        except kavor.Error as e:
            return e

    with concurrent.futures.ThreadPoolExecutor(8) as pool, \
            warnings.catch_warnings():
        warnings.simplefilter("ignore", kavor.KavorWarning)
        fits = pool.map(one, groups.values())
        return {k: (rows, s) for (k, rows), s in zip(groups.items(), fits)}


def check_models(models, refs, keys):
    assert len(models) == len(refs)
    seen = set()
    for row in models.itertuples(index=False):
        key = getattr(row, keys[0]) if len(keys) == 1 else tuple(
            getattr(row, k) for k in keys)
        assert key not in seen
        seen.add(key)
        rows, ref = refs[key]
        assert row.observations == len(rows)
        if isinstance(ref, kavor.Error):
            assert row.error == str(ref), key
            assert row.knots is None and row.coefficients is None
            assert np.isnan(row.lam) and row.groups is pd_na()
            continue
        if "no saved model" in (row.error or ""):
            assert ref.coefficients.min() < 2.3e-308, key
            assert row.knots is None and row.knots_unit is None
        else:
            assert row.error is None, (key, row.error)
            for name in ARRAYS:
                assert same_bits(getattr(row, name), getattr(ref, name)), (
                    key, name)
            assert row.model == ref.to_json(), key
        assert row.groups == ref.groups and row.criterion == ref.criterion
        want = "; ".join(m for _, m in ref.warnings) or None
        assert row.warning == want, key
        for name in SCALARS:
            assert same_bits(getattr(row, name), getattr(ref, name)), (
                key, name)


def pd_na():
    import pandas as pd
    return pd.NA


def check_rows(rows, df, refs):
    """rows: df with fitted, residual, leverage per row, from each row's
    fit; NaN for the rows of failed series."""
    assert rows.index.equals(df.index)
    assert rows[list(df.columns)].equals(df)
    for name, attr in (("fitted", "fitted"), ("residual", "residuals"),
                       ("leverage", "leverages")):
        want = np.full(len(df), np.nan)
        for positions, ref in refs.values():
            if not isinstance(ref, kavor.Error):
                want[positions] = getattr(ref, attr)
        assert same_bits(rows[name].to_numpy(), want), name


@pytest.fixture(scope="module")
def gcv_run(kd, client):
    """3000 series over 8 partitions, fitted on the cluster with
    fitted_values=True."""
    import dask
    import dask.dataframe as dd
    df = long_frame(3000, seed=7)
    ddf = dd.from_pandas(df, npartitions=8, sort=False)
    models, rows = kd.fit_groups(ddf, "key", "x", "y", fitted_values=True)
    assert rows.npartitions == ddf.npartitions
    lengths = rows.map_partitions(len)
    models_pd, rows_pd, lengths_pd = dask.compute(models, rows, lengths)
    assert list(lengths_pd) == list(ddf.map_partitions(len).compute())
    return df, ddf, models, models_pd, rows_pd, references(df, ["key"], False)


def test_series_are_spread_over_partitions(gcv_run):
    df, ddf = gcv_run[0], gcv_run[1]
    part = np.repeat(np.arange(ddf.npartitions),
                     ddf.map_partitions(len).compute())
    spread = df.assign(part=part).groupby("key")["part"].nunique()
    assert (spread > 1).mean() > 0.9


def test_every_model_is_that_of_kavor_fit(gcv_run):
    df, _, _, models, _, refs = gcv_run
    check_models(models, refs, ["key"])
    errors = models.set_index("key")["error"]
    # Every kind of failure is there, the index in the message counting the
    # series' rows in input order.
    for kind in (NAN_Y, SINGLE, ONE_ABSCISSA, INF_X, TINY):
        assert errors[kind] is not None and errors[kind + 97] is not None
    assert errors[NAN_Y].startswith("y[")
    assert errors[HUGE] is None and errors[MINUTE] is None


def test_near_interpolating_fits_carry_their_warning(gcv_run):
    # Short noisy series: a few GCV minima lie at interpolation, as on the
    # series of kavor.fit (check_models compares each message).
    models = gcv_run[3]
    warned = models["warning"].notna()
    assert 0 < warned.sum() < 0.2 * len(models)
    assert (models.loc[warned, "df"] > models.loc[warned, "groups"] - 2).all()


def test_fitted_values_align_with_the_input_rows(gcv_run):
    df, _, _, _, rows, refs = gcv_run
    check_rows(rows, df, refs)


def shuffles(collection):
    """Whether the collection's graph cuts input partitions into pieces by
    key (the tasks of kavor.dask's shuffle)."""
    return any(str(key).startswith(("_cut-", "('_cut-"))
               for key in dict(collection.dask))


@pytest.mark.parametrize("layout", ["by-key", "key-index", "half-spread",
                                    "all-spread"])
@pytest.mark.parametrize("shuffle", ["auto", True, False])
def test_series_in_one_partition_need_no_shuffle(kd, client, layout,
                                                 shuffle):
    """Partitions that already hold whole series (a key column, or the key
    as an index with known divisions) are fitted where they are unless
    shuffle=True; with half the series spread, "auto" shuffles only those
    rows, and each series is still kavor.fit on its rows."""
    import dask
    import dask.dataframe as dd
    spread = layout.endswith("spread")
    if spread and shuffle is False:
        pytest.skip("spread series without a shuffle are fitted in pieces")
    df = long_frame(600, seed=23)
    part = df["key"] % 4
    if layout == "half-spread":
        part = part.where(df["key"] % 2 == 1, np.arange(len(df)) % 4)
    if layout == "all-spread":  # every series has rows in 2 partitions
        df = df[df["key"] % 97 != SINGLE]
        part = df.groupby("key").cumcount() % 2
    df = df.iloc[np.argsort(part.to_numpy(), kind="stable")]
    if layout == "key-index":
        df = df.iloc[np.argsort(df["key"].to_numpy(), kind="stable")]
        df = df.set_index("key", drop=False).rename_axis("k")
        ddf = dd.from_pandas(df.drop(columns="key"), npartitions=4)
        assert ddf.known_divisions
        by = "k"
    else:
        bounds = np.searchsorted(np.sort(part.to_numpy()), [1, 2, 3])
        pieces = np.split(df, bounds)
        ddf = dd.from_delayed([dask.delayed(p) for p in pieces],
                              meta=df[:0], verify_meta=False)
        by = "key"
    models, rows = kd.fit_groups(ddf, by, "x", "y", fitted_values=True,
                                 shuffle=shuffle)
    assert shuffles(models) == (shuffle is True or spread)
    models, rows = dask.compute(models, rows)
    refs = references(df.rename_axis(None).rename(columns={"key": by}),
                      [by], False)
    check_models(models, refs, [by])
    given = df.drop(columns="key") if layout == "key-index" else df
    check_rows(rows, given, refs)
    # Without the per-row results the rows travel untagged, in input order.
    alone = kd.fit_groups(ddf, by, "x", "y", shuffle=shuffle)
    assert shuffles(alone) == (shuffle is True or spread)
    check_models(alone.compute(), refs, [by])


def test_rows_of_a_series_are_fitted_in_input_order(kd):
    """Whatever order the shuffle delivers the rows of a partition in, each
    series is fitted on its rows in input order: an error names the row
    the caller counts."""
    import pandas as pd
    df = long_frame(200, seed=5)
    tagged = [kd._tag(p, {"number": i})
              for i, p in enumerate(np.array_split(df, 4))]
    scrambled = pd.concat(tagged[::-1]).iloc[::-1]
    models, rows = kd._fit_partition(scrambled, ["key"], "x", "y", None, {},
                                     1, True, True)
    refs = references(df, ["key"], False)
    check_models(models, refs, ["key"])
    assert models.set_index("key")["error"][NAN_Y].startswith("y[")
    rows = rows.sort_values([kd._PART, kd._POS])  # the order of df
    check_rows(df.assign(**{c: rows[c].to_numpy()
                            for c in kd.OBSERVATION_COLUMNS}), df, refs)


@pytest.mark.parametrize("options", [
    dict(df=5.0, search="fast"),
    dict(lam=0.5, knots="all"),
    dict(criterion="cv", knots=12, tie_tolerance=0.05),
    dict(na="skip"),  # the NaN in the NAN_Y series' rows left out
    dict(criterion="reml"),
    dict(search="fast", threads=3),  # a partition's fits on three threads
], ids=["df-target", "lam-all-knots", "cv-knot-count", "na-skip", "reml",
        "fast-three-threads"])
def test_weights_two_keys_and_options(kd, client, options):
    import dask
    import dask.dataframe as dd
    df = long_frame(400, seed=11, weighted=True, two_keys=True)
    ddf = dd.from_pandas(df, npartitions=5, sort=False)
    models, rows = kd.fit_groups(ddf, ["site", "sensor"], "x", "y", "w",
                                 fitted_values=True, npartitions=3, **options)
    models, rows = dask.compute(models, rows)
    refs = references(df, ["site", "sensor"], True, **options)
    check_models(models, refs, ["site", "sensor"])
    check_rows(rows, df, refs)


def test_robust_fits_add_their_columns(kd, client):
    import dask
    import dask.dataframe as dd
    df = long_frame(300, seed=13)
    ddf = dd.from_pandas(df, npartitions=4, sort=False)
    options = dict(robust="bisquare", robust_max_steps=20)
    models, rows = kd.fit_groups(ddf, "key", "x", "y", fitted_values=True,
                                 **options)
    models, rows = dask.compute(models, rows)
    refs = references(df, ["key"], False, **options)
    check_models(models, refs, ["key"])
    check_rows(rows, df, refs)
    assert list(models.columns) == ["key", *kd.SUMMARY_COLUMNS,
                                    *kd.ROBUST_COLUMNS, *kd.MODEL_COLUMNS]
    want = np.full(len(df), np.nan)
    for row in models.itertuples(index=False):
        positions, ref = refs[row.key]
        if isinstance(ref, kavor.Error):
            assert row.robust_steps is pd_na()
            continue
        assert row.robust_steps == ref.robust_steps
        assert row.robust_converged == ref.robust_converged
        assert same_bits(row.robust_scale, ref.robust_scale)
        want[positions] = ref.robust_weights
    assert same_bits(rows["robust_weight"].to_numpy(), want)


def test_evaluate_is_smoothing_spline_call(kd, gcv_run):
    """evaluate() on the lazy models at points per series, in a random
    order over partitions: the bits of SmoothingSpline.__call__; NaN for a
    failed series and for a key without a model."""
    import dask.dataframe as dd
    import pandas as pd
    df, _, models, models_pd, _, refs = gcv_run
    rng = np.random.default_rng(3)
    keys = [0, 1, 2, 3, 4, NAN_Y, SINGLE, 40, 41, 42, HUGE, MINUTE, 99999]
    pieces = []
    for k in keys:
        x = rng.uniform(-6.0, 10.0, 30)
        if k in refs and not isinstance(refs[k][1], kavor.Error):
            s = refs[k][1]
            x[:4] = s.x_min, s.x_max, s.knots[5], np.nan
        pieces.append(pd.DataFrame({"key": k, "x": x}))
    points = pd.concat(pieces, ignore_index=True)
    points = points.iloc[rng.permutation(len(points))]
    out = kd.evaluate(models, dd.from_pandas(points, npartitions=4,
                                             sort=False)).compute()
    assert out.index.equals(points.index)
    for k in keys:
        rows = (points["key"] == k).to_numpy()
        got = out["value"].to_numpy()[rows]
        ref = refs.get(k, (None, kavor.Error("no such key")))[1]
        if isinstance(ref, kavor.Error):
            assert np.isnan(got).all()
        else:
            assert same_bits(got, ref(points["x"].to_numpy()[rows])), k


@pytest.mark.parametrize("nu", [0, 1, 2, 3])
@pytest.mark.parametrize("extrapolate", [True, False])
def test_evaluate_pandas_and_grid(kd, gcv_run, nu, extrapolate):
    df, _, _, models, _, refs = gcv_run
    import pandas as pd
    chosen = models[models["key"].isin([0, 3, 6, NAN_Y, HUGE, MINUTE])]
    grid = np.linspace(-5.0, 9.0, 57)
    points = pd.DataFrame({"key": np.repeat(chosen["key"].to_numpy(), 57),
                           "x": np.tile(grid, len(chosen))})
    for out in (kd.evaluate(chosen, points, nu=nu, extrapolate=extrapolate),
                kd.evaluate(chosen, grid, nu=nu, extrapolate=extrapolate)):
        assert len(out) == len(points)
        for k, values in out.groupby("key")["value"]:
            ref = refs[k][1]
            want = (np.full(57, np.nan) if isinstance(ref, kavor.Error) else
                    ref(grid, nu=nu, extrapolate=extrapolate))
            assert same_bits(values.to_numpy(), want), k


@pytest.mark.parametrize("extrapolate", ["linear", "nan"])
def test_bands_from_the_model_table(kd, gcv_run, extrapolate):
    df, _, _, models, _, refs = gcv_run
    import pandas as pd
    chosen = models[models["key"].isin([0, 3, 6, 9, NAN_Y])]
    grid = np.linspace(-5.0, 9.0, 31)
    points = pd.DataFrame({"key": np.repeat(chosen["key"].to_numpy(), 31),
                           "x": np.tile(grid, len(chosen))})
    for out in (kd.evaluate(chosen, points, nu=1, band=0.9,
                            extrapolate=extrapolate),
                kd.evaluate(chosen, grid, nu=1, band=0.9,
                            extrapolate=extrapolate)):
        for k, part in out.groupby("key"):
            ref = refs[k][1]
            if isinstance(ref, kavor.Error):
                assert part[["se", "lower", "upper"]].isna().all().all()
                continue
            inside = (grid >= ref.x_min) & (grid <= ref.x_max)
            keep = inside if extrapolate == "nan" else np.ones(31, bool)
            lower, upper = ref.confidence_band(grid, 0.9, nu=1)
            for name, want in (("se", ref.standard_error(grid, nu=1)),
                               ("lower", lower), ("upper", upper)):
                want = np.where(keep, want, np.nan)
                assert same_bits(part[name].to_numpy(), want), (k, name)
    with pytest.raises(ValueError, match="linear continuation"):
        kd.evaluate(chosen, grid, band=0.9, extrapolate="cubic")
    with pytest.raises(ValueError, match="between 0 and 1"):
        kd.evaluate(chosen, grid, band=1.5)


def test_a_known_sigma_reaches_every_series(kd):
    import pandas as pd
    df = long_frame(12, seed=3)
    models = kd.fit_groups(df, "key", "x", "y", sigma=0.25).compute()
    refs = references(df, ["key"], False, sigma=0.25)
    check_models(models, refs, ["key"])
    good = models["error"].isna()
    assert (models.loc[good, "sigma"] == 0.25).all() and good.sum() > 5
    with pytest.raises(ValueError, match="sigma"):
        kd.fit_groups(df, "key", "x", "y", sigma=-1.0)


def test_models_without_their_text(kd):
    """models_text=False: the same models, the column model null; evaluate
    gives the same values without it (to rounding for series whose
    responses, all of one sign, were centred)."""
    df = long_frame(40, seed=29)
    full = kd.fit_groups(df, "key", "x", "y").compute()
    bare = kd.fit_groups(df, "key", "x", "y", models_text=False).compute()
    assert bare["model"].isna().all() and full["model"].notna().any()
    assert bare.drop(columns="model").equals(full.drop(columns="model"))
    grid = np.linspace(-3.0, 7.0, 11)
    got, want = (kd.evaluate(m, grid)["value"].to_numpy()
                 for m in (bare, full))
    np.testing.assert_allclose(got, want, rtol=1e-13, atol=0.0)


def test_knots_that_cap_a_series_warn_and_adapt(kd):
    import pandas as pd
    parts = []
    for key, (x, y) in (("seasonal", seasonal()), ("sine", noisy_sine(500))):
        parts.append(pd.DataFrame({"key": key, "x": x, "y": y}))
    df = pd.concat(parts, ignore_index=True)
    models = kd.fit_groups(df, "key", "x", "y").compute().set_index("key")
    assert "coefficients" in models.loc["seasonal", "warning"]
    assert models.loc["sine", "warning"] is None
    adapted = kd.fit_groups(df, "key", "x", "y", knots="adaptive").compute()
    adapted = adapted.set_index("key")
    assert adapted["warning"].isna().all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ref = kavor.fit(*seasonal(), knots="adaptive")
    row = adapted.loc["seasonal"]
    assert row.df == ref.df > 400
    assert same_bits(row.coefficients, ref.coefficients)
    assert adapted.loc["sine", "df"] == models.loc["sine", "df"]


def test_a_missing_key_is_a_series_of_its_own(kd, client):
    import dask.dataframe as dd
    import pandas as pd
    x = np.tile(np.arange(6.0), 3)
    key = np.repeat([1.0, np.nan, 2.0], 6)
    df = pd.DataFrame({"key": key, "x": x, "y": np.sin(x) * key})
    df["y"] = df["y"].fillna(0.5)
    models = kd.fit_groups(dd.from_pandas(df, npartitions=3), "key", "x",
                           "y").compute()
    assert len(models) == 3 and models["error"].isna().all()
    nan_row = models[models["key"].isna()].iloc[0]
    assert same_bits(nan_row["coefficients"],
                     kavor.fit(np.arange(6.0), np.full(6, 0.5)).coefficients)


def response_references(frame, ys, **options):
    """kavor.fit(x, Y, axis=0) of every series on its rows in frame order,
    Y the columns ys: {(key, response): (rows, SmoothingSpline or
    kavor.Error)}."""
    out = {}
    Y = frame[ys].to_numpy()
    x = frame["x"].to_numpy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kavor.KavorWarning)
        for key, rows in frame.groupby("key", sort=False).indices.items():
            try:
                fits = kavor.fit(x[rows], Y[rows], **options).splines
            except kavor.Error as e:
                fits = [e] * len(ys)
            for name, s in zip(ys, fits):
                out[(key, name)] = (rows, s)
    return out


@pytest.mark.parametrize("options", [
    {}, dict(lambda_sharing="shared", search="fast"),
    dict(robust="huber")], ids=["per-response", "shared", "robust"])
def test_many_responses_per_series(kd, client, options):
    """y as a list of columns: each series fitted as kavor.fit(x, Y) fits
    it, a row per series and response; a NaN in one response fails that
    response alone, one in x every response of the series."""
    import dask
    import dask.dataframe as dd
    df = long_frame(300, seed=17)
    rng = np.random.default_rng(17)
    with np.errstate(invalid="ignore"):  # the series with x = inf
        df["z"] = np.cos(df["x"]) + rng.normal(0.0, 0.2, len(df))
    df.loc[df["key"] == 7, "z"] = np.nan
    ys = ["y", "z"]
    ddf = dd.from_pandas(df, npartitions=4, sort=False)
    models, rows = kd.fit_groups(ddf, "key", "x", ys, fitted_values=True,
                                 **options)
    models, rows = dask.compute(models, rows)
    refs = response_references(df, ys, **options)
    check_models(models, refs, ["key", kd.RESPONSE])
    errors = models.set_index(["key", kd.RESPONSE])["error"]
    assert errors[(NAN_Y, "y")].startswith("y[") and errors[(NAN_Y, "z")] \
        is None
    assert errors[(7, "z")] is not None and errors[(7, "y")] is None
    assert errors[(INF_X, "y")] == errors[(INF_X, "z")] is not None
    if "lambda_sharing" in options:
        good = models[models["key"] != 7].dropna(subset=["lam"])
        assert (good.groupby("key")["lam"].nunique() == 1).all()
    else:
        # Each response its own fit, as when fitted alone.
        for key in (0, 1, 2):
            rows_k, s = refs[(key, "z")]
            alone = kavor.fit(df["x"].to_numpy()[rows_k],
                              df["z"].to_numpy()[rows_k], **options)
            scale = np.abs(alone.fitted).max()
            assert np.abs(s.fitted - alone.fitted).max() <= 1e-12 * scale
    assert rows.index.equals(df.index)
    for name in ys:
        for column, attr in (("fitted", "fitted"), ("residual", "residuals"),
                             ("leverage", "leverages")):
            want = np.full(len(df), np.nan)
            for (key, response), (positions, ref) in refs.items():
                if response == name and not isinstance(ref, kavor.Error):
                    want[positions] = getattr(ref, attr)
            assert same_bits(rows[f"{column}_{name}"].to_numpy(), want)
    # The response is a key of the models for evaluate.
    grid = np.linspace(0.0, 5.0, 7)
    out = kd.evaluate(models, grid).set_index(["key", kd.RESPONSE,
                                               "x"]).sort_index()
    s = refs[(3, "z")][1]
    assert same_bits(out.loc[(3, "z")]["value"].to_numpy(), s(grid))


def test_client_side_errors(kd):
    import dask.dataframe as dd
    import pandas as pd
    df = pd.DataFrame({"key": [1, 1], "x": [0.0, 1.0], "y": [1.0, 2.0],
                       "label": ["a", "b"], "df": [1, 2]})
    ddf = dd.from_pandas(df, npartitions=1)
    cases = [
        (dict(by="nope", x="x", y="y"), KeyError, "'nope'"),
        (dict(by="key", x="x", y="label"), TypeError, "'label'"),
        (dict(by="df", x="x", y="y"), ValueError, "'df' cannot be a key"),
        (dict(by="key", x="x", y="y", lam=-1.0), ValueError, "lam = -1.0"),
        (dict(by="key", x="x", y="y", lam=1.0, df=3.0), ValueError,
         "at most one"),
        (dict(by="key", x="x", y="y", smoothness=1.0), TypeError,
         "smoothness"),
        (dict(by="key", x="x", y="y", threads=0), ValueError, "threads"),
        (dict(by="key", x="x", y="y", robust="lowess"), ValueError,
         "robust = 'lowess'"),
        (dict(by="key", x="x", y="y", robust="huber", robust_constant=0.0),
         ValueError, "robust_constant = 0.0"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error, match=text):
            kd.fit_groups(ddf, **kwargs)
    with pytest.raises(ValueError, match="'fitted'"):
        kd.fit_groups(ddf.assign(fitted=1.0), "key", "x", "y",
                      fitted_values=True)
    responses = [
        (dict(y="y", shuffle="never"), ValueError, "shuffle = 'never'"),
        (dict(y="y", models_text=1), TypeError, "models_text"),
        (dict(y=[]), TypeError, "non-empty list"),
        (dict(y=["y", "y"]), ValueError, "'y' more than once"),
        (dict(y=["y", "label"]), TypeError, "'label'"),
        (dict(y=["y", "x"], na="skip"), ValueError, "differ between"),
        (dict(y=["y", "x"], lambda_sharing="one"), ValueError,
         "lambda_sharing = 'one'"),
        (dict(y=["y", "x"], smoothness=1.0), TypeError, "smoothness"),
        (dict(by="response", y=["y", "x"]), ValueError,
         "'response' cannot be a key"),
    ]
    for kwargs, error, text in responses:
        kwargs = dict(dict(by="key", x="x"), **kwargs)
        with pytest.raises(error, match=text):
            kd.fit_groups(ddf.assign(response=1), **kwargs)
    with pytest.raises(ValueError, match="nu = 4"):
        kd.evaluate(pd.DataFrame(columns=["key"] + list(kd.MODEL_COLUMNS)),
                    np.zeros(2), nu=4)


# --- the saved curve itself -----------------------------------------------

@pytest.mark.parametrize("x_scale,y_exponent,ties", [
    (1.0, 0, False), (1e-3, 40, True), (1e6, -300, False), (3.7, 900, True),
    (1e-9, -900, False)])
def test_saved_curve_is_the_fit(x_scale, y_exponent, ties):
    """A curve rebuilt from knots_unit, coefficients and the data range has
    the bits of the fit's, for every derivative, inside and beyond the data
    range, at data scales where the fit rescales x and y."""
    rng = np.random.default_rng(y_exponent + 1000)
    x = rng.uniform(2.0, 9.0, 120) * x_scale
    if ties:
        x = np.round(x / x_scale, 1) * x_scale
    y = np.ldexp(np.cos(x / x_scale) + rng.normal(0, 0.1, x.size),
                 y_exponent)
    s = kavor.fit(x, y)
    points = np.concatenate([np.linspace(0.0, 11.0, 400) * x_scale, s.knots,
                             [np.nan, np.inf, -np.inf]])
    for nu in range(4):
        for extrapolate in kavor.EXTRAPOLATIONS:
            got = _kavor.evaluate_saved(
                np.array(s.knots_unit), np.array(s.coefficients), s.x_min,
                s.x_max, points, nu, extrapolate)
            assert same_bits(got, s(points, nu, extrapolate)), (nu,
                                                                extrapolate)


def test_saved_curve_refuses_what_is_no_curve():
    knots = np.array([0.0] * 4 + [0.5] + [1.0] * 4)
    coefs = np.arange(5.0)
    at = np.array([0.5])
    bad = [
        (knots[:7], coefs[:3], 0.0, 1.0, "at least 8 knots"),
        (knots, coefs[:4], 0.0, 1.0, "has 5 coefficients, not 4"),
        (np.where(knots == 0.5, 1.5, knots), coefs, 0.0, 1.0,
         r"knots_unit\[4\]"),
        (np.where(np.arange(9) == 0, -0.1, knots), coefs, 0.0, 1.0,
         r"knots_unit\[0\]"),
        (np.where(np.arange(9) == 3, 0.5, knots), coefs, 0.0, 1.0,
         r"knots_unit\[3\]"),
        (knots, np.where(coefs == 2, np.inf, coefs), 0.0, 1.0,
         r"coefficients\[2\]"),
        (knots, coefs, 1.0, 1.0, "x_min < x_max"),
        (knots, coefs, 0.0, np.nan, "x_min < x_max"),
    ]
    for k, c, lo, hi, text in bad:
        with pytest.raises(kavor.Error, match=text):
            _kavor.evaluate_saved(k, c, lo, hi, at, 0, "linear")
    with pytest.raises(kavor.Error, match="nu = 4"):
        _kavor.evaluate_saved(knots, coefs, 0.0, 1.0, at, 4, "linear")


def test_evaluate_applies_the_offset_of_centred_responses(kd, client):
    """Responses of one sign are centred before the fit: evaluate gives the
    bits of the fit's curve (offset added back), which the coefficients on
    the scale of y alone would give only to rounding."""
    import dask.dataframe as dd
    import pandas as pd
    rng = np.random.default_rng(11)
    pieces = []
    for k, shift in enumerate([1e6, -3e9, 2.5]):
        x = rng.uniform(0.0, 5.0, 60)
        y = shift + np.sin(x) + rng.normal(0.0, 0.1, x.size)
        pieces.append(pd.DataFrame({"key": k, "x": x, "y": y}))
    df = pd.concat(pieces, ignore_index=True)
    models = kd.fit_groups(dd.from_pandas(df, npartitions=2), "key", "x",
                           "y").compute()
    assert models["error"].isna().all()
    grid = np.concatenate([np.linspace(-1.0, 6.0, 71), [np.nan]])
    for nu in range(4):
        out = kd.evaluate(models, grid, nu=nu)
        for k, piece in enumerate(pieces):
            ref = kavor.fit(piece["x"].to_numpy(), piece["y"].to_numpy())
            got = out[out["key"] == k]["value"].to_numpy()
            assert same_bits(got, ref(grid, nu=nu)), (k, nu)
