"""velkaron.from_long: the metrics of every series of a long table."""

from __future__ import annotations

import importlib
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, NamedTuple, cast, overload

import numpy as np
from numpy.lib.stride_tricks import as_strided
from numpy.typing import NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, progress_bar, read_samples
from ._engines import engine_from_long
from ._extras import require
from ._tables import is_polars, long_column, one_dimensional, polars_if_loaded, polars_strings

if TYPE_CHECKING:
    import dask.dataframe as dd
    import pandas as pd
    import pyspark.sql
    import polars as pl


# pandas.factorize's signature: (values, sort) -> (codes, uniques), codes in
# order of first appearance (or of value with sort=True), -1 where missing
Factorize = Callable[..., tuple[NDArray[np.intp], Any]]

# Rows written per step when samples are put in order: the index of one
# step stays small next to the table.
CHUNK = 1 << 16


# Samples gathered per call when a table is read through its order: 2 MB of
# float64, small next to the table, large enough to amortise a call.
GATHER_SAMPLES = 1 << 18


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


@overload
def from_long(
    table: dd.DataFrame, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
) -> dd.DataFrame: ...
@overload
def from_long(
    table: pyspark.sql.DataFrame, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
) -> pyspark.sql.DataFrame: ...
@overload
def from_long(
    table: pl.DataFrame, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
) -> pl.DataFrame: ...
@overload
def from_long(
    table: Any, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
) -> pd.DataFrame: ...
def from_long(
    table: Any, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
) -> Any:
    """The metrics of every series of a long table, one row per sample.

    table: a pandas DataFrame, a polars DataFrame, a pyarrow Table, or
        anything whose `table[column]` gives a column (a dict of arrays or
        lists, a NumPy structured array). Every column used must be 1-D.
        polars and Arrow columns are read by polars and pyarrow themselves
        (nulls as NaN samples); a polars table needs no pandas.
    id: the column naming the series of each sample (any hashable values,
        tuples too); missing ids are refused. For pandas it may also name an
        index level, so an sktime table indexed by (instance, timepoint) is
        `from_long(df, id="instance", sort="timepoint", value="value")`.
    value: the column of the samples, real numbers (missing ones as NaN);
        or a list of columns, one series per column.
    sort: a column (or pandas index level) to order the samples of each
        series by; two samples of one series at the same sort value are
        refused as duplicates. None keeps the table's order.
    kind: a column (or pandas index level) whose values split each id's
        samples into one series per kind (several sensors in one table); an
        id without some kind gets NaN there. Not together with a list of
        values.
    metrics: as for `velkaron.features`.
    progress: show a progress bar over the series (the "progress" extra).

    Returns one row per id, in order of first appearance: for pandas (and
    any table that is not polars) a DataFrame indexed by id (the index named
    `id`); for polars a polars DataFrame whose first column is the id column.
    A single value column gives one float64 column per metric, named by the
    metric; with `kind` or a list of values the columns are
    f"{kind_or_column}__{metric}", kinds in order of first appearance (value
    columns in the order given), metrics in the requested order inside each.

    Series may have different lengths: nothing is padded. Every series is
    computed paired, as a row of an even batch (an odd batch gets a copy of
    one of its rows, dropped from the result), so each series has the same
    bits in any table, subset or partition of a table: its value does not
    depend on the other series. std, skew and kurt sum paired rows in another
    order than a row alone, so those three may differ in the last bits from
    `velkaron.features` of the series as a one-row array (the unpaired case);
    every other value equals it bit for bit.

    A Dask DataFrame gives a lazy Dask DataFrame of the same columns, dtypes
    and index name, known before any task runs: the ids whose samples lie
    in more than one partition are found first (one small job over the id
    column, none for a table indexed by id with known divisions) and the
    samples of those ids alone are shuffled (the whole table when they are
    most of the ids), then each partition is computed by this function on a
    worker. Its rows come partition by partition, the ids of each in order of
    first appearance there: call `sort_index()` for a fixed order. A Spark
    DataFrame gives a Spark DataFrame of the id column and one double column
    per output name, in Spark's order: the table is repartitioned by id and
    each partition computed many series per call of this function (a metric
    asked twice is refused: Spark's columns need distinct names; missing ids
    are refused from inside the task). Spark keeps one NaN, so NaN stands where this function has NaN, and every
    other value has its bits. Without `sort`, the samples of a series keep
    the table's order (for Spark, the order of its partitions). With `kind`,
    the kinds are read first by one small job over that column. Columns,
    numeric value columns and metric names are checked before any task
    runs; `progress` is refused (use the engine's dashboard).

    Raises KeyError for a column that is not in the table (listing its
    columns), ValueError for a column that is not 1-D, columns of different
    lengths, missing ids or kinds, missing or duplicate sort values within a
    series, `kind` with a list of values, and TypeError for samples that are
    not real numbers.
    """
    scaled = engine_from_long(table, id=id, value=value, sort=sort, kind=kind, metrics=metrics, progress=progress)
    if scaled is not None:
        return scaled
    # polars tables are read and returned without pandas if it is not there
    pandas = _pandas_if_installed() if is_polars(table) else require("pandas", "pandas", "velkaron.from_long")
    factorize = _factorize_without_pandas if pandas is None else pandas.factorize
    names = metric_names(metrics)
    values = _value_columns(value, kind)
    id_keys, id_strings = _keys(table, id, "id")
    n = len(id_keys)
    kind_keys, kind_strings = (None, None) if kind is None else _keys(table, kind, "kind")
    if kind_keys is not None:
        _same_length(kind_keys, kind, id, n)
    sort_keys = None if sort is None else _same_length(_keys(table, sort, "sort")[0], sort, id, n)
    layout = _layout(factorize, id_keys, id, kind_keys, kind, sort_keys, sort)
    if id_strings is not None:  # polars' numbers back to the strings
        layout = layout._replace(ids=id_strings[np.asarray(layout.ids).astype(np.intp)])
    if kind_strings is not None:
        layout = layout._replace(kinds=kind_strings[np.asarray(layout.kinds).astype(np.intp)])
    n_kinds = len(layout.kinds) if kind is not None else len(values)
    result = np.full((len(layout.ids), n_kinds, len(names)), np.nan)
    with progress_bar(progress, total=len(layout.start) * len(values)) as bar:
        for c, name in enumerate(values):
            samples = _same_length(_samples(table, name), name, id, n)
            result[layout.id_code, layout.kind_code + c] = _compute_series(names, samples, layout, bar)
    if kind is not None:
        columns = [f"{k}__{m}" for k in layout.kinds for m in names]
    elif isinstance(value, list):
        columns = [f"{c}__{m}" for c in values for m in names]
    else:
        columns = list(names)
    flat = result.reshape(len(layout.ids), len(columns))
    if is_polars(table):
        return _polars_result(table, id, layout.ids, flat, columns)
    index = pandas.Index(layout.ids, name=id, tupleize_cols=False)
    return pandas.DataFrame(flat, index=index, columns=pandas.Index(columns, tupleize_cols=False))


