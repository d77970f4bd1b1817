"""from_long for a Spark DataFrame, many series per Python call: each
partition's samples grouped by id into pieces (one row per id, its samples
as lists), the pieces repartitioned by id and sorted by id and position,
then the in-memory from_long of many whole series at a time over each
partition's record batches (`mapInArrow`), the pieces of an id that goes on
into the next batch carried over to it."""

from __future__ import annotations

import warnings
from collections.abc import Iterator, Sequence
from typing import Any

import numpy as np

from ._engines import POSITION, check_columns, output_names, worker_features
from ._extras import require
from ._long_tables import missing_keys
from ._tables import refuse_id_among, refuse_repeated_metrics

# Record batches gathered before one in-memory from_long (Spark's batches
# are of spark.sql.execution.arrow.maxRecordsPerBatch rows, 10 000 unless
# set): a few MB of a partition, enough series per call to amortise a call.
BATCHES_PER_CALL = 64


def spark_from_long(
    table: Any, *, id: str, values: list[str], sort: str | None, kind: str | None,
    names: list[str], single: bool,
) -> Any:
    """The Spark DataFrame of `from_long` of the Spark DataFrame `table`:
    the id column, then one double column per output name."""
    functions = require("pyspark.sql.functions", "spark", "velkaron.from_long of a Spark DataFrame")
    types = require("pyspark.sql.types", "spark", "velkaron.from_long of a Spark DataFrame")
    schema = table.schema
    check_columns(table, schema.names, id=id, values=values, sort=sort, kind=kind)
    numeric = (types.ByteType, types.ShortType, types.IntegerType, types.LongType,
               types.FloatType, types.DoubleType, types.BooleanType)
    for column in values:
        data_type = schema[column].dataType
        if not isinstance(data_type, numeric):
            raise TypeError(
                f"value: column {column!r} is not numeric ({data_type.simpleString()}): the samples "
                f"must be real numbers; cast it first, e.g. df.withColumn({column!r}, "
                f"df[{column!r}].cast('double'))")
    refuse_repeated_metrics(names, "a Spark DataFrame")
    for argument, key in [("id", id), ("sort", sort), ("kind", kind)]:
        if key is None:
            continue
        data_type = schema[key].dataType
        if not _orderable(types, data_type):
            raise TypeError(
                f"{argument}: column {key!r} holds {data_type.simpleString()} values, which Spark cannot order")
        # Spark groups them, but the workers' pandas cannot: a list or a
        # dict is not hashable (a TypeError inside a task, after the shuffle)
        if isinstance(data_type, (types.ArrayType, types.StructType)):
            raise TypeError(
                f"{argument}: column {key!r} holds {data_type.simpleString()} values, which cannot be "
                f"grouped: {argument} must be a column of single values (numbers, strings, dates); make "
                f"one first, e.g. df.withColumn({key!r}, pyspark.sql.functions.to_json({key!r}))")
    kinds = _kinds(functions, table, kind) if kind is not None else None
    columns = output_names(names, values, kinds, single)
    refuse_id_among(id, columns, "a Spark DataFrame")
    result_schema = types.StructType(
        [types.StructField(id, schema[id].dataType, schema[id].nullable)]
        + [types.StructField(c, types.DoubleType(), True) for c in columns])
    # Booleans as doubles: a null is then NaN, as in memory, not an object
    # column of True, False and None
    selected = [functions.col(c).cast("double").alias(c)
                if c in values and isinstance(schema[c].dataType, types.BooleanType) else functions.col(c)
                for c in dict.fromkeys(c for c in [id, *values, sort, kind] if c is not None)]
    # the position of each sample in the table (the order of its partitions):
    # the order of a series' pieces, which Spark's shuffle and a sort that
    # spills do not keep
    frame = table.select(*selected).withColumn(POSITION, functions.monotonically_increasing_id())
    columns_of_samples = [c for c in frame.columns if c not in (id, POSITION)]
    pieces_schema = types.StructType(
        [types.StructField(id, schema[id].dataType, True), types.StructField(POSITION, types.LongType(), False)]
        + [types.StructField(c, types.ArrayType(frame.schema[c].dataType, True), False)
           for c in columns_of_samples])
    per_batch = int(table.sparkSession.conf.get("spark.sql.execution.arrow.maxRecordsPerBatch", "10000"))
    gather = BATCHES_PER_CALL * (per_batch if per_batch > 0 else 10_000)
    value: str | list[str] = values[0] if single else values

    def pieces(batches: Iterator[Any]) -> Iterator[Any]:
        # plain functions of an iterator of record batches, as mapInArrow
        # expects of its function
        return _pieces(batches, id=id, samples=columns_of_samples, gather=gather)

    def compute(batches: Iterator[Any]) -> Iterator[Any]:
        return _batches_features(batches, id=id, value=value, sort=sort, kind=kind, names=names,
                                 columns=columns, gather=gather)

    # each partition's samples as one row per id and run of batches (a list
    # of its samples), so that the shuffle moves few rows; sorted by id and
    # position, the pieces of each id follow one another in the table's order
    with warnings.catch_warnings():
        # pyspark checks the version of pandas for every mapInArrow, though
        # it converts nothing to pandas there: both steps hand Arrow batches
        warnings.filterwarnings("ignore", message="PySpark does not yet fully support pandas",
                                category=FutureWarning)
        return (frame.mapInArrow(pieces, schema=pieces_schema)
                .repartition(id).sortWithinPartitions(id, POSITION)
                .mapInArrow(compute, schema=result_schema))


