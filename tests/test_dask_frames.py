"""from_long of a Dask DataFrame on a cluster of worker processes: lazy, with
its columns known before any task runs, and computed equal to from_long of
the same table in memory, one row per id, however the table is partitioned:
in memory or in Parquet files cut anywhere, with divisions that share an id,
repartitioned, and read by Dask's optimizer as it likes."""

import logging

import numpy as np
import pytest

import velkaron
from conftest import BAD_LONG_OPTIONS, DISTRIBUTED_MISSING, NAMES, assert_same_bits

pd = pytest.importorskip("pandas")
pytest.importorskip("dask.distributed", reason=DISTRIBUTED_MISSING)
dd = pytest.importorskip("dask.dataframe", reason="dask.dataframe is not installed (pip install '.[dask]')")

pytestmark = [pytest.mark.package, pytest.mark.engines]


def long_table(ids="int"):
    """60 series of 1 to 40 samples in shuffled rows, with NaN and -0.0
    samples; a time column that orders each series differently from the
    rows."""
    rng = np.random.default_rng(23)
    lengths = rng.integers(1, 41, 60)
    lengths[:3] = [1, 2, 3]
    series = np.repeat(np.arange(60), lengths)
    rows = rng.permutation(len(series))
    table = pd.DataFrame({
        "id": series[rows] * 7 + 3 if ids == "int" else np.array([f"s{i}" for i in series[rows]]),
        "time": rng.permutation(len(series)),
        "value": rng.standard_normal(len(series)).cumsum(),
    })
    table.loc[::97, "value"] = np.nan
    table.loc[5::89, "value"] = -0.0
    return table


def from_map(parts):
    frame = dd.from_map(lambda i: parts[i], range(len(parts)), meta=parts[0].iloc[:0])
    assert frame.npartitions == len(parts)
    return frame


def split_ids(table):
    return dd.from_pandas(table, npartitions=7, sort=False)


def empty_partitions(table):
    cut = len(table) // 3
    return from_map([table.iloc[:0], table.iloc[:cut], table.iloc[:0], table.iloc[cut:], table.iloc[:0]])


def one_sample_partitions(table):
    return from_map([table.iloc[i:i + 1] for i in range(5)] + [table.iloc[5:-3]]
                    + [table.iloc[i:i + 1] for i in range(len(table) - 3, len(table))])


def by_id(table):
    # each id's samples in the table's order
    return table.sort_values("id", kind="stable").reset_index(drop=True)


def stored_by_id(table, npartitions=7):
    """Rows in id order, cut into partitions of equal row counts: the ids
    at the cuts lie in two partitions, the others in one."""
    return dd.from_pandas(by_id(table), npartitions=npartitions, sort=False)


def stored_by_id_in_small_partitions(table):
    # a third of the ids at the cuts: shuffled, the others not
    return stored_by_id(table, npartitions=20)


def stored_by_id_cut_unevenly(table):
    # partitions of 5 to 400 rows: an id across three partitions
    cuts = [0, 200, 215, 225, 231, 525, 530, 930, len(table)]
    ordered = by_id(table)
    return from_map([ordered.iloc[a:b] for a, b in zip(cuts, cuts[1:])])


def indexed_by_id(table):
    # a stable sort keeps the table's order of each id's samples
    return dd.from_pandas(table.set_index("id").sort_index(kind="stable"), npartitions=6, sort=True)


def indexed_by_id_unknown_divisions(table):
    return indexed_by_id(table).clear_divisions()


PARTITIONINGS = [split_ids, empty_partitions, one_sample_partitions, stored_by_id,
                 stored_by_id_cut_unevenly, stored_by_id_in_small_partitions, indexed_by_id,
                 indexed_by_id_unknown_divisions]



