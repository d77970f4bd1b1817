"""from_long for a Spark DataFrame: the table repartitioned by id and sorted
by id in each partition, then the in-memory from_long of many whole series
at a time over the partition's record batches (`mapInPandas`), a series that
goes on into the next batch carried over to it."""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from typing import Any

from ._engines import POSITION, check_columns, output_names, pandas_from_long
from ._extras import require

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
    check_columns(schema.names, id=id, values=values, sort=sort, kind=kind)
    numeric = (types.ByteType, types.ShortType, types.IntegerType, types.LongType,
               types.FloatType, types.DoubleType, types.BooleanType)
    for column in values:
        data_type = schema[column].dataType
        if not isinstance(data_type, numeric):
            raise TypeError(
                f"value: column {column!r} is not numeric ({data_type.simpleString()}): the samples "
                f"must be real numbers; cast it first, e.g. df.withColumn({column!r}, "
                f"df[{column!r}].cast('double'))")
    _refuse_repeats(names)
    for argument, column in [("id", id), ("sort", sort), ("kind", kind)]:
        if column is not None and not _orderable(types, schema[column].dataType):
            raise TypeError(
                f"{argument}: column {column!r} holds {schema[column].dataType.simpleString()} "
                f"values, which Spark cannot order")
    kinds = _kinds(functions, table, kind) if kind is not None else None
    columns = output_names(names, values, kinds, single)
    if id in columns:
        raise ValueError(f"id: the column name {id!r} is also the name of an output column")
    result_schema = types.StructType(
        [types.StructField(id, schema[id].dataType, schema[id].nullable)]
        + [types.StructField(c, types.DoubleType(), True) for c in columns])
    # Booleans as doubles: a null is then NaN, as in memory, not an object
    # column of True, False and None
    selected = [functions.col(c).cast("double").alias(c)
                if c in values and isinstance(schema[c].dataType, types.BooleanType) else functions.col(c)
                for c in dict.fromkeys(c for c in [id, *values, sort, kind] if c is not None)]
    frame = table.select(*selected)
    order = [id]
    if sort is None:
        # the table's order of each series' samples, which a sort by id alone
        # does not keep once Spark's sort spills
        frame = frame.withColumn(POSITION, functions.monotonically_increasing_id())
        order.append(POSITION)
    frame = frame.repartition(id).sortWithinPartitions(*order)
    if sort is None:
        frame = frame.drop(POSITION)
    value: str | list[str] = values[0] if single else values
    nullable = schema[id].nullable
    per_batch = int(table.sparkSession.conf.get("spark.sql.execution.arrow.maxRecordsPerBatch", "10000"))
    gather = BATCHES_PER_CALL * (per_batch if per_batch > 0 else 10_000)

    def compute(batches: Iterator[Any]) -> Iterator[Any]:
        # a plain function of an iterator of frames, as mapInPandas expects
        # of its function (its type hints name no pandas type: none is inferred)
        return _batches_features(batches, id=id, value=value, sort=sort, kind=kind, names=names,
                                 columns=columns, nullable=nullable, gather=gather)

    return frame.mapInPandas(compute, schema=result_schema)


def _refuse_repeats(names: list[str]) -> None:
    seen = set()
    for name in names:
        if name in seen:
            raise ValueError(
                f"metrics: {name!r} is asked more than once, and a Spark DataFrame needs distinct "
                f"column names: ask for each metric once")
        seen.add(name)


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
        raise ValueError(f"kind: column {kind!r} has missing values")
    return kinds


def _batches_features(
    batches: Iterator[Any], *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], columns: list[str], nullable: bool, gather: int,
) -> Iterator[Any]:
    """from_long of a partition sorted by id, given as record batches: the
    series are gathered until `gather` samples, then those of every id
    but the last computed in one call; the last id's samples, which may go
    on in the next batch, are carried over to it."""
    import numpy as np
    import pandas as pd

    pending: list[Any] = []
    rows = 0
    for batch in batches:
        if len(batch) == 0:
            continue
        if nullable and batch[id].isna().any():
            raise ValueError(
                f"id: column {id!r} has missing values (null): every sample needs an id; "
                f"drop those rows first, e.g. df.dropna(subset=[{id!r}])")
        pending.append(batch)
        rows += len(batch)
        if rows < gather:
            continue
        frame = pd.concat(pending, ignore_index=True) if len(pending) > 1 else pending[0]
        ids = frame[id].to_numpy()
        others = np.flatnonzero(ids != ids[-1])
        cut = int(others[-1]) + 1 if others.size else 0
        if cut:
            yield _features(frame.iloc[:cut], id=id, value=value, sort=sort, kind=kind, names=names,
                            columns=columns)
        pending, rows = [frame.iloc[cut:]], len(frame) - cut
    if rows:
        frame = pd.concat(pending, ignore_index=True) if len(pending) > 1 else pending[0]
        yield _features(frame, id=id, value=value, sort=sort, kind=kind, names=names, columns=columns)


def _features(
    frame: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], columns: list[str],
) -> Any:
    """from_long of whole series, as a frame of the result's schema."""
    result = pandas_from_long(frame, id=id, value=value, sort=sort, kind=kind, names=names)
    return result.reindex(columns=columns).reset_index()
