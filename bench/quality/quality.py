#!/usr/bin/python3
"""How close each way of choosing lambda brings the fit to the true curve:
kavor's GCV, CV and REML against SciPy's make_smoothing_spline (GCV), run
as a black box on the same data.

Families of data: five curves (sine, step, exponential growth, pure noise,
a line) at n = 20, 30, 100, 1000, 10000. The replicates of a family cycle
through three designs of x (uniform on [0, 1]; clustered, most points in
three narrow clusters; uniform rounded to 0.01, so with ties) and draw the
noise level log-uniformly from [0.1, 1]. For each fit the figure is the RMS
error to the true curve over the abscissae of the data; per family the
median, 90th and 99th percentile of it, how many fits have df > n - 5
(near interpolation) and how many failed (SciPy refuses many of the larger
series as "ill-posed"); a target compares two methods on the series both
fitted. One more family repeats the case of the report that
led to REML: 30 points, x uniform, sine, noise 0.3.

Targets, printed beside the figures: REML's 90th percentile at most SciPy
GCV's on every family with n <= 100, and within 5 % of the best method's on
n >= 1000; near-interpolating REML fits on at most 1 in 1000 of the n = 30
sine series.

    bench/quality/run            the full run (a few minutes)
    bench/quality/run --quick    a fifth of the replicates
"""
import argparse
import math
import sys
import warnings

import numpy as np
from scipy.interpolate import make_smoothing_spline

import kavor

SIZES = (20, 30, 100, 1000, 10000)
REPLICATES = {20: 500, 30: 500, 100: 250, 1000: 50, 10000: 10}
HEADLINE_REPLICATES = 10000


def sine(x):
    return np.sin(2 * np.pi * x)


def step(x):
    return (x > 0.5).astype(float)


def growth(x):
    return np.exp(3.0 * (x - 1.0))


def noise_only(x):
    return np.zeros_like(x)


def line(x):
    return 2.0 * x - 1.0


CURVES = {"sine": sine, "step": step, "growth": growth, "noise": noise_only,
          "line": line}
DESIGNS = ("uniform", "clustered", "ties")


def abscissae(design, n, rng):
    if design == "uniform":
        return rng.uniform(0.0, 1.0, n)
    if design == "clustered":
        centre = rng.choice([0.15, 0.5, 0.85], n)
        x = np.where(rng.uniform(size=n) < 0.8,
                     centre + rng.normal(0.0, 0.03, n), rng.uniform(0, 1, n))
        return np.clip(x, 0.0, 1.0)
    return np.round(rng.uniform(0.0, 1.0, n), 2)


def series(curve, n, k, rng, design=None, sd=None):
    design = design or DESIGNS[k % len(DESIGNS)]
    sd = sd if sd is not None else math.exp(rng.uniform(math.log(0.1), 0.0))
    x = abscissae(design, n, rng)
    f = CURVES[curve](x)
    return x, f + rng.normal(0.0, sd, n), f


def scipy_gcv(x, y):
    """SciPy's GCV fit at the data abscissae. It takes strictly increasing
    x: tied observations become their mean with the count as weight, which
    is the same penalised least-squares problem."""
    xs, inverse, counts = np.unique(x, return_inverse=True,
                                    return_counts=True)
    ys = np.bincount(inverse, weights=y) / counts
    if xs.size < 5:
        return None
    s = make_smoothing_spline(xs, ys, w=counts.astype(float))
    return s(x)


def rms(a, b):
    return float(np.sqrt(np.mean((a - b) ** 2)))


def run_family(curve, n, reps, rng, design=None, sd=None, methods=()):
    """Per method, the RMS error of each series (NaN where the fit failed)
    and whether its df exceeds n - 5."""
    data = [series(curve, n, k, rng, design, sd) for k in range(reps)]
    errors = {m: np.full(reps, np.nan) for m in methods}
    near = {m: np.zeros(reps, dtype=bool) for m in methods}
    for m in methods:
        if m == "scipy":
            for k, (x, y, f) in enumerate(data):
                try:
                    v = scipy_gcv(x, y)
                except (ValueError, np.linalg.LinAlgError):
                    v = None
                if v is not None and np.all(np.isfinite(v)):
                    errors[m][k] = rms(v, f)
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kavor.KavorWarning)
            fits = kavor.fit_batch([(x, y) for x, y, _ in data],
                                   errors="return", criterion=m)
        for k, (s, (x, y, f)) in enumerate(zip(fits, data)):
            if not isinstance(s, kavor.Error):
                errors[m][k] = rms(s.fitted, f)
                near[m][k] = s.df > n - 5
    return errors, near


