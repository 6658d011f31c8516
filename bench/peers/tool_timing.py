"""kavor-fit end to end, for bench/peers/compare.py.

The tool reads the benchmark data as a CSV file (x,y in the shortest form
that reads back to the same double) and makes its fast GCV fit, with and
without --output; each timed run is a whole process, from its start to its
exit, so it includes reading, fitting, formatting and writing. The times are
set against SciPy's fit at one fixed lambda on the same data (which gets its
arrays in memory), measured in the same run of compare.py.
"""
import os
import statistics
import subprocess
import time

# At n = TARGET_N kavor-fit --fast must be at least this many times faster
# than SciPy's fit.
TARGET_N = 1_000_000
TARGETS = {"with --output": 20.0, "without --output": 40.0}
RUNS = 7


def csv_file(workdir, n, x, y):
    path = os.path.join(workdir, f"data_{n}.csv")
    if not os.path.exists(path):
        with open(path + ".part", "w") as f:
            f.write("x,y\n")
            f.writelines(f"{a!r},{b!r}\n" for a, b in zip(x.tolist(),
                                                         y.tolist()))
        os.replace(path + ".part", path)
    return path


def time_tool(tool, csv, workdir, n):
    """Median wall seconds of kavor-fit --fast with and without --output,
    the two alternating; None and the reason when a run fails."""
    out = os.path.join(workdir, f"kavor_fit_{n}.csv")
    commands = {
        "with --output": [tool, "--fast", "--output", out, csv],
        "without --output": [tool, "--fast", csv],
    }
    seconds = {what: [] for what in commands}
    for _ in range(RUNS):
        for what, cmd in commands.items():
            t0 = time.perf_counter()
            p = subprocess.run(cmd, capture_output=True, text=True)
            seconds[what].append(time.perf_counter() - t0)
            if p.returncode != 0:
                lines = [l for l in p.stderr.splitlines() if l.strip()]
                return None, (lines[-1] if lines else
                              f"exit status {p.returncode}")
    return {what: statistics.median(s) for what, s in seconds.items()}, None


def report(results):
    """Lines for the (n, our seconds by kind, SciPy seconds) results."""
    lines = ["kavor-fit --fast end to end (CSV file in; the fit, and with "
             "--output its table written) against SciPy's fit at the first "
             "fixed lambda (arrays in memory), same run:"]
    for n, ours, scipy_s in results:
        for what, target in TARGETS.items():
            times = scipy_s / ours[what]
            line = (f"  n={n}: {what} {ours[what]:.3g} s, SciPy "
                    f"{scipy_s:.3g} s: {times:.1f} times faster")
            if n == TARGET_N:
                line += (f"; target {target:g} times: {times / target:.2f} "
                         f"of it, {'met' if times >= target else 'MISSED'}")
            lines.append(line)
    return lines