def _orderable(types: Any, data_type: Any) -> bool:
    if isinstance(data_type, (types.MapType, getattr(types, "VariantType", types.MapType))):
        return False
    if isinstance(data_type, types.ArrayType):
        return _orderable(types, data_type.elementType)
    if isinstance(data_type, types.StructType):
        return all(_orderable(types, field.dataType) for field in data_type.fields)
    return True


def _kinds(functions: Any, table: Any, kind: str) -> list[Any]:
    """The kinds in order of first appearance (as Spark orders the table's
    rows), read in one job so that the schema is known."""
    rows = (table.select(kind, functions.monotonically_increasing_id().alias(POSITION))
            .groupBy(kind).agg(functions.min(POSITION).alias(POSITION))
            .orderBy(POSITION).collect())
    kinds = [row[0] for row in rows]
    if any(k is None for k in kinds):
        raise ValueError(missing_keys(kind, "kinds"))
    return kinds


def _pieces(batches: Iterator[Any], *, id: str, samples: list[str], gather: int) -> Iterator[Any]:
    """The samples of a partition, given as record batches, as one row per
    id in every run of batches of `gather` samples: the id, the position of
    its first sample and one list per column of its samples, in the table's
    order."""
    for table in _runs(batches, gather):
        yield _grouped(table, id=id, samples=samples)


def _runs(batches: Iterator[Any], gather: int) -> Iterator[Any]:
    pa = require("pyarrow", "spark", "velkaron.from_long of a Spark DataFrame")

    pending: list[Any] = []
    rows = 0
    for batch in batches:
        pending.append(batch)
        rows += batch.num_rows
        if rows >= gather:
            yield pa.Table.from_batches(pending)
            pending, rows = [], 0
    if rows:
        yield pa.Table.from_batches(pending)


def _grouped(table: Any, *, id: str, samples: list[str]) -> Any:
    pd = require("pandas", "spark", "velkaron.from_long of a Spark DataFrame")
    pa = require("pyarrow", "spark", "velkaron.from_long of a Spark DataFrame")

    ids = table.column(id)
    if ids.null_count:
        raise ValueError(
            f"{missing_keys(id, 'ids')} (null): every sample needs an id; "
            f"drop those rows first, e.g. df.dropna(subset=[{id!r}])")
    codes, _ = pd.factorize(ids.to_numpy(zero_copy_only=False))
    if len(codes) and codes.min() < 0:
        raise ValueError(f"{missing_keys(id, 'ids')} (NaN): every sample needs an id")
    order = np.argsort(codes, kind="stable")
    counts = np.bincount(codes)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int32)
    taken = table.take(pa.array(order)).combine_chunks()
    firsts = pa.array(offsets[:-1])
    column = {name: taken.column(name).chunk(0) for name in taken.column_names}
    arrays = [column[id].take(firsts), column[POSITION].take(firsts)]
    arrays += [pa.ListArray.from_arrays(pa.array(offsets), column[name]) for name in samples]
    return pa.RecordBatch.from_arrays(arrays, names=[id, POSITION, *samples])


def _batches_features(
    batches: Iterator[Any], *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], columns: list[str], gather: int,
) -> Iterator[Any]:
    """from_long of the pieces of a partition sorted by id and position,
    given as record batches: pieces gathered until `gather` samples, then
    the series of every id but the last computed in one call; the last id's
    pieces, which may go on in the next batch, carried over to it."""
    pa = require("pyarrow", "spark", "velkaron.from_long of a Spark DataFrame")
    pc = require("pyarrow.compute", "spark", "velkaron.from_long of a Spark DataFrame")

    pending: list[Any] = []
    samples = 0
    for batch in batches:
        if batch.num_rows == 0:
            continue
        pending.append(batch)
        samples += pc.sum(pc.list_value_length(batch.column(2))).as_py() or 0
        if samples < gather:
            continue
        table = pa.Table.from_batches(pending)
        ids = table.column(id)
        last = ids[len(ids) - 1]
        same = pc.equal(ids, last).to_numpy(zero_copy_only=False)
        others = np.flatnonzero(~same)
        cut = int(others[-1]) + 1 if others.size else 0
        if cut:
            yield _features(table.slice(0, cut), id=id, value=value, sort=sort, kind=kind, names=names,
                            columns=columns)
        carried = table.slice(cut)
        pending = carried.to_batches()
        samples = pc.sum(pc.list_value_length(carried.column(2))).as_py() or 0
    if pending:
        yield _features(pa.Table.from_batches(pending), id=id, value=value, sort=sort, kind=kind,
                        names=names, columns=columns)


def _features(
    pieces: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], columns: list[str],
) -> Any:
    """from_long of whole series given as pieces, as a record batch of the
    result's schema."""
    pa = require("pyarrow", "spark", "velkaron.from_long of a Spark DataFrame")
    pc = require("pyarrow.compute", "spark", "velkaron.from_long of a Spark DataFrame")

    pieces = pieces.combine_chunks()
    lists = [pieces.column(c).chunk(0) for c in pieces.column_names[2:]]
    owner = pc.list_parent_indices(lists[0])
    ids = pieces.column(id).take(owner)
    long = pa.table([ids] + [column.flatten() for column in lists], names=[id, *pieces.column_names[2:]])
    result = worker_features(long.to_pandas(), id=id, value=value, sort=sort, kind=kind, names=names)
    result = result.reindex(columns=columns)
    arrays = [pa.array(result.index, type=pieces.schema.field(id).type)]
    arrays += [pa.array(result[c].to_numpy(), type=pa.float64()) for c in columns]
    return pa.RecordBatch.from_arrays(arrays, names=[id, *columns])
