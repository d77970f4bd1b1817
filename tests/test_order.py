"""The order of a long table's rows (velkaron._order, pure functions of NumPy
arrays) against np.lexsort: rows in order of (series, sort value), rows of
one (series, sort value) in table order, the first repeat of a (series,
sort value) found, and each series' count. Keys are drawn clustered so that
their top bits tie (the second sort of ties, and the digit passes when too
many tie), of every width from 0 to 64 bits, beside 1 to 2**14 series; the
steps of the sort run a few rows at a time as well as whole.

HYPOTHESIS_PROFILE=thorough runs many more examples than the default."""

import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from velkaron import _order

pytestmark = pytest.mark.package

# per test, not a profile: the suite's profiles belong to tests/test_properties.py
EXAMPLES = settings(max_examples=5000 if os.environ.get("HYPOTHESIS_PROFILE") == "thorough" else 200,
                    deadline=None, suppress_health_check=[HealthCheck.too_slow])


@st.composite
def tables(draw):
    """(group numbers, their count, keys or None, the keys' bits)."""
    n = draw(st.one_of(st.integers(0, 12), st.integers(0, 300)))
    group_bits = draw(st.integers(0, 14))
    n_groups = draw(st.integers(max(1, 1 << group_bits >> 1), 1 << group_bits))
    first = draw(st.integers(0, n_groups - 1))  # a few neighbouring series: they meet in the order
    groups = [min(n_groups - 1, first + apart) for apart in draw(st.lists(st.integers(0, 3), min_size=1, max_size=4))]
    group = np.array([draw(st.sampled_from(groups)) for _ in range(n)], np.uint64).astype(
        _order.smallest_uint(n_groups))
    # any width; or one that leaves the series' numbers across two digit passes
    # (a digit: the bits a 64-bit word holds beside the row numbers)
    digit = 64 - max((n - 1).bit_length(), 1)
    across = st.integers(max(0, digit - group_bits + 1), digit - 1) if group_bits > 1 else st.just(64)
    bits = draw(st.one_of(st.integers(0, 64), across))
    if draw(st.booleans()) and n:
        return group, n_groups, None, 0
    top = (1 << bits) - 1
    if draw(st.booleans()):  # clustered: their top bits tie
        bases = draw(st.lists(st.integers(0, top), min_size=1, max_size=4))
        spread = draw(st.sampled_from([0, 0, 1, 3, 255, 1 << 20]))
        key = np.array([min(top, draw(st.sampled_from(bases)) + draw(st.integers(0, spread))) for _ in range(n)],
                       np.uint64)
    else:  # anywhere in the range: few ties
        key = np.random.default_rng(draw(st.integers(0, 2**32 - 1))).integers(0, top, n, np.uint64, endpoint=True)
    if n and draw(st.booleans()):
        key[draw(st.integers(0, n - 1))] = top  # the keys as wide as their bits
    for _ in range(draw(st.integers(0, 3)) if n else 0):  # a few samples twice in one series
        row, copied = draw(st.integers(0, n - 1)), draw(st.integers(0, n - 1))
        key[row], group[row] = key[copied], group[copied]
    return group, n_groups, key, bits


def offsets(key, bits):
    """The Offsets of keys already offsets: `at` a new array each call."""
    return _order.Offsets(bits, lambda rows: key[rows].copy(), lambda: (key.copy(), bits))


def expected_order(group, key):
    """np.lexsort's order of (group, key), ties in table order, and the place
    of the first (group, key) equal to the one before it (None if none)."""
    rows = np.arange(len(group))
    if key is None:
        return np.lexsort((rows, group)), None
    order = np.lexsort((rows, key, group))
    same = (group[order][1:] == group[order][:-1]) & (key[order][1:] == key[order][:-1])
    hits = np.flatnonzero(same)
    return order, int(hits[0]) + 1 if len(hits) else None


@pytest.mark.parametrize("chunk", [7, _order.CHUNK], ids=["a few rows at a time", "whole"])
@EXAMPLES
@given(table=tables())
def test_radix_order_is_lexsort(table, chunk):
    group, n_groups, key, bits = table
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(_order, "CHUNK", chunk)
        order, twice, counts = _order.radix_order(group, n_groups, None if key is None else offsets(key, bits))
    expected, first_repeat = expected_order(group, key)
    assert np.asarray(order).astype(np.intp).tolist() == expected.tolist()
    assert twice == first_repeat
    assert np.asarray(counts).tolist() == np.bincount(group.astype(np.intp), minlength=n_groups).tolist()


