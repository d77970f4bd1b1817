"""from_long for a Dask DataFrame: the in-memory from_long of each partition
on the workers, for the ids whose samples all lie in it; the samples of the
ids that lie across partitions brought together by a shuffle first (of those
ids alone, when they are few, as in a table stored in id order). The ids
across partitions are found on the very pieces that are computed, whatever
the files, the divisions and Dask's optimizer make of the table."""

from __future__ import annotations

import functools
from collections.abc import Sequence
from typing import Any

import numpy as np

from ._engines import POSITION, check_columns, output_names, worker_features
from ._extras import require
from ._long_tables import missing_keys


# Dask's task-based shuffle: as fast as its P2P one on the tables measured
# (bench/scale.py, spread layout, 16 partitions), and it logs nothing, where
# P2P logs two WARNING lines on the scheduler for every shuffle.
SHUFFLE_METHOD = "tasks"


def dask_from_long(
    table: Any, *, id: str, values: list[str], sort: str | None, kind: str | None,
    names: list[str], single: bool,
) -> Any:
    """The lazy Dask DataFrame of `from_long` of the Dask DataFrame `table`."""
    pandas = require("pandas", "dask", "velkaron.from_long of a Dask DataFrame")
    meta = table._meta
    by_index = id not in meta.columns and meta.index.name == id
    check_columns(meta, list(meta.columns), id=id, values=values, sort=sort, kind=kind,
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
    if by_index:
        frame = frame.reset_index()
    dask = require("dask", "dask", "velkaron.from_long of a Dask DataFrame")
    dd = require("dask.dataframe", "dask", "velkaron.from_long of a Dask DataFrame")
    delayed = functools.partial(dask.delayed, pure=True)
    # The pieces are taken once, as they are computed, and every step below
    # reads these same ones: Dask cuts another projection of the table
    # otherwise (it fuses the partitions of a read of few columns), and known
    # divisions of files cut inside an id share that id between two pieces.
    pieces = frame.to_delayed()
    ids_by_piece = dask.compute(*[delayed(_unique_ids)(piece, id=id) for piece in pieces])
    spanning, n_ids = _spanning_ids(pandas.concat(ids_by_piece))
    compute = functools.partial(
        _partition_features, id=id, value=values[0] if single else values, sort=sort, kind=kind,
        names=names, empty=empty)
    position_meta = _position_meta(frame, sort)
    if spanning is None:
        # most ids lie in several partitions (a table stored in time order):
        # the whole table is shuffled by id
        rows = [delayed(_rows_with_position)(piece, number=i, sort=sort)
                for i, piece in enumerate(pieces)]
        moved = dd.from_delayed(rows, meta=position_meta, verify_meta=False)
        moved = moved.shuffle(on=id, shuffle_method=SHUFFLE_METHOD)
        return moved.map_partitions(compute, meta=empty, enforce_metadata=False)
    # the ids whose samples all lie in one partition are computed there, in
    # the task that reads it, which also sets apart the samples of the others
    # (a few rows, moved; the partition itself stays where it is read). Each
    # task is given the spanning ids of its own piece (none, or the two at
    # its ends in a table stored by id), not all of them.
    held = [ids[ids.isin(spanning)].to_numpy() for ids in ids_by_piece]
    split = [delayed(_split_piece, nout=2)(piece, number=i, id=id, spanning=held[i], sort=sort, compute=compute)
             for i, piece in enumerate(pieces)]
    local = dd.from_delayed([s[0] for s in split], meta=empty, verify_meta=False)
    if len(spanning) == 0:
        return local
    moved = dd.from_delayed([s[1] for s in split], meta=position_meta, verify_meta=False)
    # as many partitions for them as their share of the ids asks; one (no
    # shuffle, the pieces put together) for the few at the cuts of a table
    # stored in id order
    share = -(-len(pieces) * len(spanning) // n_ids)
    gathered = (moved.repartition(npartitions=1) if share == 1
                else moved.shuffle(on=id, npartitions=share, shuffle_method=SHUFFLE_METHOD))
    return dd.concat([local, gathered.map_partitions(compute, meta=empty, enforce_metadata=False)])


def _unique_ids(part: Any, *, id: str) -> Any:
    """The distinct ids of one partition, as a Series of the id's dtype."""
    ids = part[id]
    return type(ids)(ids.unique(), dtype=ids.dtype)


def _spanning_ids(ids_by_piece: Any) -> tuple[Any, int]:
    """The ids that `ids_by_piece`, the distinct ids of each partition in
    turn, holds more than once (the ids whose samples lie in more than one
    partition), or None when they are most of the ids; and the number of ids."""
    spanning = ids_by_piece[ids_by_piece.duplicated()].unique()
    n_ids = ids_by_piece.nunique(dropna=False)
    return (None if 2 * len(spanning) > n_ids else spanning), n_ids


def _position_meta(frame: Any, sort: str | None) -> Any:
    return frame._meta if sort is not None else frame._meta.assign(**{POSITION: np.int64(0)})


def _rows_with_position(part: Any, *, number: int, sort: str | None) -> Any:
    """The rows of partition `number`, with their POSITION column when the
    table's order is the samples' order: partition << 40 | row."""
    if sort is None:
        part = part.assign(**{POSITION: (number << 40) + np.arange(len(part), dtype=np.int64)})
    return part


def _split_piece(
    part: Any, *, number: int, id: str, spanning: Any, sort: str | None, compute: Any,
) -> tuple[Any, Any]:
    """from_long of the ids of partition `number` whose samples all lie in
    it; and the rows of the others (`spanning`, the ids of this partition
    that lie across partitions), with their position."""
    # the whole partition in one call, the spanning ids' rows of the result
    # dropped after: a series' bits do not depend on the others of its call,
    # and the partition is not copied without them
    result = compute(part)
    # numbered within the rows moved: the same order as numbered within the partition
    moved = _rows_with_position(part[_holding(part[id], spanning)], number=number, sort=sort)
    if len(spanning) == 0 or len(result) == 0:
        return result, moved
    return result[~result.index.isin(spanning)], moved


def _holding(ids: Any, few: Any) -> Any:
    """Whether each of `ids` is one of `few`: one comparison per id of
    `few` for numbers (a partition holds none to a couple: faster than a
    hash of every row), else pandas' isin."""
    if len(few) <= 4 and ids.dtype.kind in "biuf":
        values = ids.to_numpy()
        mask = np.zeros(len(values), dtype=bool)
        for one in few:
            mask |= values == one
        return mask
    return ids.isin(few).to_numpy()


def _kinds(pandas: Any, table: Any, kind: str) -> list[Any]:
    """The kinds in order of first appearance in the table (one pass over the
    kind column, so that the result's columns are known before the graph)."""
    firsts = table[kind].map_partitions(lambda s: s.drop_duplicates(), meta=table._meta[kind]).compute()
    if firsts.isna().any():
        raise ValueError(missing_keys(kind, "kinds"))
    return list(pandas.unique(firsts))


def _partition_features(
    part: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], empty: Any,
) -> Any:
    """from_long of one partition, which holds every sample of its ids (id a
    column, or the index)."""
    if len(part) == 0:
        return empty
    result = worker_features(part, id=id, value=value, sort=sort, kind=kind, names=names)
    if kind is not None:
        result = result.reindex(columns=empty.columns)  # an id without some kind: NaN there
    result.index = result.index.astype(empty.index.dtype)
    return result
