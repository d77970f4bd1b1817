"""Tables in the shapes users hold them: pandas DataFrames (columns and index
levels), polars DataFrames, pyarrow Tables, dicts of columns and NumPy
structured arrays; wide ones read for `features`, and the messages that name
a table's columns. (Long tables are read in _long_tables.py.) polars and
pyarrow are never imported here: a table is one of theirs only if the user
has already imported them."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._extras import loaded, pandas_if_loaded, polars_if_loaded, require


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
        pl: Any = polars_if_loaded()
        refuse_repeated_metrics(names, "a polars DataFrame")
        return pl.DataFrame({name: values[:, k] for k, name in enumerate(names)})
    if is_arrow(data):
        pandas = require("pandas", "pandas", "velkaron.features of a pyarrow Table")
        index = pandas.Index(data.column_names) if axis == 0 else pandas.RangeIndex(len(values))
        return pandas.DataFrame(values, index=index, columns=pandas.Index(names))
    return None


# --- the messages that name columns --------------------------------------------

def refuse_repeated_metrics(names: list[str], what: str) -> None:
    """ValueError for a metric asked twice where the result, `what` (a
    polars or Spark DataFrame), needs distinct column names."""
    seen: set[str] = set()
    for name in names:
        if name in seen:
            raise ValueError(
                f"metrics: {name!r} is asked more than once, and {what} needs distinct column "
                f"names: ask for each metric once")
        seen.add(name)


def refuse_id_among(id: Any, columns: list[str], what: str) -> None:
    """ValueError for an id column named as one of the result's metric
    columns, where the result, `what`, holds both as columns."""
    if id in columns:
        raise ValueError(f"{what} cannot hold the id column {id!r} and a metric column of that name")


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
    pl = polars_if_loaded()
    if pl is not None and isinstance(table, pl.LazyFrame):
        return f"its columns are {table.collect_schema().names()!r}"
    sql = loaded("pyspark.sql")
    if sql is not None and isinstance(table, sql.DataFrame):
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


