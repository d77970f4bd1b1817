"""Tables as users hold them, read: which library a table or a column comes
from (`is_pandas(x)`, `is_polars(x)`, `is_arrow(x)`, ...: the one place
that asks), one way to fetch a column of any of them (`column`), and the
columns of a long table as from_long reads them (ids, kinds, sort values,
samples). polars, pyarrow, Dask and Spark are never imported here: an
object is one of theirs only if the user has already imported them."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._compute import read_samples
from ._extras import loaded, pandas_if_loaded, polars_if_loaded, require


# --- which library: one predicate per kind of object ----------------------------

def is_pandas(x: Any) -> bool:
    """A pandas DataFrame."""
    pandas = pandas_if_loaded()
    return pandas is not None and isinstance(x, pandas.DataFrame)


def is_pandas_column(x: Any) -> bool:
    """A pandas Series or Index."""
    pandas = pandas_if_loaded()
    return pandas is not None and isinstance(x, (pandas.Series, pandas.Index))


def is_pandas_series(x: Any) -> bool:
    """A pandas Series."""
    pandas = pandas_if_loaded()
    return pandas is not None and isinstance(x, pandas.Series)


def is_pandas_extension(dtype: Any) -> bool:
    """A dtype of pandas' own (nullable, Arrow-backed, categorical, with a time zone...)."""
    pandas = pandas_if_loaded()
    return pandas is not None and isinstance(dtype, pandas.api.extensions.ExtensionDtype)


def is_pandas_categorical(dtype: Any) -> bool:
    pandas = pandas_if_loaded()
    return pandas is not None and isinstance(dtype, pandas.CategoricalDtype)


def is_pandas_datetime_tz(dtype: Any) -> bool:
    """A pandas dtype of datetimes with a time zone."""
    pandas = pandas_if_loaded()
    return pandas is not None and isinstance(dtype, pandas.DatetimeTZDtype)


def is_polars(x: Any) -> bool:
    """A polars DataFrame."""
    pl = polars_if_loaded()
    return pl is not None and isinstance(x, pl.DataFrame)


def is_polars_lazy(x: Any) -> bool:
    """A polars LazyFrame."""
    pl = polars_if_loaded()
    return pl is not None and isinstance(x, pl.LazyFrame)


def is_polars_series(x: Any) -> bool:
    pl = polars_if_loaded()
    return pl is not None and isinstance(x, pl.Series)


def is_polars_strings(x: Any) -> bool:
    """A polars Series of String, Categorical or Enum without nulls."""
    pl: Any = polars_if_loaded()
    return is_polars_series(x) and isinstance(x.dtype, (pl.String, pl.Categorical, pl.Enum)) \
        and not x.null_count()


def is_polars_enum(dtype: Any) -> bool:
    """A polars Enum dtype."""
    pl = polars_if_loaded()
    return pl is not None and isinstance(dtype, pl.Enum)


def is_arrow(x: Any) -> bool:
    """A pyarrow Table."""
    pa = loaded("pyarrow")
    return pa is not None and isinstance(x, pa.Table)


def is_arrow_backed(x: Any) -> bool:
    """An array held by Arrow (a pandas array of an Arrow dtype, an Arrow array)."""
    return hasattr(x, "__arrow_array__")


def is_dask(x: Any) -> bool:
    """A Dask DataFrame."""
    frames = loaded("dask.dataframe")
    return frames is not None and isinstance(x, frames.DataFrame)


def is_spark(x: Any) -> bool:
    """A Spark DataFrame."""
    sql = loaded("pyspark.sql")
    return sql is not None and isinstance(x, sql.DataFrame)


# --- columns ----------------------------------------------------------------------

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
    if is_polars_lazy(table):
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
    series = [(name, column) for name, column in table.items() if is_pandas_series(column)]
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


def key_column(table: Any, name: Any, role: str) -> Any:
    """The keys of column `name` as one 1-D sequence: a polars String,
    Categorical or Enum column of ids or kinds without nulls as the polars
    Series itself (_keys.py numbers it without a Python str per row), any
    other as `one_dimensional` makes it."""
    keys = column(table, name, role)
    if is_polars_strings(keys):
        return keys
    keys = one_dimensional(keys, name)
    if getattr(keys, "dtype", None) == np.float16:  # pandas has no float16 index: the same values in float32
        keys = keys.astype(np.float32)
    return keys


def sample_column(table: Any, name: Any) -> NDArray[Any]:
    """The samples of value column `name`, as a 1-D array of real numbers."""
    samples = read_samples(column(table, name, "value"), what=f"column {name!r}")
    if samples.ndim != 1:
        raise ValueError(
            f"column {name!r} is not 1-D: it is a {samples.ndim}-D array of shape {samples.shape}"
        )
    return samples


