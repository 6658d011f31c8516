#!/usr/bin/python3
"""The cost of kavor-fit's --output: the same --fast fit of n rows with the
table written to a file (replacing the one of the previous run, as a
repeated job does) in the work folder and in /dev/shm (memory, where the
work folder is on a disk), to /dev/null, and not at all.

Data: x uniform on [0, 10] (sorted), y = sin(x) + N(0, 0.3^2), fixed seed,
written once per n as a CSV file in the shortest text that reads back.
Each timed run is a whole process from its start to its exit. The kinds of
run alternate within a round, and with --old-tool so do the two builds, so
that the ratios compare runs made at the same time on a machine whose load
varies; each ratio is taken within a round, and its median and range over
the rounds are printed. With --old-tool the two tools' tables are compared
byte for byte. --clean removes the data and the tables at the end.
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import time

import numpy as np

SEED = 20240601
# --output may cost at most this many times the run without it (n = 1e7).
TARGET = 1.6
KINDS = ("without --output", "--output to a file", "--output to /dev/shm",
         "--output to /dev/null")
SHM = "/dev/shm"


def csv_file(workdir, n):
    path = os.path.join(workdir, f"output_cost_{n}.csv")
    if not os.path.exists(path):
        rng = np.random.default_rng(SEED + n)
        x = np.sort(rng.uniform(0.0, 10.0, n))
        y = np.sin(x) + rng.normal(0.0, 0.3, n)
        with open(path + ".part", "w") as f:
            f.write("x,y\n")
            step = 1_000_000
            for a in range(0, n, step):
                f.writelines(f"{u!r},{v!r}\n" for u, v in
                             zip(x[a:a + step].tolist(),
                                 y[a:a + step].tolist()))
        os.replace(path + ".part", path)
    return path


def run(cmd):
    """Wall seconds, peak RSS (MB) and CPU seconds (user and system) of one
    process."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"output_cost: {' '.join(cmd)} failed: {err.strip()}")
    return seconds, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime


def commands(tool, data, out, shm_out):
    base = [tool, "--fast", "--quiet"]
    return {KINDS[0]: base + [data],
            KINDS[1]: base + ["--output", out, data],
            KINDS[2]: base + ["--output", shm_out, data],
            KINDS[3]: base + ["--output", "/dev/null", data]}


def span(values, digits=3):
    return (f"{statistics.median(values):.{digits}g} "
            f"({min(values):.{digits}g} to {max(values):.{digits}g})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--old-tool", help="a build to compare with (e.g. main)")
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--n", type=int, default=10_000_000)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--clean", action="store_true",
                    help="remove the data and the tables at the end")
    args = ap.parse_args()
    if not os.access(SHM, os.W_OK):
        sys.exit(f"output_cost: {SHM} is not writable")
    os.makedirs(args.workdir, exist_ok=True)
    data = csv_file(args.workdir, args.n)
    tools = {"new": args.tool}
    if args.old_tool:
        tools["old"] = args.old_tool
    tables = {side: os.path.join(args.workdir, f"output_cost_{side}.csv")
              for side in tools}
    shm_tables = {side: os.path.join(SHM, f"output_cost_{os.getpid()}_{side}.csv")
                  for side in tools}
    cmds = {side: commands(t, data, tables[side], shm_tables[side])
            for side, t in tools.items()}
    try:
        measure(args, tools, cmds, tables)
    finally:
        for path in shm_tables.values():
            if os.path.exists(path):
                os.remove(path)
        if args.clean:
            for path in [data, *tables.values()]:
                if os.path.exists(path):
                    os.remove(path)


def measure(args, tools, cmds, tables):
    for side in tools:  # a first, untimed run: files in the page cache
        run(cmds[side][KINDS[1]])
    seconds = {s: {k: [] for k in KINDS} for s in tools}
    rss = {s: {k: [] for k in KINDS} for s in tools}
    cpu = {s: {k: [] for k in KINDS} for s in tools}
    load = os.getloadavg()[0]
    order = list(tools)
    for r in range(args.rounds):
        sides = order if r % 2 == 0 else order[::-1]
        kinds = KINDS if r % 2 == 0 else KINDS[::-1]
        for kind in kinds:
            for side in sides:
                t, m, c = run(cmds[side][kind])
                seconds[side][kind].append(t)
                rss[side][kind].append(m)
                cpu[side][kind].append(c)
    print(f"kavor-fit --fast, n = {args.n}, {args.rounds} rounds; "
          f"{os.cpu_count()} cores, load average {load:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end; seconds: median (range)")
    for side in tools:
        print(f"  {side} ({tools[side]}):")
        for kind in KINDS:
            print(f"    {kind:24s} {span(seconds[side][kind])} s, CPU "
                  f"{statistics.median(cpu[side][kind]):.2f} s, peak "
                  f"{statistics.median(rss[side][kind]):.0f} MB")
        for kind in KINDS[1:]:
            ratios = [a / b for a, b in zip(seconds[side][kind],
                                            seconds[side][KINDS[0]])]
            line = f"    {kind} / without: {span(ratios)}"
            if kind in KINDS[1:3]:
                met = statistics.median(ratios) <= TARGET
                line += (f"; target <= {TARGET:g}: "
                         f"{'met' if met else 'MISSED'}")
            print(line)
    if "old" in tools:
        for kind in KINDS[1:]:
            ratios = [a / b for a, b in zip(seconds["new"][kind],
                                            seconds["old"][kind])]
            print(f"  new / old, {kind}: {span(ratios)}")
        same = filecmp.cmp(tables["new"], tables["old"], shallow=False)
        print(f"  tables of new and old: {'the same bytes' if same else 'DIFFERENT'}")


if __name__ == "__main__":
    main()
