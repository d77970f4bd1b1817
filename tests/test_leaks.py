"""Repeated calls, successful and failing, hold no memory: the process's
resident size and the interpreter's allocated block count stay flat."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import _velkaron
from conftest import NAMES

# Resident size and block count stay flat over this many rounds here (a
# page at most), so a leak of one 64-byte block per call of one function
# alone (about 800 kB, 10 000 blocks) is well past both bounds below.
CALLS = 10_000
TESTS = str(pathlib.Path(__file__).resolve().parent)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _calls():
    X = np.random.default_rng(1).standard_normal((8, 16))
    Xi = (X * 10).astype(np.int64)
    funcs = [getattr(_velkaron, "C_ts_" + n) for n in NAMES]

    def good():
        _velkaron.list_metrics()
        _velkaron.compute(NAMES, X)
        _velkaron.compute(["mean"], Xi)
        for f in funcs:
            f(X)

    def bad():
        for call in (lambda: _velkaron.compute(["mean", "nope"], X),
                     lambda: _velkaron.compute("mean", X),
                     lambda: _velkaron.compute(["mean"], X[0]),
                     lambda: funcs[0](X.astype(complex)),
                     lambda: funcs[0](data=X)):
            try:
                call()
            except (TypeError, ValueError):
                pass
            else:  # pragma: no cover
                raise AssertionError("call did not fail")

    return good, bad


def measure(which):
    """The rise of the resident size and of the allocated block count over
    CALLS rounds of `which` ("good" or "bad"), after 500 to warm up."""
    good, bad = _calls()
    body = good if which == "good" else bad
    for _ in range(500):
        body()
    rss0, blocks0 = resident_bytes(), sys.getallocatedblocks()
    for _ in range(CALLS):  # every function CALLS times
        body()
    rss1, blocks1 = resident_bytes(), sys.getallocatedblocks()
    return rss1 - rss0, blocks1 - blocks0


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="memory figures are meaningless under AddressSanitizer")
@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.parametrize("which", ["good", "bad"])
def test_repeated_calls_hold_no_memory(which):
    # In a fresh interpreter: in the suite's own process, the threads of a
    # Dask client or a Spark session that other tests keep open allocate
    # blocks of their own meanwhile.
    code = f"import sys; sys.path.insert(0, {TESTS!r}); import test_leaks; print(*test_leaks.measure({which!r}))"
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    rss, blocks = map(int, proc.stdout.split())
    # a leak of one 64-byte result per call of any one function would add
    # three times the bound and thousands of blocks
    assert blocks < 1000
    assert rss < 2**17
