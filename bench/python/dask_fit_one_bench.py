"""kavor.dask.fit_one on a local Dask cluster against one process streaming
the same chunks through one kavor.Accumulator.

    cmake --build --preset default --target kavor_python
    PYTHONPATH=build/default/python /usr/bin/python3 \
        bench/python/dask_fit_one_bench.py            # 1e8 rows, 32 x 4
    ... dask_fit_one_bench.py --rows 10000000 --workers 2 4

The data are made lazily, one chunk at a time, by the same function on both
sides: chunk p of --partitions holds rows / partitions observations, x
uniform on [0, 100] and y = sin(x / 5) + x / 50 + N(0, 0.5^2), from the
seed (seed, p). No side ever holds more than the chunks it is working on.

Two runs per side, each timed from the first chunk made to the fit:
  knots given   (one pass): the knots of the first run below on both sides,
                so the fits are the same fit, compared in fitted values on
                1001 points of [0, 100] (relative to their largest value);
  knots placed  (two passes): a kavor.KnotSummary of the chunks first, then
                the accumulators; each side places its own knots (the
                cluster's summary merged in a tree, the stream's added in
                order), so the fits agree to the knots' placement only.
The stream adds chunk after chunk to one accumulator (and one summary); the
cluster runs an accumulator per partition on its workers, merges them in a
tree and fits on the client. Peak memory: each worker's peak resident
memory (reset when the cluster is up), the largest; and this process's.

Target (issue 24): the cluster with 4 worker processes within 2 times the
stream's time, its fitted values equal to the stream's to 1e-10 relative.
"""
import argparse
import logging
import os
import time

import numpy as np

TIME_TARGET = 2.0     # cluster time / stream time, at most
VALUE_TARGET = 1e-10  # relative difference in fitted values, at most


def chunk(p, rows, partitions, seed):
    """Partition p of the data, as a pandas DataFrame (x, y)."""
    import pandas as pd
    size = rows // partitions + (p < rows % partitions)
    rng = np.random.default_rng([seed, p])
    x = rng.uniform(0.0, 100.0, size)
    y = np.sin(x / 5.0) + x / 50.0 + rng.normal(0.0, 0.5, size)
    return pd.DataFrame({"x": x, "y": y})


def resident(reset=False):
    """This process's peak resident memory in bytes (Linux); reset: the
    peak starts again from the current memory."""
    if reset:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def stream(args, knots):
    """One process: the chunks in order into one accumulator (after a
    summary pass when knots is None). (seconds, spline, knots)."""
    import kavor
    start = time.perf_counter()
    if knots is None:
        summary = kavor.KnotSummary()
        for p in range(args.partitions):
            summary.add(chunk(p, args.rows, args.partitions, args.seed)["x"]
                        .to_numpy())
        knots = summary.knots()
    acc = kavor.Accumulator(knots)
    for p in range(args.partitions):
        c = chunk(p, args.rows, args.partitions, args.seed)
        acc.add(c["x"].to_numpy(), c["y"].to_numpy())
    s = acc.fit()
    return time.perf_counter() - start, s, knots


def cluster(args, workers, knots_given, lam):
    """fit_one on a LocalCluster of `workers` processes, one thread each:
    (seconds knots placed, spline, seconds knots given, spline, worker
    peak, the fit with knots given at lambda lam)."""
    import dask
    import dask.dataframe as dd
    import distributed
    import kavor.dask

    with distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None,
            silence_logs=logging.ERROR) as lc, distributed.Client(lc) as c:
        meta = chunk(0, 0, 1, args.seed)
        ddf = dd.from_delayed(
            [dask.delayed(chunk)(p, args.rows, args.partitions, args.seed)
             for p in range(args.partitions)], meta=meta, verify_meta=False)
        c.run(resident, reset=True)
        start = time.perf_counter()
        placed = kavor.dask.fit_one(ddf, "x", "y")
        t_placed = time.perf_counter() - start
        start = time.perf_counter()
        given = kavor.dask.fit_one(ddf, "x", "y", knots=knots_given)
        t_given = time.perf_counter() - start
        peak = max(c.run(resident).values())
        at_lam = kavor.dask.fit_one(ddf, "x", "y", knots=knots_given,
                                    lam=lam)
    return t_placed, placed, t_given, given, peak, at_lam


def difference(a, b):
    grid = np.linspace(0.0, 100.0, 1001)
    fa, fb = a(grid), b(grid)
    return float(np.abs(fa - fb).max() / np.abs(fb).max())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, default=100_000_000)
    ap.add_argument("--partitions", type=int, default=32)
    ap.add_argument("--workers", type=int, nargs="+", default=[4])
    ap.add_argument("--seed", type=int, default=2024)
    args = ap.parse_args()

    resident(reset=True)
    t_placed, s_placed, knots = stream(args, None)
    t_given, s_given, _ = stream(args, knots)
    here = resident()
    print(f"{args.rows:.3g} rows in {args.partitions} partitions, "
          f"{len(knots)} knots placed from the data; {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"one process streaming: knots placed (2 passes) {t_placed:.2f} s, "
          f"knots given (1 pass) {t_given:.2f} s, peak RSS "
          f"{here / 1e6:.0f} MB")
    print()
    print("diff: the largest difference in fitted values from the stream's, "
          "relative; lam: in lambda (knots given); at lam: the cluster's fit "
          "at the stream's lambda")
    print("workers   placed s  ratio   given s  ratio   diff given   "
          "diff lam   diff at lam   diff placed   worker peak MB")
    missed = []
    for w in args.workers:
        tp, sp, tg, sg, peak, sl = cluster(args, w, knots, s_given.lam)
        dg, dp = difference(sg, s_given), difference(sp, s_placed)
        dl = difference(sl, s_given)
        dlam = abs(sg.lam - s_given.lam) / s_given.lam
        print(f"{w:7d} {tp:10.2f} {tp / t_placed:6.2f} {tg:9.2f} "
              f"{tg / t_given:6.2f} {dg:12.2e} {dlam:10.2e} {dl:13.2e} "
              f"{dp:13.2e} {peak / 1e6:16.0f}")
        if w == 4:
            for name, ratio in (("placed", tp / t_placed),
                                ("given", tg / t_given)):
                if ratio > TIME_TARGET:
                    missed.append(f"knots {name}: {ratio:.2f} times")
            if dg > VALUE_TARGET:
                missed.append(f"fitted values differ by {dg:.2e}, lambda by "
                              f"{dlam:.2e}; at the same lambda by {dl:.2e}")
    print(f"targets (4 workers): at most {TIME_TARGET:g} times the stream's "
          f"time, fitted values within {VALUE_TARGET:g} with the same knots: "
          + ("met" if not missed else "MISSED (" + "; ".join(missed) + ")"))


if __name__ == "__main__":
    main()
