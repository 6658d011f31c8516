"""The C++ work runs without the GIL: another Python thread keeps running
during a long fit, batch, curve or evaluation, and fits on four Python
threads finish sooner than one after the other.

These are the package's only tests that read a clock, with wide margins: a
call that held the GIL would stop the other thread for its whole duration
(tens of milliseconds or more), while a released GIL leaves it pauses of the
interpreter's switch interval (5 ms) and of the scheduler."""
import os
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


def cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


@pytest.mark.skipif(cpus() < 4, reason="needs 4 processors")
def test_fits_on_four_python_threads_beat_one_thread():
    data = [noisy_sine(150_000, seed=30 + k) for k in range(8)]

    def sequential():
        for d in data:
            kavor.fit(*d)

    def threaded():
        pool = [threading.Thread(target=lambda part=data[k::4]: [
            kavor.fit(*d) for d in part]) for k in range(4)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()

    def seconds(f):
        start = time.perf_counter()
        f()
        return time.perf_counter() - start

    # Best of three, so that a busy moment of the machine does not decide.
    speedups = []
    for _ in range(3):
        speedups.append(seconds(sequential) / seconds(threaded))
        if speedups[-1] > 1.3:
            return
    pytest.fail(f"no speed-up on 4 threads: {speedups}")


@pytest.mark.skipif(cpus() < 4, reason="needs 4 processors")
def test_fit_batch_uses_its_threads():
    data = [noisy_sine(100_000, seed=40 + k) for k in range(8)]
    speedups = []
    for _ in range(3):
        start = time.perf_counter()
        kavor.fit_batch(data, threads=1)
        one = time.perf_counter() - start
        start = time.perf_counter()
        kavor.fit_batch(data, threads=4)
        speedups.append(one / (time.perf_counter() - start))
        if speedups[-1] > 1.3:
            return
    pytest.fail(f"no speed-up on 4 threads: {speedups}")
