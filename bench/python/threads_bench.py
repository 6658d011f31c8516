#!/usr/bin/python3
"""Fits on several Python threads and fit_batch's own threads against one
thread, in one run: the speed-up that releasing the GIL and the batch's
pool give.

  fit on 4 Python threads: 8 series of 150 000 points, two per thread,
    against the same fits one after the other;
  fit_batch: 8 series of 100 000 points with threads=4 against threads=1.

Each figure is the best of ROUNDS. The tests check only that the GIL is
released (python/tests/test_gil.py); the speed-up is measured here.
Usage: PYTHONPATH=build/default/python python3 bench/python/threads_bench.py
       [--rounds R]
"""
import argparse
import threading
import time

import numpy as np

import kavor


def noisy_sine(n, seed):
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(0.0, 10.0, n))
    return x, np.sin(x) + rng.normal(0.0, 0.3, n)


def best(f, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=3)
    rounds = ap.parse_args().rounds

    data = [noisy_sine(150_000, 30 + k) for k in range(8)]

    def sequential():
        for d in data:
            kavor.fit(*d)

    def threaded():
        pool = [threading.Thread(target=lambda part=data[k::4]: [
            kavor.fit(*d) for d in part]) for k in range(4)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()

    one, four = best(sequential, rounds), best(threaded, rounds)
    print(f"fit, 8 x 150 000 points: one thread {one * 1e3:.1f} ms, "
          f"4 Python threads {four * 1e3:.1f} ms: {one / four:.2f}x")

    batch = [noisy_sine(100_000, 40 + k) for k in range(8)]
    one = best(lambda: kavor.fit_batch(batch, threads=1), rounds)
    four = best(lambda: kavor.fit_batch(batch, threads=4), rounds)
    print(f"fit_batch, 8 x 100 000 points: threads=1 {one * 1e3:.1f} ms, "
          f"threads=4 {four * 1e3:.1f} ms: {one / four:.2f}x")


if __name__ == "__main__":
    main()