def percentiles(e):
    if not e.size:
        return (math.nan,) * 3
    return tuple(float(v) for v in np.percentile(e, [50, 90, 99]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="a fifth of the replicates")
    ap.add_argument("--seed", type=int, default=2027)
    args = ap.parse_args()
    scale = 5 if args.quick else 1
    rng = np.random.default_rng(args.seed)
    methods = [m for m in ("gcv", "cv", "reml") if m in kavor._kavor.CRITERIA]
    methods.append("scipy")
    names = {"gcv": "GCV", "cv": "CV", "reml": "REML", "scipy": "SciPy GCV"}

    print("RMS error to the true curve: median / 90th / 99th percentile "
          "(kavor's methods over the series all of them fitted, SciPy over "
          "those it fitted);\nnN: fits with df > n - 5, fN: failed fits; "
          "each target compares two methods on the series both fitted")
    head = f"{'family':<26}{'reps':>6}"
    for m in methods:
        head += f"  {names[m]:>24}"
    print(head + "  target")
    missed = 0
    families = [(c, n, None, None) for n in SIZES for c in CURVES]
    families.append(("sine", 30, "uniform", 0.3))
    for curve, n, design, sd in families:
        headline = design is not None
        reps = (HEADLINE_REPLICATES if headline else REPLICATES[n]) // scale
        errors, near = run_family(curve, n, reps, rng, design, sd, methods)
        # kavor's methods on the series all of them fitted, SciPy on those
        # it fitted (fN counts a method's failures); each target compares
        # two methods on the series both fitted.
        ours = [m for m in methods if m != "scipy"]
        common = np.all([np.isfinite(errors[m]) for m in ours], axis=0)
        label = (f"{curve} n={n}" if not headline
                 else f"{curve} n={n} uniform sd=0.3")
        row = f"{label:<26}{reps:>6}"
        for m in methods:
            e = errors[m][common] if m != "scipy" else errors[m]
            q = percentiles(e[np.isfinite(e)])
            cell = f"{q[0]:.3f}/{q[1]:.3f}/{q[2]:.3f}"
            if m != "scipy":
                cell += f" n{int(near[m].sum())}"
            failed = int((~np.isfinite(errors[m])).sum())
            if failed:
                cell += f" f{failed}"
            row += f"  {cell:>24}"

        def p90_pair(a, b):
            both = np.isfinite(errors[a]) & np.isfinite(errors[b])
            if not both.any():
                return math.nan, math.nan
            return (percentiles(errors[a][both])[1],
                    percentiles(errors[b][both])[1])

        target = ""
        if "reml" in methods:
            if n <= 100:
                r, sc = p90_pair("reml", "scipy")
                ok = r <= sc
                target = f"REML p90 <= SciPy's: {'met' if ok else 'MISSED'}"
            else:
                worst = 0.0
                for m in methods:
                    if m != "reml":
                        r, other = p90_pair("reml", m)
                        if np.isfinite(other):
                            worst = max(worst, r / other)
                ok = worst <= 1.05
                target = (f"REML p90 within 5% of the best "
                          f"(worst ratio {worst:.2f}): "
                          f"{'met' if ok else 'MISSED'}")
            missed += not ok
            if curve == "sine" and n == 30:
                count = int(near["reml"].sum())
                ok_near = count * 1000 <= reps
                target += (f"; REML near {count}/{reps} <= 1/1000: "
                           f"{'met' if ok_near else 'MISSED'}")
                missed += not ok_near
        print(row + "  " + target, flush=True)
    if "reml" in methods:
        print(f"targets missed: {missed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
