"""Rows in blocks of vector lanes: every number of rows, from one row to a
few blocks, gives every row the bits of the reference, at every level and in
every layout. The rows after the last whole block of eight run as a block of
their own (the last eight rows again, or the rows and copies of the last
one) when they are enough to pay for it, so these counts reach every way a
short block is taken; the row pairs of std, skew and kurt stay pairs and an
unpaired last row keeps its sequential order."""


import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits, layouts, special_array
from reference import reference_once as reference

pytestmark = pytest.mark.kernels

# One name of each family and kernel, where a whole batch is too slow to
# check name by name.
ONE_OF_EACH = ["max", "fslope", "std", "kurt", "median", "area_ts", "angle", "gyration_radius", "csi",
               "area_q3", "polar_balance"]


def rows_of_scales(n, t, seed):
    """Random walks of very different sizes, a few special samples among them:
    a row's value taken from a neighbour's lane would show in every bit."""
    rng = np.random.default_rng(seed)
    X = special_array(rng, n, t, p_special=0.02)
    X[::2] = rng.standard_normal((len(X[::2]), t)).cumsum(axis=1) * rng.choice([1e-3, 1.0, 1e3], (len(X[::2]), 1))
    return X


# T = 37: the blocked order of the power sums differs from the sequential one.
@pytest.mark.parametrize("n", range(1, 20))
def test_every_row_count_equals_the_reference(level, n):
    X = rows_of_scales(n, 37, seed=n)
    expected = {name: reference(name, X) for name in NAMES}
    for layout, view in layouts(X).items():
        out = _velkaron.compute(NAMES, view)
        for k, name in enumerate(NAMES):
            assert_same_bits(out[:, k], expected[name], f"compute {name} {n} rows {layout} at {level}")
            fn = getattr(_velkaron, "C_ts_" + name)
            assert_same_bits(fn(view), expected[name], f"C_ts_{name} {n} rows {layout} at {level}")


@pytest.mark.parametrize("t", [0, 1, 2, 3, 5])
def test_short_rows_in_every_row_count_equal_the_reference(level, t):
    for n in range(1, 18):
        X = rows_of_scales(n, t, seed=100 + n)
        out = _velkaron.compute(NAMES, X)
        for k, name in enumerate(NAMES):
            assert_same_bits(out[:, k], reference(name, X), f"{name} {n}x{t} at {level}")


@pytest.mark.parametrize("n", range(1, 18))
def test_an_unpaired_last_row_keeps_the_sequential_order(level, n):
    # The rows are all the same: kurt of a paired row (blocked order) is two
    # units in the last place below that of the row alone (sequential order).
    row = np.array([0.1, 0.2, 0.3, 0.4, 0.5, 0.6])
    paired = _velkaron.C_ts_kurt(np.vstack([row, row]))[0]
    alone = _velkaron.C_ts_kurt(row[None, :])[0]
    assert paired != alone
    expected = [paired] * (n - n % 2) + [alone] * (n % 2)
    X = np.repeat(row[None, :], n, axis=0)
    for layout, view in layouts(X).items():
        assert_same_bits(_velkaron.C_ts_kurt(view), expected, f"{n} rows {layout} at {level}")
        out = _velkaron.compute(["std", "skew", "kurt", "mean"], view)
        assert_same_bits(out[:, 2], expected, f"compute, {n} rows {layout} at {level}")


def in_pairs(fn, X):
    """fn over rows (0, 1), (2, 3), ... and an odd batch's last row alone:
    the bits of one call over all of X."""
    return np.concatenate([fn(X[i:i + 2]) for i in range(0, len(X), 2)])


# Rows of more samples than a short block is copied for (8192), and rows read
# into a buffer (float32): a short block of 5 or 13 rows is taken alone or as
# the last 8 rows.
@pytest.mark.parametrize("n", [5, 6, 13, 14])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_long_rows_in_short_blocks_equal_row_pairs(n, dtype):
    with np.errstate(over="ignore"):  # huge samples become infinities in float32
        X = rows_of_scales(n, 9000, seed=n).astype(dtype)
    whole = np.array(X, dtype=np.float64)
    out = _velkaron.compute(ONE_OF_EACH, X)
    for k, name in enumerate(ONE_OF_EACH):
        fn = getattr(_velkaron, "C_ts_" + name)
        expected = in_pairs(fn, whole)
        assert_same_bits(out[:, k], expected, f"compute {name} {n} rows {dtype.__name__}")
        assert_same_bits(fn(X), expected, f"C_ts_{name} {n} rows {dtype.__name__}")


# T = 5000: compute takes chunks of 8 rows, a C_ts_ function chunks of 416;
# the last chunk of 837 rows holds 5 rows (compute) or 5 (C_ts_), of 846
# rows 6 or 14, in C and in Fortran order.
@pytest.mark.parametrize("n", [837, 846])
def test_the_last_chunk_of_a_long_batch_equals_row_pairs(n):
    X = rows_of_scales(n, 5000, seed=n)
    for order in "CF":
        view = np.asarray(X, order=order)
        out = _velkaron.compute(ONE_OF_EACH, view)
        for k, name in enumerate(ONE_OF_EACH):
            fn = getattr(_velkaron, "C_ts_" + name)
            expected = in_pairs(fn, X)
            assert_same_bits(out[:, k], expected, f"compute {name} {order}")
            assert_same_bits(fn(view), expected, f"C_ts_{name} {order}")
