"""from_long of a Spark DataFrame in a local Spark session: a Spark DataFrame
of the id and one double column per metric, collected equal to from_long of
the same table in memory (NaN where it has NaN, every other value with the
same bits)."""

import os
import shutil
import sys

import numpy as np
import pytest

import velkaron
from conftest import BAD_LONG_OPTIONS, NAMES, assert_same_bits

pd = pytest.importorskip("pandas")
pytest.importorskip("pyspark", reason="pyspark is not installed (pip install '.[spark]')")
if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
    pytest.skip("Spark needs a Java runtime, and there is none (no java on PATH, no JAVA_HOME)",
                allow_module_level=True)
from pyspark.sql import SparkSession  # noqa: E402
from pyspark.sql import types as T  # noqa: E402

pytestmark = [pytest.mark.package, pytest.mark.engines]

# the session and its workers: loopback only, the workers on this interpreter
SESSION_ENVIRONMENT = {"SPARK_LOCAL_IP": "127.0.0.1", "PYSPARK_PYTHON": sys.executable,
                       "PYSPARK_DRIVER_PYTHON": sys.executable}


@pytest.fixture(scope="module")
def spark():
    saved = {key: os.environ.get(key) for key in [*SESSION_ENVIRONMENT, "LD_PRELOAD"]}
    os.environ.update(SESSION_ENVIRONMENT)
    # The JVM does not run under a preloaded sanitizer runtime (the suite
    # against a sanitized build): only its Python workers get the preload.
    preload = os.environ.pop("LD_PRELOAD", None)
    builder = SparkSession.builder
    if preload is not None:
        builder = builder.config("spark.executorEnv.LD_PRELOAD", preload)
    session = (builder.master("local[2]").appName("velkaron tests")
               .config("spark.ui.enabled", "false")
               .config("spark.driver.bindAddress", "127.0.0.1")
               .config("spark.driver.host", "127.0.0.1")
               .config("spark.sql.shuffle.partitions", "4")
               .config("spark.sql.execution.arrow.pyspark.enabled", "true")
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    if preload is not None:
        os.environ["LD_PRELOAD"] = preload
    yield session
    session.stop()
    for key, value in saved.items():
        if value is None:
            os.environ.pop(key, None)
        else:
            os.environ[key] = value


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



@pytest.mark.parametrize("ids", ["int", "str"])
@pytest.mark.parametrize("sort", [None, "time"])
def test_equals_from_long_in_memory(spark, sort, ids):
    table = long_table(ids)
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
