"""velkaron.from_long on tables built to break it: keys of every type and
range in every row order against a plain reference, panels as sktime and
aeon hold them, and a table of hostile inputs with the error or result each
must give before anything is computed."""

import datetime as dt
import decimal
import re

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, assert_same_bits, ctrl_c_during

pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")

pytestmark = pytest.mark.package

TWO = ["sum", "std"]


def paired(series, names=NAMES):
    """A series' metrics as a row of an even batch, beside a copy of itself."""
    return _velkaron.compute(names, np.stack([np.asarray(series, dtype=np.float64)] * 2))[0]


# --- orders of every key type and range, against the plain reference ---------------

def distinct(rng, n, kind):
    """n distinct sort values of `kind`, increasing."""
    if kind == "narrow int":
        return np.arange(n) - 3
    if kind == "negative wide int":  # ranges beyond 2**63 between the smallest and the largest
        return np.sort(rng.choice(2**62, n, replace=False) * rng.choice([-2, 1], n))
    if kind == "uint64 high":
        return np.sort(rng.choice(2**60, n, replace=False).astype(np.uint64) * np.uint64(15) + np.uint64(2**63))
    if kind == "float":
        return np.sort(np.unique(rng.standard_normal(n * 2) * 10.0 ** rng.integers(-300, 300, n * 2)))[:n]
    if kind == "spaced":  # few levels far apart: numbered by rank
        return np.arange(n) * 10**12 + 5
    if kind == "datetime tz":
        return pd.DatetimeIndex(pd.Timestamp("2024-03-31", tz="Europe/Paris")
                                + pd.to_timedelta(np.sort(rng.choice(10**15, n, replace=False)), unit="ns"))
    if kind == "text":
        return np.array([f"t{v:05d}" for v in range(n)], dtype=object)
    raise AssertionError(kind)


SORT_KINDS = ["narrow int", "negative wide int", "uint64 high", "float", "spaced", "datetime tz", "text"]


def random_long_table(rng, sort_kind, n_ids=60, kinds=("x", "y", "z"), equal=None):
    """(table, series): a long table of (id, kind) series of random lengths
    (ties of lengths, length 1, an id without some kinds), with NaN and -0.0
    samples, and the series it holds, each in order of its sort values."""
    records, series = [], {}
    for i in range(n_ids):
        key = int(rng.integers(-10**9, 10**9)) if i % 7 else -i
        for k in kinds:
            if equal is None and rng.random() < 0.15:
                continue
            length = equal or int(rng.choice([1, 2, 5, 5, 13, 40]))
            values = rng.standard_normal(length).cumsum()
            if length > 3:
                values[1], values[2] = np.nan, -0.0
            times = distinct(rng, length, sort_kind)
            series[key, k] = values
            records += [(key, k, t, v) for t, v in zip(times, values)]
    columns = list(zip(*records))
    table = pd.DataFrame({"id": np.array(columns[0]), "kind": np.array(columns[1], dtype=object),
                          "time": pd.Series(columns[2]) if sort_kind == "datetime tz" else np.array(columns[2]),
                          "value": np.array(columns[3])})
    if sort_kind == "uint64 high":
        table["time"] = table["time"].astype(np.uint64)
    return table, series


def reference(table, series, names=NAMES):
    """The expected frame: ids and kinds in order of first appearance."""
    ids, kinds = list(dict.fromkeys(table["id"])), list(dict.fromkeys(table["kind"]))
    out = np.full((len(ids), len(kinds), len(names)), np.nan)
    for (key, kind), s in series.items():
        out[ids.index(key), kinds.index(kind)] = paired(s, names)
    return ids, kinds, out.reshape(len(ids), -1)


def check(table, series, **kwargs):
    ids, kinds, expected = reference(table, series)
    out = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind", **kwargs)
    assert list(out.index) == ids
    assert list(out.columns) == [f"{k}__{m}" for k in kinds for m in NAMES]
    assert_same_bits(out.to_numpy(), expected)


