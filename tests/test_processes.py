"""The module's functions cross process boundaries: they pickle by reference,
copy to themselves, and run in worker processes."""

import concurrent.futures
import copy
import multiprocessing
import pickle

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits

FUNCTIONS = ["list_metrics", "compute"] + ["C_ts_" + n for n in NAMES]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_pickle_and_copy_as_themselves(name):
    fn = getattr(_velkaron, name)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(fn, protocol)
        assert b"_velkaron" in data and len(data) < 100
        assert pickle.loads(data) is fn
    assert copy.copy(fn) is fn
    assert copy.deepcopy(fn) is fn
    assert copy.deepcopy({"f": [fn]})["f"][0] is fn


def test_functions_pickle_through_cloudpickle():
    cloudpickle = pytest.importorskip("cloudpickle")
    for name in FUNCTIONS:
        fn = getattr(_velkaron, name)
        assert pickle.loads(cloudpickle.dumps(fn)) is fn


def test_functions_run_in_a_process_pool():
    X = np.random.default_rng(3).standard_normal((40, 50))
    blocks = [X[i:i + 10] for i in range(0, 40, 10)]
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        means = list(pool.map(_velkaron.C_ts_mean, blocks))
        tables = list(pool.map(_velkaron.compute, [NAMES] * len(blocks), blocks))
    assert_same_bits(np.concatenate(means), _velkaron.C_ts_mean(X))
    for block, table in zip(blocks, tables):
        assert_same_bits(table, _velkaron.compute(NAMES, block))
