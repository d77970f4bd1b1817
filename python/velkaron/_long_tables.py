"""Long tables as from_long reads them, in memory: the columns of ids, kinds,
sort values and samples of a pandas or polars DataFrame (a LazyFrame
collected), a pyarrow Table, a dict of columns or a NumPy structured array;
and every refusal of a long table, with its message, before anything is
computed (those found while the series are grouped, as missing keys or two
samples at one sort value, are raised by _grouping.py with the messages made
here; the checks of Dask and Spark tables share them too). polars and
pyarrow are never imported here: a table is one of theirs only if the user
has already imported them."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._compute import read_samples
from ._extras import loaded, pandas_if_loaded, polars_if_loaded, require
from ._panels import is_time_labels, panel_rows
from ._tables import is_arrow, is_polars, missing_column


def refuse_unhashable(role: str, name: Any) -> None:
    """TypeError for an id, sort or kind that is not one column name (a list)."""
    try:
        hash(name)
    except TypeError:
        raise TypeError(
            f"{role}={name!r} is not a column name: {role} names one column (or pandas index "
            f"level); for a key of several columns, make one column of their tuples"
            + (" (value takes a list of columns)" if role != "value" else "")
        ) from None


def readable(table: Any, named: list[Any]) -> Any:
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
                raise KeyError(missing_column(role, name, table))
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


def panel_defaults(
    table: Any, id: Any, sort: Any, value: Any, kind: Any, index_name: Any,
) -> tuple[Any, Any, Any, Any, Any]:
    """table, id, sort, value and the result's index name for a pandas
    DataFrame indexed by (instance, time), as sktime and aeon hold panels:
    level 0 the id, level 1 the sort, every column a value. Levels without
    a name of their own (None, or a column's name) are read under names of
    their own, so that no column is taken for them. Without sort and kind, a
    panel whose time is numbers or times is read by `panel_rows`, the
    panel's one reading (its rows by time, a missing or repeated time point
    refused naming the instance); with a kind, or a time of other values,
    from_long sorts by level 1."""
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
        if sort is None and kind is None and is_time_labels(table.index.levels[1]):
            # the panel's own reading (as features reads it): its rows by (instance, time)
            order = panel_rows(table, "table").order
            table = table if order is None else table.iloc[order]
        elif sort is None:
            sort = own[1]
    if value is None:
        value = [c for c in table.columns if c not in (id, sort, kind)]
        if not value:
            raise ValueError("the table has no column left for the samples: name value=...")
    return table, id, sort, value, index_name


def level_name(table: Any, id: Any) -> Any:
    """The result's index name: the id level's name when id names a level by position."""
    pandas = pandas_if_loaded()
    if pandas is not None and isinstance(table, pandas.DataFrame) and isinstance(id, int) \
            and not isinstance(id, bool) and id not in table.columns and id not in table.index.names:
        return table.index.names[id]
    return id


def value_columns(value: Any, kind: Any) -> list[Any]:
    """The value columns named (one, unless `value` is a list), refused when
    a list goes with `kind`, is empty or names a column twice: the one check
    of `value` for tables in memory and on an engine alike."""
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


def key_column(table: Any, name: Any, role: str) -> tuple[Any, Any]:
    """The keys of column `name` as one 1-D sequence, and for a polars String,
    Categorical or Enum column of ids or kinds the strings that its numbers
    stand for (indexed by an array of numbers)."""
    strings = _polars_strings(table, name) if role in ("id", "kind") else None
    if strings is not None:
        return strings
    keys = _one_dimensional(_column(table, name, role), name)
    if getattr(keys, "dtype", None) == np.float16:  # pandas has no float16 index: the same values in float32
        keys = keys.astype(np.float32)
    return keys, None


def sample_column(table: Any, name: Any) -> NDArray[Any]:
    """The samples of value column `name`, as a 1-D array of real numbers."""
    samples = read_samples(_column(table, name, "value"), what=f"column {name!r}")
    if samples.ndim != 1:
        raise ValueError(
            f"column {name!r} is not 1-D: it is a {samples.ndim}-D array of shape {samples.shape}"
        )
    return samples


def _column(table: Any, name: Any, role: str) -> Any:
    """Column `name` of a long table, for the `role` argument ("id", "value",
    "sort", "kind"): a pandas Series or Index as it is, a polars or Arrow
    column as NumPy reads it from them, any other as the table gives it.
    id, sort and kind may name a pandas index level; a column of that name
    comes first."""
    pandas = pandas_if_loaded()
    if pandas is not None and isinstance(table, pandas.DataFrame):
        if name in table.columns:
            column = table[name]
            if isinstance(column, pandas.DataFrame):
                raise ValueError(
                    f"column {name!r} is not 1-D: the table gives a DataFrame of "
                    f"{column.shape[1]} columns for it ({list(column.columns)!r}): duplicate "
                    f"column names or the top level of MultiIndex columns; name one column"
                )
            return column
        if role != "value" and name is not None and name in table.index.names:
            return table.index.get_level_values(name)
        if role != "value" and isinstance(name, (int, np.integer)) and not isinstance(name, (bool, np.bool_)) \
                and -table.index.nlevels <= name < table.index.nlevels:
            return table.index.get_level_values(int(name))  # a level by position
    elif is_polars(table):
        if name in table.columns:
            return _polars_column(table.get_column(name), name, role)
    elif is_arrow(table):
        count = table.column_names.count(name)
        if count > 1:
            raise ValueError(f"column {name!r} is not 1-D: the table has {count} columns of that name")
        if count == 1:
            return _arrow_column(table.column(name), role)
    else:
        try:
            return table[name]
        except (KeyError, IndexError, ValueError, TypeError):
            pass
    levels = role != "value" and pandas is not None and isinstance(table, pandas.DataFrame)
    raise KeyError(missing_column(role, name, table, levels=levels))


def _polars_column(column: Any, name: Any, role: str) -> Any:
    """A polars column as NumPy reads it: Boolean samples with nulls as
    float64 (nulls as NaN), 128-bit integer keys as their text (NumPy has no
    such integers; sort values as Int64 when they fit)."""
    pl: Any = polars_if_loaded()  # loaded: the column is a polars one
    if role == "value" and column.dtype == pl.Boolean and column.null_count():
        return column.cast(pl.Float64).to_numpy()
    if column.dtype in (pl.Int128, pl.UInt128):
        if role == "sort":
            try:
                return column.cast(pl.Int64).to_numpy()
            except Exception as error:
                raise TypeError(f"column {name!r} holds 128-bit integers beyond Int64, which cannot be "
                                f"sort values here: cast it to Float64 or String first") from error
        return column.cast(pl.String).to_numpy()
    return column.to_numpy()


def _arrow_column(column: Any, role: str) -> Any:
    """An Arrow column as NumPy reads it: Boolean samples with nulls as
    float64 (nulls as NaN); datetimes with a time zone, as ids, kinds or
    sort values, as pandas reads them, with their zone."""
    pa: Any = loaded("pyarrow")  # read only after is_arrow
    if role == "value" and pa.types.is_boolean(column.type) and column.null_count:
        return column.cast(pa.float64()).to_numpy()
    if role != "value" and pa.types.is_timestamp(column.type) and column.type.tz is not None:
        pandas = require("pandas", "pandas", "velkaron.from_long of a pyarrow Table")
        return pandas.Series(column.to_pandas())
    return column.to_numpy()


def _polars_strings(table: Any, name: Any) -> tuple[NDArray[Any], Any] | None:
    """A polars String, Categorical or Enum column of ids or kinds without
    nulls as numbers, and the strings of those numbers (anything that a NumPy
    array of numbers indexes): Numbers compare faster than strings, and
    polars then makes no Python str per row. A Categorical or Enum column
    gives its physical numbers; a String column its strings numbered where
    they differ from those a fixed step before (the kinds of each time step
    side by side, or runs of one id), or else the physical numbers of the
    column cast to Categorical. None for any other column."""
    pl: Any = polars_if_loaded()
    if not is_polars(table) or name not in table.columns:
        return None
    column = table.get_column(name)
    if not isinstance(column.dtype, (pl.String, pl.Categorical, pl.Enum)) or column.null_count():
        return None  # read as NumPy reads it, where the nulls are refused
    if column.dtype == pl.String:
        from ._grouping import _repeating, factorize_without_pandas  # imports this module
        repeated = _repeating(factorize_without_pandas, column)
        if repeated is not None:
            codes, labels = repeated
            return codes, np.asarray(labels, dtype=object)
        column = column.cast(pl.Categorical)
    numbers = column.to_physical().to_numpy()
    if isinstance(column.dtype, pl.Enum):  # physical numbers: positions among the categories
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


def _one_dimensional(column: Any, name: Any) -> Any:
    """`column` as a 1-D sequence of keys (ids, kinds or sort values): a
    pandas Series or Index as it is, a NumPy array if 1-D, a list of tuples
    as a 1-D object array (tuples are keys like any hashable value)."""
    pandas = pandas_if_loaded()
    if pandas is not None and isinstance(column, (pandas.Series, pandas.Index)):
        return column
    if isinstance(column, np.ndarray):
        array = column
    else:
        try:
            array = np.asarray(column)
        except ValueError:  # ragged tuples
            array = np.empty(0)
        if array.dtype.kind in "US" and not all(isinstance(v, (str, bytes)) for v in column):
            array = np.fromiter(column, dtype=object)  # NumPy would turn 1 and "a" into "1" and "a"
        if array.ndim == 0:
            raise ValueError(f"column {name!r} is not 1-D: it is the single value {column!r}; "
                             f"give one key per row (e.g. [{column!r}] * n_rows)")
        if array.ndim != 1:
            array = np.fromiter(column, dtype=object)
    if array.ndim != 1:
        raise ValueError(f"column {name!r} is not 1-D: it is a {array.ndim}-D array of shape {array.shape}")
    return array


def same_length(column: Any, name: Any, id: Any, n: int) -> Any:
    """`column`, refused unless it has the n rows of the id column."""
    if len(column) != n:
        raise ValueError(f"columns {id!r} and {name!r} differ in length: {n} and {len(column)}")
    return column


def refuse_colliding(role: str, labels: Any) -> None:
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


def refuse_unordered(labels: NDArray[Any], name: Any) -> None:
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


def refuse_duplicate(group: int, value: Any, n_kinds: int, id_labels: Any, kind_labels: Any, sort: Any) -> None:
    """ValueError for two samples of series `group` at sort value `value`."""
    series = f"id {_plain(id_labels[group // n_kinds])!r}"
    if kind_labels is not None:
        series += f", kind {_plain(kind_labels[group % n_kinds])!r},"
    raise ValueError(
        f"column {sort!r} has duplicate values within a series: {series} has two samples "
        f"at {sort}={_plain(value)!r}. The usual cause is a table of several series per "
        f"id (sensors, channels) without their column given as kind=..."
    )


def missing_keys(name: Any, what: str) -> str:
    """The one message for a column of ids, kinds or sort values (`what`)
    that has missing ones, in memory and on an engine alike."""
    return f"column {name!r} has missing {what}"


def _plain(value: Any) -> Any:
    """A NumPy scalar as Python prints it well: a number or a string as
    itself, a datetime or timedelta as its text."""
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return str(value)
    return value.item() if isinstance(value, np.generic) else value