@pytest.mark.parametrize("sort_kind", SORT_KINDS)
@pytest.mark.parametrize("rows", ["shuffled", "reversed", "grouped"])
def test_any_sort_type_and_range_in_any_row_order(rng, sort_kind, rows):
    table, series = random_long_table(rng, sort_kind)
    picks = {"shuffled": rng.permutation(len(table)), "reversed": np.arange(len(table))[::-1],
             "grouped": np.arange(len(table))}[rows]
    check(table.iloc[picks].reset_index(drop=True), series)


@pytest.mark.parametrize("sort_kind", ["narrow int", "float", "datetime tz"])
def test_sensors_side_by_side_are_read_at_their_step(rng, sort_kind):
    # the sensors of each time step next to each other: each series at a fixed step
    table, series = random_long_table(rng, sort_kind, n_ids=9, equal=12)
    stepped = table.assign(step=table.groupby(["id", "kind"]).cumcount()).sort_values(
        ["id", "step"], kind="stable").drop(columns="step").reset_index(drop=True)
    check(stepped, series)
    # a series that breaks the step (one sample out of place) goes the general way
    broken = stepped.iloc[np.r_[0:5, 6, 5, 7:len(stepped)]].reset_index(drop=True)
    check(broken, series)


def test_a_table_longer_than_a_chunk_with_a_key_of_two_passes(rng):
    # 64-bit sort values beside 17 row bits and the series' bits: two radix passes
    table, series = random_long_table(rng, "uint64 high", n_ids=2600, equal=None)
    table = table.sample(frac=1.0, random_state=4).reset_index(drop=True)
    assert len(table) > 65536  # more rows than one step of the passes writes
    check(table, series)


def test_series_of_one_sample_at_one_time_in_a_sort_of_two_passes(rng):
    # 2**20 rows (20 row bits) of 4096 ids, times of 40 bits that tie on their
    # top bits: sorted in two digit passes, the last holding only the ids' top
    # bits. Ids 0 and 1, one sample each at time 5, meet there: not a repeat
    ids = np.repeat(np.arange(2, 4096), 256)
    table = pd.DataFrame({"id": ids, "time": rng.integers(0, 8192, len(ids))}).drop_duplicates(["id", "time"])
    table = pd.concat([pd.DataFrame({"id": [0, 1, 4000], "time": [5, 5, 2**40 - 1]}), table])
    table = table.sample(frac=1.0, random_state=1).reset_index(drop=True)
    table["value"] = rng.standard_normal(len(table))
    assert len(table) > 2**19
    out = velkaron.from_long(table, id="id", value="value", sort="time", metrics=["sum", "max"])
    assert len(out) == 4096
    for key in (0, 1):
        value = table.loc[table["id"] == key, "value"].item()
        assert out.loc[key].tolist() == [value, value]


@pytest.mark.parametrize("sort_kind", ["narrow int", "negative wide int", "float", "spaced"])
def test_duplicates_found_in_every_order(rng, sort_kind):
    table, series = random_long_table(rng, sort_kind, n_ids=30, kinds=("x",), equal=6)
    twice = table.iloc[[17]].assign(value=1.0)
    clash = pd.concat([table, twice]).sample(frac=1.0, random_state=3).reset_index(drop=True)
    key, at = twice["id"].iloc[0].item(), twice["time"].iloc[0]
    with pytest.raises(ValueError, match=re.escape(f"id {key!r} has two samples at time=")) as raised:
        velkaron.from_long(clash, id="id", value="value", sort="time")
    assert repr(at.item() if hasattr(at, "item") else at) in str(raised.value)


def test_categorical_sort_values_in_the_categories_order():
    table = pd.DataFrame({"id": [1, 1, 1, 1], "t": pd.Categorical(["b", "c", "a", "d"], categories=list("cbad")),
                          "v": [1.0, 2.0, 8.0, 3.0]})
    out = velkaron.from_long(table, id="id", value="v", sort="t")
    assert_same_bits(out.to_numpy()[0], paired([2.0, 1.0, 8.0, 3.0]))