@pytest.mark.parametrize("ids", ["int", "str"])
@pytest.mark.parametrize("sort", [None, "time"])
@pytest.mark.parametrize("partition", PARTITIONINGS, ids=lambda f: f.__name__)
def test_equals_from_long_in_memory(client, partition, sort, ids):
    table = long_table(ids)
    frame = partition(table)
    lazy = velkaron.from_long(frame, id="id", value="value", sort=sort)
    assert isinstance(lazy, dd.DataFrame)
    assert list(lazy.columns) == NAMES and lazy.index.name == "id"
    assert (lazy.dtypes == np.float64).all()
    expected = velkaron.from_long(table, id="id", value="value", sort=sort)
    result = lazy.compute()
    assert sorted(result.index) == sorted(expected.index)
    result = result.loc[expected.index]
    for name in NAMES:
        assert_same_bits(result[name].to_numpy(), expected[name].to_numpy(), name)


def ordered_table(n_ids=300):
    """Series of 1 to 30 samples stored one after another in id order, as
    most writers leave a long table (the ids at a cut by position lie in two
    pieces), with NaN and -0.0 samples, a time column in each series' order
    and a column that from_long does not read (so that it reads a projection
    of the files)."""
    rng = np.random.default_rng(41)
    lengths = rng.integers(1, 31, n_ids)
    lengths[100] = 40  # cut twice by one_id_across_three_files
    ids = np.repeat(np.arange(n_ids) * 3 + 1, lengths)
    table = pd.DataFrame({
        "id": ids, "time": np.arange(len(ids)), "value": rng.standard_normal(len(ids)).cumsum(),
        "note": rng.standard_normal(len(ids))})
    table.loc[::53, "value"] = np.nan
    table.loc[7::41, "value"] = -0.0
    return table


def write_parquet(table, folder, cuts, index=False):
    """The rows of `table` between consecutive `cuts`, one Parquet file each."""
    folder.mkdir()
    for i, (a, b) in enumerate(zip(cuts, cuts[1:])):
        table.iloc[a:b].to_parquet(folder / f"part.{i:03d}.parquet", index=index)
    return folder


def by_position(table, pieces):
    return np.linspace(0, len(table), pieces + 1).astype(int)


def files_cut_by_position(table, folder):
    # Dask fuses pairs of these files in a read of fewer columns
    return dd.read_parquet(write_parquet(table, folder, by_position(table, 16)))


def many_small_files(table, folder):
    return dd.read_parquet(write_parquet(table, folder, by_position(table, 150)))


def one_id_across_three_files(table, folder):
    start = int(np.flatnonzero(table["id"] == 301)[0])
    frame = dd.read_parquet(write_parquet(table, folder, [0, start + 10, start + 25, len(table)]))
    assert frame.npartitions == 3
    return frame


def indexed_files_with_known_divisions(table, folder):
    # each file's last id is the next one's first: divisions that share an id
    write_parquet(table.set_index("id"), folder, by_position(table, 9), index=True)
    frame = dd.read_parquet(folder, index="id", calculate_divisions=True)
    assert frame.known_divisions
    return frame


def files_repartitioned_to_fewer(table, folder):
    return files_cut_by_position(table, folder).repartition(npartitions=5)


def files_repartitioned_to_more(table, folder):
    return files_cut_by_position(table, folder).repartition(npartitions=40)


def from_pandas_repartitioned(table, folder):
    return dd.from_pandas(table, npartitions=3, sort=False).repartition(npartitions=11)


FILE_LAYOUTS = [files_cut_by_position, many_small_files, one_id_across_three_files,
                indexed_files_with_known_divisions, files_repartitioned_to_fewer, files_repartitioned_to_more,
                from_pandas_repartitioned]


