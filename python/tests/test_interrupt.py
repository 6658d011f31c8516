"""Ctrl-C during a long fit_batch raises KeyboardInterrupt soon, not after
every series is fitted. The batch runs in a child interpreter that gets
SIGINT; the whole batch would take about twenty seconds."""
import signal
import subprocess
import sys
import textwrap
import time

CHILD = textwrap.dedent("""
    import numpy as np
    import kavor

    rng = np.random.default_rng(3)
    series = [(np.sort(rng.uniform(0, 10, 300)), rng.normal(size=300))
              for _ in range(20_000)]
    print("ready", flush=True)
    try:
        kavor.fit_batch(series, threads=1)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


def test_ctrl_c_stops_a_long_batch():
    child = subprocess.Popen([sys.executable, "-c", CHILD],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well inside the batch
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, _ = child.communicate(timeout=120)
        took = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert out.strip() == "interrupted"
    assert took < 2.0, f"the batch went on for {took:.1f} s after SIGINT"
