#!/usr/bin/python3
"""Many responses on one x: kavor.fit(x, Y) against the same columns fitted
one by one, in one run.

  k = 1000 responses x n = 1000 and k = 100 x n = 1e5: fit_batch of the
    columns against fit(x, Y) with lambda_sharing "per_response" and
    "shared", on the same threads;
  k = 100 x n = 1000: SciPy's make_smoothing_spline on each column (the
    installed SciPy takes one response at a time) against fit(x, Y).

Data: x uniform on [0, 1], sorted; response j = a_j sin(2 pi x) +
N(0, 0.3^2), a_j uniform on [0.5, 2], fixed seed. Each time is the best of
ROUNDS; the ratio of each row is printed beside the issue's target.
Usage: PYTHONPATH=build/bench/python python3 bench/python/responses_bench.py
       [--threads T] [--rounds R]
"""
import argparse
import time

import numpy as np

import kavor


def data(n, k, seed=1):
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(0.0, 1.0, n))
    a = rng.uniform(0.5, 2.0, k)
    y = np.sin(2 * np.pi * x)[:, None] * a + rng.normal(0.0, 0.3, (n, k))
    return x, y


def best(f, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()
    t = a.threads
    rows = []
    for n, k, target in ((1000, 1000, 20.0), (100000, 100, 5.0)):
        x, y = data(n, k)
        cols = [(x, np.ascontiguousarray(y[:, j])) for j in range(k)]
        tb = best(lambda: kavor.fit_batch(cols, threads=t), a.rounds)
        for sharing in ("per_response", "shared"):
            tm = best(lambda: kavor.fit(x, y, threads=t,
                                        lambda_sharing=sharing), a.rounds)
            rows.append((f"k={k} x n={n:g}, {sharing}",
                         f"fit_batch, {t} threads", tb, tm, target))
    try:
        from scipy.interpolate import make_smoothing_spline
    except ImportError:
        make_smoothing_spline = None
    if make_smoothing_spline is not None:
        n, k = 1000, 100
        x, y = data(n, k)
        ts = best(lambda: [make_smoothing_spline(x, y[:, j])
                           for j in range(k)], 1)
        for sharing in ("per_response", "shared"):
            tm = best(lambda: kavor.fit(x, y, threads=t,
                                        lambda_sharing=sharing), a.rounds)
            rows.append((f"k={k} x n={n:g}, {sharing}",
                         "SciPy make_smoothing_spline, loop", ts, tm, 50.0))
    print("| case | against | its time (s) | kavor.fit(x, Y) (s) | ratio | "
          "target |")
    print("|---|---|---:|---:|---:|---:|")
    for case, peer, tp, tm, target in rows:
        ratio = tp / tm
        mark = "met" if ratio >= target else "missed"
        print(f"| {case} | {peer} | {tp:.3f} | {tm:.3f} | {ratio:.1f}x | "
              f">= {target:g}x ({mark}) |")


if __name__ == "__main__":
    main()
