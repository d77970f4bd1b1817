"""Where each series of a long table lies, in memory: the rows grouped by
id and kind, in order of the sort column. A table already grouped is read
as it is (each series one run of rows, or rows at a fixed step, as the
sensors of each time step side by side); any other is put in order by one
radix sort of the rows' (series, sort value). No metric is computed here;
the keys that cannot group (missing, unordered, a sort value twice in a
series) are refused with the messages of _long_tables.py."""

from __future__ import annotations

import importlib
from collections.abc import Callable
from typing import Any, NamedTuple, cast

import numpy as np
from numpy.typing import NDArray

from ._extras import loaded, pandas_if_loaded, polars_if_loaded
from ._long_tables import missing_keys, refuse_duplicate, refuse_unordered


# pandas.factorize's signature: (values, sort) -> (codes, uniques), codes in
# order of first appearance (or of value with sort=True), -1 where missing
Factorize = Callable[..., tuple[NDArray[np.intp], Any]]

# Rows written per step when samples are put in order: the index of one
# step stays small next to the table.
CHUNK = 1 << 16


class Layout(NamedTuple):
    """Where each series lies once the samples are in `order` (None: the
    table's own order): series s is samples start[s] : start[s] + length[s],
    of id code id_code[s] and kind code kind_code[s]."""
    order: NDArray[np.signedinteger[Any]] | None
    start: NDArray[np.intp]
    length: NDArray[np.intp]
    id_code: NDArray[np.intp]
    kind_code: NDArray[np.intp]
    ids: Any
    kinds: Any
    step: int = 1  # rows from one sample of a series to its next, when order is None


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


def _numeric(column: Any, name: Any = None, what: str = "", extension: bool = False) -> NDArray[Any] | None:
    """The column as a NumPy array when its values compare as numbers
    (booleans, integers, floats, datetimes, timedeltas), else None. With
    `extension`, pandas columns of numeric and datetime extension dtypes
    (nullable, Arrow-backed, datetimes with a time zone, as UTC) too; their
    missing values refused naming the column."""
    dtype = getattr(column, "dtype", None)
    if isinstance(dtype, np.dtype):
        return np.asarray(column) if dtype.kind in "biufmM" else None
    pandas = pandas_if_loaded()
    if not extension or pandas is None or not isinstance(dtype, pandas.api.extensions.ExtensionDtype):
        return None
    target: Any
    if isinstance(dtype, pandas.DatetimeTZDtype):
        target = np.dtype(f"datetime64[{dtype.unit}]")
    else:
        target = getattr(dtype, "numpy_dtype", None)
        if not isinstance(target, np.dtype) or target.kind not in "biufmM":
            return None
    if bool(column.isna().any()):
        raise ValueError(missing_keys(name, what))
    return np.asarray(column.to_numpy(dtype=target))


