"""from_long for a Dask DataFrame: the samples of each id brought to one
partition, then the in-memory from_long of each partition on the workers."""

from __future__ import annotations

import functools
from collections.abc import Sequence
from typing import Any

import numpy as np

from ._engines import POSITION, check_columns, output_names, pandas_from_long
from ._extras import require


def dask_from_long(
    table: Any, *, id: str, values: list[str], sort: str | None, kind: str | None,
    names: list[str], single: bool,
) -> Any:
    """The lazy Dask DataFrame of `from_long` of the Dask DataFrame `table`."""
    pandas = require("pandas", "dask", "velkaron.from_long of a Dask DataFrame")
    meta = table._meta
    by_index = id not in meta.columns and meta.index.name == id
    check_columns(list(meta.columns), id=id, values=values, sort=sort, kind=kind,
                  index=[meta.index.name] if meta.index.name is not None else [])
    for column in values:
        dtype = meta[column].dtype
        if dtype.kind not in "biuf":
            raise TypeError(
                f"value: column {column!r} is not numeric (dtype {dtype}): the samples must be "
                f"real numbers; convert it first, e.g. table[{column!r}].astype(float)")
    kinds = _kinds(pandas, table, kind) if kind is not None else None
    columns = output_names(names, values, kinds, single)
    id_dtype = meta.index.dtype if by_index else meta[id].dtype
    empty = pandas.DataFrame(
        {c: np.empty(0) for c in columns}, index=pandas.Index([], dtype=id_dtype, name=id),
        columns=pandas.Index(columns))
    needed = [c for c in [id, *values, sort, kind] if c is not None and not (by_index and c == id)]
    frame = table[needed]
    if by_index and table.known_divisions:
        # every id lies in one partition already
        whole = frame
    else:
        if by_index:
            frame = frame.reset_index()
        if sort is None:
            frame = frame.map_partitions(_with_position, meta=frame._meta.assign(**{POSITION: np.int64(0)}))
        whole = frame.shuffle(on=id)
    compute = functools.partial(
        _partition_features, id=id, value=values[0] if single else values, sort=sort, kind=kind,
        names=names, empty=empty)
    return whole.map_partitions(compute, meta=empty, enforce_metadata=False)


def _kinds(pandas: Any, table: Any, kind: str) -> list[Any]:
    """The kinds in order of first appearance in the table (one pass over the
    kind column, so that the result's columns are known before the graph)."""
    firsts = table[kind].map_partitions(lambda s: s.drop_duplicates(), meta=table._meta[kind]).compute()
    if firsts.isna().any():
        raise ValueError(f"kind: column {kind!r} has missing values")
    return list(pandas.unique(firsts))


def _with_position(part: Any, partition_info: dict[str, Any] | None = None) -> Any:
    """The partition with its POSITION column: partition << 40 | row."""
    number = 0 if partition_info is None else int(partition_info["number"])
    return part.assign(**{POSITION: (number << 40) + np.arange(len(part), dtype=np.int64)})


def _partition_features(
    part: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], empty: Any,
) -> Any:
    """from_long of one partition, which holds every sample of its ids (id a
    column, or the index)."""
    if len(part) == 0:
        return empty
    result = pandas_from_long(part, id=id, value=value, sort=sort, kind=kind, names=names)
    if kind is not None:
        result = result.reindex(columns=empty.columns)  # an id without some kind: NaN there
    result.index = result.index.astype(empty.index.dtype)
    return result
