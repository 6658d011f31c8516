"""Shared data and the independent C++ route for the tests of the package.

The tests import the package under test from PYTHONPATH (scripts/test sets
it to build/<preset>/python). The comparison with the C++ API runs
kavor_py_reference, a program that fits through the C++ API directly: it is
found beside the built package (build/<preset>/python/tests/) or through
KAVOR_PY_REFERENCE.
"""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import kavor


def noisy_sine(n, seed=1, lo=0.0, hi=10.0, sort=True):
    rng = np.random.default_rng(seed)
    x = rng.uniform(lo, hi, n)
    if sort:
        x.sort()
    y = np.sin(x) + rng.normal(0.0, 0.2, n)
    return x, y


def seasonal(n=2000, seed=28):
    """A long seasonal record like weekly CO2 at one station over 44 years:
    a quadratic trend, 60 periods of a sine, noise, observed at irregular
    times. Each period needs several degrees of freedom, some 400 in all,
    while the default knots give about 170 coefficients."""
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(0.0, 44.0, n))
    y = (315.0 + 1.2 * x + 0.012 * x**2 + 3.0 * np.sin(2 * np.pi * 60 * x / 44)
         + rng.normal(0.0, 0.1, n))
    return x, y


class CppRefused(Exception):
    """A fit that the C++ API refused, with its message."""


class Reference:
    """kavor_py_reference: the same fit through the C++ API in another
    program, results as raw doubles."""

    HEAD = ("lambda", "lambda_original", "spar", "trace_ratio", "df",
            "criterion_value", "rss", "x_min", "x_max", "groups",
            "knot_count", "searched")

    def __init__(self, exe, workdir):
        self.exe, self.workdir = exe, workdir

    def __call__(self, x, y, w=None, points=(), **options):
        x = np.asarray(x, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64)
        points = np.asarray(points, dtype=np.float64).reshape(-1)
        wa = None if w is None else np.asarray(w, dtype=np.float64)
        src = self.workdir / "in.bin"
        dst = self.workdir / "out.bin"
        with open(src, "wb") as f:
            np.array([x.size, y.size, -1 if wa is None else wa.size,
                      points.size], dtype="<i8").tofile(f)
            for a in (x, y, wa, points):
                if a is not None:
                    a.astype("<f8").tofile(f)
        args = [f"{k}={v!r}" if isinstance(v, float) else f"{k}={v}"
                for k, v in options.items()]
        run = subprocess.run([self.exe, str(src), str(dst)] + args,
                             capture_output=True, text=True)
        if run.returncode == 3:
            raise CppRefused(run.stderr.strip())
        assert run.returncode == 0, run.stderr
        out = np.fromfile(dst, dtype="<f8")
        r = dict(zip(self.HEAD, out[:len(self.HEAD)]))
        nk, n, m = int(r["knot_count"]), x.size, points.size
        pos = len(self.HEAD)
        for name, size in (("knots_unit", nk + 6), ("knots", nk + 6),
                           ("coefficients", nk + 2), ("fitted", n),
                           ("residuals", n), ("leverages", n),
                           ("nu0", m), ("nu1", m), ("nu2", m), ("nu3", m),
                           ("sigma", 1), ("se0", m), ("se1", m)):
            r[name] = out[pos:pos + size]
            pos += size
        assert pos == out.size
        return r


@pytest.fixture
def reference(tmp_path):
    exe = os.environ.get("KAVOR_PY_REFERENCE")
    if not exe:
        exe = (pathlib.Path(kavor.__file__).resolve().parent.parent / "tests"
               / "kavor_py_reference")
    if not pathlib.Path(exe).exists():
        pytest.skip("kavor_py_reference is not built (set KAVOR_PY_REFERENCE)")
    return Reference(str(exe), tmp_path)


def same_bits(a, b):
    """Equal as IEEE doubles bit for bit (NaN payloads and signed zeros
    included), and of the same shape."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.int64),
                                                 b.view(np.int64))
