#!/usr/bin/env python3
"""Prints ns per point by routine and n from a Google Benchmark JSON file.

One row per routine and variant, one column per n, and the ratio of ns/point
at the largest n to that at the smallest: about 1 when the time grows
linearly with n. Then the performance targets (the target/ benchmarks): each
figure with its peer from the same run, the ratio and the bound it must meet
(a target without a peer bounds its figure itself); the rate targets
(kavor-fit's input and output) with their goal.
Standard library only.
"""
import json
import re
import sys

NAME = re.compile(r"^(?P<routine>.*)/n:(?P<n>\d+)(?:/.*)?$")


def load(path):
    with open(path) as f:
        doc = json.load(f)
    rows = {}   # routine -> {n: ns per item}
    labels = {}
    targets = []  # (routine, n, benchmark entry)
    rates = []    # the same for the rate targets (a figure against a goal)
    errors = []
    for b in doc.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        m = NAME.match(b["name"])
        if not m:
            continue
        routine, n = m["routine"], int(m["n"])
        if b.get("error_occurred"):
            errors.append(f"{b['name']}: {b.get('error_message', 'error')}")
            continue
        if routine.startswith("target/") and "target" in b:
            targets.append((routine[len("target/"):], n, b))
            continue
        if routine.startswith("target/") and "figure" in b:
            rates.append((routine[len("target/"):], n, b))
            continue
        ips = b.get("items_per_second")
        if not ips:
            continue
        rows.setdefault(routine, {})[n] = 1e9 / ips
        label = b.get("label", "")
        if label.startswith("per coefficient"):
            labels[routine] = "per coefficient"
    return doc.get("context", {}), rows, labels, targets, rates, errors


def fmt(v):
    if v >= 1e5:
        return f"{v:.3g}"
    if v >= 100:
        return f"{v:.0f}"
    return f"{v:.1f}"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/bench/results.json"
    markdown = "--markdown" in sys.argv
    context, rows, labels, targets, rates, errors = load(path)
    sizes = sorted({n for r in rows.values() for n in r})
    head = ["routine"] + [f"n={n:.0e}".replace("e+0", "e") for n in sizes] + \
           ["ratio"]
    table = []
    for routine, per_n in rows.items():
        cells = [routine + (" (per coef)" if routine in labels else "")]
        cells += [fmt(per_n[n]) if n in per_n else "" for n in sizes]
        lo, hi = min(per_n), max(per_n)
        cells.append(f"{per_n[hi] / per_n[lo]:.2f}" if hi > lo else "")
        table.append(cells)
    print(f"ns per point (ratio: ns/point at the largest n over the smallest); "
          f"{context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz")
    if markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join(["---"] + ["---:"] * (len(head) - 1)) + "|")
        for cells in table:
            print("| " + " | ".join(cells) + " |")
    else:
        widths = [max(len(r[i]) for r in [head] + table)
                  for i in range(len(head))]
        def line(cells):
            return "  ".join(c.ljust(widths[0]) if i == 0 else
                             c.rjust(widths[i]) for i, c in enumerate(cells))
        print(line(head))
        for cells in table:
            print(line(cells))
    print_targets(targets, markdown)
    print_rates(rates, markdown)
    for e in errors:
        print("failed:", e)


def print_targets(targets, markdown):
    """Each target: before (the peer), after (ours), their ratio, the bound
    (on the ratio, or on the figure itself for a target without a peer)."""
    if not targets:
        return
    head = ["target", "n", "before", "after", "ratio", "bound", "",
            "what"]
    table = []
    for name, n, b in targets:
        what = b.get("label", "")
        if "before_faults" in b:
            what += (f"; page faults {b['before_faults']:.0f} before, "
                     f"{b['after_faults']:.0f} after")
        elif "after_faults" in b:
            what += f"; page faults {b['after_faults']:.0f}"
        # An absolute target bounds the figure itself and has no peer.
        absolute = b.get("absolute", 0) == 1
        figure = b["after"] if absolute else b["ratio"]
        table.append([name, f"{n:.0e}".replace("e+0", "e"),
                      "" if absolute else f"{b['before']:.3g}",
                      f"{b['after']:.3g}",
                      "" if absolute else f"{b['ratio']:.3g}",
                      f"<= {b['target']:g}",
                      "met" if figure <= b["target"] else "MISSED", what])
    print()
    print("targets (medians of runs alternating with the peer; ratio: the "
          "median of after / before)")
    print_target_table(head, table, markdown)


def print_rates(rates, markdown):
    """Each rate target: our figure, the peer's, the goal, figure / goal
    (none for the figures given for reference)."""
    if not rates:
        return
    head = ["target", "n", "figure", "peer", "goal", "ratio", "", "what"]
    table = []
    for name, n, b in rates:
        cells = [name, f"{n:.0e}".replace("e+0", "e"), f"{b['figure']:.3g}",
                 f"{b['peer']:.3g}"]
        if "goal" in b:
            ratio = b["figure"] / b["goal"]
            cells += [f"{b['goal']:g}", f"{ratio:.3g}",
                      "met" if ratio >= 1 else "MISSED"]
        else:  # a figure for reference
            cells += ["-", "-", ""]
        table.append(cells + [b.get("label", "")])
    print()
    print("rate targets (medians of runs alternating with the peer; ratio: "
          "figure / goal, at least 1)")
    print_target_table(head, table, markdown)


def print_target_table(head, table, markdown):
    """A table of eight columns: name, n, four figures, met, what."""
    if markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join(["---"] + ["---:"] * 6 + ["---"]) + "|")
        for cells in table:
            print("| " + " | ".join(cells) + " |")
        return
    widths = [max(len(r[i]) for r in [head] + table) for i in range(len(head))]
    for cells in [head] + table:
        print("  ".join(c.ljust(widths[i]) if i in (0, 7) else
                        c.rjust(widths[i]) for i, c in enumerate(cells))
              .rstrip())


if __name__ == "__main__":
    main()
