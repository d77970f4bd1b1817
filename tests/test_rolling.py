"""velkaron.rolling: every window of every series, each series' windows one
batch, bit-equal to features of the windows copied out."""

import re
import tracemalloc

import numpy as np
import pytest

import velkaron
from conftest import NAMES, assert_same_bits

pytestmark = pytest.mark.package


def copied_windows(series, window, step):
    """The windows of one series as a fresh C-ordered (n_windows, window) array."""
    starts = range(0, len(series) - window + 1, step)
    return np.array([series[s:s + window] for s in starts])


@pytest.mark.parametrize("shape, axis, window, step", [
    ((40,), -1, 8, 1),
    ((40,), 0, 40, 1),         # one window: the whole series
    ((3, 40), -1, 7, 3),       # an odd number of windows (12): the last is unpaired
    ((3, 41), -1, 1, 1),
    ((40, 3), 0, 10, 5),
    ((2, 3, 33), -1, 5, 2),
    ((2, 33, 3), 1, 33, 4),
    ((33, 2, 3), 0, 6, 3),     # the samples first, two axes kept (moved, not swapped)
    ((0, 20), -1, 4, 4),
    ((3, 2000), -1, 20, 1),    # long series, odd: each one call over its windows' view
    ((3, 2001), -1, 20, 1),    # long series, even
])
def test_each_series_equals_features_of_its_windows(shape, axis, window, step, rng):
    data = rng.standard_normal(shape)
    data[data > 1.8] = np.nan
    data[data < -2.5] = -0.0
    out = velkaron.rolling(data, window, step=step, axis=axis)
    samples = np.moveaxis(data, axis, -1)
    n_windows = (samples.shape[-1] - window) // step + 1
    assert out.shape == samples.shape[:-1] + (n_windows, len(NAMES)) and out.dtype == np.float64
    for index in np.ndindex(samples.shape[:-1]):
        assert_same_bits(out[index], velkaron.features(copied_windows(samples[index], window, step)),
                         str(index))


def test_many_short_series_are_gathered_with_the_bits_of_each_alone(rng):
    # even numbers of windows (and short windows, whose two summation orders
    # agree) are gathered many series a call: more than one piece of them
    X = rng.standard_normal((10_000, 40)).cumsum(axis=1)
    X[::7, 3] = np.nan
    # 6, 13 and 5 windows: of 5, the last is the unpaired row of a call
    for window, step, metrics in [(20, 4, None), (4, 3, None), (20, 5, None),
                                  (20, 5, ["kurt", "csi", "std", "kurt"]), (20, 5, ["skew"])]:
        out = velkaron.rolling(X, window, step=step, metrics=metrics)
        for i in [*range(0, len(X), 97), len(X) - 1]:
            expected = velkaron.features(copied_windows(X[i], window, step), metrics)
            assert_same_bits(out[i], expected, f"{window} {step} {metrics} {i}")


@pytest.mark.parametrize("length, window, step", [
    (60, 20, 1),   # 41 windows: the last of each series unpaired, the calls cut inside a series
    (60, 20, 2),   # 21
    (60, 19, 1),   # 42: none unpaired
    (60, 5, 11),   # 6
    (60, 5, 8),    # 7
    (64, 5, 6),    # 10
    (61, 5, 2),    # 29 windows of 5 samples, the shortest whose orders differ
    (61, 4, 2),    # 29 windows of 4, whose orders agree
])
@pytest.mark.parametrize("n_jobs", [None, 3])
def test_odd_and_even_window_counts_equal_features_of_the_windows(length, window, step, n_jobs, rng):
    X = rng.standard_normal((500, length)).cumsum(axis=1)
    X[::11, 7] = np.nan
    out = velkaron.rolling(X, window, step=step, n_jobs=n_jobs)
    for i in [*range(0, len(X), 37), len(X) - 1]:
        assert_same_bits(out[i], velkaron.features(copied_windows(X[i], window, step)), f"series {i}")


def test_kept_axes_that_do_not_merge_without_a_copy(rng):
    data = rng.standard_normal((4, 5, 33))[:, :3]
    out = velkaron.rolling(data, 7, step=2)
    assert_same_bits(out, velkaron.rolling(np.ascontiguousarray(data), 7, step=2))
    assert out.shape == (4, 3, 14, len(NAMES))


