"""The order of a long table's rows, as pure functions of NumPy arrays: the
rows in order of (series number, sort value) by a radix sort of packed
64-bit words, the sort values as unsigned 64-bit offsets ordered as the
values, and factorizing by NumPy's sort where pandas is not installed.
Nothing here knows a table or a library, and nothing here calls back into
the modules above: the numbers come from _keys.py, and a repeat of a
(series, sort value) is returned as a place for _layout.py to refuse."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, NamedTuple, cast

import numpy as np
from numpy.typing import NDArray

# pandas.factorize's signature: (values, sort) -> (codes, uniques), codes in
# order of first appearance (or of value with sort=True), -1 where missing
Factorize = Callable[..., tuple[NDArray[np.intp], Any]]

# Rows written per step when samples are put in order: the index of one
# step stays small next to the table.
CHUNK = 1 << 16


def factorize_without_pandas(values: Any, sort: bool = False) -> tuple[NDArray[np.intp], NDArray[Any]]:
    """pandas.factorize by NumPy alone (a sort of the values instead of a
    hash table), for polars tables where pandas is not installed."""
    values = np.asarray(values)
    if values.dtype.kind == "f":
        missing = np.isnan(values)
    elif values.dtype.kind in "mM":
        missing = np.isnat(values)
    elif values.dtype.kind == "O":
        missing = np.fromiter((v is None or v != v for v in values), bool, len(values))
    else:
        missing = np.zeros(len(values), bool)
    uniques, first, codes = np.unique(values[~missing], return_index=True, return_inverse=True)
    if not sort:
        appearance = np.argsort(first, kind="stable")
        renumber = np.empty(len(appearance), np.intp)
        renumber[appearance] = np.arange(len(appearance))
        codes, uniques = renumber[codes], uniques[appearance]
    out = np.full(len(values), -1, np.intp)
    out[~missing] = codes.reshape(-1)
    return out, uniques


def rank_offsets(ranks: NDArray[Any], bits: int) -> Offsets:
    """The Offsets of ranks 0 ... 2**bits - 1: the ranks themselves."""

    def rank_at(rows: Any) -> NDArray[np.uint64]:
        return cast("NDArray[np.uint64]", ranks[rows].astype(np.uint64))

    return Offsets(bits, rank_at, lambda: (ranks.astype(np.uint64), bits), (1 << bits) - 1)


def group_counts(group: NDArray[Any], n_groups: int) -> NDArray[np.intp]:
    """The number of rows of each group."""
    counts = np.zeros(n_groups, np.intp)
    for at in range(0, len(group), CHUNK):  # bincount casts to intp: a chunk at a time
        counts += np.bincount(group[at:at + CHUNK], minlength=n_groups)
    return counts


class Offsets(NamedTuple):
    """The sort values as unsigned 64-bit numbers ordered as the values, as
    offsets from the smallest: `bits` wide; `at(rows)` those of some rows
    (computed from the column, a chunk at a time); `whole()` those of every
    row as one array, narrowed where the values allow (a regular grid by
    its step, few distinct values by their ranks), with their bits; `span`
    the largest offset, or above it (-1: not known). For floats, `linear`
    gives the values less the smallest as float64 (in order, as the values
    are), of which `linear_span` is the largest."""
    bits: int
    at: Callable[[Any], NDArray[np.uint64]]
    whole: Callable[[], tuple[NDArray[np.uint64], int]]
    span: int = -1
    linear: Callable[[Any], NDArray[np.float64]] | None = None
    linear_span: float = -1.0


def radix_order(
    group: NDArray[Any], n_groups: int, key: Offsets | None,
) -> tuple[NDArray[np.signedinteger[Any]], int | None, NDArray[np.intp]]:
    """The rows in order of (group, key), rows of one (group, key) in table
    order; with a key, the place in that order of the first row whose
    (group, key) equals the row's before it, if any; and the number of rows
    of each group. One sort of the words (group, the key's top bits, row)
    settles all but the rows whose top bits tie, which a second, small sort
    puts in order of their full keys; a key whose top bits tie on many rows
    is sorted whole, digit by digit."""
    settled = _top_bits_order(group, n_groups, key and key.at, key.bits if key else 0)
    if settled is not None:
        return settled
    whole, bits = (None, 0) if key is None else key.whole()  # without a key: groups and rows beyond 64 bits
    order, twice = _digit_passes(group, n_groups, whole, bits)
    return order, twice, group_counts(group, n_groups)


# A sort of the top bits of keys leaves their ties to a second sort while at
# most this share of the rows tie (above it, the whole key is sorted instead)
TIED_SHARE = 8
# Fewer top bits than this beside the group and row numbers hardly tell keys apart
TOP_BITS = 16


def _top_bits_order(
    group: NDArray[Any], n_groups: int, key_at: Callable[[Any], NDArray[np.uint64]] | None, bits: int,
) -> tuple[NDArray[np.int64], int | None, NDArray[np.intp]] | None:
    """radix_order by one sort of the packed words (group, the key's top
    bits, row number) (NumPy's sort of 64-bit integers is far faster than
    its argsort), the runs of rows whose top bits tie put in order by their
    remaining bits with a second sort of those rows alone (the same order,
    on fewer rows). None when more than 1/TIED_SHARE of the rows tie."""
    n = len(group)
    row_bits = max((n - 1).bit_length(), 1)
    group_bits = max((n_groups - 1).bit_length(), 0)
    keep = min(bits, 64 - row_bits - group_bits)
    if keep < min(bits, TOP_BITS):
        return None
    shift = bits - keep
    packed = np.empty(n, np.uint64)
    numbers = np.arange(min(n, CHUNK), dtype=np.uint64)
    spare = np.empty(len(numbers), np.uint64)
    above_rows = np.uint64(~((1 << row_bits) - 1) % 2**64)
    for at in range(0, n, CHUNK):  # each op over a chunk held in cache
        rows = slice(at, at + CHUNK)
        word = packed[rows]
        word[...] = group[rows]
        word <<= np.uint64(keep + row_bits)
        if key_at is not None:
            key = key_at(rows)  # a new array: shifted in place
            if shift > row_bits:
                key >>= np.uint64(shift - row_bits)
            elif shift < row_bits:
                key <<= np.uint64(row_bits - shift)
            if shift:
                key &= above_rows
            word |= key
        row = spare[:len(word)]
        np.add(numbers[:len(word)], np.uint64(at), out=row)
        word |= row
    del numbers, spare
    packed.sort()
    # each group's first place, where the words reach its number
    inner = np.searchsorted(packed, np.arange(1, max(n_groups, 1), dtype=np.uint64) << np.uint64(keep + row_bits))
    counts = np.diff(np.concatenate([[0], inner, [n]]))[:n_groups]
    if key_at is None:
        packed &= np.uint64((1 << row_bits) - 1)
        return packed.view(np.int64), None, counts
    tied = _rows_and_repeats(packed, row_bits, None if shift else 1, n // TIED_SHARE if shift else n)
    if tied is None:
        return None
    order = packed.view(np.int64)  # the row numbers, in place of the words
    if not len(tied) or not shift:  # the words held the whole key: a repeat is a sample twice
        return order, int(tied[0]) if len(tied) else None, counts
    return order, _settle_ties(order, tied, key_at, shift), counts


def _rows_and_repeats(packed: NDArray[np.uint64], row_bits: int, first: int | None,
                      limit: int) -> NDArray[np.intp] | None:
    """The sorted words cut to their row numbers, in place, and the places
    whose word above its row bits equals the place's before: the first
    `first` of them (all when None); None when there are more than `limit`."""
    n = len(packed)
    mask = np.uint64((1 << row_bits) - 1)
    found: list[NDArray[np.intp]] = []
    count = 0
    apart = np.empty(min(n, CHUNK), np.uint64)
    for at in range(0, n, CHUNK):
        words = packed[at:at + CHUNK + 1]  # each compared with the next before it is cut
        if count < (first or n) and len(words) > 1:
            differ = apart[:len(words) - 1]
            np.bitwise_xor(words[1:], words[:-1], out=differ)
            if differ.min() <= mask:  # the same above the row bits
                hits = np.flatnonzero(differ <= mask)
                found.append(hits + (at + 1))
                count += len(hits)
                if count > limit:
                    return None
        words[:CHUNK] &= mask
    repeats = np.concatenate(found) if found else np.zeros(0, np.intp)
    return repeats if first is None else repeats[:first]


def _settle_ties(order: NDArray[Any], later: NDArray[np.intp], key_at: Callable[[Any], NDArray[np.uint64]],
                 bits: int) -> int | None:
    """`order` with each run of places whose top bits tie (`later`: the
    places equal to the one before) put in order of the keys' low `bits`,
    rows of equal keys in table order; the place of the first repeat of a
    full (group, key) in it, if any."""
    places = np.union1d(later - 1, later)  # every place of a tied run, in order
    starts = np.ones(len(places), bool)
    starts[np.searchsorted(places, later)] = False
    run = np.cumsum(starts) - 1
    rows = order[places]  # within a run in table order: their row numbers were sorted
    low = key_at(rows) & np.uint64((1 << bits) - 1)

    def low_at(tied: Any) -> NDArray[np.uint64]:
        return cast("NDArray[np.uint64]", low[tied].copy())

    within, twice, _ = radix_order(run, int(run[-1]) + 1, Offsets(bits, low_at, lambda: (low, bits)))
    order[places] = rows[within]
    return None if twice is None else int(places[twice])


def _digit_passes(
    group: NDArray[Any], n_groups: int, key: NDArray[np.uint64] | None, bits: int,
) -> tuple[NDArray[Any], int | None]:
    """radix_order by a least-significant-digit radix sort whose digits are
    as wide as a 64-bit word leaves beside the row number, each pass one sort
    of packed words. The first pass reads (group, key) in table order and
    keeps the bits above its digit for the passes after it."""
    n = len(group)
    row_bits = max((n - 1).bit_length(), 1)
    total = bits + max((n_groups - 1).bit_length(), 0)
    digit = 64 - row_bits
    index = np.int32 if n < 2**31 else np.int64
    order: NDArray[Any] | None = None
    packed = np.empty(n, np.uint64)
    rest = None if total <= digit else np.empty(n, np.uint64)  # at most 2 * row_bits bits
    low = 0
    while True:
        width = min(digit, total - low)
        for at in range(0, n, CHUNK):
            if order is None:
                rows = slice(at, at + CHUNK)
                word = _digit(group, key, bits, rows, 0, width)
                if rest is not None:
                    rest[rows] = _digit(group, key, bits, rows, width, 64)
            else:
                assert rest is not None  # a later pass only when the first kept the bits above it
                word = rest[order[at:at + CHUNK]] >> np.uint64(low - digit)
                if width < 64:
                    word &= np.uint64((1 << width) - 1)
            word <<= np.uint64(row_bits)
            word |= np.arange(at, min(at + CHUNK, n), dtype=np.uint64)
            packed[at:at + CHUNK] = word
        packed.sort()
        low += width
        twice = None
        if low >= total and key is not None:  # equal digits side by side; equal keys too if one pass
            twice = _first_repeat(packed, row_bits, None if order is None else (group, key, order))
        packed &= np.uint64((1 << row_bits) - 1)
        position = packed.view(np.int64)
        order = position.astype(index) if order is None else order[position]
        if low >= total:
            return order, twice


def _first_repeat(packed: NDArray[np.uint64], row_bits: int, rest: Any) -> int | None:
    """The first place whose digit (the word above its row bits) equals the
    place's before, and when `rest` = (group, key, order before this pass)
    whose group and key do too: the last digit may hold only the top bits
    of the group, so rows of two groups can meet there with equal keys."""
    n = len(packed)
    shift = np.uint64(row_bits)
    for at in range(0, max(n - 1, 0), CHUNK):
        high = packed[at:at + CHUNK + 1] >> shift
        same = high[1:] == high[:-1]
        if rest is not None and same.any():
            group, key, order = rest
            rows = order[(packed[at:at + CHUNK + 1] & np.uint64((1 << row_bits) - 1)).view(np.int64)]
            keys, groups = key[rows], group[rows]
            same &= keys[1:] == keys[:-1]
            same &= groups[1:] == groups[:-1]
        hits = np.flatnonzero(same)
        if hits.size:
            return at + int(hits[0]) + 1
    return None


def _digit(group: NDArray[Any], key: NDArray[np.uint64] | None, bits: int, rows: Any, low: int,
           width: int) -> NDArray[np.uint64]:
    """Bits low ... low + width - 1 of (group << bits | key) at `rows`."""
    if key is None or low >= bits:
        word = group[rows].astype(np.uint64)
        word >>= np.uint64(low - bits)
    else:
        word = key[rows] >> np.uint64(low)
        if low + width > bits:
            word |= group[rows].astype(np.uint64) << np.uint64(bits - low)
    if width < 64:
        word &= np.uint64((1 << width) - 1)
    return cast("NDArray[np.uint64]", word)


def number_offsets(factorize: Factorize, array: NDArray[Any], ends: tuple[Any, Any] | None = None) -> Offsets:
    """The Offsets of numbers: of integers from the smallest (two's
    complement: the differences wrap right), of floats their bit patterns
    turned to order as the floats (-0.0 as 0.0) from the smallest. `ends`:
    the smallest and largest, when known."""
    if len(array) == 0:
        return Offsets(0, lambda rows: np.zeros(0, np.uint64), lambda: (np.zeros(0, np.uint64), 0))
    floats = array.dtype.kind == "f"
    low_value, high_value = (array.min(), array.max()) if ends is None else ends
    if floats:
        ordered = float_order(np.array([low_value, high_value]))
        low, high = int(ordered[0]), int(ordered[1])
    else:
        low, high = int(low_value), int(high_value)
    base = np.uint64(low % 2**64)

    def at(rows: Any) -> NDArray[np.uint64]:
        # in 64-bit words, wrapping: the offsets of any range
        if array.dtype == np.int64:
            return cast("NDArray[np.uint64]", np.subtract(array[rows], np.int64(low)).view(np.uint64))
        if not floats:
            return cast("NDArray[np.uint64]", np.subtract(array[rows], base, dtype=np.uint64, casting="unsafe"))
        key = float_order(array[rows])
        key -= base
        return key

    def whole() -> tuple[NDArray[np.uint64], int]:
        key = np.empty(len(array), np.uint64)
        for start in range(0, len(array), CHUNK):
            key[start:start + CHUNK] = at(slice(start, start + CHUNK))
        bits = (high - low).bit_length()
        if bits > 24 and not floats:  # a regular grid (times at a fixed step): its steps
            sample = key[np.linspace(0, len(key) - 1, 4096).astype(np.intp)]
            step = int(np.gcd.reduce(sample))
            if step > 1 and not bool((key % np.uint64(step)).any()):
                key //= np.uint64(step)
                bits = ((high - low) // step).bit_length()
        if bits > 24:
            ranked = _few_levels(factorize, key)
            if ranked is not None:
                return ranked
        return key, bits

    smallest = np.float64(low_value)
    with np.errstate(all="ignore"):
        linear_span = float(np.float64(high_value) - smallest)
    if not floats or not np.isfinite(linear_span):  # infinities, or a range wider than a float: no grid
        return Offsets((high - low).bit_length(), at, whole, -1 if floats else high - low)

    def linear(rows: Any) -> NDArray[np.float64]:
        return cast("NDArray[np.float64]", np.subtract(array[rows], smallest, dtype=np.float64))

    return Offsets((high - low).bit_length(), at, whole, -1, linear, linear_span)


def float_order(values: NDArray[np.floating[Any]]) -> NDArray[np.uint64]:
    """The bits of each float as unsigned numbers ordered as the floats
    (-0.0 as 0.0): the sign bit set on positive ones, every bit flipped on
    negative ones."""
    key = np.add(values, 0.0, dtype=np.float64).view(np.uint64)  # a new array, -0.0 as 0.0
    flip = (key.view(np.int64) >> np.int64(63)).view(np.uint64)  # all ones where negative
    flip |= np.uint64(2**63)
    key ^= flip
    return np.asarray(key, dtype=np.uint64)  # no copy; typed alike by NumPy 2.4 (view: Any) and 2.6


def _few_levels(factorize: Factorize, key: NDArray[np.uint64]) -> tuple[NDArray[np.uint64], int] | None:
    """The ranks of `key` and their bits when an even sample of it shows few
    distinct values (times at regular steps), else None."""
    sample = key[np.linspace(0, len(key) - 1, 4096).astype(np.intp)]
    if 2 * len(np.unique(sample)) > len(sample):
        return None
    ranks, labels = factorize(key, sort=True)
    return np.asarray(ranks).astype(np.uint64), max(len(labels) - 1, 0).bit_length()


def smallest_uint(n: int) -> type[np.unsignedinteger[Any]]:
    """The narrowest unsigned type for codes below n: NumPy's stable sort is
    a radix sort for 16 bits or fewer."""
    for dtype in (np.uint8, np.uint16, np.uint32):
        if n <= np.iinfo(dtype).max + 1:
            return dtype
    return np.uint64
