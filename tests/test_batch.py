"""Long batches: walked in chunks of rows, with the bits of one pass over all
rows, and interruptible."""

import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits, special_array

# T = 5000: compute takes chunks of 24 rows, a C_ts_ function chunks of 416.
T = 5000


@pytest.fixture(scope="module", params=[835, 840], ids=["odd-rows", "even-rows"])
def batch(request):
    X = special_array(np.random.default_rng(request.param), request.param, T, p_special=0.01)
    return {"C": X, "F": np.asfortranarray(X)}


def test_chunked_functions_equal_one_pass_per_row_pair(batch):
    X = batch["C"]
    for name in NAMES:
        fn = getattr(_velkaron, "C_ts_" + name)
        # a pair of rows (and the last row of an odd batch) is one pass
        pairs = np.concatenate([fn(X[i:i + 2]) for i in range(0, X.shape[0], 2)])
        assert_same_bits(fn(X), pairs, name)
        assert_same_bits(fn(batch["F"]), pairs, name + " Fortran order")


SUBSETS = {
    "all": NAMES,
    "basic": [n for n, g, _ in _velkaron.list_metrics() if g == "basic"],
    "polar": [n for n, g, _ in _velkaron.list_metrics() if g == "polar"],
    "quantiles-repeated": ["median", "iqr", "fqr", "median", "tqr"],
    "moments-shuffled": ["kurt", "std", "skew"],
    "quadrants": ["polar_balance", "area_q3", "area_q1", "area_q4", "area_q2"],
    "shape-one": ["csi"],
    "shuffled": list(np.random.default_rng(4).permutation(NAMES)),
}


@pytest.mark.parametrize("subset", sorted(SUBSETS))
def test_compute_columns_equal_their_functions(batch, subset):
    names = SUBSETS[subset]
    for order, X in batch.items():
        out = _velkaron.compute(names, X)
        assert out.shape == (X.shape[0], len(names))
        for k, name in enumerate(names):
            assert_same_bits(out[:, k], getattr(_velkaron, "C_ts_" + name)(X), f"{name} {order}")


@pytest.mark.parametrize("call", ["compute(NAMES, X)", "C_ts_gyration_radius(X)", "C_ts_median(X)"])
def test_ctrl_c_interrupts_a_long_call(call):
    code = textwrap.dedent(f"""
        import time, numpy as np, _velkaron
        NAMES = [n for n, _, _ in _velkaron.list_metrics()]
        X = np.zeros((400_000, 1000))  # seconds of work; the zero pages cost nothing to map
        print("ready", flush=True)
        try:
            _velkaron.{call}
        except KeyboardInterrupt:
            assert _velkaron.C_ts_sum(np.ones((2, 3))).tolist() == [3.0, 3.0]
            print("interrupted", flush=True)
        """)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        waited = time.monotonic() - sent
    finally:
        proc.kill()
    assert out.strip() == "interrupted" and proc.returncode == 0
    assert waited < 2.0, f"the call went on for {waited:.1f} s after Ctrl-C"
