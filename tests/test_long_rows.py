"""Long rows: a batch of a few rows of many samples each is heard by Ctrl-C
between pieces of a row, and costs little memory beyond the input."""

import os
import resource
import subprocess
import sys
import textwrap

import pytest

import _velkaron
from conftest import ctrl_c_during

BASIC = [n for n, g, _ in _velkaron.list_metrics() if g == "basic"]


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
], ids=["single-pass-1-row", "std-1-row", "median-1-row", "iqr-1-row", "8-rows-fortran", "basic-3-rows"])
def test_ctrl_c_ends_a_call_on_long_rows_within_half_a_second(setup, call):
    _, waited = ctrl_c_during(f"BASIC = {BASIC!r}\n{setup}", "_velkaron." + call)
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