def _pandas_if_installed() -> Any:
    try:
        return importlib.import_module("pandas")
    except ImportError:
        return None


def _factorize_without_pandas(values: Any, sort: bool = False) -> tuple[NDArray[np.intp], NDArray[Any]]:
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


def _value_columns(value: Any, kind: Any) -> list[Any]:
    if not isinstance(value, list):
        return [value]
    if kind is not None:
        raise ValueError(
            "kind and a list of value columns cannot go together: either one value "
            "column split by kind, or one series per value column"
        )
    if not value:
        raise ValueError("value is an empty list: name at least one column")
    seen = []
    for name in value:
        if name in seen:
            raise ValueError(f"value names column {name!r} twice")
        seen.append(name)
    return value


def _keys(table: Any, name: Any, role: str) -> tuple[Any, NDArray[Any] | None]:
    """The keys of column `name` as one 1-D sequence, and for a polars String
    column of ids or kinds the strings that its numbers stand for."""
    strings = polars_strings(table, name) if role in ("id", "kind") else None
    if strings is not None:
        return strings
    return one_dimensional(long_column(table, name, role), name), None


def _samples(table: Any, name: Any) -> NDArray[Any]:
    samples = read_samples(long_column(table, name, "value"), what=f"column {name!r}")
    if samples.ndim != 1:
        raise ValueError(
            f"column {name!r} is not 1-D: it is a {samples.ndim}-D array of shape {samples.shape}"
        )
    return samples


def _same_length(column: Any, name: Any, id: Any, n: int) -> Any:
    if len(column) != n:
        raise ValueError(f"columns {id!r} and {name!r} differ in length: {n} and {len(column)}")
    return column


