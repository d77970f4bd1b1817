"""Tables in the shapes users hold them: pandas DataFrames (columns and index
levels), polars DataFrames, pyarrow Tables, dicts of columns and NumPy
structured arrays. polars and pyarrow are never imported here: a table is
one of theirs only if the user has already imported them."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._extras import loaded, pandas_if_loaded, require


def polars_if_loaded() -> Any:
    return loaded("polars")


def is_polars(table: Any) -> bool:
    pl = polars_if_loaded()
    return pl is not None and isinstance(table, pl.DataFrame)


def is_arrow(table: Any) -> bool:
    pa = loaded("pyarrow")
    return pa is not None and isinstance(table, pa.Table)


# --- wide tables: velkaron.features --------------------------------------------

def wide_samples(data: Any) -> Any:
    """A polars DataFrame or pyarrow Table as a 2-D NumPy array (rows by
    columns, nulls as NaN), read by polars or pyarrow themselves; any other
    data as it is."""
    if is_polars(data):
        return data.to_numpy()
    if is_arrow(data):
        if data.num_columns == 0:
            return np.empty((data.num_rows, 0))
        return np.column_stack([column.to_numpy() for column in data.columns])
    return data


def wide_result(data: Any, values: NDArray[np.float64], names: list[str], axis: int, output: str) -> Any:
    """The result of `features` for a polars or Arrow table with output
    "auto": a polars DataFrame for polars (metric columns, one row per
    series), a pandas DataFrame for Arrow (labelled by the column names for
    axis=0, by position otherwise); None for any other data."""
    if output != "auto" or values.ndim != 2:
        return None
    if is_polars(data):
        pl = polars_if_loaded()
        _refuse_repeats(names, "a polars DataFrame")
        return pl.DataFrame({name: values[:, k] for k, name in enumerate(names)})
    if is_arrow(data):
        pandas = require("pandas", "pandas", "velkaron.features of a pyarrow Table")
        index = pandas.Index(data.column_names) if axis == 0 else pandas.RangeIndex(len(values))
        return pandas.DataFrame(values, index=index, columns=pandas.Index(names))
    return None


def _refuse_repeats(names: list[str], what: str) -> None:
    seen: set[str] = set()
    for name in names:
        if name in seen:
            raise ValueError(f"{what} cannot hold two columns named {name!r}: metrics names it twice")
        seen.add(name)


# --- long tables: velkaron.from_long --------------------------------------------

def missing_column(role: str, name: Any, table: Any, *, levels: bool = False,
                   source: str = "the table") -> str:
    """The one message for a column that is not in `table`: `role` the
    argument (or option) that names it, `levels` when an index level would
    do too, `source` the table as the user knows it."""
    where = "column or index level" if levels else "column"
    return f"{role}={name!r} names no {where} of {source}; {column_names(table)}"


def column_names(table: Any) -> str:
    """The table's columns (and index levels), listed for a message."""
    pandas = pandas_if_loaded()
    if pandas is not None and isinstance(table, pandas.DataFrame):
        listed = f"its columns are {list(table.columns)!r}"
        levels = [name for name in table.index.names if name is not None]
        return listed + (f" and its index levels {levels!r}" if levels else "")
    if is_polars(table):
        return f"its columns are {list(table.columns)!r}"
    if is_arrow(table):
        return f"its columns are {list(table.column_names)!r}"
    names = getattr(getattr(table, "dtype", None), "names", None)  # a NumPy structured array
    if names is not None:
        return f"its columns are {list(names)!r}"
    keys = getattr(table, "keys", None)
    if callable(keys):
        return f"its columns are {list(keys())!r}"
    return "it has no column names"


def long_column(table: Any, name: Any, role: str) -> Any:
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
    pl = polars_if_loaded()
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


def polars_strings(table: Any, name: Any) -> tuple[NDArray[Any], NDArray[Any]] | None:
    """A polars String, Categorical or Enum column of ids or kinds without
    nulls as numbers: the codes of its categories (a String column cast to
    Categorical), and the strings of those numbers. Numbers compare faster
    than strings, and polars then makes no Python str per row. None for any
    other column."""
    pl = polars_if_loaded()
    if not is_polars(table) or name not in table.columns:
        return None
    column = table.get_column(name)
    if not isinstance(column.dtype, (pl.String, pl.Categorical, pl.Enum)) or column.null_count():
        return None  # read as NumPy reads it, where the nulls are refused
    if column.dtype == pl.String:
        column = column.cast(pl.Categorical)
    numbers = column.to_physical()
    present = column.unique(maintain_order=True)
    codes = present.to_physical().to_numpy().astype(np.intp)
    strings = np.empty(int(codes.max()) + 1 if len(codes) else 0, dtype=object)
    strings[codes] = present.cast(pl.String).to_numpy()
    return numbers.to_numpy(), strings


def one_dimensional(column: Any, name: Any) -> Any:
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