def find_layout(factorize: Factorize, ids: Any, id: Any, kinds: Any, kind: Any, sort: Any, sort_name: Any) -> Layout:
    """The series of the table: already grouped in the table (one pass over
    the keys finds each series as one run of rows, in order of `sort`), or
    lying at a fixed step in it (the sensors of a time step side by side),
    or else put in order by the samples' (series, sort value)."""
    n = len(ids)
    numeric = _numeric(ids)
    if numeric is not None:
        key = numeric  # runs found on the values themselves
    else:
        key, id_labels = _codes(factorize, ids, id, "ids")
    kind_codes, kind_labels, n_kinds = None, None, 1
    if kinds is not None:
        kind_codes, kind_labels = _codes(factorize, kinds, kind, "kinds")
        n_kinds = max(len(kind_labels), 1)
    sort_key, radix, sort_value = (None, None, None) if sort is None else _sort_key(factorize, sort, sort_name)
    if kind_codes is not None:
        side_by_side = _side_by_side(factorize, key, numeric, id_labels if numeric is None else None, id,
                                     kind_codes, kind_labels, sort_key)
        if side_by_side is not None:
            return side_by_side
    change = key[1:] != key[:-1]
    if kind_codes is not None:
        change |= kind_codes[1:] != kind_codes[:-1]

    runs = np.count_nonzero(change) + 1 if n else 0
    by_value = False
    if 2 * runs <= n or n <= 1:  # runs of 2 rows or more on average: perhaps one run per series
        run_start = np.concatenate([np.zeros(min(n, 1), np.intp), np.flatnonzero(change) + 1])
        run_length = np.diff(np.append(run_start, n))
        if numeric is not None:
            run_id, id_labels = _codes(factorize, key[run_start], id, "ids")
            run_id = run_id.astype(np.intp)  # codes may come in a narrow type
        else:
            run_id = key[run_start].astype(np.intp)
        run_kind = np.zeros_like(run_start) if kind_codes is None else kind_codes[run_start].astype(np.intp)
        run_group = run_id * n_kinds + run_kind
        n_groups = len(id_labels) * n_kinds
        grouped = runs == 0 or np.bincount(run_group, minlength=n_groups).max() == 1
        if grouped and sort_key is not None:
            grouped = bool(((sort_key[1:] > sort_key[:-1]) | change).all())
        if grouped:
            return Layout(None, run_start, run_length, run_id, run_kind, id_labels, kind_labels)
        group = np.repeat(run_group.astype(_smallest_uint(n_groups)), run_length)
    else:
        # rows of many series interleaved: each row's series numbered
        small = None if numeric is None else _small_integers(numeric)
        by_value = small is not None  # numbered by value, renumbered by first appearance below
        if small is not None:
            numbers, id_labels = small
        else:
            if numeric is not None:
                key, id_labels = _codes(factorize, numeric, id, "ids")
            codes = key
            numbers = lambda rows: codes[rows].astype(np.intp)  # noqa: E731
        del small
        n_groups = len(id_labels) * n_kinds
        group = np.empty(n, _smallest_uint(n_groups))
        for at in range(0, n, CHUNK):  # in the narrow type at once, a chunk at a time
            rows = slice(at, at + CHUNK)
            group[rows] = numbers(rows) if kind_codes is None else numbers(rows) * n_kinds + kind_codes[rows]
        del numbers
    del key, change, kind_codes
    stepped = _at_a_step(group, n_groups, sort_key)
    if stepped is not None:  # read in place, at that step
        step, first = stepped
        series = group[first].astype(np.intp)
        length = _group_counts(group, n_groups)[series]  # by the series' numbers before any renumbering
        del group
        if by_value:
            id_labels, series = _first_appearance_by_value(series, id_labels, n_kinds)
        return Layout(None, first, length, series // n_kinds, series % n_kinds,
                      id_labels, kind_labels, step)
    del sort_key
    order, twice, counts = _radix_order(group, n_groups, None if radix is None else radix())
    if twice is not None and sort_value is not None:
        row = int(order[twice])
        refuse_duplicate(int(group[row]), sort_value(row), n_kinds, id_labels, kind_labels, sort_name)
    del group
    present = np.flatnonzero(counts)
    length = counts[present]
    start = np.cumsum(length) - length
    id_code, kind_code = present // n_kinds, present % n_kinds
    if by_value:
        id_code, id_labels = _by_first_appearance(order, start, id_code, id_labels)
    return Layout(order, start, length, id_code, kind_code, id_labels, kind_labels)


