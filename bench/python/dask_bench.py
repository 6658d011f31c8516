"""kavor.dask.fit_groups on local Dask clusters of 2 and 4 worker processes
(one thread each, or --threads) against kavor.fit_batch in one process on as
many threads (workers x threads per worker), on the same series, both
searches and both layouts by default, each figure beside its target.

    scripts/test    # or: cmake --build --preset default
    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/dask_bench.py
    ... dask_bench.py --series 200000 --workers 1 2 4 8 --search fast

Each figure is measured --repeats times, fit_batch and the cluster taking
turns, so that a change in the machine's load falls on both; every run is
printed. fit_batch is timed on the series' arrays already cut out (as a
caller of fit_batch holds them), its SmoothingSpline objects included.

The cluster's data are made on the workers and held in their memory
(persisted) before the clock starts. With --layout spread each of the 10
input partitions (--windows) is a time window holding points / windows
points of every series, so that every series is spread over all partitions
and the fit's shuffle moves every row (into --partitions 32); with --layout
grouped each of 32 partitions holds whole series (data written per series),
which fit_groups fits where they are, without a shuffle. The clock covers
the pass that finds the keys of each partition, the shuffle where needed,
the fits, and a reduction of the results (failures and the summed df) to
the client; the models stay on the workers, as they would when written to
storage. --no-models-text: fit_groups(models_text=False), without each
fit's saved-model text.

Memory: each worker's peak resident memory during the fit (its high-water
mark reset once the data are persisted) over its resident memory then (the
interpreter and libraries, about 100 MB, included), the largest over the
workers.

Targets: a rate (fit_batch's seconds over fit_groups') of at least 0.9, and
a worker's peak at most 2 times its memory after persisting.
"""
import argparse
import logging
import os
import time

import numpy as np

RATE_TARGET = 0.9    # of kavor.fit_batch on as many threads, from 2 workers
MEMORY_TARGET = 2.0  # a worker's peak / its memory after persisting


def resident(reset=False):
    """This process's resident memory and its peak in bytes; reset: the
    peak starts again from the current memory (Linux)."""
    if reset:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value
    return (int(fields["VmRSS"].split()[0]) * 1024,
            int(fields["VmHWM"].split()[0]) * 1024)


def window(p, windows, series, points, seed):
    """Partition p: the points j = p, p + windows, ... of every series."""
    import pandas as pd
    j = np.arange(p, points, windows)
    rng = np.random.default_rng([seed, p])
    key = np.repeat(np.arange(series, dtype=np.int64), j.size)
    t = np.tile(j.astype(np.float64), series) + rng.uniform(
        -0.4, 0.4, key.size)
    phase = (key * 0.6180339887) % (2 * np.pi)
    y = np.sin(t / 12.0 + phase) + rng.normal(0.0, 0.3, key.size)
    return pd.DataFrame({"series": key, "t": t, "y": y})


def block(p, windows, series, points, seed):
    """Partition p: every point of the series p * series / windows up to
    the next partition's first."""
    import pandas as pd
    first, last = p * series // windows, (p + 1) * series // windows
    rng = np.random.default_rng([seed, p])
    key = np.repeat(np.arange(first, last, dtype=np.int64), points)
    t = np.tile(np.arange(points, dtype=np.float64), last - first) + \
        rng.uniform(-0.4, 0.4, key.size)
    phase = (key * 0.6180339887) % (2 * np.pi)
    y = np.sin(t / 12.0 + phase) + rng.normal(0.0, 0.3, key.size)
    return pd.DataFrame({"series": key, "t": t, "y": y})


def baseline(threads, search, args):
    """Seconds of kavor.fit_batch on `threads` threads in this process on
    the same series as the cluster's (made here, each series' arrays cut
    out before the clock starts)."""
    import pandas as pd
    import kavor
    make = window if args.layout == "spread" else block
    df = pd.concat([make(p, args.windows, args.series, args.points,
                         args.seed) for p in range(args.windows)])
    df = df.sort_values("series", kind="stable")
    idx = df.groupby("series").indices
    t, y = df["t"].to_numpy(), df["y"].to_numpy()
    data = [(t[r], y[r]) for r in idx.values()]
    del df, idx
    start = time.perf_counter()
    fits = kavor.fit_batch(data, threads=threads, errors="return",
                           search=search)
    seconds = time.perf_counter() - start
    del fits
    return seconds