def test_minus_zero_and_zero_are_one_sort_value():
    table = pd.DataFrame({"id": [1, 1], "t": [0.0, -0.0], "v": [1.0, 2.0]})
    with pytest.raises(ValueError, match="duplicate"):
        velkaron.from_long(table, id="id", value="v", sort="t")


@pytest.mark.parametrize("sort", [
    pd.Series([np.nan, 1.0, 2.0, 3.0]), pd.Series([pd.NaT, pd.Timestamp(0), pd.Timestamp(1), pd.Timestamp(2)]),
    pd.Series([None, 1, 2, 3], dtype="Int64"), pd.Series([None, "a", "b", "c"], dtype=object),
], ids=["NaN", "NaT", "NA", "None"])
def test_missing_sort_values_are_refused(sort):
    table = pd.DataFrame({"id": [1, 1, 2, 2], "t": sort, "v": [1.0, 2.0, 3.0, 4.0]})
    with pytest.raises(ValueError, match=re.escape("column 't' has missing values")):
        velkaron.from_long(table, id="id", value="v", sort="t")


KIND_DTYPES = {
    "object": lambda k: pd.Series(k, dtype=object),
    "str": lambda k: pd.Series(k, dtype="str"),
    "category": lambda k: pd.Series(k, dtype="category"),
    "string[pyarrow]": lambda k: pd.Series(k, dtype="string[pyarrow]"),
}
POLARS_KINDS = ["String", "Categorical", "Enum"]


@pytest.mark.parametrize("layout", ["side by side", "shuffled", "kind runs"])
@pytest.mark.parametrize("dtype", list(KIND_DTYPES) + [f"polars {d}" for d in POLARS_KINDS])
def test_kinds_of_every_dtype(rng, dtype, layout):
    table, series = random_long_table(rng, "narrow int", n_ids=80, kinds=("flow", "temp", "rpm"),
                                      equal=None if layout == "shuffled" else 9)
    if layout == "side by side":
        table = table.assign(step=table.groupby(["id", "kind"]).cumcount()).sort_values(
            ["id", "step"], kind="stable").drop(columns="step").reset_index(drop=True)
    elif layout == "shuffled":
        table = table.sample(frac=1.0, random_state=6).reset_index(drop=True)
    else:  # as melt gives it: one kind after another
        table = table.sort_values("kind", kind="stable").reset_index(drop=True)
    ids, kinds, expected = reference(table, series)
    if dtype.startswith("polars"):
        pl = pytest.importorskip("polars")
        polars_type = {"String": pl.String, "Categorical": pl.Categorical,
                       "Enum": pl.Enum(["temp", "rpm", "flow"])}[dtype.split()[1]]
        frame = pl.DataFrame({"id": table["id"].to_numpy(), "time": table["time"].to_numpy(),
                              "value": table["value"].to_numpy()}).with_columns(
            pl.Series("kind", table["kind"].astype(str).to_numpy()).cast(polars_type))
        out = velkaron.from_long(frame, id="id", value="value", sort="time", kind="kind")
        assert out["id"].to_list() == ids and out.columns[1:] == [f"{k}__{m}" for k in kinds for m in NAMES]
        assert_same_bits(out.drop("id").to_numpy(), expected)
        return
    table["kind"] = KIND_DTYPES[dtype](table["kind"].to_numpy())
    check(table, series)


@pytest.mark.parametrize("layout", ["grouped", "shuffled"])
def test_unequal_lengths_each_of_its_own_bits(rng, layout):
    # many lengths, few series of each: one call per length, none padded
    lengths = rng.integers(1, 60, size=150)
    series = {k: rng.standard_normal(n).cumsum() for k, n in enumerate(lengths)}
    table = pd.DataFrame({"id": np.repeat(list(series), lengths),
                          "time": np.concatenate([np.arange(n) for n in lengths]),
                          "value": np.concatenate(list(series.values()))})
    if layout == "shuffled":
        table = table.sample(frac=1.0, random_state=7).reset_index(drop=True)
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert_same_bits(out.loc[list(series)].to_numpy(), np.array([paired(s) for s in series.values()]))


