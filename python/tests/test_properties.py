"""Properties over generated inputs (hypothesis): evaluation of any real
array, of any shape and stride, is the pointwise evaluation; any list of
numbers either fits, with finite results, or raises kavor.Error."""
import math

import numpy as np
import pytest

import kavor
from conftest import noisy_sine, same_bits

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import example, given, settings, strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

S = kavor.fit(*noisy_sine(80, seed=60))


@settings(max_examples=200, deadline=None, database=None, derandomize=True)
@given(a=hnp.arrays(dtype=st.sampled_from([np.float64, np.float32, np.int32,
                                           np.uint8, np.dtype(">f8")]),
                    shape=hnp.array_shapes(min_dims=0, max_dims=3,
                                           min_side=0, max_side=5)),
       step=st.integers(-2, 2).filter(bool), nu=st.integers(0, 3),
       extrapolate=st.booleans())
def test_evaluation_is_pointwise_for_any_array(a, step, nu, extrapolate):
    view = a[..., ::step] if a.ndim else a
    out = S(view, nu=nu, extrapolate=extrapolate)
    expected = [S(float(v), nu=nu, extrapolate=extrapolate)
                for v in view.reshape(-1)]
    assert np.shape(out) == view.shape
    assert same_bits(np.reshape(out, -1), expected)


numbers = st.one_of(st.floats(allow_nan=True, allow_infinity=True),
                    st.integers(-10**6, 10**6))


@settings(max_examples=200, deadline=None, database=None, derandomize=True)
@given(data=st.lists(st.tuples(numbers, numbers,
                               st.floats(-1.0, 10.0)), max_size=30),
       weighted=st.booleans(), lam=st.none() | st.floats(0.0, 1e6))
@example(data=[(k * 1e-300, k % 2, 1.0) for k in range(6)], weighted=False,
         lam=1.0)  # lam beyond the largest double on [0, 1]
def test_any_numbers_fit_or_raise_the_cpp_api_error(data, weighted, lam):
    x = [d[0] for d in data]
    y = [d[1] for d in data]
    w = [d[2] for d in data] if weighted else None
    try:
        s = kavor.fit(x, y, w, lam=lam)
    except kavor.Error as e:
        assert str(e)
        return
    assert np.isfinite(s.fitted).all() and np.isfinite(s.leverages).all()
    assert math.isfinite(s.df) and math.isfinite(s(0.5))
