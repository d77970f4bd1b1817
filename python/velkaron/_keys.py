"""The keys of a long table as numbers: ids and kinds factorized (codes in
order of first appearance, missing and unhashable keys refused), sort
values as numbers ordered as the values, and the comparisons of each
library's columns that find keys repeating at a fixed step (runs of one id,
the sensors of a time step side by side) so that only the keys that change
are factorized. A large column is factorized in pieces, so that Ctrl-C is
heard between them (a KeyboardInterrupt raised by Python once a piece's
call returns)."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, cast

import numpy as np
from numpy.typing import NDArray

from ._extras import loaded, polars_if_loaded, require
from ._long_tables import missing_keys, refuse_unordered
from ._order import CHUNK, Factorize, factorize_without_pandas, number_offsets, rank_offsets
from ._reading import (
    is_arrow_backed, is_pandas_categorical, is_pandas_column, is_pandas_datetime_tz, is_pandas_extension,
    is_pandas_series, is_polars_enum, is_polars_series, is_polars_strings,
)

# Rows of a piece of a large column factorized at once: one call of
# pandas.factorize or a polars cast on that many rows takes a fraction of a
# second, so Ctrl-C is heard within one.
PIECE_ROWS = 1 << 21


def numeric_keys(column: Any, name: Any = None, what: str = "", extension: bool = False) -> NDArray[Any] | None:
    """The column as a NumPy array when its values compare as numbers
    (booleans, integers, floats, datetimes, timedeltas), else None. With
    `extension`, pandas columns of numeric and datetime extension dtypes
    (nullable, Arrow-backed, datetimes with a time zone, as UTC) too; their
    missing values refused naming the column."""
    dtype: Any = getattr(column, "dtype", None)
    if isinstance(dtype, np.dtype):
        return np.asarray(column) if dtype.kind in "biufmM" else None
    if not extension or not is_pandas_extension(dtype):
        return None
    target: Any
    if is_pandas_datetime_tz(dtype):
        target = np.dtype(f"datetime64[{dtype.unit}]")
    else:
        target = getattr(dtype, "numpy_dtype", None)
        if not isinstance(target, np.dtype) or target.kind not in "biufmM":
            return None
    if bool(column.isna().any()):
        raise ValueError(missing_keys(name, what))
    return np.asarray(column.to_numpy(dtype=target))


def key_codes(factorize: Factorize, keys: Any, name: Any, what: str, sort: bool = False) -> tuple[NDArray[Any], Any]:
    """factorize(keys): codes and labels, missing keys and keys that are
    not hashable refused naming the column. Keys that repeat at a fixed
    step (runs of one id; the sensors of each time step side by side) are
    factorized only where they change."""
    try:
        repeated = None if sort else repeating(factorize, keys) or _in_pieces(factorize, keys)
        codes, labels = factorize(keys, sort=sort) if repeated is None else repeated
    except TypeError as error:
        raise TypeError(
            f"column {name!r} holds {what} that cannot be told apart ({error}): they must be "
            f"hashable{' and ordered' if sort else ''} values, e.g. tuples rather than lists"
        ) from error
    if len(codes) and codes.min() < 0:
        raise ValueError(missing_keys(name, what))
    return codes, labels


def repeating(factorize: Factorize, keys: Any) -> tuple[NDArray[Any], Any] | None:
    """factorize(keys) for keys that mostly equal the key a fixed step
    before (found on the first rows): only the others are factorized, and
    each row takes the code of the last of those at its place in the step.
    None when the keys do not repeat so."""
    n = len(keys)
    if n < 64:
        return None
    values = keys
    if is_pandas_series(keys) or hasattr(keys, "levels"):  # pandas: by position, NumPy's compare for objects
        values = keys.to_numpy() if isinstance(keys.dtype, np.dtype) else keys.array
        if is_pandas_categorical(keys.dtype):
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
    count = rows.stop - rows.start
    equal: Any
    try:
        with np.errstate(all="ignore"):
            if isinstance(values, np.ndarray) and values.dtype == object and isinstance(other, np.ndarray):
                equal = _same_objects(values[rows], other)
            elif is_arrow_backed(values) and type(other) is type(values):
                equal = _arrow_equal(values[rows], other)
            else:
                equal = values[rows] == other
        if is_polars_series(equal):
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
    return cast("NDArray[np.bool_]", equal)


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
    pc: Any = require("pyarrow.compute", "arrow", "velkaron.from_long of Arrow strings")  # with pandas' Arrow arrays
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
    if not is_arrow_backed(values):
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
    if is_pandas_column(keys):
        return keys.iloc[rows] if is_pandas_series(keys) else keys[rows]
    if is_polars_series(keys):
        return np.asarray(keys.gather(rows).to_list(), dtype=object)
    return keys[rows]


def _smallest_int(n: int) -> type[np.signedinteger[Any]]:
    """The narrowest signed type for codes -1 ... n - 1."""
    for dtype in (np.int8, np.int16, np.int32):
        if n <= np.iinfo(dtype).max:
            return dtype
    return np.int64


def sort_offsets(factorize: Factorize, column: Any, name: Any) -> tuple[NDArray[Any], Any, Any]:
    """Numbers ordered as the sort column's values (the values themselves
    when they are numbers, their ranks otherwise); a function giving their
    Offsets for the radix order (the values' offsets from the smallest for
    integers and datetimes, their bit patterns in order for floats, their
    ranks otherwise); and a function giving the sort value of a sample for a
    message."""
    array = numeric_keys(column, name, "values", extension=True)
    if array is None:
        ranks, labels = key_codes(factorize, column, name, "values", sort=True)
        if getattr(labels, "dtype", None) == np.dtype(object):  # a categorical's order is its own
            refuse_unordered(np.asarray(labels, dtype=object), name)
        ranks = np.asarray(ranks)
        return ranks, lambda: rank_offsets(ranks, max(len(labels) - 1, 0).bit_length()), lambda i: labels[ranks[i]]

    def value_at(i: int) -> Any:
        return column.iloc[i] if is_pandas_series(column) else column[i]

    ends = None
    if array.dtype.kind in "mMf" and len(array):  # NaN and NaT found by the ends the offsets need anyway
        if array.dtype.kind in "mM":
            array = array.view(np.int64)
        ends = array.min(), array.max()
        if np.isnan(ends[0]) if array.dtype.kind == "f" else ends[0] == np.iinfo(np.int64).min:
            raise ValueError(missing_keys(name, "values"))
    if array.dtype.kind == "b":
        array = array.view(np.uint8)
    return array, lambda: number_offsets(factorize, array, ends), value_at


def polars_numbers(factorize: Factorize, column: Any) -> tuple[NDArray[Any], Any] | None:
    """A polars String, Categorical or Enum column of ids or kinds without
    nulls as numbers, and the strings of those numbers (anything that a NumPy
    array of numbers indexes): Numbers compare faster than strings, and
    polars then makes no Python str per row. A Categorical or Enum column
    gives its physical numbers; a String column its strings numbered where
    they differ from those a fixed step before (the kinds of each time step
    side by side, or runs of one id), or else the physical numbers of the
    column cast to Categorical (a large one with many strings numbered by
    their hashes instead, in pieces). None for any other column."""
    if not is_polars_strings(column):
        return None  # read as NumPy reads it, where the nulls are refused
    pl: Any = polars_if_loaded()  # loaded: the column is a polars one
    if column.dtype == pl.String:
        repeated = repeating(factorize_without_pandas, column)
        if repeated is not None:
            codes, labels = repeated
            return codes, np.asarray(labels, dtype=object)
        if len(column) >= 4 * PIECE_ROWS and 16 * column.head(PIECE_ROWS).n_unique() >= PIECE_ROWS:
            hashed = _polars_by_hash(factorize, column)  # else one cast takes less than a second
            if hashed is not None:
                return hashed
        column = column.cast(pl.Categorical)
    numbers = column.to_physical().to_numpy()
    if is_polars_enum(column.dtype):  # physical numbers: positions among the categories
        return numbers, np.asarray(column.dtype.categories.to_list(), dtype=object)
    return numbers, _CategoricalStrings(column)


class _CategoricalStrings:
    """The strings of a polars Categorical column's physical numbers, looked
    up for the numbers asked: among the first rows' when those hold them all
    (as the kinds of a table usually do), else among the whole column's."""

    def __init__(self, column: Any) -> None:
        self._column = column

    def __getitem__(self, numbers: NDArray[np.intp]) -> NDArray[Any]:
        pl: Any = polars_if_loaded()
        wanted = np.asarray(numbers).tolist()
        for rows in (self._column.head(1 << 16), self._column):
            present = rows.unique()
            lookup = dict(zip(present.to_physical().to_list(), present.cast(pl.String).to_list()))
            if all(number in lookup for number in wanted):
                break
        return np.asarray([lookup[number] for number in wanted], dtype=object)


