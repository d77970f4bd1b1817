"""Long tables held by an engine of many processes (Dask, Spark): what
`from_long` checks before any task runs, the hand-over to the engine's
module, and the in-memory from_long that every worker runs. Nothing here
imports an engine: a table can be one of its frames only if the engine is
imported already."""

from __future__ import annotations

import sys
from collections.abc import Sequence
from typing import Any

from ._catalogue import MetricSelection, metric_names

# The position of each sample in the table, carried to the workers so that a
# series without a sort column keeps the table's order of its samples,
# wherever the engine moved them.
POSITION = "__velkaron_position__"


def engine_from_long(
    table: Any, *, id: str, value: str | Sequence[str], sort: str | None,
    kind: str | None, metrics: MetricSelection, progress: bool,
) -> Any:
    """The lazy result of `from_long` for a Dask or Spark DataFrame, or None
    for any other table."""
    dask_frames = sys.modules.get("dask.dataframe")
    sql = sys.modules.get("pyspark.sql")
    is_dask = dask_frames is not None and isinstance(table, dask_frames.DataFrame)
    is_spark = sql is not None and isinstance(table, sql.DataFrame)
    if not (is_dask or is_spark):
        return None
    names = metric_names(metrics)
    if progress:
        raise ValueError(
            "progress=True is for tables in memory: follow a Dask or Spark job in its "
            "own dashboard or progress bar")
    values = [value] if isinstance(value, str) else list(value)
    if is_dask:
        from ._dask_frames import dask_from_long
        return dask_from_long(table, id=id, values=values, sort=sort, kind=kind, names=names,
                              single=isinstance(value, str))
    from ._spark import spark_from_long
    return spark_from_long(table, id=id, values=values, sort=sort, kind=kind, names=names,
                           single=isinstance(value, str))


def check_columns(
    columns: Sequence[str], *, id: str, values: Sequence[str], sort: str | None,
    kind: str | None, index: Sequence[str] = (),
) -> None:
    """KeyError for the first named column the table does not have (`index`:
    the names of index levels, which `id` may also name), ValueError for
    `kind` with several value columns or a value column named twice."""
    if kind is not None and len(values) != 1:
        raise ValueError("kind and a list of value columns cannot be given together")
    if len(set(values)) != len(values):
        raise ValueError(f"value names a column more than once: {list(values)}")
    named = [("id", id)] + [("value", v) for v in values] + [("sort", sort), ("kind", kind)]
    for argument, column in named:
        if column is None or column in columns or (argument == "id" and column in index):
            continue
        raise KeyError(f"{argument}: the table has no column {column!r}; its columns are {list(columns)}")


def output_names(names: Sequence[str], values: Sequence[str], kinds: Sequence[Any] | None, single: bool) -> list[str]:
    """The result's columns: the metric names alone for one value column
    without kind, else `f"{series}__{metric}"` series by series."""
    if kinds is not None:
        return [f"{k}__{name}" for k in kinds for name in names]
    if single:
        return list(names)
    return [f"{v}__{name}" for v in values for name in names]


def pandas_from_long(
    frame: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str],
) -> Any:
    """The in-memory from_long of a pandas frame on a worker that holds every
    sample of its ids, its rows first put back in the table's order when it
    carries POSITION."""
    from ._long import from_long

    if POSITION in frame.columns:
        frame = frame.sort_values(POSITION, kind="stable")
    # value lists and kind as the in-memory from_long takes them
    options: dict[str, Any] = {"id": id, "value": value, "sort": sort, "metrics": names}
    if kind is not None:
        options["kind"] = kind
    return from_long(frame, **options)