# --- panels indexed by (instance, time), as sktime and aeon hold them -----------------

def panel_frame(X, names, columns):
    """The DataFrame of numpy3D X indexed by (instance, time), one column per channel."""
    n, c, t = X.shape
    index = pd.MultiIndex.from_product([range(n), range(t)], names=names)
    return pd.DataFrame(X.transpose(0, 2, 1).reshape(n * t, c), index=index, columns=columns)


def expected_panel(X, columns):
    n, c, _ = X.shape
    out = np.stack([[paired(X[i, j], TWO) for j in range(c)] for i in range(n)]).reshape(n, -1)
    return out, [f"{col}__{m}" for col in columns for m in TWO]


def _sktime_loader(X):
    pytest.importorskip("sktime")
    from sktime.datatypes import convert_to
    frame = convert_to(X, to_type="pd-multiindex")
    return frame.rename_axis(index=[None, None]).set_axis([f"dim_{j}" for j in range(X.shape[1])], axis=1)


def _sktime_converter(X):
    pytest.importorskip("sktime")
    from sktime.datatypes import convert_to
    return convert_to(X, to_type="pd-multiindex")


def _aeon_converter(X):
    pytest.importorskip("aeon")
    from aeon.utils.conversion import convert_collection
    return convert_collection(X, "pd-multiindex")


PANELS = {
    "as sktime's loaders (by hand)": lambda X: panel_frame(X, [None, None], [f"dim_{j}" for j in range(X.shape[1])]),
    "as sktime's converter (by hand)": lambda X: panel_frame(X, ["instances", "timepoints"],
                                                             [f"var_{j}" for j in range(X.shape[1])]),
    "as aeon's converter (by hand)": lambda X: panel_frame(X, ["case", "timepoint"], list(range(X.shape[1]))),
    "sktime's loader shape, by sktime": _sktime_loader,
    "sktime's converter": _sktime_converter,
    "aeon's converter": _aeon_converter,
}


@pytest.mark.parametrize("make", PANELS)
@pytest.mark.parametrize("rows", ["as made", "shuffled"])
def test_panels_by_their_index(rng, make, rows):
    X = rng.standard_normal((5, 3, 11)).cumsum(axis=2)
    frame = PANELS[make](X)
    if rows == "shuffled":
        frame = frame.sample(frac=1.0, random_state=8)
    out = velkaron.from_long(frame, metrics=TWO)
    expected, columns = expected_panel(X, list(frame.columns))
    ids = list(dict.fromkeys(frame.index.get_level_values(0)))
    assert list(out.columns) == columns and out.index.name == frame.index.names[0]
    assert_same_bits(out.loc[sorted(ids)].to_numpy(), expected)


def test_sktimes_bundled_loader_frame(rng):
    datasets = pytest.importorskip("sktime.datasets")
    X, _ = datasets.load_unit_test(return_type="pd-multiindex")
    out = velkaron.from_long(X, metrics=TWO)
    numpy3d, _ = datasets.load_unit_test(return_type="numpy3D")
    expected, columns = expected_panel(numpy3d, list(X.columns))
    assert list(out.columns) == columns and out.index.name is None
    assert_same_bits(out.to_numpy(), expected)


def test_levels_by_position_and_by_name(rng):
    X = rng.standard_normal((4, 2, 6))
    frame = panel_frame(X, [None, "t"], ["a", "b"])
    expected, _ = expected_panel(X, ["a", "b"])
    by_position = velkaron.from_long(frame, id=0, sort=1, value=["a", "b"], metrics=TWO)
    by_name = velkaron.from_long(frame, id=0, sort="t", value=["a", "b"], metrics=TWO)
    assert_same_bits(by_position.to_numpy(), expected)
    assert_same_bits(by_name.to_numpy(), expected)
    # a column of that name comes first: here column 0 is the id, not level 0
    aeon_like = panel_frame(X, [None, None], [0, 1]).reset_index(level=1).rename(columns={"level_1": "t"})
    aeon_like[0] = np.repeat(["p", "q", "r", "s"], 6)
    out = velkaron.from_long(aeon_like, id=0, sort="t", value=1, metrics=TWO)
    assert list(out.index) == ["p", "q", "r", "s"]
    assert_same_bits(out.to_numpy(), np.array([paired(X[i, 1], TWO) for i in range(4)]))


