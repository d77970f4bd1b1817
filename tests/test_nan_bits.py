"""The NaN a metric gives has one bit pattern: the quiet NaN
0x7FF8000000000000, whatever NaN the samples hold or the arithmetic makes
(inf - inf, 0 * inf), but for min and max, which return a NaN first sample as
it is. The same at every kernel level, for a row alone or among others in a
block of vector lanes, in batches of odd and even sizes."""

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, PAIRED, RUNNABLE_LEVELS, assert_same_bits

pytestmark = pytest.mark.kernels

QUIET_NAN = 0x7FF8000000000000
inf, nan = np.inf, np.nan
NEGATIVE_NAN = float(np.array([0xFFF8000000000000], np.uint64).view(np.float64)[0])
PAYLOAD_NAN = float(np.array([0x7FF80000DEADBEEF], np.uint64).view(np.float64)[0])

# Repeated to the batch's length: each row's pattern, cycled.
HOSTILE = {
    "infinities": [inf, -inf, inf, -inf, 1.0],
    "inf only": [inf],
    "-inf, inf": [-inf, inf, inf],
    "nan first": [nan, 1.0, 2.0, -3.0],
    "nan among infinities": [inf, nan, -inf, 2.0],
    "negative nan first": [NEGATIVE_NAN, inf, -inf],
    "negative nan among": [1.0, NEGATIVE_NAN, inf, nan],
    "nan with a payload": [2.0, PAYLOAD_NAN, -inf, 5.0],
    "zeros": [0.0, -0.0, 0.0, -0.0],
    "huge": [1e308, -1e308, 1e308, 1e308, -1e308],
    "tiny": [5e-324, -5e-324, 5e-324, 0.0],
    "huge and infinite": [1e308, inf, -1e308, 5e-324],
    "mixed": [inf, nan, 0.0, 1e308, 5e-324, -inf, -0.0],
}


def hostile_batch(t, n, rng):
    """n rows of t samples: the hostile rows in turn, each followed by an
    ordinary one, so that they meet every lane and the rows left over."""
    patterns = [np.resize(np.array(row, dtype=np.float64), t) for row in HOSTILE.values()]
    rows = []
    for i in range(n):
        rows.append(patterns[(i // 2) % len(patterns)] if i % 2 == 0 else rng.standard_normal(t))
    return np.array(rows).reshape(n, t)


def check_nans(out, X):
    """Every NaN of `out` (rows of X, a column per metric) the quiet NaN,
    but min's and max's: X's first sample of that row."""
    words = out.view(np.uint64)
    for k, name in enumerate(NAMES):
        at = np.isnan(out[:, k])
        want = X[:, 0].view(np.uint64) if name in ("min", "max") else np.full(len(X), QUIET_NAN, np.uint64)
        wrong = np.flatnonzero(at & (words[:, k] != want))
        assert wrong.size == 0, f"{name}: row {wrong[0]} gives {int(words[wrong[0], k]):#018x}"


@pytest.fixture(scope="module")
def alone():
    """compute of each row of each batch alone, at the baseline level."""
    rng = np.random.default_rng(17)
    batches = {(t, n): hostile_batch(t, n, rng) for t in (1, 2, 3, 5, 8, 13) for n in (1, 2, 7, 8, 13, 26)}
    _velkaron._use_kernel_level("baseline")
    try:
        return {key: (X, np.vstack([_velkaron.compute(NAMES, X[i:i + 1]) for i in range(len(X))]))
                for key, X in batches.items()}
    finally:
        _velkaron._use_kernel_level("")


@pytest.mark.parametrize("level", RUNNABLE_LEVELS)
def test_one_nan_pattern_at_every_level_alone_and_in_blocks(alone, level):
    _velkaron._use_kernel_level(level)
    try:
        for (t, n), (X, expected) in alone.items():
            check_nans(expected, X)
            for order in "CF":
                data = np.asarray(X, order=order)
                together = _velkaron.compute(NAMES, data)
                one_by_one = np.column_stack([getattr(_velkaron, "C_ts_" + name)(data) for name in NAMES])
                for label, out in [("compute", together), ("C_ts_", one_by_one)]:
                    context = f"{label} {n}x{t} {order} at {level}"
                    check_nans(out, X)
                    for k, name in enumerate(NAMES):
                        if name in PAIRED:
                            # a row's last bits depend on its pair (docs/bits.md); its NaN does not
                            assert np.array_equal(np.isnan(out[:, k]), np.isnan(expected[:, k])), context
                        else:
                            assert_same_bits(out[:, k], expected[:, k], f"{name} {context}")
    finally:
        _velkaron._use_kernel_level("")


def test_every_level_gives_the_same_bits_for_a_batch():
    # the pairs too: a batch's every bit is the same at each level
    X = hostile_batch(9, 27, np.random.default_rng(3))
    results = []
    for level in RUNNABLE_LEVELS:
        _velkaron._use_kernel_level(level)
        try:
            results.append(_velkaron.compute(NAMES, X))
        finally:
            _velkaron._use_kernel_level("")
    for level, out in zip(RUNNABLE_LEVELS[1:], results[1:]):
        assert_same_bits(out, results[0], level)