def _numeric(column: Any) -> NDArray[Any] | None:
    """The column as a NumPy array when its values compare as numbers
    (booleans, integers, floats, datetimes, timedeltas), else None."""
    dtype = getattr(column, "dtype", None)
    if not isinstance(dtype, np.dtype) or dtype.kind not in "biufmM":
        return None
    return np.asarray(column)


def _layout(factorize: Factorize, ids: Any, id: Any, kinds: Any, kind: Any, sort: Any, sort_name: Any) -> Layout:
    """The series of the table: already grouped in the table (one pass over
    the keys finds each series as one run of rows, in order of `sort`), or
    else put in order by the samples' (series, sort value)."""
    n = len(ids)
    numeric = _numeric(ids)
    if numeric is not None:
        key = numeric  # runs found on the values themselves
    else:
        key, id_labels = _codes(factorize, ids, id, "ids")
    change = key[1:] != key[:-1]
    kind_codes, kind_labels, n_kinds = None, None, 1
    if kinds is not None:
        kind_codes, kind_labels = _codes(factorize, kinds, kind, "kinds")
        n_kinds = max(len(kind_labels), 1)
        change |= kind_codes[1:] != kind_codes[:-1]
    sort_key, sort_value = (None, None) if sort is None else _sort_key(factorize, sort, sort_name)

    runs = np.count_nonzero(change) + 1 if n else 0
    by_value = False
    if 2 * runs <= n or n <= 1:  # runs of 2 rows or more on average: perhaps one run per series
        run_start = np.concatenate([np.zeros(min(n, 1), np.intp), np.flatnonzero(change) + 1])
        run_length = np.diff(np.append(run_start, n))
        if numeric is not None:
            run_id, id_labels = _codes(factorize, key[run_start], id, "ids")
        else:
            run_id = key[run_start]
        run_kind = np.zeros_like(run_start) if kind_codes is None else kind_codes[run_start]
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
            numbers = lambda rows: codes[rows]  # noqa: E731
        del small
        n_groups = len(id_labels) * n_kinds
        group = np.empty(n, _smallest_uint(n_groups))
        for at in range(0, n, CHUNK):  # in the narrow type at once, a chunk at a time
            rows = slice(at, at + CHUNK)
            group[rows] = numbers(rows) if kind_codes is None else numbers(rows) * n_kinds + kind_codes[rows]
        del numbers
    del key, change, kind_codes
    if sort_key is None:
        order: NDArray[Any] = np.argsort(group, kind="stable")
    else:
        order = _sort_order(factorize, group, n_groups, sort_key, sort_value, n_kinds,
                            id_labels, kind_labels, sort_name)
    counts = np.zeros(n_groups, np.intp)
    for at in range(0, n, CHUNK):  # bincount casts to intp: a chunk at a time
        counts += np.bincount(group[at:at + CHUNK], minlength=n_groups)
    del group
    present = np.flatnonzero(counts)
    length = counts[present]
    start = np.cumsum(length) - length
    id_code, kind_code = present // n_kinds, present % n_kinds
    if by_value:
        id_code, id_labels = _by_first_appearance(order, start, id_code, id_labels)
    return Layout(order, start, length, id_code, kind_code, id_labels, kind_labels)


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


def _codes(factorize: Factorize, keys: Any, name: Any, what: str, sort: bool = False) -> tuple[NDArray[np.intp], Any]:
    """factorize(keys): codes and labels, missing keys and keys that are
    not hashable refused naming the column."""
    try:
        codes, labels = factorize(keys, sort=sort)
    except TypeError as error:
        raise TypeError(
            f"column {name!r} holds {what} that cannot be told apart ({error}): they must be "
            f"hashable{' and ordered' if sort else ''} values, e.g. tuples rather than lists"
        ) from error
    if len(codes) and codes.min() < 0:
        raise ValueError(f"column {name!r} has missing {what}")
    return codes, labels