def run(workers, search, args):
    import dask
    import dask.dataframe as dd
    import distributed
    import kavor.dask

    with distributed.LocalCluster(
            n_workers=workers, threads_per_worker=args.threads, processes=True,
            host="127.0.0.1", dashboard_address=None,
            silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        make = window if args.layout == "spread" else block
        meta = make(0, args.windows, 0, args.points, args.seed)
        ddf = dd.from_delayed(
            [dask.delayed(make)(p, args.windows, args.series, args.points,
                                args.seed) for p in range(args.windows)],
            meta=meta, verify_meta=False)
        ddf = client.persist(ddf)
        distributed.wait(ddf)
        held = {w: r for w, (r, _) in
                client.run(resident, reset=True).items()}
        start = time.perf_counter()
        models = kavor.dask.fit_groups(ddf, "series", "t", "y",
                                       npartitions=args.partitions,
                                       models_text=args.models_text,
                                       search=search)
        failed, df_sum = dask.compute(models["error"].count(),
                                      models["df"].sum())
        seconds = time.perf_counter() - start
        peaks = {w: p for w, (_, p) in client.run(resident).items()}
    memory = max(peaks[w] / held[w] for w in held)
    return seconds, int(failed), float(df_sum), memory, max(held.values())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--series", type=int, default=100000)
    ap.add_argument("--points", type=int, default=50)
    ap.add_argument("--windows", type=int, default=None,
                    help="input partitions (default: 10 time windows for "
                    "spread, 32 partitions of whole series for grouped)")
    ap.add_argument("--partitions", type=int, default=32,
                    help="partitions of the shuffle by series")
    ap.add_argument("--workers", type=int, nargs="+", default=[2, 4])
    ap.add_argument("--threads", type=int, default=1,
                    help="threads per worker")
    ap.add_argument("--search", nargs="+", default=["default", "fast"],
                    help="kavor's search methods (default: kavor's default)")
    ap.add_argument("--layout", nargs="+", choices=("spread", "grouped"),
                    default=["grouped", "spread"])
    ap.add_argument("--repeats", type=int, default=2,
                    help="runs of each figure, fit_batch and the cluster "
                    "alternating")
    ap.add_argument("--no-models-text", dest="models_text",
                    action="store_false")
    ap.add_argument("--seed", type=int, default=2024)
    args = ap.parse_args()

    print(f"{args.series} series of {args.points} points; models text "
          f"{'yes' if args.models_text else 'no'}; {args.threads} thread(s) "
          f"per worker; {os.cpu_count()} cores, load average "
          f"{os.getloadavg()[0]:.1f}")
    print("rate: fit_groups' series/s over kavor.fit_batch's in one process "
          "on workers x threads threads, the same series; memory: a "
          "worker's peak over its resident memory after persisting")
    print()
    print("search   layout   workers  fit_batch s  fit_groups s   rate "
          "(target)   memory (target)   MB after persist")
    missed = []
    layouts = args.layout
    for search in args.search:
        kavor_search = None if search == "default" else search
        for layout in layouts:
            args.layout = layout
            windows = args.windows
            args.windows = windows or (10 if layout == "spread" else 32)
            for w in args.workers:
                rates, memories = [], []
                for _ in range(args.repeats):
                    alone = baseline(w * args.threads, kavor_search, args)
                    seconds, failed, _, memory, held = run(w, kavor_search,
                                                           args)
                    rate = alone / seconds
                    rates.append(rate)
                    memories.append(memory)
                    print(f"{search:8s} {layout:8s} {w:7d} {alone:12.2f} "
                          f"{seconds:13.2f} {rate:6.2f} ({RATE_TARGET:g})"
                          f" {memory:10.2f} ({MEMORY_TARGET:g})"
                          f" {held / 1e6:12.0f}"
                          + (f"  {failed} failed" if failed else ""),
                          flush=True)
                what = f"{search} {layout} {w} workers"
                if min(rates) < RATE_TARGET:
                    missed.append(f"{what}: rate {min(rates):.3f}")
                if max(memories) > MEMORY_TARGET:
                    missed.append(f"{what}: memory {max(memories):.3f}")
            args.windows = windows
    print(f"targets (every run): rate >= {RATE_TARGET:g}, memory <= "
          f"{MEMORY_TARGET:g}: " + ("met" if not missed else
                                   "MISSED (" + "; ".join(missed) + ")"))


if __name__ == "__main__":
    main()