def _in_pieces(factorize: Factorize, keys: Any) -> tuple[NDArray[np.intp], Any] | None:
    """factorize(keys) of a large NumPy array of integers or datetimes, in
    pieces: the rows split by a hash of their value into buckets (equal keys
    in one bucket), each bucket factorized alone, and the codes renumbered in
    order of first appearance in the whole column. The same codes and labels
    as one call; None for any other keys, and for keys of which the first
    rows hold few distinct ones."""
    if not isinstance(keys, np.ndarray) or keys.dtype.kind not in "iumM" or len(keys) < 4 * PIECE_ROWS:
        return None  # one call on fewer rows takes less than a second
    if 16 * len(factorize(keys[:PIECE_ROWS])[1]) < PIECE_ROWS:
        return None  # few distinct keys in the first rows: one call, whose hash table stays in cache, is quick
    n = len(keys)
    by_bucket, bounds = _buckets(n, lambda rows: keys[rows].astype(np.int64).view(np.uint64) *
                                 np.uint64(0x9E3779B97F4A7C15))  # a multiplicative hash: its top bits
    codes = np.empty(n, np.intp)
    firsts, labels = [], []
    for lo, hi in zip(bounds[:-1].tolist(), bounds[1:].tolist()):
        rows = by_bucket[lo:hi]
        part_codes, part_labels = factorize(keys[rows])
        part_codes = np.asarray(part_codes)
        codes[rows] = part_codes
        firsts.append(rows[_first_places(part_codes)])
        labels.append(np.asarray(part_labels))
    # each bucket's codes renumbered by the place of their first row among all first rows
    appearance = np.zeros(n, bool)
    for first in firsts:
        appearance[first] = True
    ordered = np.flatnonzero(appearance)
    del appearance
    uniques = np.empty(len(ordered), labels[0].dtype)
    for first, part_labels, lo, hi in zip(firsts, labels, bounds[:-1].tolist(), bounds[1:].tolist()):
        renumber = np.searchsorted(ordered, first)
        uniques[renumber] = part_labels
        rows = by_bucket[lo:hi]
        codes[rows] = np.append(renumber, -1)[codes[rows]]  # -1, missing, stays -1
    return codes, uniques


