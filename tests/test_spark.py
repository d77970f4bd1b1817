"""from_long of a Spark DataFrame in a local Spark session: a Spark DataFrame
of the id and one double column per metric, collected equal to from_long of
the same table in memory (NaN where it has NaN, every other value with the
same bits). The session's sorts spill to disk after a few rows, so that the
order of a series' samples really is Spark's to keep, and its record batches
are of 16 rows, so that series go on from one batch into the next."""

import os
import shutil
import warnings

import numpy as np
import pytest

import velkaron
from conftest import BAD_LONG_OPTIONS, NAMES, assert_same_bits, local_spark

pd = pytest.importorskip("pandas")
pytest.importorskip("pyspark", reason="pyspark is not installed (pip install '.[spark]')")
if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
    pytest.skip("Spark needs a Java runtime, and there is none (no java on PATH, no JAVA_HOME)",
                allow_module_level=True)
from pyspark.sql import SparkSession  # noqa: E402
from pyspark.sql import types as T  # noqa: E402

pytestmark = [pytest.mark.package, pytest.mark.engines]

@pytest.fixture(scope="module")
def spark():
    # A session of its own: a builder would get back the suite's session
    # (conftest.spark_session, if a test started it), without the settings
    # below that make every sort spill.
    running = SparkSession.getActiveSession()
    if running is not None:
        running.stop()
    with local_spark({
        "spark.shuffle.spill.numElementsForceSpillThreshold": "8",
        # a sort of every row before repartition(n) would open a spill
        # reader (1 MB) per 8 rows
        "spark.sql.execution.sortBeforeRepartition": "false",
        "spark.sql.execution.arrow.maxRecordsPerBatch": "16",
    }) as session:
        assert session.sparkContext.getConf().get("spark.shuffle.spill.numElementsForceSpillThreshold") == "8"
        yield session


def long_table(ids):
    """40 series of 1 to 30 samples in shuffled rows, with NaN and -0.0
    samples and a time column that orders each series differently from the
    rows."""
    rng = np.random.default_rng(7)
    lengths = rng.integers(1, 31, 40)
    lengths[:2] = [1, 2]
    series = np.repeat(np.arange(40), lengths)
    rows = rng.permutation(len(series))
    table = pd.DataFrame({
        "id": series[rows] * 5 + 1 if ids == "int" else np.array([f"s{i}" for i in series[rows]], dtype=object),
        "time": rng.permutation(len(series)),
        "value": rng.standard_normal(len(series)).cumsum(),
    })
    table.loc[::61, "value"] = np.nan
    table.loc[3::53, "value"] = -0.0
    return table


def edges_table(ids):
    """300 series of 1 to 60 samples and one of 700, many more samples than
    a call gathers, in id order (as a table stored by id): series across
    batch boundaries and across the table's partitions."""
    rng = np.random.default_rng(11)
    lengths = np.append(rng.integers(1, 61, 300), 700)
    lengths[:3] = [1, 2, 3]
    series = np.repeat(rng.permutation(len(lengths)), lengths)
    table = pd.DataFrame({
        "id": series * 3 - 400 if ids == "int" else np.array([f"s{i:03}" for i in series], dtype=object),
        "time": rng.permutation(len(series)),
        "value": rng.standard_normal(len(series)).cumsum(),
    })
    table.loc[7::83, "value"] = np.nan
    return table


TABLES = [long_table, edges_table]



@pytest.mark.parametrize("ids", ["int", "str"])
@pytest.mark.parametrize("sort", [None, "time"])
@pytest.mark.parametrize("make", TABLES, ids=lambda f: f.__name__)
def test_equals_from_long_in_memory(spark, make, sort, ids):
    table = make(ids)
    frame = spark.createDataFrame(table).repartition(3)  # an id's samples in several partitions
    if sort is None:
        frame = spark.createDataFrame(table)  # the table's order is the order of its partitions
    result = velkaron.from_long(frame, id="id", value="value", sort=sort)
    id_type = T.LongType() if ids == "int" else T.StringType()
    assert result.schema == T.StructType(
        [T.StructField("id", id_type)] + [T.StructField(name, T.DoubleType()) for name in NAMES])
    expected = velkaron.from_long(table, id="id", value="value", sort=sort)
    collected = result.toPandas().set_index("id")
    assert sorted(collected.index) == sorted(expected.index)
    collected = collected.loc[expected.index]
    for name in NAMES:
        assert_same_bits(collected[name].to_numpy(), expected[name].to_numpy(), name)


@pytest.mark.parametrize("options", [{"kind": "kind"}, {"value": ["value2", "value"]}], ids=["kind", "values"])
def test_several_series_per_id(spark, options):
    table = long_table("int")
    rng = np.random.default_rng(5)
    table["value2"] = rng.standard_normal(len(table))
    table["kind"] = rng.choice(["flow", "temp", "rare"], len(table), p=[0.5, 0.45, 0.05])
    arguments = {"id": "id", "value": "value", "sort": "time", **options}
    result = velkaron.from_long(spark.createDataFrame(table), **arguments)
    expected = velkaron.from_long(table, **arguments)
    assert result.columns == ["id", *expected.columns]
    collected = result.toPandas().set_index("id").loc[expected.index]
    assert_same_bits(collected.to_numpy(), expected.to_numpy())


@pytest.mark.parametrize("options, error, words", BAD_LONG_OPTIONS)
def test_bad_input_refused_before_any_job(spark, options, error, words):
    frame = spark.createDataFrame(long_table("int").assign(label="x"))
    context = spark.sparkContext
    context.setJobGroup("bad input", "from_long of a bad table")
    try:
        with pytest.raises(error) as caught:
            velkaron.from_long(frame, **{"id": "id", "value": "value", **options})
        assert context.statusTracker().getJobIdsForGroup("bad input") == []
    finally:
        context.setJobGroup("tests", "after bad input")
    for word in words:
        assert word in str(caught.value)


