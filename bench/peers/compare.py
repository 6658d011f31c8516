#!/usr/bin/python3
"""Our smoothing-spline fits against scipy.interpolate.make_smoothing_spline.

Data: x uniform on [0, 1] (sorted), y = sin(2 pi x) + N(0, 0.3^2), from a
fixed seed, written once per n to a binary file that both sides read.

SciPy is used as a black box: each SciPy fit runs in a child process (so an
exception, a crash or a hang is reported and the comparison goes on); only
its wall time and its fitted values are used. A timed SciPy run is the call
of make_smoothing_spline plus the evaluation of the result at x, matching
ours, which produces the fitted values as part of the fit.

Fixed lambda: make_smoothing_spline minimises
    sum (y_i - g(x_i))^2 + lam * integral g''^2
with every abscissa a knot, and so do our fits with every abscissa a knot, so
one lam value means the same smoothing on both sides (the largest difference
between the two fitted curves checks it). We take lam to be the value that
our GCV search chose with sknot's knots at that n: with every abscissa a
knot the search interval of the smoothing exponent ends below the GCV
minimum from about n = 10^4 on (the search returns its upper end), while
with sknot's knots the minimum lies inside it.

kavor-fit (--tool) is timed end to end on the same data as a CSV file, with
and without --output, against SciPy's fit at the first fixed lambda
(tool_timing.py).
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import tool_timing

SEED = 20240601
NOISE_SD = 0.3
SIZES = [1_000, 10_000, 100_000, 1_000_000]


def data_file(workdir, n):
    path = os.path.join(workdir, f"data_{n}.bin")
    if not os.path.exists(path):
        rng = np.random.default_rng(SEED + n)
        x = np.sort(rng.uniform(0.0, 1.0, n))
        y = np.sin(2 * np.pi * x) + rng.normal(0.0, NOISE_SD, n)
        with open(path + ".part", "wb") as f:
            np.array([n], dtype="<i8").tofile(f)
            x.astype("<f8").tofile(f)
            y.astype("<f8").tofile(f)
        os.replace(path + ".part", path)
    return path


def read_data(path):
    with open(path, "rb") as f:
        n = int(np.fromfile(f, dtype="<i8", count=1)[0])
        x = np.fromfile(f, dtype="<f8", count=n)
        y = np.fromfile(f, dtype="<f8", count=n)
    return x, y


def runs_for(n):
    return 5 if n <= 100_000 else 3


def our_runs_for(n):
    # Our fits take a fraction of SciPy's time, so they get more runs: the
    # median then rests on more samples of a machine whose speed drifts
    # (the first, cold run of a process is slower and falls outside it).
    return 7 if n <= 1_000_000 else runs_for(n)


# --- the SciPy side (child process) ---------------------------------------

def scipy_child(path, lam, runs, fitted_out):
    from scipy.interpolate import make_smoothing_spline
    x, y = read_data(path)
    seconds = []
    for i in range(runs):
        t0 = time.perf_counter()
        try:
            spl = make_smoothing_spline(x, y, lam=lam)
            fitted = spl(x)
        except Exception as e:  # reported, not hidden
            print(json.dumps({"error": f"{type(e).__name__}: {e}",
                              "seconds": time.perf_counter() - t0}))
            return
        seconds.append(time.perf_counter() - t0)
        if seconds[-1] > 20:   # slow case: one run is enough
            break
    np.asarray(fitted, dtype="<f8").tofile(fitted_out)
    print(json.dumps({"seconds": statistics.median(seconds),
                      "runs": len(seconds)}))


def run_scipy(path, lam, n, workdir, timeout, tag="gcv"):
    out = os.path.join(workdir, f"scipy_{tag}_{n}.fitted")
    cmd = [sys.executable, os.path.abspath(__file__), "--scipy-child", path,
           "none" if lam is None else repr(lam), str(runs_for(n)), out]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"timed out after {timeout} s"
    if p.returncode != 0:
        lines = [l for l in p.stderr.strip().splitlines() if l.strip()]
        return None, (lines[-1] if lines else f"exit status {p.returncode}")
    r = json.loads(p.stdout.strip().splitlines()[-1])
    if "error" in r:
        return None, f"{r['error']} (after {r['seconds']:.3g} s)"
    r["fitted"] = np.fromfile(out, dtype="<f8")
    return r, None


# --- our side ---------------------------------------------------------------

def run_ours(peer, path, method, knots, n, workdir, lam=None):
    out = os.path.join(workdir, f"kavor_{method}_{knots}_{n}.fitted")
    cmd = [peer, path, method, knots, str(our_runs_for(n))]
    cmd += [repr(lam) if lam is not None else "0", out]
    p = subprocess.run(cmd, capture_output=True, text=True)
    if not p.stdout.strip():
        lines = [l for l in p.stderr.strip().splitlines() if l.strip()]
        return None, " ".join(l.strip() for l in lines[-2:]) or \
            f"exit status {p.returncode}"
    r = json.loads(p.stdout.strip().splitlines()[-1])
    if r.get("status"):
        return None, ("the band factorisation failed at column "
                      f"{r['status']} (system not positive definite)")
    r["fitted"] = np.fromfile(out, dtype="<f8")
    return r, None


# --- comparison -------------------------------------------------------------

def rmse_to_truth(x, fitted):
    if fitted is None or not np.all(np.isfinite(fitted)):
        return math.nan
    return float(np.sqrt(np.mean((fitted - np.sin(2 * np.pi * x)) ** 2)))


def natural_roughness(x, g):
    """integral g''^2 of the natural cubic spline interpolating (x, g).

    With every abscissa a knot the minimiser of the penalised sum of squares
    is a natural cubic spline with knots at x, so it is fixed by its values
    there: this gives the objective of either side from its fitted values.
    Its second derivatives M (M = 0 at both ends) solve the tridiagonal
    system h(i-1)/6 M(i-1) + (h(i-1) + h(i))/3 M(i) + h(i)/6 M(i+1) =
    divided-difference jump; g'' is linear between knots, so each interval
    adds h/3 (M(i)^2 + M(i) M(i+1) + M(i+1)^2).
    """
    h = np.diff(x)
    lower, diag, upper = h[:-1] / 6, (h[:-1] + h[1:]) / 3, h[1:] / 6
    rhs = (g[2:] - g[1:-1]) / h[1:] - (g[1:-1] - g[:-2]) / h[:-1]
    m = len(rhs)
    c, d = np.empty(m), np.empty(m)
    c[0], d[0] = upper[0] / diag[0], rhs[0] / diag[0]
    for i in range(1, m):  # Thomas algorithm
        den = diag[i] - lower[i] * c[i - 1]
        c[i] = upper[i] / den
        d[i] = (rhs[i] - lower[i] * d[i - 1]) / den
    M = np.empty(m + 2)
    M[0] = M[-1] = 0.0
    M[m] = d[-1]
    for i in range(m - 2, -1, -1):
        M[i + 1] = d[i] - c[i] * M[i + 2]
    return float(np.sum(h / 3 * (M[:-1] ** 2 + M[:-1] * M[1:] + M[1:] ** 2)))


def objective(x, y, g, lam):
    return float(np.sum((y - g) ** 2)) + lam * natural_roughness(x, g)


def fmt(v, digits=3):
    if v is None or (isinstance(v, float) and not math.isfinite(v)):
        return "-"
    if isinstance(v, float):
        return f"{v:.{digits}g}"
    return str(v)


def blas_note():
    notes = []
    for k in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE", "OPENBLAS_NUM_THREADS"):
        if k in os.environ:
            notes.append(f"{k}={os.environ[k]}")
    try:
        from threadpoolctl import threadpool_info
        for lib in threadpool_info():
            if lib.get("user_api") == "blas":
                notes.append(f"numpy BLAS: {lib.get('internal_api')} "
                             f"{lib.get('version')} "
                             f"kernel {lib.get('architecture')}")
    except ImportError:
        blas = os.path.realpath("/usr/lib/x86_64-linux-gnu/libblas.so.3")
        notes.append(f"libblas.so.3 -> {blas} (threadpoolctl not installed, "
                     "kernel unknown)")
    return "; ".join(notes)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--tool", help="kavor-fit, timed end to end")
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--markdown", action="store_true")
    ap.add_argument("sizes", nargs="*", type=int)
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    sizes = args.sizes or SIZES

    import scipy
    print(f"SciPy {scipy.__version__}, NumPy {np.__version__}; "
          f"{blas_note()}")
    have_api = run_ours(args.peer, data_file(args.workdir, 1000), "api-gcv",
                        "auto", 1000, args.workdir)[0] is not None

    rows, failures = [], []
    # Our whole GCV fits against SciPy's fit at one fixed lambda, per n: the
    # ratios the performance targets are stated in.
    gcv_vs_fixed = []
    # kavor-fit end to end against the same SciPy fit, per n.
    tool_vs_fixed = []

    def add(n, what, ours, scipy_r, x, ours_err=None, scipy_err=None,
            lam=None, y=None):
        o_s = ours["seconds"] if ours else None
        s_s = scipy_r["seconds"] if scipy_r else None
        diff = None
        rel = "-"
        if ours and scipy_r:
            diff = float(np.max(np.abs(ours["fitted"] - scipy_r["fitted"])))
            if lam is not None and np.all(np.isfinite(scipy_r["fitted"])):
                j_o = objective(x, y, ours["fitted"], lam)
                j_s = objective(x, y, scipy_r["fitted"], lam)
                rel = f"{(j_o - j_s) / j_s:+.1e}"
        rows.append([
            f"{n:.0e}".replace("e+0", "e"), what, fmt(o_s), fmt(s_s),
            fmt(s_s / o_s) if o_s and s_s else "-",
            fmt(ours.get("df")) if ours else "-",
            fmt(rmse_to_truth(x, ours["fitted"] if ours else None)),
            fmt(rmse_to_truth(x, scipy_r["fitted"] if scipy_r else None)),
            fmt(diff, 2), rel,
        ])
        if ours_err:
            failures.append(f"n={n} {what}: ours failed: {ours_err}")
        elif what.startswith("GCV") and (ours.get("smooth_exp") or 0) > 1.499:
            failures.append(
                f"n={n} {what}: ours: the search ended at the upper end of "
                f"the smoothing exponent (s = {ours['smooth_exp']:.4f}); the "
                "GCV minimum lies beyond it")
        if scipy_err:
            failures.append(f"n={n} {what}: SciPy failed: {scipy_err}")
        elif scipy_r is not None:
            r_o = rmse_to_truth(x, ours["fitted"]) if ours else math.nan
            r_s = rmse_to_truth(x, scipy_r["fitted"])
            if not math.isfinite(r_s):
                failures.append(f"n={n} {what}: SciPy returned non-finite "
                                "values")
            elif math.isfinite(r_o) and r_s > 2 * r_o + 0.01:
                failures.append(
                    f"n={n} {what}: SciPy's curve is off: rmse to sin(2 pi x)"
                    f" {r_s:.3g} against our {r_o:.3g}")

    for n in sizes:
        path = data_file(args.workdir, n)
        x, y = read_data(path)
        print(f"n={n}: fitting ...", file=sys.stderr, flush=True)
        gcv_all, e1 = run_ours(args.peer, path, "qsbart-gcv", "all", n,
                               args.workdir)
        s_gcv, e2 = run_scipy(path, None, n, args.workdir, args.timeout)
        add(n, "GCV, qsbart, every x a knot", gcv_all, s_gcv, x, e1, e2)
        gcv_auto, e3 = run_ours(args.peer, path, "qsbart-gcv", "auto", n,
                                args.workdir)
        add(n, "GCV, qsbart, sknot knots", gcv_auto, s_gcv, x, e3, None)
        if have_api:
            api_gcv, e4 = run_ours(args.peer, path, "api-gcv", "auto", n,
                                   args.workdir)
            add(n, "GCV, C++ API, default knots", api_gcv, s_gcv, x, e4,
                None)
            api_fast, e9 = run_ours(args.peer, path, "api-fast-gcv", "auto",
                                    n, args.workdir)
            add(n, "GCV, C++ API, fast search", api_fast, s_gcv, x, e9, None)
        # Fixed lambda: the value GCV chose with sknot's knots (the smoothing
        # that suits the data), and the one it chose with every abscissa a
        # knot (the upper end of the search from about n = 10^3 on, a
        # rougher fit, but one that every-knot systems can still factor).
        lams = []
        for r in (gcv_auto, gcv_all):
            if r is not None and r["lambda"] not in lams:
                lams.append(r["lambda"])
        if not lams:
            failures.append(f"n={n}: no lambda for the fixed-lambda runs")
        for k, lam in enumerate(lams):
            s_lam, es = run_scipy(path, lam, n, args.workdir, args.timeout,
                                  tag=f"lam{k}")
            fix_all, e5 = run_ours(args.peer, path, "qsbart-lambda", "all", n,
                                   args.workdir, lam)
            add(n, f"lam={lam:.3g}, qsbart, every x a knot", fix_all, s_lam,
                x, e5, es, lam, y)
            if have_api:
                api_lam, e8 = run_ours(args.peer, path, "api-lambda", "all",
                                       n, args.workdir, lam)
                add(n, f"lam={lam:.3g}, C++ API, every x a knot", api_lam,
                    s_lam, x, e8, None)
            if k == 0 and have_api and s_lam is not None:
                for what, r in (("exact", api_gcv), ("fast", api_fast)):
                    if r is not None:
                        gcv_vs_fixed.append(
                            (n, what, r["seconds"], s_lam["seconds"]))
            if k == 0 and args.tool and s_lam is not None:
                csv = tool_timing.csv_file(args.workdir, n, x, y)
                ours_tool, et = tool_timing.time_tool(args.tool, csv,
                                                      args.workdir, n)
                if et:
                    failures.append(f"n={n} kavor-fit: {et}")
                else:
                    tool_vs_fixed.append((n, ours_tool, s_lam["seconds"]))
            if k == 0:
                fix_auto, e7 = run_ours(args.peer, path, "qsbart-lambda",
                                        "auto", n, args.workdir, lam)
                add(n, f"lam={lam:.3g}, qsbart, sknot knots", fix_auto, s_lam,
                    x, e7, None)

    head = ["n", "fit", "ours s", "SciPy s", "SciPy/ours", "our df",
            "rmse ours", "rmse SciPy", "max abs diff", "dJ/J"]
    if args.markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join(["---", "---"] + ["---:"] * (len(head) - 2)) +
              "|")
        for r in rows:
            print("| " + " | ".join(r) + " |")
    else:
        widths = [max(len(r[i]) for r in [head] + rows)
                  for i in range(len(head))]
        for r in [head] + rows:
            print("  ".join(c.ljust(widths[i]) if i < 2 else c.rjust(widths[i])
                            for i, c in enumerate(r)))
    print("rmse: root mean square distance of the fitted values from "
          "sin(2 pi x); max abs diff: largest difference between our and "
          "SciPy's fitted values (SciPy's GCV fit on the GCV rows); dJ/J: "
          "(J ours - J SciPy) / J SciPy, J = RSS + lam * integral g''^2 of "
          "each fitted curve (negative: ours is the lower minimum).")
    if gcv_vs_fixed:
        print("our GCV fit (C++ API, default knots) against SciPy's fit at the "
              "first fixed lambda, same run:")
        for n, what, ours_s, scipy_s in gcv_vs_fixed:
            print(f"  n={n}: {what} search {ours_s:.3g} s, SciPy {scipy_s:.3g}"
                  f" s: {scipy_s / ours_s:.1f} times faster")
    if tool_vs_fixed:
        print("\n".join(tool_timing.report(tool_vs_fixed)))
    print("failed or suspect runs:" if failures else "failed runs: none")
    for f in failures:
        print("  " + f)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--scipy-child":
        _, _, path, lam, runs, out = sys.argv
        scipy_child(path, None if lam == "none" else float(lam), int(runs),
                    out)
    else:
        main()