# --- hostile inputs: the error, or the result, each must give ---------------------------

def _tz_arrow():
    pa = pytest.importorskip("pyarrow")
    stamps = pa.array([0, 0, 3_600_000_000], type=pa.timestamp("us", tz="Asia/Tokyo"))
    return pa.table({"id": stamps, "v": [1.0, 2.0, 4.0]})


def _polars(data, **schema):
    pl = pytest.importorskip("polars")
    return pl.DataFrame(data, schema_overrides={k: getattr(pl, v) if isinstance(v, str) else v(pl)
                                                for k, v in schema.items()})


HOSTILE = [
    # (case, table, keyword arguments, exception type or None, message or expected sums)
    ("dict of Series in another order: aligned by index",
     lambda: {"id": pd.Series(["a", "a", "b", "b"]),
              "v": pd.Series([1.0, 2.0, 30.0, 40.0]).sort_values(ascending=False)},
     {}, None, {"a": 3.0, "b": 70.0}),
    ("dict of Series of other labels", lambda: {"id": pd.Series(["a", "b"]), "v": pd.Series([1.0, 2.0], index=[5, 6])},
     {}, ValueError, "the Series 'id' and 'v' of the dict have different indexes"),
    ("a 2-D ndarray", lambda: np.array([[1, 0.5], [1, 1.5], [2, 3.0]]), {"id": 0, "value": 1},
     TypeError, "table is a 2-D NumPy array, not a table"),
    ("sort values that do not order", lambda: {"id": [1, 1, 2, 2], "t": [3, "a", 1, "b"], "v": [1.0] * 4},
     {"sort": "t"}, TypeError, "sort='t': column 't' holds values that cannot be ordered together"),
    ("kinds 1 and '1'", lambda: {"id": [1, 1], "k": np.array([1, "1"], dtype=object), "v": [1.0, 2.0]},
     {"kind": "k"}, ValueError, "the kinds 1 and '1' both give the result's columns 1__<metric>"),
    ("value columns 1 and '1'", lambda: pd.DataFrame({"id": [1, 1], 1: [1.0, 2.0], "1": [3.0, 4.0]}),
     {"value": [1, "1"]}, ValueError, "the values 1 and '1' both give"),
    ("a list for id", lambda: {"id": [1, 1], "v": [1.0, 2.0]}, {"id": ["a", "b"]},
     TypeError, "id=['a', 'b'] is not a column name"),
    ("a list for sort", lambda: pd.DataFrame({"id": [1, 1], "v": [1.0, 2.0]}), {"sort": ["t"]},
     TypeError, "sort=['t'] is not a column name"),
    ("a dict with a scalar id", lambda: {"id": 1, "v": [1.0, 2.0]}, {},
     ValueError, "column 'id' is not 1-D: it is the single value 1"),
    ("float16 ids", lambda: {"id": np.array([1.5, 1.5, 2.0], np.float16), "v": [1.0, 2.0, 4.0]}, {},
     None, {1.5: 3.0, 2.0: 4.0}),
    ("nullable Int64 sort values", lambda: pd.DataFrame({"id": [1, 1], "t": pd.array([2, 1], dtype="Int64"),
                                                         "v": [1.0, 2.0]}), {"sort": "t"}, None, {1: 3.0}),
    ("no id for a table without a panel index", lambda: pd.DataFrame({"v": [1.0]}), {"id": None},
     ValueError, "this one has 1 index level [None]: name the id"),
    ("no id for three index levels",
     lambda: pd.DataFrame({"v": [1.0]}, index=pd.MultiIndex.from_tuples([(1, 2, 3)], names=["a", "b", "c"])),
     {"id": None}, ValueError, "this one has 3 index levels ['a', 'b', 'c']"),
    ("no id for a dict", lambda: {"v": [1.0]}, {"id": None}, TypeError, "from_long needs id=..."),
    ("Arrow timestamp ids with a zone", _tz_arrow, {}, None, {pd.Timestamp(0, tz="Asia/Tokyo"): 3.0,
                                                          pd.Timestamp(3_600_000_000_000, tz="Asia/Tokyo"): 4.0}),
    ("Arrow Boolean samples with nulls",
     lambda: pytest.importorskip("pyarrow").table({"id": [1, 1, 2], "v": [True, None, True]}),
     {"metrics": ["sum", "mean"]}, None, {1: np.nan, 2: 1.0}),
]