def _sort_order(
    factorize: Factorize, group: NDArray[Any], n_groups: int, sort_key: NDArray[Any], sort_value: Any,
    n_kinds: int, id_labels: Any, kind_labels: Any, sort: Any,
) -> NDArray[Any]:
    """The positions of the samples ordered by (series, sort value), two
    samples of one series at one sort value refused."""
    n = len(group)
    ranks, width = _dense_ranks(factorize, sort_key)
    if ranks is not None and n_groups * width <= 2 * n + 4096:
        # (series, rank) numbers the samples densely enough for one slot each:
        # a linear pass instead of a sort, a chunk of rows at a time so that
        # no index the size of the table is made. A slot written twice is a
        # duplicate.
        def slot_of(rows: slice) -> NDArray[np.int64]:
            slot = group[rows].astype(np.int64)
            slot *= width
            slot += ranks(rows)
            return slot

        # 1 + the row in each slot, in 32 bits while they suffice: the order
        # is kept while the samples are gathered through it
        index = np.int32 if n < 2**31 - 1 else np.int64
        slots = np.zeros(n_groups * width, index)
        for at in range(0, n, CHUNK):
            slots[slot_of(slice(at, at + CHUNK))] = np.arange(at + 1, min(at + CHUNK, n) + 1, dtype=index)
        filled = np.count_nonzero(slots)
        if filled < n:
            every = slot_of(slice(None))
            twice = int(np.flatnonzero(np.bincount(every) > 1)[0])  # the first in result order
            first = int(np.flatnonzero(every == twice)[0])
            _duplicate(twice // width, sort_value(first), n_kinds, id_labels, kind_labels, sort)
        order: NDArray[Any] = slots if filled == len(slots) else slots[slots != 0]  # a full table: no gaps
        del slots
        order -= 1
        return order
    # by sort value, then (stable) by series
    by_value = np.argsort(sort_key)
    order = by_value[np.argsort(group[by_value], kind="stable")]
    del by_value
    in_order, keys = group[order], sort_key[order]
    same = np.flatnonzero((in_order[1:] == in_order[:-1]) & (keys[1:] == keys[:-1]))
    if same.size:
        i = int(same[0])
        _duplicate(int(in_order[i]), sort_value(order[i]), n_kinds, id_labels, kind_labels, sort)
    return order


def _dense_ranks(
    factorize: Factorize, sort_key: NDArray[Any],
) -> tuple[Callable[[slice], NDArray[np.int64]] | None, int]:
    """The ranks of the sort values of any rows, integers 0 ... width - 1
    ordered as the values, with width not much larger than the number of
    samples, if cheaply found; else None."""
    n = len(sort_key)
    if n == 0:
        return (lambda rows: np.zeros(0, np.int64)), 1
    if sort_key.dtype.kind == "f":
        integral = bool((np.abs(sort_key) < 2.0**53).all()) and bool((sort_key == np.trunc(sort_key)).all())
        if not integral:
            return None, 0
    low, high = sort_key.min(), sort_key.max()
    width = int(high) - int(low) + 1
    if width <= 2 * n:  # the values themselves, less the smallest
        def offsets(rows: slice) -> NDArray[np.int64]:
            rank: NDArray[np.int64]
            if sort_key.dtype.kind == "u":
                return cast("NDArray[np.int64]", (sort_key[rows] - low).astype(np.int64))
            rank = sort_key[rows].astype(np.int64)
            rank -= np.int64(low)
            return rank
        return offsets, width
    ranks, labels = factorize(sort_key, sort=True)
    return (lambda rows: ranks[rows]), max(len(labels), 1)


def _sort_key(factorize: Factorize, column: Any, name: Any) -> tuple[NDArray[Any], Any]:
    """Numbers ordered as the sort column's values (the values themselves
    when they are numbers, their ranks otherwise), and a function giving
    the sort value of a sample for a message."""
    array = _numeric(column)
    if array is None:
        ranks, labels = _codes(factorize, column, name, "values", sort=True)
        return ranks, lambda i: labels[ranks[i]]
    if array.dtype.kind in "mM":
        if np.isnat(array).any():
            raise ValueError(f"column {name!r} has missing values")
        return array.view(np.int64), lambda i: array[i]
    if array.dtype.kind == "f" and np.isnan(array).any():
        raise ValueError(f"column {name!r} has missing values")
    return (array.view(np.uint8) if array.dtype.kind == "b" else array), lambda i: array[i]


def _smallest_uint(n: int) -> type[np.unsignedinteger[Any]]:
    """The narrowest unsigned type for codes below n: NumPy's stable sort is
    a radix sort for 16 bits or fewer."""
    for dtype in (np.uint8, np.uint16, np.uint32):
        if n <= np.iinfo(dtype).max + 1:
            return dtype
    return np.uint64


def _duplicate(group: int, value: Any, n_kinds: int, id_labels: Any, kind_labels: Any, sort: Any) -> None:
    """ValueError for two samples of series `group` at sort value `value`."""
    series = f"id {_plain(id_labels[group // n_kinds])!r}"
    if kind_labels is not None:
        series += f", kind {_plain(kind_labels[group % n_kinds])!r},"
    raise ValueError(
        f"column {sort!r} has duplicate values within a series: {series} has two samples "
        f"at {sort}={_plain(value)!r}. The usual cause is a table of several series per "
        f"id (sensors, channels) without their column given as kind=..."
    )


def _plain(value: Any) -> Any:
    """A NumPy scalar as Python prints it well: a number or a string as
    itself, a datetime or timedelta as its text."""
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return str(value)
    return value.item() if isinstance(value, np.generic) else value


def _compute_series(names: list[str], samples: NDArray[Any], layout: Layout, bar: Any) -> NDArray[np.float64]:
    """The metrics of every series of `layout`, those of each length as
    batches of paired rows: read in place where the series lie evenly spaced
    in the table, else copied out (with a copy of the last row for an odd
    batch, so that the pair costs no call of its own)."""
    values = np.empty((len(layout.start), len(names)))
    by_length = np.argsort(layout.length, kind="stable")
    lengths = layout.length[by_length]
    edges = np.flatnonzero(lengths[1:] != lengths[:-1]) + 1
    item = samples.strides[0]
    for members in np.split(by_length, edges) if len(by_length) else []:
        start, length = layout.start[members], int(layout.length[members[0]])
        if layout.order is not None:  # gathered through the order, a few MB at a time
            step = max(2, GATHER_SAMPLES // length)
            step -= step % 2  # even calls: every row stays paired
            together = len(start) < 2 or bool((np.diff(start) == length).all())
            for at in range(0, len(members), step):
                part = members[at:at + step]
                if together:  # the series one after another: a slice of the order
                    first = int(start[0]) + at * length
                    where = layout.order[first:first + len(part) * length]
                    rows: NDArray[Any] = samples[where.astype(np.intp)].reshape(len(part), length)
                    values[part] = compute_paired(names, rows, bar)
                else:
                    where = layout.order[_padded(start[at:at + step])[:, None] + np.arange(length)]
                    values[part] = _compute_padded(names, samples[where.astype(np.intp)], len(part), bar)
            continue
        step = int(start[1] - start[0]) if len(start) > 1 else length
        if step > 0 and (len(start) < 3 or bool((np.diff(start) == step).all())):
            rows = as_strided(samples[int(start[0]):], shape=(len(start), length),
                              strides=(step * item, item), writeable=False)
            values[members] = compute_paired(names, rows, bar)
            continue
        windows = as_strided(samples, shape=(len(samples) - length + 1, length), strides=(item, item),
                             writeable=False)
        values[members] = _compute_padded(names, windows[_padded(start)], len(members), bar)
    return values


def _padded(start: NDArray[np.intp]) -> NDArray[np.intp]:
    """`start` with its last entry repeated if it has an odd number."""
    return np.append(start, start[-1]) if len(start) % 2 else start


def _compute_padded(names: list[str], rows: NDArray[Any], n: int, bar: Any) -> NDArray[np.float64]:
    """The metrics of the first n of `rows`, the rest being a copy that
    pairs an odd batch's last row."""
    values = compute_rows(names, rows, bar)[:n]
    if bar is not None and len(rows) > n:
        bar.update(n - len(rows))  # the copy is not a series
    return values


def compute_paired(names: list[str], rows: NDArray[Any], bar: Any = None) -> NDArray[np.float64]:
    """The named metrics of `rows`, each row computed as a paired row: an odd
    batch's last row is computed beside a copy of itself. A paired row's
    value does not depend on its partner, so each row's bits are its own."""
    if len(rows) % 2 == 0:
        return compute_rows(names, rows, bar)
    head = compute_rows(names, rows[:-1], bar)
    last = compute_rows(names, rows[[-1, -1]])[:1]
    if bar is not None:
        bar.update(1)
    return np.concatenate([head, last])


def _polars_result(table: Any, id: str, ids: Any, values: NDArray[np.float64], columns: list[str]) -> Any:
    """The result as a polars DataFrame: the id column (named and typed as in
    the table), then the metric columns."""
    pl = polars_if_loaded()
    if id in columns:
        raise ValueError(f"a polars DataFrame cannot hold the id column {id!r} and a metric column of that name")
    labels = pl.Series(id, np.asarray(ids), dtype=table.schema[id], strict=False)
    return pl.DataFrame([labels] + [pl.Series(name, values[:, k]) for k, name in enumerate(columns)])