def _side_by_side(factorize: Factorize, key: NDArray[Any], numeric: NDArray[Any] | None, id_labels: Any, id: Any,
                  kind_codes: NDArray[Any], kind_labels: Any, sort_key: Any) -> Layout | None:
    """The layout of a table whose kinds follow each other in one order at
    every time step (the sensors of a step side by side, each id's steps one
    after another), found without numbering each row's series: every series
    lies at the step of the number of kinds, from a row whose id differs from
    the id a step before (or one of the first rows) to the next such row of
    its kind. None for any other table."""
    step, n = len(kind_labels), len(key)
    if step < 2 or n < step or not np.array_equal(kind_codes[:step], np.arange(step)) \
            or not np.array_equal(kind_codes[step:], kind_codes[:-step]):
        return None
    change = key[step:] != key[:-step]
    if sort_key is not None:
        ordered = np.greater(sort_key[step:], sort_key[:-step])
        ordered |= change
        if not bool(ordered.all()):
            return None  # not in order of `sort` along its rows
        del ordered
    start = np.concatenate([np.arange(step), _few_true(change) + step])
    del change
    if numeric is not None:
        series_id, id_labels = _codes(factorize, key[start], id, "ids")
    else:
        series_id = key[start].astype(np.intp)
    series_id = np.asarray(series_id).astype(np.intp)
    series_kind = start % step
    if len(start) and np.bincount(series_id * step + series_kind).max() > 1:
        return None  # a series in two pieces: the rows of an id not together
    # each series ends where the next of its kind starts, the last at its kind's last row
    by_kind = np.argsort(series_kind, kind="stable")
    first, kind_of = start[by_kind], series_kind[by_kind]
    end = np.append(first[1:], 0)
    last = np.append(kind_of[1:] != kind_of[:-1], True)
    end[last] = kind_of[last] + (n - 1 - kind_of[last]) // step * step + step
    length = np.empty_like(start)
    length[by_kind] = (end - first) // step
    return Layout(None, start, length, series_id, series_kind, id_labels, kind_labels, step)


def _few_true(mask: NDArray[np.bool_]) -> NDArray[np.intp]:
    """np.flatnonzero(mask) for a mask mostly false (the rows where an id
    changes), found eight entries at a time."""
    whole = len(mask) // 8 * 8
    words = np.flatnonzero(mask[:whole].view(np.uint64) != 0)  # NumPy finds true bools faster than nonzero words
    if 64 * len(words) > whole:
        return np.flatnonzero(mask)
    near = (words[:, None] * 8 + np.arange(8)).ravel()
    return np.concatenate([near[mask[near]], whole + np.flatnonzero(mask[whole:])])


def _at_a_step(group: NDArray[Any], n_groups: int, sort_key: Any) -> tuple[int, NDArray[np.intp]] | None:
    """(step, first rows) when every series lies at rows first, first + step,
    ... (in order of `sort`): the step of the first series, the first rows in
    table order. Linking each row to the one a step further where both are
    of one series makes chains; one chain per series (no two chains of one
    group) is that layout."""
    n = len(group)
    probe = group[1:min(n, 4097)]
    hits = np.flatnonzero(probe == group[0])
    if n < 4 or not len(hits):
        return None
    step = int(hits[0]) + 1
    if step == 1:
        return None  # runs: found as runs, not here
    head = min(n, CHUNK)  # more chains in the first rows than series in all: a shuffled table
    if head - np.count_nonzero(group[step:head] == group[:head - step]) > n_groups:
        return None
    same = group[step:] == group[:-step]
    if n - np.count_nonzero(same) > n_groups:
        return None
    if sort_key is not None and not bool(((sort_key[step:] > sort_key[:-step]) | ~same).all()):
        return None
    chained = np.zeros(n, bool)
    chained[step:] = same
    first = np.flatnonzero(~chained)
    if len(np.unique(group[first])) != len(first):
        return None
    return step, first


def _group_counts(group: NDArray[Any], n_groups: int) -> NDArray[np.intp]:
    """The number of rows of each group."""
    counts = np.zeros(n_groups, np.intp)
    for at in range(0, len(group), CHUNK):  # bincount casts to intp: a chunk at a time
        counts += np.bincount(group[at:at + CHUNK], minlength=n_groups)
    return counts


def _first_appearance_by_value(series: NDArray[np.intp], id_labels: Any, n_kinds: int) -> tuple[Any, NDArray[np.intp]]:
    """Ids numbered by value renumbered in order of first appearance, from
    the series in order of their first rows."""
    id_code = series // n_kinds
    unique, first = np.unique(id_code, return_index=True)
    appearance = unique[np.argsort(first, kind="stable")]
    renumber = np.empty(len(id_labels), np.intp)
    renumber[appearance] = np.arange(len(appearance))
    return id_labels[appearance], renumber[id_code] * n_kinds + series % n_kinds