@pytest.mark.parametrize("argument, column, data_type, key", [
    ("id", "id", T.StructType([T.StructField("site", T.LongType()), T.StructField("unit", T.LongType())]),
     lambda i, t: (i % 3, i // 3)),
    ("id", "id", T.ArrayType(T.LongType()), lambda i, t: [i % 3, i // 3]),
    ("kind", "kind", T.ArrayType(T.StringType()), lambda i, t: ["flow", str(i % 2)]),
    ("kind", "kind", T.StructType([T.StructField("sensor", T.StringType())]), lambda i, t: (str(i % 2),)),
    ("sort", "time", T.ArrayType(T.LongType()), lambda i, t: [t // 10, t % 10]),
], ids=["struct-id", "array-id", "array-kind", "struct-kind", "array-sort"])
def test_keys_that_cannot_be_grouped_refused_before_any_job(spark, argument, column, data_type, key):
    # Spark groups them; pandas, which computes each partition, cannot
    table = long_table("int")
    fields = {"id": T.StructField("id", T.LongType()), "time": T.StructField("time", T.LongType()),
              "value": T.StructField("value", T.DoubleType()), "kind": T.StructField("kind", T.StringType())}
    fields[column] = T.StructField(column, data_type)
    rows = [(i, t, v, "flow") for i, t, v in table.itertuples(index=False)]
    at = list(fields).index(column)
    rows = [row[:at] + (key(int(row[0]), int(row[1])),) + row[at + 1:] for row in rows]
    frame = spark.createDataFrame(rows, T.StructType(list(fields.values())))
    context = spark.sparkContext
    context.setJobGroup("ungroupable", "from_long of a nested key")
    try:
        with pytest.raises(TypeError) as caught:
            velkaron.from_long(frame, id="id", value="value", sort="time", kind="kind")
        assert context.statusTracker().getJobIdsForGroup("ungroupable") == []
    finally:
        context.setJobGroup("tests", "after nested keys")
    message = str(caught.value)
    assert message.startswith(f"{argument}: column '{column}' holds ") and "cannot be grouped" in message


def test_value_columns_with_nulls_read_as_nan(spark):
    """Boolean and integer samples with nulls, as pandas' nullable columns in
    memory: a null is a NaN sample."""
    table = long_table("int")
    rng = np.random.default_rng(3)
    flags = pd.array(rng.random(len(table)) < 0.4, dtype="boolean")
    flags[::7] = pd.NA
    counts = pd.array(rng.integers(-5, 5, len(table)), dtype="Int64")
    counts[2::9] = pd.NA
    table = table.assign(flag=flags, count=counts)
    schema = T.StructType([T.StructField("id", T.LongType()), T.StructField("time", T.LongType()),
                           T.StructField("value", T.DoubleType()), T.StructField("flag", T.BooleanType()),
                           T.StructField("count", T.LongType())])
    rows = [tuple(None if v is pd.NA else v for v in row)
            for row in table.astype(object).itertuples(index=False)]
    frame = spark.createDataFrame(rows, schema)
    arguments = {"id": "id", "value": ["flag", "count"], "sort": "time"}
    expected = velkaron.from_long(table, **arguments)
    collected = velkaron.from_long(frame, **arguments).toPandas().set_index("id").loc[expected.index]
    assert_same_bits(collected.to_numpy(), expected.to_numpy())


def test_repeated_metrics_refused_before_any_job(spark):
    frame = spark.createDataFrame(long_table("int"))
    with pytest.raises(ValueError, match="'sum' is asked more than once"):
        velkaron.from_long(frame, id="id", value="value", metrics=["sum", "mean", "sum"])


def rows_with(column, at, data_type):
    table = long_table("int").astype(object)
    table.loc[at, column] = None
    schema = T.StructType([T.StructField("id", T.LongType()), T.StructField("time", data_type),
                           T.StructField("value", T.DoubleType())])
    return list(table.itertuples(index=False)), schema


@pytest.mark.parametrize("column, data_type, sort, words", [
    ("id", T.LongType(), "time", ["column 'id' has missing ids", "dropna"]),
    ("id", T.LongType(), None, ["column 'id' has missing ids"]),
    ("time", T.LongType(), "time", ["sort", "missing"]),
    ("time", T.TimestampType(), "time", ["sort", "missing"]),
], ids=["id", "id-no-sort", "sort", "sort-timestamp"])
def test_missing_keys_named_in_the_task_error(spark, column, data_type, sort, words):
    rows, schema = rows_with(column, [17, 300], data_type)
    if isinstance(data_type, T.TimestampType):
        rows = [(i, None if t is None else pd.Timestamp(t, unit="s").to_pydatetime(), v) for i, t, v in rows]
    result = velkaron.from_long(spark.createDataFrame(rows, schema), id="id", value="value", sort=sort)
    with pytest.raises(Exception) as caught:
        result.collect()
    message = str(caught.value)
    assert "Py4J" not in type(caught.value).__name__
    for word in words:
        assert word in message, message


def test_building_and_computing_warn_of_nothing(spark):
    # pyspark warns of pandas 3 for every mapInArrow, though this path hands
    # Arrow batches alone; a warning of the package's own still shows
    table = long_table("int")
    frame = spark.createDataFrame(list(table.itertuples(index=False)), "id long, time long, value double")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = velkaron.from_long(frame, id="id", value="value", sort="time", metrics=["mean"])
        assert result.count() == table["id"].nunique()
    assert [str(w.message) for w in caught] == []