@pytest.mark.parametrize("case, make, kwargs, error, expected", HOSTILE, ids=[case[0] for case in HOSTILE])
def test_hostile_inputs(case, make, kwargs, error, expected):
    table = make()
    options = {"id": "id", "value": "v", "metrics": "sum"} | kwargs
    if error is not None:
        with pytest.raises(error, match=re.escape(expected)):
            velkaron.from_long(table, **options)
        return
    out = velkaron.from_long(table, **options)
    assert list(out.index) == list(expected)
    assert_same_bits(out["sum"].to_numpy(), np.array(list(expected.values())))
    if case.startswith("Arrow timestamp"):
        assert str(out.index.dtype).endswith("Asia/Tokyo]")


POLARS_IDS = {
    "Categorical": (["b", "a", "b"], "Categorical"),
    "Enum": (["b", "a", "b"], lambda pl: pl.Enum(["a", "b"])),
    "Int128": ([2**70, 5, 2**70], "Int128"),
    "Time": ([dt.time(3), dt.time(1), dt.time(3)], "Time"),
    "Decimal": ([decimal.Decimal("1.5"), decimal.Decimal("-2"), decimal.Decimal("1.5")], lambda pl: pl.Decimal(10, 2)),
    "Datetime with a zone": ([dt.datetime(2024, 1, 1), dt.datetime(2023, 1, 1), dt.datetime(2024, 1, 1)],
                             lambda pl: pl.Datetime("us", "Europe/Paris")),
}


@pytest.mark.parametrize("dtype", POLARS_IDS)
def test_polars_ids_keep_their_dtype(dtype):
    ids, polars_type = POLARS_IDS[dtype]
    table = _polars({"id": ids, "v": [1.0, 2.0, 4.0]}, id=polars_type)
    out = velkaron.from_long(table, id="id", value="v", metrics="sum")
    assert out.schema["id"] == table.schema["id"]
    assert out["id"].to_list() == table["id"].unique(maintain_order=True).to_list()
    assert out["sum"].to_list() == [5.0, 2.0]


def test_polars_lazy_frames_are_collected(pl):
    frame = pl.DataFrame({"id": ["a", "b", "a"], "t": [1, 0, 0], "v": [1.0, 2.0, 4.0], "other": [0, 0, 0]})
    out = velkaron.from_long(frame.lazy(), id="id", value="v", sort="t", metrics=["sum", "fslope"])
    assert out.equals(velkaron.from_long(frame, id="id", value="v", sort="t", metrics=["sum", "fslope"]))
    with pytest.raises(KeyError, match=re.escape("sort='time' names no column of the table; its columns are")):
        velkaron.from_long(frame.lazy(), id="id", value="v", sort="time")


def test_polars_boolean_samples_with_nulls_are_nan(pl):
    table = pl.DataFrame({"id": [1, 1, 2], "v": [True, None, False]})
    out = velkaron.from_long(table, id="id", value="v", metrics=["sum", "mean", "max"])
    assert_same_bits(out.drop("id").to_numpy(), [[np.nan, np.nan, 1.0], [0.0, 0.0, 0.0]])


# --- large keys numbered in pieces, and Ctrl-C between them ------------------------

