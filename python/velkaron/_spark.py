"""from_long for a Spark DataFrame: one group per id through
`groupBy(id).applyInPandas`, each group the in-memory from_long of its
samples on an executor."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

from ._engines import POSITION, check_columns, output_names, pandas_from_long
from ._extras import require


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
    kinds = _kinds(functions, table, kind) if kind is not None else None
    columns = output_names(names, values, kinds, single)
    if id in columns:
        raise ValueError(f"id: the column name {id!r} is also the name of an output column")
    result_schema = types.StructType(
        [types.StructField(id, schema[id].dataType, schema[id].nullable)]
        + [types.StructField(c, types.DoubleType(), True) for c in columns])
    needed = list(dict.fromkeys(c for c in [id, *values, sort, kind] if c is not None))
    frame = table.select(*needed)
    if sort is None:
        frame = frame.withColumn(POSITION, functions.monotonically_increasing_id())
    value: str | list[str] = values[0] if single else values

    def compute(group: Any) -> Any:
        # a plain function of one frame, as applyInPandas expects of its
        # function (its type hints name no pandas type: none is inferred)
        return _group_features(group, id=id, value=value, sort=sort, kind=kind, names=names, columns=columns)

    return frame.groupBy(id).applyInPandas(compute, schema=result_schema)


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


def _group_features(
    group: Any, *, id: str, value: str | Sequence[str], sort: str | None, kind: str | None,
    names: list[str], columns: list[str],
) -> Any:
    """from_long of the samples of one id, as a frame of the result's schema."""
    result = pandas_from_long(group, id=id, value=value, sort=sort, kind=kind, names=names)
    return result.reindex(columns=columns).reset_index()