def _polars_by_hash(factorize: Factorize, column: Any) -> tuple[NDArray[np.intp], NDArray[Any]] | None:
    """A large polars String column without nulls as numbers and their
    strings, numbered by polars' hash of each string (the hashes factorized,
    in pieces: see _in_pieces), each number's strings then checked equal to
    its first one. None when two strings share a hash."""
    codes, _ = key_codes(factorize, column.hash(seed=0).to_numpy(), None, "ids")
    codes = np.asarray(codes, np.intp)
    strings = column.gather(_first_places(codes))
    if not bool((strings.gather(codes) == column).all()):
        return None
    return codes, np.asarray(strings.to_list(), dtype=object)


def _buckets(n: int, hash_at: Callable[[slice], NDArray[np.uint64]]) -> tuple[NDArray[np.intp], NDArray[np.intp]]:
    """The rows grouped by the top bits of `hash_at(rows)` (a new array of
    64-bit words), about PIECE_ROWS a bucket, rows of a bucket in table
    order; and where each bucket starts in them, then n."""
    bits = max(1, min(8, (-(-n // PIECE_ROWS) - 1).bit_length()))
    bucket = np.empty(n, np.uint8)
    for at in range(0, n, CHUNK):
        word = hash_at(slice(at, at + CHUNK))
        word >>= np.uint64(64 - bits)
        bucket[at:at + CHUNK] = word
    bounds = np.concatenate([[0], np.cumsum(np.bincount(bucket, minlength=1 << bits))])
    return np.argsort(bucket, kind="stable"), bounds


def _first_places(codes: NDArray[np.intp]) -> NDArray[np.intp]:
    """The place of each code's first row, codes being numbered in order of
    first appearance (-1 where missing): where their running maximum grows."""
    most = np.maximum.accumulate(codes)
    return np.flatnonzero(np.diff(most, prepend=-1) > 0)
