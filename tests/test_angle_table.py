"""A few long rows through the polar kernels together: compute builds one
table of vertex angles for all of them, with the bits of each kernel alone
and no more memory than one of them needs."""

import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits, special_array

pytestmark = pytest.mark.kernels

POLAR = [n for n, g, _ in _velkaron.list_metrics() if g == "polar"]
READERS = ["gyration_radius", "csi", "area_q1", "area_q2", "area_q3", "area_q4", "polar_balance"]


def long_rows(rng, n, t):
    """Random walks with a run of zeros (vertices at the origin) and a few
    special samples in the last row."""
    X = rng.standard_normal((n, t)).cumsum(axis=1)
    X[0, 1000:5000] = 0.0
    X[-1, ::5000] = special_array(rng, 1, X[-1, ::5000].size, p_special=0.5)[0]
    return X


# T above 2^16: a table that no call keeps for the next; 1 row or 3 (one
# chunk), viewed in place or converted (float32; T above 2^18: a row at a time).
@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
@pytest.mark.parametrize("n, t, dtype", [(1, 70_001, np.float64), (3, 70_001, np.float64),
                                         (1, 300_001, np.float32), (2, 300_001, np.float32)])
@pytest.mark.parametrize("names", [POLAR, NAMES, ["csi", "median", "area_q2"], ["area_q1", "area_q4"]],
                         ids=["polar", "all", "csi-median-q2", "two-quadrants"])
def test_kernels_sharing_a_table_equal_each_kernel_alone(rng, n, t, dtype, names):
    X = long_rows(rng, n, t).astype(dtype)
    out = _velkaron.compute(names, X)
    whole = np.array(X, dtype=np.float64)
    for k, name in enumerate(names):
        assert_same_bits(out[:, k], getattr(_velkaron, "C_ts_" + name)(whole), f"{name} {n}x{t} {dtype.__name__}")


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer's allocator keeps freed memory aside")
@pytest.mark.skipif(not hasattr(resource, "getrusage"), reason="needs getrusage")
@pytest.mark.parametrize("names", [POLAR, NAMES, READERS + ["median"]], ids=["polar", "all", "readers-and-median"])
def test_one_long_row_needs_at_most_twice_its_size_beyond_it(names):
    # The table (16 bytes a sample) is the largest buffer of a polar kernel;
    # the order statistics' keys are as large, and never held beside it.
    code = textwrap.dedent(f"""
        import resource, numpy as np, _velkaron
        X = np.random.default_rng(0).standard_normal((1, 10**7))
        # every kernel run once on a short row first: code loaded on first
        # use (under emulation, translated) is not the call's memory
        _velkaron.compute({names!r}, X[:, :1000])
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        out = _velkaron.compute({names!r}, X)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print((peak - before) / X.nbytes)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    beyond = float(proc.stdout)
    assert beyond <= 2.05, f"{len(names)} names: {beyond:.2f} times the input beyond it"
