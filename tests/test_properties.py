"""Property tests: on arrays drawn over shapes, layouts, dtypes and awkward
values, every metric equals its reference bit for bit, every `compute` column
equals its per-metric function, and the input is never modified.

HYPOTHESIS_PROFILE=thorough runs many more examples than the default."""

import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _velkaron
from conftest import NAMES, assert_same_bits
from reference import reference

pytestmark = pytest.mark.kernels

settings.register_profile(
    "default", max_examples=120, deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.register_profile(
    "thorough", max_examples=3000, deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "default"))

SPECIALS = [0.0, -0.0, np.inf, -np.inf, np.nan, 1.0, -1.0, 0.5, 1e308, -1e308, 1e-308,
            5e-324, -5e-324, 2.2250738585072014e-308, 1e16, 0.1]

float64_values = st.one_of(
    st.sampled_from(SPECIALS),
    st.floats(-1e3, 1e3),
    st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
)


@st.composite
def base_arrays(draw):
    n = draw(st.integers(0, 40))
    t = draw(st.integers(0, 40))
    if n * t > 400:
        n = max(1, 400 // max(t, 1))
    kind = draw(st.sampled_from(["float64", "float64", "float64", "float32", "int64", "bool"]))
    if kind == "float64":
        elements = float64_values
    elif kind == "float32":
        elements = st.floats(width=32, allow_nan=True, allow_infinity=True)
    elif kind == "int64":
        elements = st.integers(-(2**62), 2**62) | st.integers(-5, 5)
    else:
        elements = st.booleans()
    # small pools of repeated values make ties likely
    unique_pool = draw(st.booleans())
    if unique_pool and kind == "float64":
        pool = draw(st.lists(float64_values, min_size=1, max_size=4))
        elements = st.sampled_from(pool)
    return draw(hnp.arrays(np.dtype(kind), (n, t), elements=elements))


def _stepped(a, row_step, col_step):
    n, t = a.shape
    big = np.zeros((max(n, 1) * abs(row_step), max(t, 1) * abs(col_step)), dtype=a.dtype)
    view = big[::row_step, ::col_step][:n, :t]
    view[...] = a
    return view


@st.composite
def arrays(draw):
    a = draw(base_arrays())
    layout = draw(st.sampled_from(
        ["c", "fortran", "stepped", "negative", "transposed", "broadcast", "readonly",
         "column-slice"]))
    if layout == "fortran":
        v = np.asfortranarray(a)
    elif layout == "stepped":
        v = _stepped(a, draw(st.integers(1, 3)), draw(st.integers(1, 3)))
    elif layout == "negative":
        v = _stepped(a, draw(st.sampled_from([-1, -2, 1])), draw(st.sampled_from([-1, -3])))
    elif layout == "transposed":
        v = np.ascontiguousarray(a.T).T
    elif layout == "broadcast":
        v = np.broadcast_to(a[:1], a.shape) if a.shape[0] else a
    elif layout == "readonly":
        v = a.copy()
        v.flags.writeable = False
    elif layout == "column-slice":
        wide = np.concatenate([a, a], axis=1)
        v = wide[:, : a.shape[1]]
    else:
        v = np.ascontiguousarray(a)
    return v


@given(arrays())
def test_metrics_match_reference_and_leave_input_alone(data):
    before = data.copy()
    as_float = np.asarray(data, dtype=np.float64)
    results = {}
    for name in NAMES:
        out = getattr(_velkaron, "C_ts_" + name)(data)
        assert_same_bits(out, reference(name, as_float), f"{name} {data.dtype} {data.shape}")
        results[name] = out
    matrix = _velkaron.compute(NAMES, data)
    assert matrix.shape == (data.shape[0], len(NAMES))
    for k, name in enumerate(NAMES):
        assert_same_bits(matrix[:, k], results[name], name)
    assert data.dtype == before.dtype and data.shape == before.shape
    assert data.tobytes() == before.tobytes()


@given(arrays(), st.lists(st.sampled_from(NAMES), max_size=30))
def test_compute_of_any_name_list_matches_its_functions(data, names):
    matrix = _velkaron.compute(names, data)
    assert matrix.shape == (data.shape[0], len(names))
    for k, name in enumerate(names):
        assert_same_bits(matrix[:, k], getattr(_velkaron, "C_ts_" + name)(data), name)