def column(table: Any, name: Any, role: str) -> Any:
    """Column `name` of a table, for the `role` argument ("id", "value",
    "sort", "kind"): a pandas Series or Index as it is, a polars or Arrow
    column as NumPy reads it from them (a polars column of strings as it is,
    for ids and kinds), any other as the table gives it. id, sort and kind
    may name a pandas index level; a column of that name comes first."""
    if is_pandas(table):
        if name in table.columns:
            found = table[name]
            if is_pandas(found):
                raise ValueError(
                    f"column {name!r} is not 1-D: the table gives a DataFrame of "
                    f"{found.shape[1]} columns for it ({list(found.columns)!r}): duplicate "
                    f"column names or the top level of MultiIndex columns; name one column"
                )
            return found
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
    raise KeyError(missing_column(role, name, table, levels=role != "value" and is_pandas(table)))


def _polars_column(found: Any, name: Any, role: str) -> Any:
    """A polars column as NumPy reads it: Boolean samples with nulls as
    float64 (nulls as NaN), 128-bit integer keys as their text (NumPy has no
    such integers; sort values as Int64 when they fit); ids and kinds of
    strings without nulls as they are."""
    pl: Any = polars_if_loaded()  # loaded: the column is a polars one
    if role in ("id", "kind") and is_polars_strings(found):
        return found
    if role == "value" and found.dtype == pl.Boolean and found.null_count():
        return found.cast(pl.Float64).to_numpy()
    if found.dtype in (pl.Int128, pl.UInt128):
        if role == "sort":
            try:
                return found.cast(pl.Int64).to_numpy()
            except Exception as error:
                raise TypeError(f"column {name!r} holds 128-bit integers beyond Int64, which cannot be "
                                f"sort values here: cast it to Float64 or String first") from error
        return found.cast(pl.String).to_numpy()
    return found.to_numpy()


def _arrow_column(found: Any, role: str) -> Any:
    """An Arrow column as NumPy reads it: Boolean samples with nulls as
    float64 (nulls as NaN); datetimes with a time zone, as ids, kinds or
    sort values, as pandas reads them, with their zone."""
    pa: Any = loaded("pyarrow")  # read only after is_arrow
    if role == "value" and pa.types.is_boolean(found.type) and found.null_count:
        return found.cast(pa.float64()).to_numpy()
    if role != "value" and pa.types.is_timestamp(found.type) and found.type.tz is not None:
        pandas = require("pandas", "pandas", "velkaron.from_long of a pyarrow Table")
        return pandas.Series(found.to_pandas())
    return found.to_numpy()


def one_dimensional(found: Any, name: Any) -> Any:
    """`found` as a 1-D sequence of keys (ids, kinds or sort values): a
    pandas Series or Index as it is, a NumPy array if 1-D, a list of tuples
    as a 1-D object array (tuples are keys like any hashable value)."""
    if is_pandas_column(found):
        return found
    if isinstance(found, np.ndarray):
        array = found
    else:
        try:
            array = np.asarray(found)
        except ValueError:  # ragged tuples
            array = np.empty(0)
        if array.dtype.kind in "US" and not all(isinstance(v, (str, bytes)) for v in found):
            array = np.fromiter(found, dtype=object)  # NumPy would turn 1 and "a" into "1" and "a"
        if array.ndim == 0:
            raise ValueError(f"column {name!r} is not 1-D: it is the single value {found!r}; "
                             f"give one key per row (e.g. [{found!r}] * n_rows)")
        if array.ndim != 1:
            array = np.fromiter(found, dtype=object)
    if array.ndim != 1:
        raise ValueError(f"column {name!r} is not 1-D: it is a {array.ndim}-D array of shape {array.shape}")
    return array


# --- the messages that name a table's columns -------------------------------------

def missing_column(role: str, name: Any, table: Any, *, levels: bool = False,
                   source: str = "the table") -> str:
    """The one message for a column that is not in `table`: `role` the
    argument (or option) that names it, `levels` when an index level would
    do too, `source` the table as the user knows it."""
    where = "column or index level" if levels else "column"
    return f"{role}={name!r} names no {where} of {source}; {column_names(table)}"


def column_names(table: Any) -> str:
    """The table's columns (and index levels), listed for a message."""
    if is_pandas(table):
        listed = f"its columns are {list(table.columns)!r}"
        levels = [name for name in table.index.names if name is not None]
        return listed + (f" and its index levels {levels!r}" if levels else "")
    if is_polars(table) or is_spark(table):
        return f"its columns are {list(table.columns)!r}"
    if is_polars_lazy(table):
        return f"its columns are {table.collect_schema().names()!r}"
    if is_arrow(table):
        return f"its columns are {list(table.column_names)!r}"
    names = getattr(getattr(table, "dtype", None), "names", None)  # a NumPy structured array
    if names is not None:
        return f"its columns are {list(names)!r}"
    keys = getattr(table, "keys", None)
    if callable(keys):
        return f"its columns are {list(keys())!r}"
    return "it has no column names"
