"""The C++ work runs without the GIL: another Python thread keeps running
during a long fit, batch, curve or evaluation.

These are the package's only tests that read a clock, and they compare two
durations of the same run, not a speed: a call that held the GIL would stop
the other thread for its whole duration (tens of milliseconds or more),
while a released GIL leaves it pauses of the interpreter's switch interval
(5 ms) and of the scheduler. The speed-up of fits on several threads is
measured in bench/python/threads_bench.py."""
import threading
import time

import numpy as np
import pytest

import kavor
from conftest import noisy_sine

BIG = noisy_sine(2_000_000, seed=21)


def longest_pause_during(call):
    """Runs call() on a thread, again and again for at least 0.3 s, while
    this one counts; returns the shortest single call and the longest
    stretch in which this thread did not run. Comparing the pause with one
    call keeps the test meaningful however fast the call becomes: a call
    that held the GIL would stop this thread for at least its duration."""
    done = threading.Event()
    took = []

    def work():
        begin = time.perf_counter()
        while not took or time.perf_counter() - begin < 0.3:
            start = time.perf_counter()
            call()
            took.append(time.perf_counter() - start)
        done.set()

    thread = threading.Thread(target=work)
    last = time.perf_counter()
    longest = 0.0
    thread.start()
    while not done.is_set():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    thread.join()
    return min(took), longest


spline = kavor.fit(*BIG, search="fast")
POINTS = np.random.default_rng(2).uniform(-1.0, 11.0, 6_000_000)

# Exact ties only: the default tie tolerance merges many of these 600 000
# uniform abscissae, and the work would shrink below what the test can time.
CALLS = [
    ("fit", lambda: kavor.fit(*BIG, search="exact", tie_tolerance=0)),
    ("fit_batch", lambda: kavor.fit_batch([BIG] * 2, threads=1,
                                          search="exact", tie_tolerance=0)),
    ("criterion_curve", lambda: kavor.criterion_curve(
        *BIG, spars=np.linspace(0.2, 1.2, 20))),
    ("evaluate", lambda: spline(POINTS, nu=1)),
]


@pytest.mark.parametrize("name,call", CALLS, ids=[c[0] for c in CALLS])
def test_other_python_threads_run_during_the_call(name, call):
    took, pause = longest_pause_during(call)
    assert took > 0.04, "too little work to tell"
    assert pause < 0.5 * took, (took, pause)
