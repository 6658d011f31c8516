#!/usr/bin/python3
"""A GCV fit through the Python package against the same fit through the
C++ API, on the data of the peer comparison (x uniform on [0, 1], sorted,
y = sin(2 pi x) + N(0, 0.3^2), fixed seed; bench/peers/compare.py writes
them).

The C++ side is kavor_peer (bench/peers/), which times kavor::fit on
std::vectors read from the data file; the Python side times kavor.fit on
the float64 arrays read from the same file, in this process. Each time is
the median of RUNS fits; the two sides take turns for ROUNDS rounds, so
that a drift of the machine's speed reaches both, and the ratio is that of
the medians over all rounds (the fastest round of each side is shown too).

How glibc's malloc treats the O(n) blocks that each fit allocates and frees
differs between the two processes: where it returns them to the system, the
next fit touches fresh pages again (about a third of a fast fit at 1e6), and
whether it does depends on what else lives on the heap. bench/python/run
therefore runs this twice: as the processes come, and with GLIBC_TUNABLES
set for both sides so that malloc keeps what is freed; the second compares
the fits themselves.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
from compare import data_file, read_data  # noqa: E402

METHODS = [("exact", "api-gcv"), ("fast", "api-fast-gcv")]


def cpp_median(peer, path, method, runs):
    # The child inherits this process's environment, GLIBC_TUNABLES included.
    out = subprocess.run([peer, path, method, "auto", str(runs)],
                         capture_output=True, text=True, check=True)
    r = json.loads(out.stdout)
    return r["seconds"], r["lambda"]


def python_median(kavor, x, y, search, runs):
    seconds = []
    for _ in range(runs):
        t0 = time.perf_counter()
        s = kavor.fit(x, y, search=search)
        seconds.append(time.perf_counter() - t0)
    return statistics.median(seconds), s.lam


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--peer", required=True, help="the kavor_peer binary")
    p.add_argument("--workdir", required=True)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("sizes", nargs="*", type=int,
                   default=[10_000, 100_000, 1_000_000])
    a = p.parse_args()
    import kavor
    os.makedirs(a.workdir, exist_ok=True)
    print(f"kavor {kavor.__version__} from {os.path.dirname(kavor.__file__)}")
    print(f"median of {a.runs} fits per round, {a.rounds} rounds, "
          "sides alternating; GLIBC_TUNABLES="
          f"{os.environ.get('GLIBC_TUNABLES', '(unset)')}\n")
    print("| GCV fit, seconds | n | C++ API | Python | Python / C++ "
          "| fastest round: C++ | Python |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for n in a.sizes:
        path = data_file(a.workdir, n)
        x, y = read_data(path)
        for search, method in METHODS:
            cpp, py = [], []
            for _ in range(a.rounds):
                t, lam_cpp = cpp_median(a.peer, path, method, a.runs)
                cpp.append(t)
                t, lam_py = python_median(kavor, x, y, search, a.runs)
                py.append(t)
                if lam_py != lam_cpp:
                    sys.exit(f"n = {n}, {search}: the two fits differ "
                             f"(lambda {lam_py!r} and {lam_cpp!r})")
            c, q = statistics.median(cpp), statistics.median(py)
            print(f"| {search} search | {n:.0e} | {c:.4f} | {q:.4f} | "
                  f"{q / c:.3f} | {min(cpp):.4f} | {min(py):.4f} |",
                  flush=True)


if __name__ == "__main__":
    main()
