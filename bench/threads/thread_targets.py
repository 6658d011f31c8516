"""Runs the fast-fit targets of two builds of kavor_bench alternately and
prints each target beside its figure: the fit at n = 1e6 (sorted) on 8
threads at most 0.3 times the old build's fit, on 1 thread at most 0.7
times, and shuffled data within 1.5 times sorted on as many threads. Each
figure is the median over the rounds of the benchmark's own median of 7
fits on fresh memory."""
import argparse
import json
import statistics
import subprocess


def medians(bench, pattern):
    out = subprocess.run(
        [bench, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["after"] for b in json.loads(out)["benchmarks"]}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bench", required=True)
    p.add_argument("--old-bench", required=True)
    p.add_argument("--rounds", type=int, default=5)
    a = p.parse_args()
    new, old = {}, []
    for r in range(a.rounds):
        # The order alternates: neither side always runs first.
        sides = [("old", a.old_bench), ("new", a.bench)]
        for side, bench in sides if r % 2 == 0 else sides[::-1]:
            if side == "old":
                old.append(medians(bench, "target/fast_fit/")[
                    "target/fast_fit/n:1000000/iterations:1"])
            else:
                for name, ms in medians(bench, "target/fast_threads").items():
                    new.setdefault(name, []).append(ms)
    before = statistics.median(old)
    fig = {n.split("/")[1] + "/" + n.split("/")[2]: statistics.median(v)
           for n, v in new.items()}
    sorted1 = fig["fast_threads/threads:1"]
    sorted8 = fig["fast_threads/threads:8"]
    shuffled1 = fig["fast_threads_shuffled/threads:1"]
    shuffled8 = fig["fast_threads_shuffled/threads:8"]
    rows = [
        ("old build, 1 thread, sorted", before, "", ""),
        ("1 thread, sorted", sorted1, sorted1 / before, "<= 0.7 of old"),
        ("8 threads, sorted", sorted8, sorted8 / before, "<= 0.3 of old"),
        ("1 thread, shuffled", shuffled1, shuffled1 / sorted1,
         "<= 1.5 of sorted"),
        ("8 threads, shuffled", shuffled8, shuffled8 / sorted8,
         "<= 1.5 of sorted"),
    ]
    print(f"fast GCV fit, n = 1e6, median of {a.rounds} rounds (ms)")
    print(f"| {'fit':30} | {'ms':>6} | {'ratio':>6} | target |")
    print(f"|{'-' * 32}|{'-' * 8}|{'-' * 8}|--------|")
    for label, ms, ratio, target in rows:
        r = f"{ratio:.2f}" if ratio != "" else ""
        print(f"| {label:30} | {ms:6.1f} | {r:>6} | {target} |")


if __name__ == "__main__":
    main()