@pytest.mark.parametrize("sort", [None, "time"])
@pytest.mark.parametrize("layout", FILE_LAYOUTS, ids=lambda f: f.__name__)
def test_one_row_per_id_whatever_the_files(client, tmp_path, layout, sort):
    table = ordered_table()
    frame = layout(table, tmp_path / "table")
    result = velkaron.from_long(frame, id="id", value="value", sort=sort).compute()
    expected = velkaron.from_long(table, id="id", value="value", sort=sort)
    assert result.index.is_unique
    assert sorted(result.index) == sorted(expected.index)
    assert_same_bits(result.loc[expected.index].to_numpy(), expected.to_numpy())


def sensors_table():
    """The long table with a second value column and a kind column of
    three sensors, one of which some ids lack."""
    table = long_table()
    rng = np.random.default_rng(5)
    table["value2"] = rng.standard_normal(len(table))
    table["kind"] = rng.choice(["flow", "temp", "rare"], len(table), p=[0.5, 0.45, 0.05])
    return table


@pytest.mark.parametrize("options", [{"kind": "kind"}, {"value": ["value2", "value"]}], ids=["kind", "values"])
@pytest.mark.parametrize("partition", [split_ids, empty_partitions, stored_by_id, indexed_by_id],
                         ids=lambda f: f.__name__)
def test_several_series_per_id(client, partition, options):
    frame = partition(sensors_table())
    arguments = {"id": "id", "value": "value", "sort": "time", **options}
    lazy = velkaron.from_long(frame, **arguments)
    # the same table as Dask holds it: its kinds in the same order of first appearance
    expected = velkaron.from_long(frame.compute(), **arguments)
    assert list(lazy.columns) == list(expected.columns)
    result = lazy.compute().loc[expected.index]
    assert_same_bits(result.to_numpy(), expected.to_numpy())


def graph_keys(lazy):
    return " ".join(str(key) for key in lazy.__dask_graph__())


@pytest.mark.parametrize("partition, shuffled", [
    (indexed_by_id, False), (indexed_by_id_unknown_divisions, False), (stored_by_id, False),
    (stored_by_id_in_small_partitions, True), (split_ids, True)], ids=lambda f: getattr(f, "__name__", ""))
def test_a_shuffle_only_for_many_ids_across_partitions(client, partition, shuffled):
    # a few ids at the cuts of a table stored by id are put together in one
    # partition, with no shuffle
    frame = partition(long_table())
    assert ("shuffle" in graph_keys(velkaron.from_long(frame, id="id", value="value"))) == shuffled


@pytest.mark.parametrize("partition", [split_ids, stored_by_id_in_small_partitions], ids=lambda f: f.__name__)
def test_a_shuffle_logs_nothing(client, partition):
    # the scheduler runs in this process: its loggers are these
    records = []
    handler = logging.Handler(logging.WARNING)
    handler.emit = records.append
    logger = logging.getLogger("distributed")
    logger.addHandler(handler)
    try:
        table = long_table()
        lazy = velkaron.from_long(partition(table), id="id", value="value", metrics=["mean"])
        assert "shuffle" in graph_keys(lazy)
        assert len(lazy.compute()) == table["id"].nunique()
    finally:
        logger.removeHandler(handler)
    assert [record.getMessage() for record in records] == []


def test_a_subset_of_metrics_in_the_order_asked(client):
    table = long_table()
    names = ["median", "csi", "median", "area_q2"]
    lazy = velkaron.from_long(split_ids(table), id="id", value="value", sort="time", metrics=names)
    assert list(lazy.columns) == names
    expected = velkaron.from_long(table, id="id", value="value", sort="time", metrics=names)
    assert_same_bits(lazy.compute().loc[expected.index].to_numpy(), expected.to_numpy())


@pytest.mark.parametrize("options, error, words", [
    *BAD_LONG_OPTIONS,
    ({"progress": True}, ValueError, ["progress"]),
])
def test_bad_input_refused_at_graph_build(options, error, words):
    table = long_table().assign(label="x")
    frame = split_ids(table)
    with pytest.raises(error) as caught:
        velkaron.from_long(frame, **{"id": "id", "value": "value", **options})
    for word in words:
        assert word in str(caught.value)
