"""velkaron.from_long: the metrics of every series of a long table."""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING, Any, NamedTuple, cast, overload

import numpy as np
from numpy.lib.stride_tricks import as_strided
from numpy.typing import NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, progress_bar, read_samples
from ._engines import engine_from_long
from ._extras import installed, pandas_if_loaded, require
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
    step: int = 1  # rows from one sample of a series to its next, when order is None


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
    table: Any, *, id: Any = None, value: Any = None, sort: Any = None,
    kind: Any = None, metrics: MetricSelection = None, progress: bool = False,
) -> pd.DataFrame: ...
def from_long(
    table: Any, *, id: Any = None, value: Any = None, sort: Any = None,
    kind: Any = None, metrics: MetricSelection = None, progress: bool = False,
) -> Any:
    """The metrics of every series of a long table, one row per sample.

    Parameters
    ----------
    table : DataFrame, LazyFrame, pyarrow.Table or mapping of columns
        A pandas DataFrame, a polars DataFrame or LazyFrame (collected, the
        named columns only), a pyarrow Table, or anything whose
        `table[column]` gives a column (a dict of arrays or lists, a NumPy
        structured array). Every column used must be 1-D. polars and Arrow
        columns are read by polars and pyarrow themselves (nulls as NaN
        samples, Boolean ones too); a polars table needs no pandas. The
        pandas Series of a dict are aligned on their index as
        `pd.DataFrame(dict)` aligns them, and refused when their labels
        differ; a plain 2-D NumPy array is refused (its columns have no
        names: wrap it in a DataFrame).
    id : str or None
        The column naming the series of each sample (any hashable values,
        tuples too); missing ids are refused. For pandas, id, sort and kind
        may also name an index level: by its name, or by its position (0, 1,
        ...) when no column has that name (a column always comes first).
        Without id, a pandas DataFrame with a two-level row index, as sktime
        and aeon hold panels (instance, time), is read as it is: level 0 the
        id, level 1 the sort (unless sort is given), every column a value,
        named or unnamed levels alike, so `from_long(X)` of such a panel
        gives one row per instance and one column f"{channel}__{metric}" per
        channel and metric, the index named as level 0.
    value : str, list of str or None
        The column of the samples, real numbers (missing ones as NaN); or a
        list of columns, one series per column; None with a panel as above:
        every column.
    sort : str or None, optional
        A column (or pandas index level) to order the samples of each series
        by: numbers, datetimes (with a time zone too), timedeltas, strings
        or any values of one ordered kind, of any range; values that cannot
        be ordered together (3 and "a") are a TypeError, two samples of one
        series at the same sort value are refused as duplicates. None keeps
        the table's order.
    kind : str or None, optional
        A column (or pandas index level) whose values split each id's
        samples into one series per kind (several sensors in one table); an
        id without some kind gets NaN there. Not together with a list of
        values. Two kinds (or value columns) of the same text, 1 and "1",
        would name the same columns: a ValueError.
    metrics : str, iterable of str or None, optional
        As for `velkaron.features`.
    progress : bool, default False
        Show a progress bar over the series (the "progress" extra).

    Returns
    -------
    DataFrame
        One row per id, in order of first appearance: for pandas (and any
        table that is not polars) a DataFrame indexed by id (the index named
        `id`); for polars a polars DataFrame whose first column is the id
        column. A single value column gives one float64 column per metric,
        named by the metric; with `kind` or a list of values the columns are
        f"{kind_or_column}__{metric}", kinds in order of first appearance
        (value columns in the order given), metrics in the requested order
        inside each.

    Raises
    ------
    ValueError, TypeError, KeyError
        KeyError for a column that is not in the table (listing its
        columns), ValueError for a column that is not 1-D, columns of
        different lengths, missing ids or kinds, missing or duplicate sort
        values within a series, `kind` with a list of values, kinds of the
        same text, and TypeError for samples that are not real numbers, sort
        values that do not order, an id, sort or kind that is not one name
        (a list), and a table that is a plain NumPy array; all before
        anything is computed.

    Notes
    -----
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
    """
    scaled = engine_from_long(table, id=id, value=value, sort=sort, kind=kind, metrics=metrics, progress=progress)
    if scaled is not None:
        return scaled
    for role, name in (("id", id), ("sort", sort), ("kind", kind)):
        _refuse_unhashable(role, name)
    table = _readable(table, [id, sort, kind] + (value if isinstance(value, list) else [value]))
    index_name = _level_name(table, id)
    if id is None or value is None:
        table, id, sort, value, index_name = _panel_defaults(table, id, sort, value, kind, index_name)
    # polars tables are read and returned without pandas if it is not there
    pandas: Any = installed("pandas") if is_polars(table) else require("pandas", "pandas", "velkaron.from_long")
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
        _refuse_colliding("kind", layout.kinds)
        columns = [f"{k}__{m}" for k in layout.kinds for m in names]
    elif isinstance(value, list):
        _refuse_colliding("value", values)
        columns = [f"{c}__{m}" for c in values for m in names]
    else:
        columns = list(names)
    flat = result.reshape(len(layout.ids), len(columns))
    if is_polars(table):
        return _polars_result(table, id, layout.ids, flat, columns)
    index = pandas.Index(layout.ids, name=index_name, tupleize_cols=False)
    return pandas.DataFrame(flat, index=index, columns=pandas.Index(columns, tupleize_cols=False))