def test_tables_are_read_as_features_reads_them(pd, rng):
    # a DataFrame indexed by time rolls along time, one series per column
    hours = pd.date_range("2024-01-01", periods=100, freq="h")
    df = pd.DataFrame(rng.standard_normal((100, 30)), index=hours, columns=[f"s{k}" for k in range(30)])
    out = velkaron.rolling(df, 24, step=24)
    K = len(NAMES)
    assert velkaron.features(df).shape == (30, K) and out.shape == (30, 4, K)
    assert_same_bits(out, velkaron.rolling(df.to_numpy().T, 24, step=24))
    assert_same_bits(velkaron.rolling(df, 24, step=24, axis=-1), velkaron.rolling(df.to_numpy(), 24, step=24))
    # nullable columns as features reads them; what features refuses, refused alike
    nullable = pd.DataFrame({"a": pd.array([1, None, 3, 4], dtype="Int64"), "b": [1.0, 2.0, 3.0, 4.0]})
    assert_same_bits(velkaron.rolling(nullable, 2), velkaron.rolling(np.array([[1, 1], [np.nan, 2], [3, 3], [4, 4.0]]), 2))
    for bad in (pd.DataFrame({"a": [1.0, 2.0], "name": ["x", "y"]}), np.ones((2, 3), dtype=complex)):
        with pytest.raises(TypeError) as caught:
            velkaron.features(bad)
        with pytest.raises(TypeError, match=re.escape(str(caught.value))):
            velkaron.rolling(bad, 1)


def test_polars_and_arrow_tables(rng):
    X = rng.standard_normal((6, 30))
    pl = pytest.importorskip("polars")
    assert_same_bits(velkaron.rolling(pl.DataFrame(X.T), 5, step=2, axis=0), velkaron.rolling(X, 5, step=2))
    pa = pytest.importorskip("pyarrow")
    table = pa.table({f"c{j}": X[:, j] for j in range(30)})
    assert_same_bits(velkaron.rolling(table, 5, step=2), velkaron.rolling(X, 5, step=2))


def test_a_series_does_not_depend_on_the_others(rng):
    X = rng.standard_normal((5, 60))
    out = velkaron.rolling(X, 9, step=2, metrics=["std", "skew", "kurt", "csi"])
    for i in range(5):
        assert_same_bits(out[i], velkaron.rolling(X[i], 9, step=2, metrics=["std", "skew", "kurt", "csi"]))


def test_metrics_layouts_and_tables(rng):
    X = rng.standard_normal((4, 30))
    big = np.full((9, 61), np.nan)
    big[1::2, 1::2] = X
    expected = velkaron.rolling(np.ascontiguousarray(X), 6, step=4, metrics=["polar", "amd"])
    for view in (np.asfortranarray(X), X[:, ::-1].copy()[:, ::-1], big[1::2, 1::2],
                 X[::-1].copy()[::-1], X[::-1, ::-1].copy()[::-1, ::-1]):  # rows or both axes reversed in memory
        assert_same_bits(velkaron.rolling(view, 6, step=4, metrics=["polar", "amd"]), expected)
    first = velkaron.rolling(np.broadcast_to(X[0], (4, 30)), 6, step=4, metrics=["polar", "amd"])  # rows broadcast
    assert_same_bits(first, np.broadcast_to(expected[0], expected.shape))
    assert expected.shape == (4, 7, 10)
    assert_same_bits(velkaron.rolling(X.tolist(), 6, step=4, metrics=["polar", "amd"]), expected)



@pytest.mark.parametrize("dtype", [np.int64, np.int32, np.float32, bool])
@pytest.mark.parametrize("length, window, step", [(50, 8, 3), (50, 8, 2), (3000, 20, 1)])
def test_other_dtypes_equal_the_cores_conversion(dtype, length, window, step, rng):
    scale = 2**60 if dtype is np.int64 else 2**20  # int64 beyond 2**53: rounded
    X = (rng.standard_normal((3, length)) * scale).astype(dtype)
    out = velkaron.rolling(X, window, step=step)
    for i in range(3):  # features of the windows copied out in the input's dtype
        assert_same_bits(out[i], velkaron.features(copied_windows(X[i], window, step)))


def test_a_long_series_of_another_dtype_is_converted_in_pieces(rng):
    # 2.4 million float32 samples: pieces of an even number of windows, the
    # pairs those of one call over the whole series
    x = (rng.standard_normal(2_400_000).cumsum() * 0.01).astype(np.float32)
    metrics = ["std", "kurt", "mean"]
    tracemalloc.start()
    try:
        out = velkaron.rolling(x, 64, step=16, metrics=metrics)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < out.nbytes + (10 << 20), peak  # no float64 copy of the whole (19 MB)
    assert_same_bits(out, velkaron.features(copied_windows(x, 64, 16), metrics))


