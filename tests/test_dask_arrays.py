"""features of a dask array: lazy, of any number of axes with the samples on
the last, computed on worker processes equal to features of the same array
in memory; dask_features of chunked arrays equal to one `compute` call on
the whole array, and module functions mapped over blocks directly."""

import re

import numpy as np
import pytest

import _velkaron
import velkaron
from velkaron._dask import even_row_chunks
from conftest import DISTRIBUTED_MISSING, NAMES, assert_same_bits

pytest.importorskip("dask.distributed", reason=DISTRIBUTED_MISSING)
da = pytest.importorskip("dask.array")

pytestmark = pytest.mark.package  # and engines, where a test takes the cluster (conftest.py)


# odd chunk sizes along every axis, and chunks that split the series
@pytest.mark.parametrize("shape, chunks, axis", [
    ((50,), (7,), -1),
    ((201, 40), (25, 13), -1),
    ((40, 201), (13, 25), 0),
    ((9, 3, 33), (5, 1, 10), -1),
    ((7, 4, 40), (3, 3, 13), -1),
    ((4, 5, 3, 20), (3, 2, 2, 7), -1),
    ((5, 30, 7), (2, 7, 3), 1),
])
def test_equals_features_in_memory(client, shape, chunks, axis):
    rng = np.random.default_rng(11)
    X = rng.standard_normal(shape).cumsum(axis=axis)
    X.flat[::37] = np.nan
    X.flat[5::41] = -0.0
    lazy = velkaron.features(da.from_array(X, chunks=chunks), axis=axis)
    expected = velkaron.features(X, axis=axis)
    assert isinstance(lazy, da.Array)
    assert lazy.shape == expected.shape and lazy.dtype == np.float64
    result = lazy.compute()
    assert_same_bits(result.reshape(-1, len(NAMES)), expected.reshape(-1, len(NAMES)))


@pytest.mark.parametrize("shape, chunks", [((7, 0), (2, 1)), ((0,), (1,)), ((4, 3, 0), (3, 2, 1)), ((0, 5), (2, 1))])
def test_series_without_samples_equal_features_in_memory(client, shape, chunks):
    lazy = velkaron.features(da.zeros(shape, chunks=chunks))
    assert_same_bits(lazy.compute(), velkaron.features(np.zeros(shape)))


def test_dask_features_of_a_panel_keeps_its_axes(client):
    X = da.random.default_rng(3).standard_normal((301, 3, 64), chunks=(51, 2, 30))
    lazy = velkaron.dask_features(X, ["median", "csi"])
    assert lazy.shape == (301, 3, 2)
    assert_same_bits(lazy.compute().reshape(-1, 2), velkaron.features(X.compute(), ["median", "csi"]).reshape(-1, 2))


@pytest.mark.parametrize("options, words", [
    ({"output": "numpy"}, ["output", ".compute()"]),
    ({"output": "pandas"}, ["output", ".compute()"]),
    ({"progress": True}, ["progress", "ProgressBar"]),
    ({"axis": 2}, ["axis 2"]),
    ({"metrics": "stdev"}, ["stdev"]),
])
def test_bad_options_refused_at_graph_build(options, words):
    with pytest.raises(ValueError) as caught:
        velkaron.features(da.ones((4, 10), chunks=(3, 5)), **options)
    for word in words:
        assert word in str(caught.value)


@pytest.mark.parametrize("X, words", [
    (da.ones(()), ["single number"]),
    (da.ones((6, 10), chunks=3)[da.arange(6) > 2], ["unknown chunk sizes"]),
])
def test_arrays_refused_at_graph_build(X, words):
    with pytest.raises(ValueError) as caught:
        velkaron.dask_features(X)
    for word in words:
        assert word in str(caught.value)


def test_dask_features_refuses_what_it_cannot_split():
    X = da.ones((10, 4), chunks=(3, 4))
    with pytest.raises(ValueError, match="data is a single number"):
        velkaron.dask_features(X[0, 0])
    with pytest.raises(ValueError, match=re.escape("call data.compute_chunk_sizes() first")):
        velkaron.dask_features(X[X[:, 0] > 0])  # rows picked by value: chunk sizes unknown
    with pytest.raises(ValueError, match="Unknown metric: avg"):
        velkaron.dask_features(X, ["avg"])


@pytest.mark.parametrize("axis", [0, 1, -2, -1])
def test_dask_features_reads_axis_as_features_does(axis):
    X = np.random.default_rng(3).standard_normal((4, 6, 9))
    lazy = velkaron.dask_features(da.from_array(X, chunks=(3, 2, 4)), "basic", axis=axis)
    assert_same_bits(lazy.compute(), velkaron.features(X, "basic", axis=axis))


@pytest.mark.parametrize("dtype, message", [
    (complex, "data is complex: pass its real part, imaginary part or abs()"),
    ("U3", "data is not numeric (dtype <U3): the samples must be real numbers"),
    (object, "data is an object array: convert it to numbers first"),
    ("datetime64[s]", "data is not numeric (dtype datetime64[s])"),
])
def test_dask_features_refuses_the_dtype_at_graph_build(dtype, message):
    X = da.from_array(np.ones((4, 3)).astype(dtype), chunks=(2, 3))
    with pytest.raises(TypeError, match=re.escape(message)):
        velkaron.dask_features(X)


def test_chunked_features_equal_one_call(client):
    # generated on the workers, in blocks of an odd number of rows (which
    # would pair the rows of std, skew and kurt differently from one call)
    # and blocks that split the series across columns
    rows, cols = da.arange(20000)[:, None], da.arange(256)[None, :]
    chunked = da.random.default_rng(5).standard_normal((20000, 256), chunks=(1001, 100))
    chunked = da.where((rows % 97 == 0) & (cols == 3), np.nan, chunked)
    chunked = da.where((rows % 89 == 0) & (cols == 7), -0.0, chunked)
    X = chunked.compute()
    lazy = velkaron.dask_features(chunked)
    assert lazy.shape == (20000, len(NAMES)) and lazy.dtype == np.float64
    result = lazy.compute()
    expected = _velkaron.compute(NAMES, X)
    for k, name in enumerate(NAMES):
        assert_same_bits(result[:, k], expected[:, k], name)
    # the work really ran on two worker processes
    assert len(client.scheduler_info()["workers"]) == 2


@pytest.mark.parametrize("chunks, expected", [
    ((1001, 1003, 5), (1000, 1004, 5)),
    ((3, 3, 3), (2, 4, 3)),
    ((1, 1, 1, 1), (2, 2)),
    ((7,), (7,)),
    ((0,), (0,)),
    ((), ()),
])
def test_even_row_chunks(chunks, expected):
    assert even_row_chunks(chunks) == expected


def test_chunked_subset_of_names(client):
    X = da.random.default_rng(1).standard_normal((3001, 40), chunks=(703, 40))
    names = ["median", "area_q2", "median"]
    result = velkaron.dask_features(X, names).compute()
    assert_same_bits(result, _velkaron.compute(names, X.compute()))


def test_map_blocks_of_a_module_function(client):
    # the function itself travels to the workers (pickled by reference)
    X = da.random.default_rng(2).standard_normal((5000, 64), chunks=(999, 64))
    lazy = X.map_blocks(_velkaron.C_ts_mean, drop_axis=1, dtype=np.float64,
                        meta=np.empty((0,), dtype=np.float64))
    assert_same_bits(lazy.compute(), _velkaron.C_ts_mean(X.compute()))