def _refuse_unhashable(role: str, name: Any) -> None:
    try:
        hash(name)
    except TypeError:
        raise TypeError(
            f"{role}={name!r} is not a column name: {role} names one column (or pandas index "
            f"level); for a key of several columns, make one column of their tuples"
            + (" (value takes a list of columns)" if role != "value" else "")
        ) from None


def _readable(table: Any, named: list[Any]) -> Any:
    """`table` as from_long reads it: a polars LazyFrame collected (the
    named columns only), a dict holding pandas Series aligned on their
    index; a plain NumPy array refused."""
    if isinstance(table, np.ndarray) and table.dtype.names is None:
        raise TypeError(
            f"table is a {table.ndim}-D NumPy array, not a table: its columns have no names. "
            "Wrap it in a DataFrame (pd.DataFrame(array, columns=[...])) or pass a dict of "
            "columns, {'id': array[:, 0], 'value': array[:, 1]}"
        )
    pl = polars_if_loaded()
    if pl is not None and isinstance(table, pl.LazyFrame):
        present = table.collect_schema().names()
        wanted = [name for name in named if name is not None]
        for name in wanted:
            if name not in present:
                role = "id" if name == named[0] else "sort" if name == named[1] else \
                    "kind" if name == named[2] else "value"
                raise KeyError(f"{role}={name!r} names no column of the table; its columns are {present!r}")
        return table.select(list(dict.fromkeys(wanted))).collect()
    if isinstance(table, dict):
        return _aligned(table)
    return table


def _aligned(table: dict[Any, Any]) -> dict[Any, Any]:
    """A dict of columns whose pandas Series are put in the order of the
    first one's index (as pd.DataFrame(table) aligns them), or a ValueError
    when their indexes hold different labels: read by position, the rows
    would mix."""
    pandas = pandas_if_loaded()
    if pandas is None:
        return table
    series = [(name, column) for name, column in table.items() if isinstance(column, pandas.Series)]
    if len(series) < 2:
        return table
    first_name, first = series[0]
    aligned = dict(table)
    for name, column in series[1:]:
        if column.index.equals(first.index):
            continue
        if not (first.index.is_unique and column.index.is_unique and len(column) == len(first)
                and column.index.sort_values().equals(first.index.sort_values())):
            raise ValueError(
                f"the Series {first_name!r} and {name!r} of the dict have different indexes: read by "
                f"position their rows would not match, and aligned by label some would be missing. "
                f"Build the table with pd.DataFrame(dict) to align them (missing rows as NaN), or "
                f"pass arrays to read them by position"
            )
        aligned[name] = column.reindex(first.index)
    return aligned


