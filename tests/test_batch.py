"""Long batches: walked in chunks of rows, with the bits of one pass over all
rows, interruptible, and copied (when a copy is needed) a chunk at a time."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits, ctrl_c_during, special_array

# T = 5000: compute (and a copied input) takes chunks of 8 rows, a C_ts_
# function chunks of 416; 835 and 842 rows leave 3 and 2 rows (and 3 and 10).
T = 5000


@pytest.fixture(scope="module", params=[835, 842], ids=["odd-rows", "even-rows"])
def batch(request):
    # Special values (NaN, infinities...) in every third row only: a row
    # holding one has NaN or an infinity for most metrics, which would hide
    # any difference in the last bits, so every row pair has a finite row.
    rng = np.random.default_rng(request.param)
    X = special_array(rng, request.param, T, p_special=0.01)
    finite = np.arange(request.param) % 3 != 0
    X[finite] = rng.standard_normal((int(finite.sum()), T)) * rng.choice([1e-3, 1.0, 1e3], size=(int(finite.sum()), 1))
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
    "pairs": ["iqr", "tqr", "kurt", "std", "area_q2", "polar_balance", "gyration_radius", "csi",
              "amd", "min", "mse", "fslope"],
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


def _misaligned(X):
    raw = np.empty(X.nbytes + 1, np.uint8)
    copy = raw[1:].view(np.float64).reshape(X.shape)
    copy[...] = X
    return copy


# Inputs read into a buffer a chunk at a time: converted by NumPy, or compacted.
COPIED = {
    "float32": lambda X: X.astype(np.float32),
    "float32-fortran": lambda X: np.asfortranarray(X.astype(np.float32)),
    "big-endian": lambda X: X.astype(">f8"),
    "misaligned": _misaligned,
    "broadcast-columns": lambda X: np.broadcast_to(X[:, :1], X.shape),
}


@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")  # to float32
@pytest.mark.parametrize("copied", sorted(COPIED))
def test_copied_chunks_equal_a_float64_copy(batch, copied):
    X = COPIED[copied](batch["C"])
    whole = np.array(X, dtype=np.float64)
    assert_same_bits(_velkaron.compute(NAMES, X), _velkaron.compute(NAMES, whole))
    for name in ("std", "median", "area_q1", "fslope"):
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(X), getattr(_velkaron, "C_ts_" + name)(whole), name)


@pytest.mark.parametrize("call", ["compute(NAMES, X)", "C_ts_gyration_radius(X)", "C_ts_median(X)"])
def test_ctrl_c_interrupts_a_long_call(call):
    setup = ("NAMES = [n for n, _, _ in _velkaron.list_metrics()]\n"
             "X = np.zeros((400_000, 1000))  # seconds of work; the zero pages cost nothing to map")
    outcome, waited = ctrl_c_during(setup, "_velkaron." + call)
    assert outcome == "interrupted"
    assert waited < 2.0, f"the call went on for {waited:.1f} s after Ctrl-C"


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer reserves more address space than any limit")
@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_inputs_that_need_a_copy_are_copied_a_chunk_at_a_time():
    # Under an address-space limit of 40 MB beyond the input: a float64 copy
    # of the whole float32 array needs 160 MB, of the broadcast view 1.6 GB.
    code = textwrap.dedent("""
        import resource, numpy as np, _velkaron
        NAMES = [n for n, _, _ in _velkaron.list_metrics()]
        x32 = np.random.default_rng(0).standard_normal((20000, 1000)).astype(np.float32)
        row = np.random.default_rng(1).standard_normal(10**4)
        broadcast = np.broadcast_to(row, (2 * 10**4, 10**4))
        expected = _velkaron.compute(NAMES, x32.astype(np.float64))
        expected_row = _velkaron.compute(["mean", "max"], row[None, :])
        with open("/proc/self/status") as f:
            size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        limit = size + 40 * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            np.empty(80 * 2**20 // 8)  # twice the headroom: an exact fit may leave room to spare
        except MemoryError:
            pass
        else:
            print("the limit has no effect here")  # an emulator reserves memory up front
            raise SystemExit
        assert _velkaron.compute(NAMES, x32).tobytes() == expected.tobytes()
        assert _velkaron.C_ts_median(x32).tobytes() == expected[:, NAMES.index("median")].tobytes()
        out = _velkaron.compute(["mean", "max"], broadcast)
        assert out.shape == (2 * 10**4, 2) and (out == expected_row).all()
        assert _velkaron.C_ts_max(broadcast).tobytes() == out[:, 1].tobytes()
        print("ok")
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    if proc.stdout.strip() == "the limit has no effect here":
        pytest.skip("an address-space limit has no effect on this machine (emulated?)")
    assert proc.stdout.strip() == "ok"
