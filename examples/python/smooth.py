"""Fit a smoothing spline from Python: lambda by GCV, the curve and its
slope anywhere, the per-observation diagnostics, a fit to a target number
of degrees of freedom, and many series at once. With matplotlib installed it
also draws the data and both fits into out/smooth.png.

    PYTHONPATH=build/default/python python3 examples/python/smooth.py
"""
import os
import sys

import numpy as np

import kavor

# y = sin(x) plus noise, with a tie at x = 3 (the same shape of data as
# examples/usage.cpp).
rng = np.random.default_rng(12345)
x = np.append(np.arange(41) * 0.25, 3.0)
y = np.sin(x) + rng.uniform(-0.2, 0.2, x.size)

s = kavor.fit(x, y)  # lambda chosen by generalised cross-validation
print(s)
print(f"groups {s.groups}  df {s.df:.4f}  spar {s.spar:.4f}  "
      f"lam {s.lam:.6g} (x scale)  GCV {s.criterion_value:.6g}")

six = kavor.fit(x, y, df=6.0)  # a target number of degrees of freedom
print(f"df target 6: df {six.df:.4f}  lam {six.lam:.6g}")

t = np.array([0.0, 2.5, 5.0, 10.0, 12.0])  # 12 lies beyond the data
slope = s.derivative()
for ti, v, d in zip(t, s(t), slope(t)):
    print(f"s({ti:4.1f}) = {v:9.5f}   s'({ti:4.1f}) = {d:9.5f}")
print("beyond the data with extrapolate=False:", s(12.0, extrapolate=False))
print("largest leverage", f"{s.leverages.max():.4f}",
      "at x =", x[np.argmax(s.leverages)])

# Many series at once, on every core, each fitted as kavor.fit fits it.
series = [(x, y * k) for k in (1.0, 2.0, 4.0)]
for k, fit in zip((1, 2, 4), kavor.fit_batch(series)):
    print(f"series y*{k}: df {fit.df:.4f}  GCV {fit.criterion_value:.6g}")

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("(matplotlib not installed: no plot)")
    sys.exit(0)
grid = np.linspace(x.min(), x.max(), 400)
fig, ax = plt.subplots(figsize=(7, 4))
ax.plot(x, y, "o", ms=3, color="grey", label="data")
ax.plot(grid, s(grid), label=f"GCV, df {s.df:.2f}")
ax.plot(grid, six(grid), "--", label="df 6")
ax.legend()
os.makedirs("out", exist_ok=True)
fig.savefig("out/smooth.png", dpi=100)
print("wrote out/smooth.png")
