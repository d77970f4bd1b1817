"""Tables in the shapes users hold them: pandas DataFrames (columns and index
levels), polars DataFrames, pyarrow Tables, dicts of columns and NumPy
structured arrays, read wide for `features`, and the messages of a result
that needs distinct column names. (Which library a table comes from, its
columns and their messages: _reading.py.)"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._extras import polars_if_loaded, require
from ._reading import is_arrow, is_polars
from ._reading import missing_column as missing_column  # named here by the command line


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
