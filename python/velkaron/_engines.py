"""What from_long on an engine of many processes (Dask: _dask_frames.py,
Spark: _spark.py) shares: the checks of the table's columns before any task
runs, the result's column names, and the in-memory from_long of the part of
a table a worker holds (_long_features.py). Nothing here imports an engine."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, cast

from ._catalogue import MetricSelection
from ._long_features import long_features
from ._reading import missing_column

# The position of each sample in the table, carried to the workers so that a
# series without a sort column keeps the table's order of its samples,
# wherever the engine moved them.
POSITION = "__velkaron_position__"


def check_columns(
    table: Any, columns: Sequence[str], *, id: str, values: Sequence[str], sort: str | None,
    kind: str | None, index: Sequence[str] = (),
) -> None:
    """KeyError for the first named column that `columns`, the columns of
    `table`, do not hold (`index`: the names of index levels, which `id` may
    also name)."""
    named = [("id", id)] + [("value", v) for v in values] + [("sort", sort), ("kind", kind)]
    for argument, column in named:
        if column is None or column in columns or (argument == "id" and column in index):
            continue
        raise KeyError(missing_column(argument, column, table, levels=argument == "id" and bool(index)))


def output_names(names: Sequence[str], values: Sequence[str], kinds: Sequence[Any] | None, single: bool) -> list[str]:
    """The result's columns: the metric names alone for one value column
    without kind, else `f"{series}__{metric}"` series by series."""
    if kinds is not None:
        return [f"{k}__{name}" for k in kinds for name in names]
    if single:
        return list(names)
    return [f"{v}__{name}" for v in values for name in names]


def worker_features(
    frame: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str],
) -> Any:
    """The in-memory from_long of a pandas frame on a worker that holds every
    sample of its ids, its rows first put back in the table's order when it
    carries POSITION."""
    if POSITION in frame.columns:
        frame = frame.sort_values(POSITION, kind="stable")
    return long_features(frame, id=id, value=value, sort=sort, kind=kind, metrics=cast("MetricSelection", names))