def _ids_in_pieces(rng, dtype):
    """(table, from_long keyword arguments) of a shuffled table of 6000 rows
    whose 900 ids are of `dtype`, of a wide range."""
    n, k = 6000, 900
    picks = rng.integers(0, k, n)
    if dtype == "polars String":
        pl = pytest.importorskip("polars")
        ids = np.array([f"s{v}" for v in rng.integers(0, 10**12, k)], dtype=object)[picks]
        return pl.DataFrame({"id": pl.Series(ids.tolist(), dtype=pl.String), "v": rng.standard_normal(n)})
    if dtype == "datetime64":
        ids = (rng.integers(0, 10**17, k).astype("datetime64[ns]"))[picks]
    elif dtype == "uint64 high":
        ids = (rng.integers(0, 2**62, k).astype(np.uint64) + np.uint64(2**63))[picks]
    else:
        ids = rng.integers(-2**62, 2**62, k).astype(dtype)[picks] if dtype != "int8" else \
            rng.integers(-128, 128, k).astype(np.int8)[picks]
    return pd.DataFrame({"id": ids, "v": rng.standard_normal(n)})


@pytest.mark.parametrize("dtype", ["int64", "int32", "int8", "uint64 high", "datetime64", "polars String"])
def test_ids_numbered_in_pieces_as_in_one_call(rng, dtype, monkeypatch):
    # a column of many rows is numbered a bucket of rows at a time: the same ids,
    # in the same order of first appearance, with the same series' bits
    from velkaron import _keys
    table = _ids_in_pieces(rng, dtype)
    whole = velkaron.from_long(table, id="id", value="v", metrics=TWO)
    monkeypatch.setattr(_keys, "PIECE_ROWS", 64)
    pieces = velkaron.from_long(table, id="id", value="v", metrics=TWO)
    if dtype == "polars String":
        assert pieces["id"].to_list() == whole["id"].to_list() == table["id"].unique(maintain_order=True).to_list()
        assert pieces.schema == whole.schema
        pieces, whole = pieces.drop("id").to_numpy(), whole.drop("id").to_numpy()
    else:
        assert pieces.index.equals(whole.index) and pieces.index.dtype == whole.index.dtype
        assert list(whole.index) == list(dict.fromkeys(table["id"]))
        pieces, whole = pieces.to_numpy(), whole.to_numpy()
    assert_same_bits(pieces, whole)


def test_a_missing_id_numbered_in_pieces_is_refused(rng, monkeypatch):
    from velkaron import _keys
    table = _ids_in_pieces(rng, "datetime64")
    table.loc[4321, "id"] = pd.NaT
    monkeypatch.setattr(_keys, "PIECE_ROWS", 64)
    with pytest.raises(ValueError, match=re.escape("column 'id' has missing ids")):
        velkaron.from_long(table, id="id", value="v")


@pytest.mark.parametrize("library, setup", [
    # about 2 s in one pandas.factorize, 1.7 s in one cast to Categorical, if made in one call
    ("pandas", "import pandas as pd\n"
               "rng = np.random.default_rng(0)\n"
               "ids = rng.integers(-10**15, 10**15, 4_000_000)[rng.integers(0, 4_000_000, 20_000_000)]\n"
               "table = pd.DataFrame({'id': ids, 'v': np.zeros(len(ids))})"),
    ("polars", "import polars as pl\n"
               "rng = np.random.default_rng(0)\n"
               "ids = rng.integers(0, 10**15, 2_000_000)[rng.integers(0, 2_000_000, 10_000_000)]\n"
               "table = pl.DataFrame({'id': pl.Series(ids).cast(pl.String), 'v': np.zeros(len(ids))})"),
])
def test_ctrl_c_while_many_ids_are_numbered(library, setup):
    pytest.importorskip(library)
    outcome, latency = ctrl_c_during("import velkaron\n" + setup,
                                     "velkaron.from_long(table, id='id', value='v', metrics='mean')", delay=0.4)
    assert outcome == "interrupted"
    assert latency < 1.0, f"{library}: KeyboardInterrupt {latency:.2f} s after SIGINT"