class Offsets(NamedTuple):
    """The sort values as unsigned 64-bit numbers ordered as the values, as
    offsets from the smallest: `bits` wide; `at(rows)` those of some rows
    (computed from the column, a chunk at a time); `whole()` those of every
    row as one array, narrowed where the values allow (a regular grid by
    its step, few distinct values by their ranks), with their bits."""
    bits: int
    at: Callable[[Any], NDArray[np.uint64]]
    whole: Callable[[], tuple[NDArray[np.uint64], int]]


def _radix_order(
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
    return order, twice, _group_counts(group, n_groups)


# A sort of the top bits of keys leaves their ties to a second sort while at
# most this share of the rows tie (above it, the whole key is sorted instead)
TIED_SHARE = 8
# Fewer top bits than this beside the group and row numbers hardly tell keys apart
TOP_BITS = 16


def _top_bits_order(
    group: NDArray[Any], n_groups: int, key_at: Callable[[Any], NDArray[np.uint64]] | None, bits: int,
) -> tuple[NDArray[np.int64], int | None, NDArray[np.intp]] | None:
    """_radix_order by one sort of the packed words (group, the key's top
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

    within, twice, _ = _radix_order(run, int(run[-1]) + 1, Offsets(bits, low_at, lambda: (low, bits)))
    order[places] = rows[within]
    return None if twice is None else int(places[twice])


def _digit_passes(
    group: NDArray[Any], n_groups: int, key: NDArray[np.uint64] | None, bits: int,
) -> tuple[NDArray[Any], int | None]:
    """_radix_order by a least-significant-digit radix sort whose digits are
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
            twice = _first_repeat(packed, row_bits, None if order is None else (key, order))
        packed &= np.uint64((1 << row_bits) - 1)
        position = packed.view(np.int64)
        order = position.astype(index) if order is None else order[position]
        if low >= total:
            return order, twice


def _first_repeat(packed: NDArray[np.uint64], row_bits: int, rest: Any) -> int | None:
    """The first place whose digit (the word above its row bits) equals the
    place's before, and when `rest` = (key, order before this pass) whose key
    does too."""
    n = len(packed)
    shift = np.uint64(row_bits)
    for at in range(0, max(n - 1, 0), CHUNK):
        high = packed[at:at + CHUNK + 1] >> shift
        same = high[1:] == high[:-1]
        if rest is not None and same.any():
            key, order = rest
            rows = (packed[at:at + CHUNK + 1] & np.uint64((1 << row_bits) - 1)).view(np.int64)
            keys = key[order[rows]]
            same &= keys[1:] == keys[:-1]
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


def _small_integers(values: NDArray[Any]) -> tuple[Callable[[slice], NDArray[np.intp]], NDArray[Any]] | None:
    """Integer ids of a range not much wider than their count, numbered by
    value (no hashing): the numbers of any rows, and the values of the range."""
    if values.dtype.kind not in "iub" or len(values) == 0:
        return None
    low, high = int(values.min()), int(values.max())
    width = high - low + 1
    if width > 2 * len(values):
        return None

    def numbers(rows: slice) -> NDArray[np.intp]:
        number: NDArray[np.intp]
        if values.dtype.kind == "u":  # subtracted unsigned, so that nothing wraps
            return cast("NDArray[np.intp]", (values[rows] - values.dtype.type(low)).astype(np.intp))
        number = values[rows].astype(np.intp)
        number -= low
        return number

    if values.dtype.kind == "b":
        return numbers, np.arange(low, high + 1).astype(bool)
    # in the ids' own type (wrapping arithmetic), as a float could not hold them
    return numbers, np.arange(width).astype(values.dtype) + values.dtype.type(low)


def _by_first_appearance(
    order: NDArray[Any], start: NDArray[np.intp], id_code: NDArray[np.intp], values: NDArray[Any],
) -> tuple[NDArray[np.intp], NDArray[Any]]:
    """Ids renumbered in order of first appearance in the table, from the
    series in `order` (the series of one id adjacent), and their values."""
    first = np.minimum.reduceat(order, start)  # the first row of each series
    new_id = np.concatenate([[True], id_code[1:] != id_code[:-1]])
    id_start = np.flatnonzero(new_id)
    appearance = np.argsort(np.minimum.reduceat(first, id_start), kind="stable")
    renumber = np.empty(len(id_start), np.intp)
    renumber[appearance] = np.arange(len(id_start))
    return renumber[np.cumsum(new_id) - 1], values[id_code[id_start][appearance]]


def _codes(factorize: Factorize, keys: Any, name: Any, what: str, sort: bool = False) -> tuple[NDArray[Any], Any]:
    """factorize(keys): codes and labels, missing keys and keys that are
    not hashable refused naming the column. Keys that repeat at a fixed
    step (runs of one id; the sensors of each time step side by side) are
    factorized only where they change."""
    try:
        repeated = None if sort else _repeating(factorize, keys)
        codes, labels = factorize(keys, sort=sort) if repeated is None else repeated
    except TypeError as error:
        raise TypeError(
            f"column {name!r} holds {what} that cannot be told apart ({error}): they must be "
            f"hashable{' and ordered' if sort else ''} values, e.g. tuples rather than lists"
        ) from error
    if len(codes) and codes.min() < 0:
        raise ValueError(missing_keys(name, what))
    return codes, labels


def _repeating(factorize: Factorize, keys: Any) -> tuple[NDArray[Any], Any] | None:
    """factorize(keys) for keys that mostly equal the key a fixed step
    before (found on the first rows): only the others are factorized, and
    each row takes the code of the last of those at its place in the step.
    None when the keys do not repeat so."""
    n = len(keys)
    if n < 64:
        return None
    values = keys
    if hasattr(keys, "iloc") or hasattr(keys, "levels"):  # pandas: by position, NumPy's compare for objects
        values = keys.to_numpy() if isinstance(keys.dtype, np.dtype) else keys.array
        pandas = pandas_if_loaded()
        if pandas is not None and isinstance(keys.dtype, pandas.CategoricalDtype):
            values = np.asarray(values.codes)  # equal keys, equal codes (-1 where missing)
    head = _equal(values, values[0], slice(1, min(n, 4097)))
    if head is None or not head.any():
        return None
    step = int(np.flatnonzero(head)[0]) + 1
    probe = min(n, 1 << 16)
    same = _equal(values, values[:probe - step], slice(step, probe))
    if same is None or 8 * (probe - step - np.count_nonzero(same)) > probe:
        return None
    same = np.ones(n - step, bool) if _arrow_periodic(values, step) else \
        _equal(values, values[:n - step], slice(step, n))
    if same is None:
        return None
    if same.all():  # every key that of the row a step before: the first step's codes repeated
        first_codes, labels = factorize(_take(keys, np.arange(step)))
        codes = np.tile(np.asarray(first_codes).astype(_smallest_int(len(labels))), -(-n // step))
        return codes[:n], labels
    fresh = np.ones(n, bool)
    fresh[step:] = ~same
    del same
    rows = np.flatnonzero(fresh)
    if 8 * len(rows) > n:
        return None
    fresh_codes, labels = factorize(_take(keys, rows))
    # the last fresh row at each place of the step: its number among them
    padded = -(-n // step) * step
    last: NDArray[np.signedinteger[Any]] = np.zeros(padded, np.int32 if len(rows) < 2**31 - 1 else np.int64)
    last[rows] = np.arange(1, len(rows) + 1, dtype=last.dtype)
    np.maximum.accumulate(last.reshape(-1, step), axis=0, out=last.reshape(-1, step))
    last -= 1
    codes = np.asarray(fresh_codes).astype(_smallest_int(len(labels)))[last[:n]]
    return codes, labels


def _equal(values: Any, other: Any, rows: slice) -> NDArray[np.bool_] | None:
    """values[rows] == other elementwise as a NumPy bool array (missing
    values unequal), or None when the values do not compare so. Python
    objects are compared by value only where they are not the same object
    (factorize takes an object as equal to itself, missing ones too: those
    are refused once numbered); a pandas or polars comparison found true
    throughout is not converted."""
    pl = polars_if_loaded()
    count = rows.stop - rows.start
    try:
        with np.errstate(all="ignore"):
            if isinstance(values, np.ndarray) and values.dtype == object and isinstance(other, np.ndarray):
                equal = _same_objects(values[rows], other)
            elif hasattr(values, "__arrow_array__") and type(other) is type(values):
                equal = _arrow_equal(values[rows], other)
            else:
                equal = values[rows] == other
        if pl is not None and isinstance(equal, pl.Series):
            equal = np.ones(count, bool) if equal.all(ignore_nulls=False) is True else \
                equal.fill_null(False).to_numpy()
        elif hasattr(equal, "to_numpy"):  # a pandas array
            everywhere = cast(Any, equal).all(skipna=False)
            equal = np.ones(count, bool) if isinstance(everywhere, (bool, np.bool_)) and everywhere else \
                equal.to_numpy(dtype=bool, na_value=False)
        equal = np.asarray(equal)
    except Exception:  # values that do not compare elementwise: factorized whole
        return None
    if equal.dtype != np.bool_ or equal.shape != (count,):
        return None
    return equal


def _same_objects(values: NDArray[np.object_], other: NDArray[np.object_]) -> NDArray[np.bool_]:
    """values == other for arrays of Python objects: by the objects'
    addresses (the array's own words, no object read), and by value where
    those differ."""
    if not (values.flags.c_contiguous and other.flags.c_contiguous):
        return cast("NDArray[np.bool_]", values == other)
    same: NDArray[np.bool_] = np.equal(_addresses(values), _addresses(other))
    differ = np.flatnonzero(~same)
    if len(differ):
        equal = values[differ] == other[differ]
        if not isinstance(equal, np.ndarray) or equal.dtype != np.bool_ or equal.shape != differ.shape:
            raise TypeError("objects that do not compare elementwise")
        same[differ] = equal
    return same


def _arrow_equal(values: Any, other: Any) -> NDArray[np.bool_]:
    """values == other for pandas arrays held by Arrow, by Arrow's own compare
    (nulls unequal), with no pandas array made of the result."""
    pc: Any = importlib.import_module("pyarrow.compute")  # loaded with pandas' Arrow arrays
    equal = pc.equal(values.__arrow_array__(), other.__arrow_array__())
    if pc.all(equal, skip_nulls=False).as_py() is True:
        return np.ones(len(values), bool)
    return cast("NDArray[np.bool_]", np.asarray(pc.fill_null(equal, False)))


def _arrow_periodic(values: Any, step: int) -> bool:
    """Whether the strings of a pandas array held by Arrow (one chunk, no
    nulls) each equal the one a step before, seen from its bytes without a
    compare of each string: the bytes of `step` strings are as many from any
    row, and each byte equals the byte that many before. False when they do
    not, or cannot be seen so."""
    if not hasattr(values, "__arrow_array__"):
        return False
    pa: Any = loaded("pyarrow")  # loaded: the array is Arrow's
    chunked = values.__arrow_array__()
    if chunked.num_chunks != 1 or chunked.null_count:
        return False
    array = chunked.chunk(0)
    if not (pa.types.is_string(array.type) or pa.types.is_large_string(array.type)):
        return False
    _, offsets_buffer, data_buffer = array.buffers()
    width = np.int32 if pa.types.is_string(array.type) else np.int64
    offsets: Any = np.frombuffer(offsets_buffer, width)[array.offset:array.offset + len(array) + 1]
    period = int(offsets[step] - offsets[0])
    for at in range(0, len(offsets) - step, CHUNK):
        part = offsets[at:at + CHUNK + step]
        if not bool((part[step:] - part[:-step] == period).all()):
            return False
    data = np.frombuffer(data_buffer, np.uint8) if data_buffer is not None else np.empty(0, np.uint8)
    low, high = int(offsets[0]), int(offsets[-1]) - period
    bytes_at_once = 16 * CHUNK
    return all(np.array_equal(data[at + period:min(at + bytes_at_once, high) + period],
                              data[at:min(at + bytes_at_once, high)])
               for at in range(low, high, bytes_at_once))


def _addresses(values: NDArray[np.object_]) -> NDArray[np.uintp]:
    """The addresses of the objects of a C-contiguous object array."""
    return np.frombuffer(memoryview(cast(Any, values)).cast("B"), dtype=np.uintp)


def _take(keys: Any, rows: NDArray[np.intp]) -> Any:
    """The keys at `rows`: by position for pandas, as a NumPy array for polars."""
    if hasattr(keys, "iloc"):
        return keys.iloc[rows]
    if hasattr(keys, "gather"):  # a polars Series
        return np.asarray(keys.gather(rows).to_list(), dtype=object)
    return keys[rows]


def _smallest_int(n: int) -> type[np.signedinteger[Any]]:
    """The narrowest signed type for codes -1 ... n - 1."""
    for dtype in (np.int8, np.int16, np.int32):
        if n <= np.iinfo(dtype).max:
            return dtype
    return np.int64


def _sort_key(factorize: Factorize, column: Any, name: Any) -> tuple[NDArray[Any], Any, Any]:
    """Numbers ordered as the sort column's values (the values themselves
    when they are numbers, their ranks otherwise); a function giving their
    Offsets for the radix order (the values' offsets from the smallest for
    integers and datetimes, their bit patterns in order for floats, their
    ranks otherwise); and a function giving the sort value of a sample for a
    message."""
    array = _numeric(column, name, "values", extension=True)
    if array is None:
        ranks, labels = _codes(factorize, column, name, "values", sort=True)
        if getattr(labels, "dtype", None) == np.dtype(object):  # a categorical's order is its own
            refuse_unordered(np.asarray(labels, dtype=object), name)
        ranks = np.asarray(ranks)
        bits = max(len(labels) - 1, 0).bit_length()

        def rank_at(rows: Any) -> NDArray[np.uint64]:
            return cast("NDArray[np.uint64]", ranks[rows].astype(np.uint64))

        offsets = lambda: Offsets(bits, rank_at, lambda: (ranks.astype(np.uint64), bits))  # noqa: E731
        return ranks, offsets, lambda i: labels[ranks[i]]

    def value_at(i: int) -> Any:
        return column.iloc[i] if hasattr(column, "iloc") else column[i]

    ends = None
    if array.dtype.kind in "mMf" and len(array):  # NaN and NaT found by the ends the offsets need anyway
        if array.dtype.kind in "mM":
            array = array.view(np.int64)
        ends = array.min(), array.max()
        if np.isnan(ends[0]) if array.dtype.kind == "f" else ends[0] == np.iinfo(np.int64).min:
            raise ValueError(missing_keys(name, "values"))
    if array.dtype.kind == "b":
        array = array.view(np.uint8)
    return array, lambda: _offsets(factorize, array, ends), value_at


def _offsets(factorize: Factorize, array: NDArray[Any], ends: tuple[Any, Any] | None = None) -> Offsets:
    """The Offsets of numbers: of integers from the smallest (two's
    complement: the differences wrap right), of floats their bit patterns
    turned to order as the floats (-0.0 as 0.0) from the smallest. `ends`:
    the smallest and largest, when known."""
    if len(array) == 0:
        return Offsets(0, lambda rows: np.zeros(0, np.uint64), lambda: (np.zeros(0, np.uint64), 0))
    floats = array.dtype.kind == "f"
    low_value, high_value = (array.min(), array.max()) if ends is None else ends
    if floats:
        ordered = _float_order(np.array([low_value, high_value]))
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
        key = _float_order(array[rows])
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

    return Offsets((high - low).bit_length(), at, whole)


def _float_order(values: NDArray[np.floating[Any]]) -> NDArray[np.uint64]:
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


def _smallest_uint(n: int) -> type[np.unsignedinteger[Any]]:
    """The narrowest unsigned type for codes below n: NumPy's stable sort is
    a radix sort for 16 bits or fewer."""
    for dtype in (np.uint8, np.uint16, np.uint32):
        if n <= np.iinfo(dtype).max + 1:
            return dtype
    return np.uint64
