#!/usr/bin/python3
"""How well the robust fits resist gross outliers: the RMS error to the true
curve of kavor's ordinary GCV fit and of its Huber and bisquare fits.

Data: x uniform on [0, 10], y = sin(x) + 0.1 x + N(0, 0.2^2) at n = 100,
1000 and 100000; then a fraction (0, 1, 5, 10, 20 %) of the responses is
moved by 20 sigma = 4: one-sided (all +4) or two-sided (random signs),
isolated (positions drawn at random) or clustered (runs of neighbours in x
of max(4, n / 200) points). Each replicate also fits the same data before the
outliers were added (the clean fit). Per family: the median RMS error over
the abscissae of the data of the clean fit, the ordinary fit, the Huber and
the bisquare fits, the bisquare's ratio to the clean fit, its median
number of steps, the share of fits that converged and its median cost in
ordinary fits of the same data.

Targets, printed beside the figures:
  - with up to 10 % isolated outliers, the bisquare fit's median RMS error
    within 1.3 times the clean fit's;
  - with 0 % outliers, the Huber and bisquare fits' median RMS error within
    1.05 times the ordinary fit's;
  - at n = 100000 a robust fit costs at most 10 ordinary fits (median of
    the per-replicate time ratios).
The exit status is 1 when a target is missed.

    bench/quality/robust            the full run (a few minutes)
    bench/quality/robust --quick    a fifth of the replicates
"""
import argparse
import sys
import time

import numpy as np

import kavor

SIZES = (100, 1000, 100000)
REPLICATES = {100: 100, 1000: 40, 100000: 5}
FRACTIONS = (0.0, 0.01, 0.05, 0.10, 0.20)
KINDS = ("one-sided isolated", "two-sided isolated", "one-sided clustered",
         "two-sided clustered")
SIGMA = 0.2
SPIKE = 20 * SIGMA


def truth(x):
    return np.sin(x) + 0.1 * x


def outliers(rng, n, fraction, kind):
    """The indices (into x sorted) and signs of the outliers."""
    m = int(round(fraction * n))
    if m == 0:
        return np.zeros(0, dtype=int), np.zeros(0)
    if kind.endswith("isolated"):
        at = rng.choice(n, m, replace=False)
    else:
        run = max(4, n // 200)
        starts = rng.choice(n // run, -(-m // run), replace=False) * run
        at = (starts[:, None] + np.arange(run)).ravel()[:m]
    sign = np.ones(m) if kind.startswith("one") else rng.choice([-1.0, 1.0],
                                                               m)
    return at, sign


def rms(s, f):
    return float(np.sqrt(np.mean((s.fitted - f) ** 2)))


def timed(fn):
    t = time.perf_counter()
    s = fn()
    return s, time.perf_counter() - t


def family(n, fraction, kind, replicates, seed):
    rng = np.random.default_rng(seed)
    rows = {k: [] for k in ("clean", "ordinary", "huber", "bisquare")}
    steps, converged, cost = [], [], []
    bisquare_cost = []
    for _ in range(replicates):
        x = np.sort(rng.uniform(0.0, 10.0, n))
        f = truth(x)
        clean = f + rng.normal(0.0, SIGMA, n)
        at, sign = outliers(rng, n, fraction, kind)
        y = clean.copy()
        y[at] += SPIKE * sign
        rows["clean"].append(rms(kavor.fit(x, clean), f))
        ordinary, t0 = timed(lambda: kavor.fit(x, y))
        rows["ordinary"].append(rms(ordinary, f))
        for method in ("huber", "bisquare"):
            s, t = timed(lambda: kavor.fit(x, y, robust=method))
            rows[method].append(rms(s, f))
            cost.append(t / t0)
            if method == "bisquare":
                bisquare_cost.append(t / t0)
                steps.append(s.robust_steps)
                converged.append(s.robust_converged)
    med = {k: float(np.median(v)) for k, v in rows.items()}
    med["cost"] = float(np.median(bisquare_cost))
    return med, float(np.median(steps)), float(np.mean(converged)), cost


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="a fifth of the replicates")
    args = ap.parse_args()
    misses = []
    print(f"{'n':>6}  {'outliers':<24} {'clean':>8} {'ordinary':>9} "
          f"{'huber':>8} {'bisquare':>9} {'bisq/clean':>10} {'steps':>5} "
          f"{'conv':>5} {'cost':>5}  target")
    for n in SIZES:
        reps = max(1, REPLICATES[n] // 5) if args.quick else REPLICATES[n]
        costs = []
        for fraction in FRACTIONS:
            for kind in (KINDS[:1] if fraction == 0 else KINDS):
                seed = n * 1000 + int(fraction * 100) * 10 + KINDS.index(kind)
                med, steps, conv, cost = family(n, fraction, kind, reps, seed)
                costs += cost
                label = "none" if fraction == 0 else (
                    f"{fraction:.0%} {kind}")
                ratio = med["bisquare"] / med["clean"]
                target = ""
                if fraction == 0:
                    worst = max(med["huber"], med["bisquare"]) / med[
                        "ordinary"]
                    ok = worst <= 1.05
                    target = (f"robust/ordinary {worst:.3f} <= 1.05 "
                              f"{'met' if ok else 'MISSED'}")
                    if not ok:
                        misses.append(f"n={n} no outliers: {worst:.3f}")
                elif fraction <= 0.10 and kind.endswith("isolated"):
                    ok = ratio <= 1.3
                    target = f"<= 1.3 {'met' if ok else 'MISSED'}"
                    if not ok:
                        misses.append(f"n={n} {label}: {ratio:.3f}")
                print(f"{n:>6}  {label:<24} {med['clean']:8.4f} "
                      f"{med['ordinary']:9.4f} {med['huber']:8.4f} "
                      f"{med['bisquare']:9.4f} {ratio:10.3f} {steps:5.0f} "
                      f"{conv:5.0%} {med['cost']:5.1f}  {target}", flush=True)
        if n == 100000:
            c = float(np.median(costs))
            ok = c <= 10.0
            print(f"{n:>6}  cost of a robust fit: {c:.2f} ordinary fits "
                  f"(median over {len(costs)} fits, max "
                  f"{max(costs):.2f})  <= 10 {'met' if ok else 'MISSED'}")
            if not ok:
                misses.append(f"cost at n={n}: {c:.2f}")
    print("targets: " + ("all met" if not misses else
                         "MISSED: " + "; ".join(misses)))
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
