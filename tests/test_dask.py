"""The scale-out recipe: chunked dask arrays on a cluster of worker processes
give exactly the values of one `compute` call on the whole array."""

import pathlib
import sys

import numpy as np
import pytest

import _velkaron
from conftest import DISTRIBUTED_MISSING, NAMES, assert_same_bits

pytest.importorskip("dask.distributed", reason=DISTRIBUTED_MISSING)
da = pytest.importorskip("dask.array")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
from dask_features import dask_features, even_row_chunks  # noqa: E402

pytestmark = [pytest.mark.package, pytest.mark.engines]


def test_chunked_features_equal_one_call(client):
    # generated on the workers, in blocks of an odd number of rows (which
    # would pair the rows of std, skew and kurt differently from one call)
    # and blocks that split the series across columns
    rows, cols = da.arange(20000)[:, None], da.arange(256)[None, :]
    chunked = da.random.default_rng(5).standard_normal((20000, 256), chunks=(1001, 100))
    chunked = da.where((rows % 97 == 0) & (cols == 3), np.nan, chunked)
    chunked = da.where((rows % 89 == 0) & (cols == 7), -0.0, chunked)
    X = chunked.compute()
    lazy = dask_features(chunked)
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
    result = dask_features(X, names).compute()
    assert_same_bits(result, _velkaron.compute(names, X.compute()))


def test_map_blocks_of_a_module_function(client):
    # the function itself travels to the workers (pickled by reference)
    X = da.random.default_rng(2).standard_normal((5000, 64), chunks=(999, 64))
    lazy = X.map_blocks(_velkaron.C_ts_mean, drop_axis=1, dtype=np.float64,
                        meta=np.empty((0,), dtype=np.float64))
    assert_same_bits(lazy.compute(), _velkaron.C_ts_mean(X.compute()))