def _panel_defaults(
    table: Any, id: Any, sort: Any, value: Any, kind: Any, index_name: Any,
) -> tuple[Any, Any, Any, Any, Any]:
    """table, id, sort, value and the result's index name for a pandas
    DataFrame indexed by (instance, time), as sktime and aeon hold panels:
    level 0 the id, level 1 the sort, every column a value. Levels without
    a name of their own (None, or a column's name) are read under names of
    their own, so that no column is taken for them."""
    pandas = pandas_if_loaded()
    if pandas is None or not isinstance(table, pandas.DataFrame):
        missing = "id" if id is None else "value"
        raise TypeError(f"from_long needs {missing}=...: only a pandas DataFrame with a two-level row "
                        f"index (instance, time) has defaults for id, sort and value")
    if id is None:
        levels = table.index.nlevels
        if levels != 2:
            raise ValueError(
                f"from_long without id reads a DataFrame indexed by (instance, time): level 0 the "
                f"id, level 1 the sort; this one has {levels} index level"
                f"{'s' if levels != 1 else ''} {list(table.index.names)!r}: name the id (and sort)"
            )
        names = list(table.index.names)
        index_name = names[0]
        own = [name if name is not None and name not in table.columns and names.count(name) == 1
               else f"__velkaron_level_{k}__" for k, name in enumerate(names)]
        if own != names:
            table = table.rename_axis(index=own)
        id = own[0]
        if sort is None:
            sort = own[1]
    if value is None:
        value = [c for c in table.columns if c not in (id, sort, kind)]
        if not value:
            raise ValueError("the table has no column left for the samples: name value=...")
    return table, id, sort, value, index_name


def _level_name(table: Any, id: Any) -> Any:
    """The result's index name: the id level's name when id names a level by position."""
    pandas = pandas_if_loaded()
    if pandas is not None and isinstance(table, pandas.DataFrame) and isinstance(id, int) \
            and not isinstance(id, bool) and id not in table.columns and id not in table.index.names:
        return table.index.names[id]
    return id


def _refuse_colliding(role: str, labels: Any) -> None:
    """ValueError for two kinds (or value columns) that name the same result
    columns, as 1 and "1" do."""
    seen: dict[str, Any] = {}
    for label in labels:
        text = f"{label}"
        if text in seen:
            raise ValueError(
                f"the {role}s {_plain(seen[text])!r} and {_plain(label)!r} both give the result's columns "
                f"{text}__<metric>: make them distinct as text (e.g. one type)"
            )
        seen[text] = label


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
    keys = one_dimensional(long_column(table, name, role), name)
    if getattr(keys, "dtype", None) == np.float16:  # pandas has no float16 index: the same values in float32
        keys = keys.astype(np.float32)
    return keys, None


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
        raise ValueError(f"column {name!r} has missing {what}")
    return np.asarray(column.to_numpy(dtype=target))


def _layout(factorize: Factorize, ids: Any, id: Any, kinds: Any, kind: Any, sort: Any, sort_name: Any) -> Layout:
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
    change = key[1:] != key[:-1]
    kind_codes, kind_labels, n_kinds = None, None, 1
    if kinds is not None:
        kind_codes, kind_labels = _codes(factorize, kinds, kind, "kinds")
        n_kinds = max(len(kind_labels), 1)
        change |= kind_codes[1:] != kind_codes[:-1]
    sort_key, radix, sort_value = (None, None, None) if sort is None else _sort_key(factorize, sort, sort_name)

    runs = np.count_nonzero(change) + 1 if n else 0
    by_value = False
    if 2 * runs <= n or n <= 1:  # runs of 2 rows or more on average: perhaps one run per series
        run_start = np.concatenate([np.zeros(min(n, 1), np.intp), np.flatnonzero(change) + 1])
        run_length = np.diff(np.append(run_start, n))
        if numeric is not None:
            run_id, id_labels = _codes(factorize, key[run_start], id, "ids")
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
    counts = np.zeros(n_groups, np.intp)
    for at in range(0, n, CHUNK):  # bincount casts to intp: a chunk at a time
        counts += np.bincount(group[at:at + CHUNK], minlength=n_groups)
    present = np.flatnonzero(counts)
    stepped = _at_a_step(group, len(present), sort_key)
    if stepped is not None:  # read in place, at that step
        step, first = stepped
        series = group[first].astype(np.intp)
        del group
        if by_value:
            id_labels, series = _first_appearance_by_value(series, id_labels, n_kinds)
        return Layout(None, first, counts[series], series // n_kinds, series % n_kinds,
                      id_labels, kind_labels, step)
    radix_key, bits = (None, 0) if radix is None else radix()
    del sort_key
    order, twice = _radix_order(group, n_groups, radix_key, bits)
    if twice is not None and sort_value is not None:
        row = int(order[twice])
        _duplicate(int(group[row]), sort_value(row), n_kinds, id_labels, kind_labels, sort_name)
    del group, radix_key
    length = counts[present]
    start = np.cumsum(length) - length
    id_code, kind_code = present // n_kinds, present % n_kinds
    if by_value:
        id_code, id_labels = _by_first_appearance(order, start, id_code, id_labels)
    return Layout(order, start, length, id_code, kind_code, id_labels, kind_labels)


