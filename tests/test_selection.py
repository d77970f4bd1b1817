"""The quantiles' order statistics on rows built against the selection's own
steps: rows in order except where the vector lanes hand over to one sample at
a time, and rows whose every pivot is near one end of its range, which take
the selection to its fallback after its rounds run out."""

import numpy as np
import pytest

import _velkaron
from conftest import assert_same_bits
from reference import reference

pytestmark = pytest.mark.kernels

QUANTILES = ["median", "fqr", "tqr", "iqr"]
LEVELS = {"fqr": [0], "median": [1], "tqr": [2], "iqr": [0, 2]}
QUARTILE = [0.25, 0.5, 0.75]
MASK = (1 << 64) - 1


def _assert_quantiles(X, context, together=(QUANTILES, ["median"], ["fqr"], ["tqr"], ["iqr"])):
    expected = {name: reference(name, X) for name in QUANTILES}
    for names in together:
        table = _velkaron.compute(list(names), X)
        for k, name in enumerate(names):
            assert_same_bits(table[:, k], expected[name], f"{name} of {list(names)} {context}")


# --- rows in order but for the samples read one at a time --------------------
# A contiguous row of 512 samples or more is read a group of lanes at a time
# from sample 1, each group compared with the samples one place before; the
# last (T - 1) mod lanes samples are read one by one. A row in order up to
# those is answered where it lies only if they are in order too. (2, 4 or 8
# lanes: the last eight samples cover every level's tail.)
def _rows_out_of_order_at_the_end(t):
    ramp = np.arange(t, dtype=np.float64)
    rows = []
    for j in range(t - 8, t):
        # Below every sample, between the quartiles (in order with sample 0,
        # not with the sample before it), and NaN: each moves every quartile
        # or makes it NaN.
        for value in (-1.0, t / 3 + 0.5, np.nan):
            up = ramp.copy()
            up[j] = value
            down = -ramp
            down[j] = -value
            rows += [up, down]
    # The whole tail one step down from the sample before it.
    for tail in range(1, 8):
        up = ramp.copy()
        up[t - tail:] -= t / 2
        rows += [up, -up]
    return np.stack(rows)


@pytest.mark.parametrize("t", list(range(512, 521)) + [1031, 4100])
def test_rows_in_order_but_for_their_last_samples(level, t):
    X = _rows_out_of_order_at_the_end(t)
    _assert_quantiles(X, f"T={t} at {level}")
    # One row a call too: no other row's reads in between.
    for i in range(0, len(X), 7):
        _assert_quantiles(X[i:i + 1], f"T={t}, row {i} alone at {level}", together=(QUANTILES,))