@pytest.mark.parametrize("kwargs, error, message", [
    ({"window": 0}, ValueError, "window must be at least 1, not 0"),
    ({"window": 31}, ValueError, "window 31 is longer than the series, which have 30 samples"),
    ({"window": 5, "step": 0}, ValueError, "step must be at least 1, not 0"),
    ({"window": 5, "step": -2}, ValueError, "step must be at least 1, not -2"),
    ({"window": 5.0}, TypeError, "window must be an integer, not float"),
    ({"window": True}, TypeError, "window must be an integer, not bool"),
    ({"window": 5, "step": None}, TypeError, "step must be an integer, not NoneType"),
    ({"window": 5, "axis": 2}, ValueError, "axis 2 is out of range for 2-dimensional data"),
    ({"window": 5, "axis": None}, TypeError, "axis must be an integer, not NoneType"),
    ({"window": 5, "metrics": "avg"}, ValueError, "Unknown metric: avg"),
])
def test_bad_windows_are_refused(kwargs, error, message):
    with pytest.raises(error, match=re.escape(message)):
        velkaron.rolling(np.ones((2, 30)), **kwargs)


def test_data_is_read_as_features_reads_it():
    with pytest.raises(TypeError, match="masked arrays are not accepted"):
        velkaron.rolling(np.ma.masked_array(np.ones((2, 5))), 2)
    with pytest.raises(ValueError, match="a single number"):
        velkaron.rolling(3.0, 1)


def test_windows_are_views_not_copies(rng):
    # a large series, many overlapping windows: copied out they would take
    # `window` times the input (800 MB); what NumPy allocates stays the result
    # (the core's own reading is measured in bench/package_inputs.py)
    x = rng.standard_normal(200_000)
    tracemalloc.start()
    try:
        out = velkaron.rolling(x, 500, step=1, metrics=["mean"])
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert out.shape == (199_501, 1)
    assert peak < 2 * out.nbytes + (1 << 20), peak


# --- panels: each instance and channel rolls along its own time --------------------

def unit_hours(pd, P):
    """(n, c, T) as a table indexed by (unit, hourly time), a column per sensor."""
    n, c, t = P.shape
    index = pd.MultiIndex.from_product([range(n), pd.date_range("2024-01-01", periods=t, freq="h")],
                                       names=["unit", "time"])
    return pd.DataFrame(P.transpose(0, 2, 1).reshape(n * t, c), index=index, columns=[f"s{k}" for k in range(c)])


PANELS = {
    "(unit, time) table": lambda pd, P: unit_hours(pd, P),
    "(unit, time) table, time backwards": lambda pd, P: unit_hours(pd, P).sort_index(ascending=[True, False]),
    "(unit, number) table, axis=0": lambda pd, P: unit_hours(pd, P).set_axis(
        pd.MultiIndex.from_product([range(len(P)), range(P.shape[2])]), axis=0),
    "nested cells": lambda pd, P: pd.DataFrame({f"s{k}": [pd.Series(P[i, k]) for i in range(len(P))]
                                                for k in range(P.shape[1])}),
    "list of DataFrames": lambda pd, P: [pd.DataFrame(p.T, columns=[f"s{k}" for k in range(P.shape[1])]) for p in P],
    "list of arrays": lambda pd, P: list(P),
}


@pytest.mark.parametrize("name", PANELS)
@pytest.mark.parametrize("shape, window, step", [((5, 30, 48), 24, 24), ((3, 2, 41), 8, 3)])
def test_a_panel_rolls_along_time_per_instance_and_channel(name, shape, window, step, pd, rng):
    P = rng.standard_normal(shape).cumsum(axis=2)
    P[0, 1, 5] = np.nan
    data = PANELS[name](pd, P)
    asked = {"axis": 0} if "axis=0" in name else {}
    out = velkaron.rolling(data, window, step=step, **asked)
    assert out.shape == shape[:2] + ((shape[2] - window) // step + 1, 25)
    assert_same_bits(out, velkaron.rolling(P, window, step=step))


def test_a_panel_of_unequal_instances_is_refused(pd, rng):
    table = unit_hours(pd, rng.standard_normal((3, 2, 30))).iloc[2:]
    with pytest.raises(ValueError, match=re.escape("data is a collection of instances of different lengths "
                                                   "(28 to 30 samples): its windows are not one array")):
        velkaron.rolling(table, 24, step=24)
    numbered = table.set_axis(pd.MultiIndex.from_arrays([table.index.codes[0], table.index.codes[1]]), axis=0)
    with pytest.raises(ValueError, match=re.escape("rolling(data, window, axis=0)")):
        velkaron.rolling(numbered, 24)  # numbers over several columns read two ways: asked for