def _at_a_step(group: NDArray[Any], n_series: int, sort_key: Any) -> tuple[int, NDArray[np.intp]] | None:
    """(step, first rows) when every series lies at rows first, first + step,
    ... (in order of `sort`): the step of the first series, the first rows in
    table order. Linking each row to the one a step further where both are
    of one series makes chains; one chain per series is that layout."""
    n = len(group)
    probe = group[1:min(n, 4097)]
    hits = np.flatnonzero(probe == group[0])
    if n < 4 or not len(hits):
        return None
    step = int(hits[0]) + 1
    if step == 1:
        return None  # runs: found as runs, not here
    same = group[step:] == group[:-step]
    if n - np.count_nonzero(same) != n_series:
        return None
    if sort_key is not None and not bool(((sort_key[step:] > sort_key[:-step]) | ~same).all()):
        return None
    chained = np.zeros(n, bool)
    chained[step:] = same
    return step, np.flatnonzero(~chained)


def _first_appearance_by_value(series: NDArray[np.intp], id_labels: Any, n_kinds: int) -> tuple[Any, NDArray[np.intp]]:
    """Ids numbered by value renumbered in order of first appearance, from
    the series in order of their first rows."""
    id_code = series // n_kinds
    unique, first = np.unique(id_code, return_index=True)
    appearance = unique[np.argsort(first, kind="stable")]
    renumber = np.empty(len(id_labels), np.intp)
    renumber[appearance] = np.arange(len(appearance))
    return id_labels[appearance], renumber[id_code] * n_kinds + series % n_kinds