@pytest.mark.parametrize("values", [
    [0.0, -0.0, 1.5, -1.5, np.inf, -np.inf, 5e-324, -5e-324, 1e308, -1e308],
    [3.0, 3.0, -2.0, 0.25],
    [-np.inf, np.inf],
], ids=["signed zeros, infinities, subnormals", "repeats", "the ends"])
def test_float_offsets_order_as_the_floats(values):
    array = np.array(values)
    key = _order.number_offsets(None, array).at(slice(None))
    # ordered as the floats, -0.0 as 0.0: equal floats give equal offsets
    order = np.lexsort((np.arange(len(array)), key))
    assert array[order].tolist() == sorted(values)
    assert (np.diff(key[order]) > 0).tolist() == (np.diff(array[order]) > 0).tolist()


@pytest.mark.parametrize("dtype", [np.int8, np.int64, np.uint64, np.int32])
def test_integer_offsets_of_the_whole_range(dtype):
    info = np.iinfo(dtype)
    array = np.array([info.max, info.min, 0, 1, info.max - 1, info.min + 1], dtype)
    key = _order.number_offsets(None, array).at(slice(None))
    assert key.dtype == np.uint64
    assert key[np.argsort(key, kind="stable")].tolist() == sorted(key.tolist())
    assert np.argsort(key, kind="stable").tolist() == np.argsort(array, kind="stable").tolist()
    assert int(key.min()) == 0


@pytest.mark.parametrize("chunk", [7, _order.CHUNK], ids=["a few rows at a time", "whole"])
def test_series_that_meet_at_one_key_in_the_last_digit_are_no_repeat(chunk):
    # 300 rows of 1024 series, keys of 50 bits whose top bits tie on most rows:
    # sorted in two digit passes, the last holding only the top bits of the
    # series' numbers; series 0 and 1 (one sample each, both at key 5) meet
    # there with equal keys, and are not one series
    n, bits = 300, 50
    group = np.full(n, 2, np.uint16)
    group[:2] = [0, 1]
    key = np.arange(n, dtype=np.uint64) + np.uint64(6)
    key[:2] = 5
    key[2] = 2**bits - 1
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(_order, "CHUNK", chunk)
        order, twice, _ = _order.radix_order(group, 1024, offsets(key, bits))
    assert np.asarray(order).tolist() == expected_order(group, key)[0].tolist()
    assert twice is None


@st.composite
def sort_values(draw):
    """Integers or floats as sort columns hold them: a regular grid (times at
    a fixed step) with gaps, few levels far apart, or any values, of a range
    up to the whole of int64."""
    n = draw(st.one_of(st.integers(1, 300), st.integers(4097, 20000)))
    shape = draw(st.sampled_from(["grid", "few levels", "any", "floats"]))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    if shape == "grid":
        step = draw(st.sampled_from([2, 10, 3600, 10**9, 10**12]))
        values = rng.integers(0, min(2**62 // step, 10 * n), n) * step + draw(st.integers(-10**15, 10**15))
        strays = rng.integers(0, n, draw(st.integers(0, 3)))  # off the grid, beside a value on it, and
        values[strays] = values[rng.integers(0, n, len(strays))] + 1  # likely not among the rows sampled for its step
    elif shape == "few levels":
        levels = rng.integers(-2**62, 2**62, draw(st.integers(1, 50)))
        values = levels[rng.integers(0, len(levels), n)]
    elif shape == "any":
        values = rng.integers(-2**63, 2**63 - 1, n, dtype=np.int64, endpoint=True)
    else:
        values = rng.standard_normal(n) * 10.0 ** rng.integers(-300, 300, n)
        values[rng.random(n) < 0.1] = draw(st.sampled_from([0.0, -0.0, np.inf, -np.inf]))
    return values


@pytest.mark.parametrize("factorize", ["pandas", "NumPy"])
@EXAMPLES
@given(values=sort_values())
def test_whole_offsets_order_and_tie_as_the_values(values, factorize):
    # narrowed to a grid's steps or to ranks, or kept whole: the same order and
    # the same ties as the values themselves, within the bits given
    if factorize == "pandas":
        factorize = pytest.importorskip("pandas").factorize
    else:
        factorize = _order.factorize_without_pandas
    offsets = _order.number_offsets(factorize, values)
    key, bits = offsets.whole()
    assert key.dtype == np.uint64 and bits <= offsets.bits <= 64
    assert bits == 64 or int(key.max()) < 2**bits
    by_key, by_value = np.lexsort((np.arange(len(values)), key)), np.lexsort((np.arange(len(values)), values))
    assert by_key.tolist() == by_value.tolist()
    ordered = values[by_value]
    assert (np.diff(key[by_key]) == 0).tolist() == (ordered[1:] == ordered[:-1]).tolist()
