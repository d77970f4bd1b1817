"""velkaron.from_long: the metrics of every series of a long table, in memory
(_long_features.py) or on the engine of many processes that holds it (Dask:
_dask_frames.py, Spark: _spark.py; their shared checks in _engines.py)."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, overload

from ._catalogue import MetricSelection, metric_names
from ._long_features import long_features
from ._long_tables import value_columns
from ._reading import is_dask, is_spark
from ._threads import takes_n_jobs

if TYPE_CHECKING:
    import dask.dataframe as dd
    import pandas as pd
    import pyspark.sql
    import polars as pl


@overload
def from_long(
    table: dd.DataFrame, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
    n_jobs: int | None = None,
) -> dd.DataFrame: ...
@overload
def from_long(
    table: pyspark.sql.DataFrame, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
    n_jobs: int | None = None,
) -> pyspark.sql.DataFrame: ...
@overload
def from_long(
    table: pl.DataFrame, *, id: str, value: str | list[str], sort: str | None = None,
    kind: str | None = None, metrics: MetricSelection = None, progress: bool = False,
    n_jobs: int | None = None,
) -> pl.DataFrame: ...
@overload
def from_long(
    table: Any, *, id: Any = None, value: Any = None, sort: Any = None,
    kind: Any = None, metrics: MetricSelection = None, progress: bool = False,
    n_jobs: int | None = None,
) -> pd.DataFrame: ...
@takes_n_jobs
def from_long(
    table: Any, *, id: Any = None, value: Any = None, sort: Any = None,
    kind: Any = None, metrics: MetricSelection = None, progress: bool = False,
    n_jobs: int | None = None,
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
    n_jobs : int or None, default None
        Native threads for a table in memory, as for `velkaron.features`
        (None or 1, -1, k > 1); a Dask or Spark DataFrame is computed by its
        own engine.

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

    Examples
    --------
    >>> import pandas as pd
    >>> import velkaron
    >>> long = pd.DataFrame({"id": ["a", "a", "b", "b", "b"], "time": [1, 0, 0, 1, 2],
    ...                      "value": [2.0, 1.0, 5.0, 4.0, 3.0]})
    >>> velkaron.from_long(long, id="id", value="value", sort="time", metrics=["sum", "max"])
         sum  max
    id
    a    3.0  2.0
    b   12.0  5.0
    """
    on_dask = is_dask(table)
    if not (on_dask or is_spark(table)):
        return long_features(table, id=id, value=value, sort=sort, kind=kind, metrics=metrics, progress=progress)
    # a table of an engine: what every engine checks alike, before any task runs
    names = metric_names(metrics)
    if progress:
        raise ValueError(
            "progress=True is for tables in memory: follow a Dask or Spark job in its "
            "own dashboard or progress bar")
    single = isinstance(value, str)
    values = value_columns(value if single else list(value), kind)
    # the engine's module imports only when a table of that engine comes
    if on_dask:
        from ._dask_frames import dask_from_long
        return dask_from_long(table, id=id, values=values, sort=sort, kind=kind, names=names, single=single)
    from ._spark import spark_from_long
    return spark_from_long(table, id=id, values=values, sort=sort, kind=kind, names=names, single=single)
