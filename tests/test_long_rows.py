"""Long rows: a batch of a few rows of many samples each is heard by Ctrl-C
between pieces of a row, and costs little memory beyond the input; rows that
must be converted first (another dtype, a broadcast view) are converted a
piece of samples at a time, with the bits of the float64 array."""

import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits, ctrl_c_during, special_array

BASIC = [n for n, g, _ in _velkaron.list_metrics() if g == "basic"]
# The families whose passes read converted rows a piece at a time: one pass
# over each row, its differences, its centring.
PIECED = ["max", "min", "mean", "sum", "amplitude", "abs_sum", "mse", "fslope", "amd", "std", "skew", "kurt"]
PIECE = 2**18  # samples of a converted row's piece, after its first


# Zeros: the pages of the input are mapped on first read and cost no memory.
ONE_ROW = "X = np.zeros((1, 4 * 10**8))"
EIGHT_ROWS_F = "X = np.zeros((8, 10**8), order='F')"


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1", reason="ASan slows every kernel several times")
@pytest.mark.parametrize("setup, call", [
    (ONE_ROW, "compute(['sum', 'max', 'mean', 'abs_sum', 'mse', 'fslope', 'amd', 'area_ts', 'angle'], X)"),
    (ONE_ROW, "C_ts_std(X)"),
    ("X = np.zeros((1, 10**8))", "C_ts_median(X)"),
    ("X = np.zeros((1, 10**8))", "C_ts_iqr(X)"),
    (EIGHT_ROWS_F, "compute(['mean', 'skew', 'fslope'], X)"),
    ("X = np.zeros((3, 10**8))", "compute(BASIC, X)"),
    # converted: a piece of samples at a time, or (order statistics, polar) a row at a time
    ("X = np.ones((2, 10**8), np.int8)", "compute(BASIC, X)"),
    ("X = np.broadcast_to(1.0, (3, 10**8))", "C_ts_kurt(X)"),
    ("X = np.broadcast_to(1.0, (3, 10**8))", "C_ts_median(X)"),
    ("X = np.ones((8, 10**7), np.float32)", "compute(NAMES, X)"),
], ids=["single-pass-1-row", "std-1-row", "median-1-row", "iqr-1-row", "8-rows-fortran", "basic-3-rows",
        "int8-2-rows", "broadcast-kurt", "broadcast-median", "float32-8-rows"])
def test_ctrl_c_ends_a_call_on_long_rows_within_half_a_second(setup, call):
    _, waited = ctrl_c_during(f"BASIC = {BASIC!r}\nNAMES = {NAMES!r}\n{setup}", "_velkaron." + call)
    assert waited < 0.5, f"{call} went on for {waited:.2f} s after Ctrl-C"


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer's allocator keeps freed memory aside")
@pytest.mark.skipif(not hasattr(resource, "getrusage"), reason="needs getrusage")
# compute, and one kernel of each family alone (its own buffers).
@pytest.mark.parametrize("call", ["compute(BASIC, X)"] + [f"C_ts_{n}(X)" for n in
                                                          ("max", "amplitude", "fslope", "kurt", "median", "iqr")])
def test_one_long_row_needs_at_most_twice_its_size_beyond_it(call):
    # Peak resident memory of a fresh interpreter beyond the touched input.
    code = textwrap.dedent(f"""
        import resource, numpy as np, _velkaron
        BASIC = {BASIC!r}
        X = np.random.default_rng(0).standard_normal((1, 2 * 10**7))
        _velkaron.C_ts_sum(X[:, :10])
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        out = _velkaron.{call}
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print((peak - before) / X.nbytes)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    beyond = float(proc.stdout)
    assert beyond <= 2.05, f"{call}: {beyond:.2f} times the input beyond it"


def _misaligned(X):
    raw = np.empty(X.nbytes + 1, np.uint8)
    copy = raw[1:].view(np.float64).reshape(X.shape)
    copy[...] = X
    return copy


# Converted rows longer than a piece: 9 rows (a block of 8 in vector lanes
# and an unpaired last row) whose last piece is 5 samples (a group of four
# and one), 2 rows of three pieces.
CONVERTED = {
    "float32-9-rows": ((9, PIECE + 6), lambda X: X.astype(np.float32)),
    "int16-2-rows": ((2, 2 * PIECE + 3), lambda X: np.clip(np.nan_to_num(X) * 1e3, -3e4, 3e4).astype(np.int16)),
    "misaligned-3-rows": ((3, PIECE + 2), _misaligned),
    "broadcast-rows": ((3, PIECE + 9), lambda X: np.broadcast_to(X[0], X.shape)),
}


@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")  # to float32 and int16
@pytest.mark.parametrize("case", sorted(CONVERTED))
def test_long_rows_converted_in_pieces_keep_the_bits_of_float64(rng, case):
    shape, convert = CONVERTED[case]
    # special values (NaN, infinities, signed zeros) in row 1 only: in
    # every other row a sum order changed by a piece shows in the last bits
    X = rng.standard_normal(shape) * 10.0 ** rng.uniform(-3, 3, size=(shape[0], 1))
    X[1, ::40000] = special_array(rng, 1, X[1, ::40000].size, p_special=0.5)[0]
    X = convert(X)
    whole = np.array(X, dtype=np.float64)
    assert_same_bits(_velkaron.compute(NAMES, X), _velkaron.compute(NAMES, whole))
    for name in PIECED + ["median", "gyration_radius"]:
        fn = getattr(_velkaron, "C_ts_" + name)
        assert_same_bits(fn(X), fn(whole), f"{case} {name}")


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer's allocator keeps freed memory aside")
@pytest.mark.skipif(not hasattr(resource, "getrusage"), reason="needs getrusage")
@pytest.mark.parametrize("setup, call", [
    ("X = np.ones((2, 10**8), np.int8)", "compute(PIECED, X)"),
    ("X = np.ones((2, 10**8), np.int8)", "C_ts_skew(X)"),
    ("X = np.broadcast_to(1.0, (3, 10**8))", "C_ts_max(X)"),
    ("X = np.ones((8, 10**7), np.float32)", "compute(PIECED, X)"),
], ids=["int8-compute", "int8-skew", "broadcast-max", "float32-compute"])
def test_converted_long_rows_need_at_most_64_mib_beyond_input_and_result(setup, call):
    # A float64 copy of these would be 1526, 2289 and 610 MiB.
    code = textwrap.dedent(f"""
        import resource, numpy as np, _velkaron
        PIECED = {PIECED!r}
        {setup}
        _velkaron.C_ts_sum(X[:, :10])
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        out = _velkaron.{call}
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print((peak - before - out.nbytes) / 2**20)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    beyond = float(proc.stdout)
    assert beyond <= 64, f"{call}: {beyond:.0f} MiB beyond the input and the result"
