"""An array that another Python thread writes during a fit (a race in the
caller's program) may give a wrong fit or kavor.Error, never a crash of the
interpreter. The fits run in a child interpreter, so that a crash fails this
test rather than ending the test run."""
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent("""
    import threading
    import numpy as np
    import kavor

    # Four distinct abscissae, so that the sort meets long runs of ties
    # whose values the writer keeps changing.
    n = 2_000_000
    rng = np.random.default_rng(5)
    x = rng.integers(0, 4, n).astype(np.float64)
    y = rng.normal(size=n)
    stop = threading.Event()

    def writer():
        r = np.random.default_rng(6)
        while not stop.is_set():
            x[r.integers(0, n, 50_000)] = r.integers(0, 4, 50_000)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(3):
            try:
                kavor.fit(x, y, search="fast")
            except kavor.Error:
                pass
    finally:
        stop.set()
        thread.join()
    print("done")
""")


def test_a_writer_thread_never_crashes_a_fit():
    run = subprocess.run([sys.executable, "-c", CHILD], capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "done"