def _radix_order(
    group: NDArray[Any], n_groups: int, key: NDArray[np.uint64] | None, bits: int,
) -> tuple[NDArray[Any], int | None]:
    """The rows in order of (group, key), rows of one (group, key) in table
    order: a least-significant-digit radix sort whose digits are as wide as
    a 64-bit word leaves beside the row number, each pass one sort of packed
    words (NumPy's sort of 64-bit integers is far faster than its argsort).
    The first pass reads (group, key) in table order and keeps the bits
    above its digit for the passes after it. With a key, also the place in
    that order of the first row whose (group, key) equals the row's before
    it, if any."""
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
        raise ValueError(f"column {name!r} has missing {what}")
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
    head = _equal(values, values[0], slice(1, min(n, 4097)))
    if head is None or not head.any():
        return None
    step = int(np.flatnonzero(head)[0]) + 1
    probe = min(n, 1 << 16)
    same = _equal(values, values[:probe - step], slice(step, probe))
    if same is None or 8 * (probe - step - np.count_nonzero(same)) > probe:
        return None
    same = _equal(values, values[:n - step], slice(step, n))
    if same is None:
        return None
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
    values unequal), or None when the values do not compare so."""
    try:
        with np.errstate(all="ignore"):
            equal = values[rows] == other
        if hasattr(equal, "to_numpy"):
            equal = equal.to_numpy(dtype=bool, na_value=False)
        equal = np.asarray(equal)
    except Exception:  # values that do not compare elementwise: factorized whole
        return None
    if equal.dtype != np.bool_ or equal.shape != (rows.stop - rows.start,):
        return None
    return equal


def _take(keys: Any, rows: NDArray[np.intp]) -> Any:
    return keys.iloc[rows] if hasattr(keys, "iloc") else keys[rows]


def _smallest_int(n: int) -> type[np.signedinteger[Any]]:
    """The narrowest signed type for codes -1 ... n - 1."""
    for dtype in (np.int8, np.int16, np.int32):
        if n <= np.iinfo(dtype).max:
            return dtype
    return np.int64


def _sort_key(factorize: Factorize, column: Any, name: Any) -> tuple[NDArray[Any], Any, Any]:
    """Numbers ordered as the sort column's values (the values themselves
    when they are numbers, their ranks otherwise); a function giving them as
    unsigned 64-bit numbers for the radix order, with their number of bits
    (the values' offsets from the smallest for integers and datetimes, their
    bit patterns in order for floats, their ranks otherwise; the ranks too
    when few distinct values lie far apart, so that one pass suffices); and
    a function giving the sort value of a sample for a message."""
    array = _numeric(column, name, "values", extension=True)
    if array is None:
        ranks, labels = _codes(factorize, column, name, "values", sort=True)
        if getattr(labels, "dtype", None) == np.dtype(object):  # a categorical's order is its own
            _refuse_unordered(np.asarray(labels, dtype=object), name)
        ranks = np.asarray(ranks)
        bits = max(len(labels) - 1, 0).bit_length()
        return ranks, lambda: (ranks.astype(np.uint64), bits), lambda i: labels[ranks[i]]

    def value_at(i: int) -> Any:
        return column.iloc[i] if hasattr(column, "iloc") else column[i]

    if array.dtype.kind in "mM":
        if np.isnat(array).any():
            raise ValueError(f"column {name!r} has missing values")
        array = array.view(np.int64)
    if array.dtype.kind == "f" and np.isnan(array).any():
        raise ValueError(f"column {name!r} has missing values")
    if array.dtype.kind == "b":
        array = array.view(np.uint8)

    def radix() -> tuple[NDArray[np.uint64], int]:
        if array.dtype.kind == "f":
            key = np.empty(len(array), np.uint64)
            for at in range(0, len(array), CHUNK):  # the bits of each float, ordered as the floats
                part = (array[at:at + CHUNK].astype(np.float64) + 0.0).view(np.uint64)  # -0.0 as 0.0
                flip = part >> np.uint64(63)
                flip *= np.uint64(2**63 - 1)
                flip |= np.uint64(2**63)
                part ^= flip
                key[at:at + CHUNK] = part
            ordered = key
        else:
            key = array.astype(np.uint64)  # two's complement: the offsets below wrap right
            ordered = array
        if len(key) == 0:
            return key, 0
        low, high = int(ordered.min()), int(ordered.max())
        key -= np.uint64(low % 2**64)
        bits = (high - low).bit_length()
        if bits > 24 and array.dtype.kind != "f":  # a regular grid (times at a fixed step): its steps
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

    return array, radix, value_at


def _few_levels(factorize: Factorize, key: NDArray[np.uint64]) -> tuple[NDArray[np.uint64], int] | None:
    """The ranks of `key` and their bits when an even sample of it shows few
    distinct values (times at regular steps), else None."""
    sample = key[np.linspace(0, len(key) - 1, 4096).astype(np.intp)]
    if 2 * len(np.unique(sample)) > len(sample):
        return None
    ranks, labels = factorize(key, sort=True)
    return np.asarray(ranks).astype(np.uint64), max(len(labels) - 1, 0).bit_length()


def _refuse_unordered(labels: NDArray[Any], name: Any) -> None:
    """TypeError for sort values that do not order (3 and "a"): factorize
    orders such values by type, where sorting them would fail."""
    if len(labels) < 2:
        return
    try:
        ordered = bool(np.all(labels[1:] > labels[:-1]))
    except TypeError as error:
        raise TypeError(
            f"sort={name!r}: column {name!r} holds values that cannot be ordered together ({error}); "
            f"sort needs values of one ordered kind: numbers, strings, datetimes or timedeltas"
        ) from error
    if not ordered:
        raise TypeError(
            f"sort={name!r}: column {name!r} holds values that do not order consistently "
            f"(e.g. {labels[0]!r} and {labels[1]!r}); sort needs values of one ordered kind"
        )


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
    in the table (those of one length together, or those of each kind), else
    copied out a few MB at a time (with a copy of the last row for an odd
    batch, so that the pair costs no call of its own)."""
    values = np.empty((len(layout.start), len(names)))
    if layout.order is None:  # by length, then kind: the series of a kind are often evenly spaced
        by_length = np.lexsort((layout.kind_code, layout.length))
    else:  # by length, in order: those of a length often follow each other in the order
        by_length = np.argsort(layout.length, kind="stable")
    lengths = layout.length[by_length]
    edges = np.flatnonzero(lengths[1:] != lengths[:-1]) + 1
    item = samples.strides[0]
    for members in np.split(by_length, edges) if len(by_length) else []:
        length = int(layout.length[members[0]])
        if layout.order is not None:  # gathered through the order, a few MB at a time
            _compute_gathered(names, samples, layout, members, length, values, bar)
            continue
        for part in _evenly_spaced(layout, members):
            start = layout.start[part]
            spacing = int(start[1] - start[0]) if len(start) > 1 else length
            if spacing > 0 and (len(start) < 3 or bool((np.diff(start) == spacing).all())):
                rows = as_strided(samples[int(start[0]):], shape=(len(start), length),
                                  strides=(spacing * item, layout.step * item), writeable=False)
                values[part] = compute_paired(names, rows, bar)
                continue
            span = (length - 1) * layout.step + 1
            windows = as_strided(samples, shape=(len(samples) - span + 1, length),
                                 strides=(item, layout.step * item), writeable=False)
            step = max(2, GATHER_SAMPLES // length)
            step -= step % 2  # even calls: every row stays paired
            for at in range(0, len(part), step):
                some = start[at:at + step]
                values[part[at:at + step]] = _compute_padded(names, windows[_padded(some)], len(some), bar)
    return values


def _evenly_spaced(layout: Layout, members: NDArray[np.intp]) -> list[NDArray[np.intp]]:
    """The series of one length as one batch when their starts are evenly
    spaced, else one batch per kind (the series of each kind often are)."""
    start = layout.start[members]
    if len(start) < 3 or bool((np.diff(start) == start[1] - start[0]).all()):
        return [members]
    kinds = layout.kind_code[members]
    if kinds[0] == kinds[-1]:
        return [members]
    edges = np.flatnonzero(kinds[1:] != kinds[:-1]) + 1
    return np.split(members, edges)


def _compute_gathered(names: list[str], samples: NDArray[Any], layout: Layout, members: NDArray[np.intp],
                      length: int, values: NDArray[np.float64], bar: Any) -> None:
    """The series `members` of one length through the order, a few MB of
    samples at a time."""
    assert layout.order is not None
    start = layout.start[members]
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
    n = len(rows)
    if n % 2 == 0:
        return compute_rows(names, rows, bar)
    # One call on a copy of the rows with the last one repeated while they are
    # a few MB; beyond, the rows in place but for the last few (enough for a
    # block of rows in vector lanes, as few as one for very long rows), which
    # are copied with it. Either way each row is the same paired row.
    few = n if rows.size <= GATHER_SAMPLES else min(n, max(2, min(8, GATHER_SAMPLES // rows.shape[1])) // 2 * 2 - 1)
    head = compute_rows(names, rows[:n - few], bar) if few < n else None
    tail = _compute_padded(names, np.concatenate([rows[n - few:], rows[-1:]]), few, bar)
    return tail if head is None else np.concatenate([head, tail])


def _polars_result(table: Any, id: str, ids: Any, values: NDArray[np.float64], columns: list[str]) -> Any:
    """The result as a polars DataFrame: the id column (named and typed as in
    the table), then the metric columns."""
    pl = polars_if_loaded()
    if id in columns:
        raise ValueError(f"a polars DataFrame cannot hold the id column {id!r} and a metric column of that name")
    column = table.get_column(id)
    labels = column.unique(maintain_order=True)  # the ids in order of first appearance, of their dtype
    if len(labels) != len(ids) or labels.null_count():
        labels = pl.Series(id, np.asarray(ids), dtype=table.schema[id], strict=False)
    return pl.DataFrame([labels] + [pl.Series(name, values[:, k]) for k, name in enumerate(columns)])
