#!/usr/bin/python3
"""kavor-fit --stream against its reader alone, and its peak memory.

Data: kavor_stream_rows N (x uniform on [0, 10] in input order, y = sin(x)
plus noise of sd 0.3, shortest text), written once as a CSV file under
--workdir (about 37 bytes a row: 3.7 GB at 1e8) and removed at the end
unless --keep. Timed, each a whole process, alternating within a round so
that the ratios compare runs made under the same load:

  reader       kavor_read_only FILE: kavor-fit's reader parsing the file in
               the chunks --stream reads, the rows dropped
  one pass     kavor-fit --stream FILE --knot-range 0,10 --knots K
  two passes   kavor-fit --stream FILE (knots from a first pass)

then once, with --stdin-rows M, kavor_stream_rows M | kavor-fit --stream
--knot-range 0,10 --knots K (the rows generated on the fly). Printed: the
median wall time and its ratio to the reader's (target: one pass at most
1.3 times), and the peak resident size (target: at most 200 MB).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

TIME_TARGET = 1.3
MEMORY_TARGET_MB = 200.0


def run(cmd, stdin=None):
    """Wall seconds and peak RSS (MB) of one process."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}): {err}")
    return wall, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, help="the bench build's folder")
    ap.add_argument("--workdir", default="/tmp")
    ap.add_argument("--n", type=int, default=100_000_000)
    ap.add_argument("--knots", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--stdin-rows", type=int, default=0,
                    help="rows generated into standard input (0: skip)")
    ap.add_argument("--keep", action="store_true",
                    help="keep the generated file for the next run")
    a = ap.parse_args()
    tool = os.path.join(a.bin, "tools/kavor-fit/kavor-fit")
    reader = os.path.join(a.bin, "bench/kavor_read_only")
    rows = os.path.join(a.bin, "bench/kavor_stream_rows")
    path = os.path.join(a.workdir, f"kavor_stream_{a.n}.csv")
    try:
        if not os.path.exists(path):
            t0 = time.perf_counter()
            with open(path + ".part", "wb") as f:
                subprocess.run([rows, str(a.n)], stdout=f, check=True)
            os.replace(path + ".part", path)
            print(f"generated {path} ({os.path.getsize(path) / 1e9:.2f} GB) "
                  f"in {time.perf_counter() - t0:.1f} s", flush=True)
        knots = ["--knot-range", "0,10", "--knots", str(a.knots)]
        kinds = {
            "reader": [reader, path],
            "one pass": [tool, "--stream", "-q", path] + knots,
            "two passes": [tool, "--stream", "-q", path],
        }
        times = {k: [] for k in kinds}
        peaks = {k: 0.0 for k in kinds}
        for r in range(a.rounds):
            for k, cmd in kinds.items():
                wall, peak = run(cmd)
                times[k].append(wall)
                peaks[k] = max(peaks[k], peak)
                print(f"round {r + 1}: {k:<11} {wall:8.2f} s {peak:8.1f} MB",
                      flush=True)
        base = statistics.median(times["reader"])
        print(f"\n{a.n} rows, {a.rounds} rounds (median wall time)")
        print(f"{'':<12}{'seconds':>9}{'x reader':>10}{'peak MB':>9}")
        for k in kinds:
            m = statistics.median(times[k])
            print(f"{k:<12}{m:9.2f}{m / base:10.2f}{peaks[k]:9.1f}")
        one = statistics.median(times["one pass"]) / base
        print(f"target: one pass <= {TIME_TARGET} x reader: {one:.2f} "
              f"({'met' if one <= TIME_TARGET else 'NOT met'}); peak <= "
              f"{MEMORY_TARGET_MB:.0f} MB: "
              f"{max(peaks['one pass'], peaks['two passes']):.1f}")
    finally:
        if not a.keep and os.path.exists(path):
            os.remove(path)
    if a.stdin_rows:
        gen = subprocess.Popen([rows, str(a.stdin_rows)],
                               stdout=subprocess.PIPE)
        wall, peak = run([tool, "--stream", "-q", "-"] + knots,
                         stdin=gen.stdout)
        gen.stdout.close()
        gen.wait()
        print(f"standard input, {a.stdin_rows} rows generated on the fly: "
              f"{wall:.1f} s, peak {peak:.1f} MB (target <= "
              f"{MEMORY_TARGET_MB:.0f} MB)")


if __name__ == "__main__":
    main()
