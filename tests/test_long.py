"""velkaron.from_long on long tables as users hold them: several sensors,
index levels, polars and Arrow, series of unequal lengths, empty tables,
extension dtypes, progress bars, duplicates and columns that are not there."""

import re
import subprocess
import sys

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, POLAR, assert_equals_alone, assert_same_bits

pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")

pytestmark = pytest.mark.package


def as_paired_row(series):
    """A series' metrics as a row of an even batch, beside a copy of itself."""
    return _velkaron.compute(NAMES, np.stack([np.asarray(series, dtype=np.float64)] * 2))[0]


def long_table(series):
    """The long table of `series` (a dict id -> samples), grouped by id."""
    ids = np.concatenate([[key] * len(s) for key, s in series.items()])
    time = np.concatenate([np.arange(len(s)) for s in series.values()])
    return pd.DataFrame({"id": ids, "time": time, "value": np.concatenate(list(series.values()))})


# --- each series on its own -------------------------------------------------------

@pytest.mark.parametrize("companions", [0, 1, 2, 3, 6])
def test_a_series_has_the_same_bits_whatever_else_the_table_holds(rng, companions):
    # std, skew and kurt of an unpaired row (the last row of an odd call)
    # differ from a paired one: a series must not depend on how many others
    # share its length
    target = rng.standard_normal(37)
    series = {0: target} | {k: rng.standard_normal(37) for k in range(1, companions + 1)}
    out = velkaron.from_long(long_table(series), id="id", value="value")
    assert_same_bits(out.loc[0].to_numpy(), as_paired_row(target))
    for key in series:
        assert_same_bits(out.loc[key].to_numpy(), as_paired_row(series[key]), repr(key))


# --- grouping: the same series from any row order and key type ---------------------

def sensor_series(rng):
    """(id, kind) -> samples: unequal lengths, an id without kind "y", NaN and
    -0.0 samples."""
    series = {}
    for k, (key, kind, n) in enumerate([(7, "x", 12), (7, "y", 9), (3, "x", 12), (3, "y", 1),
                                        (12, "x", 5), (5, "y", 12), (5, "x", 2)]):
        series[key, kind] = rng.standard_normal(n) * 10.0 ** (k - 3)
    series[7, "y"][4] = np.nan
    series[3, "x"][0] = -0.0
    return series


def sensor_table(series, rows):
    """The long table of `series` with its rows in the order `rows` picks."""
    records = [(key, kind, t, v) for (key, kind), s in series.items() for t, v in enumerate(s)]
    frame = pd.DataFrame(records, columns=["id", "kind", "time", "value"])
    return frame.iloc[rows(len(frame))].reset_index(drop=True)


ROW_ORDERS = {
    "grouped": lambda n: np.arange(n),
    "reversed": lambda n: np.arange(n)[::-1],
    "shuffled": lambda n: np.random.default_rng(5).permutation(n),
}
# the same times in other types: each orders the samples the same way
TIMES = {
    "int": lambda t: t,
    "wide int": lambda t: t * 10**12 - 7,
    "unsigned": lambda t: (t + 2**40).astype(np.uint64),
    "float": lambda t: t * 0.25 + 0.1,
    "datetime": lambda t: pd.Timestamp("2024-01-01") + pd.to_timedelta(t, unit="s"),
    "text": lambda t: t.map("t{:03d}".format),
}
IDS = {
    "int": lambda i: i,
    "wide int": lambda i: i * 10**15,
    "unsigned": lambda i: i.astype(np.uint64) + np.uint64(2**63),
    "text": lambda i: i.map("unit-{}".format),
    "tuple": lambda i: pd.Series([(int(v), "a") for v in i], dtype=object),
}


def expected_by_kind(series, ids, kinds):
    """(ids, kinds, metrics): every (id, kind) as a paired row, NaN where an
    id has no series of a kind."""
    out = np.full((len(ids), len(kinds), len(NAMES)), np.nan)
    for (key, kind), s in series.items():
        out[ids.index(key), kinds.index(kind)] = as_paired_row(s)
    return out.reshape(len(ids), -1)


@pytest.mark.parametrize("rows", ROW_ORDERS)
@pytest.mark.parametrize("times", TIMES)
def test_series_by_kind_from_any_row_order(rng, rows, times):
    series = sensor_series(rng)
    table = sensor_table(series, ROW_ORDERS[rows])
    table["time"] = TIMES[times](table["time"])
    ids, kinds = list(dict.fromkeys(table["id"])), list(dict.fromkeys(table["kind"]))
    out = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")
    assert list(out.index) == ids and out.index.name == "id"
    assert list(out.columns) == [f"{kind}__{m}" for kind in kinds for m in NAMES]
    assert_same_bits(out.to_numpy(), expected_by_kind(series, ids, kinds))


@pytest.mark.parametrize("ids", IDS)
@pytest.mark.parametrize("rows", ROW_ORDERS)
def test_ids_of_any_type_in_order_of_first_appearance(rng, ids, rows):
    series = {key: s for (key, kind), s in sensor_series(rng).items() if kind == "x"}
    table = sensor_table({(key, "x"): s for key, s in series.items()}, ROW_ORDERS[rows])
    table["id"] = IDS[ids](table["id"])
    labels = {key: IDS[ids](pd.Series([key]))[0] for key in series}
    out = velkaron.from_long(table, id="id", value="value", sort="time", metrics=["sum", "std"])
    order = list(dict.fromkeys(table["id"]))
    assert list(out.index) == order
    expected = {labels[key]: as_paired_row(s)[[NAMES.index("sum"), NAMES.index("std")]]
                for key, s in series.items()}
    assert_same_bits(out.to_numpy(), np.array([expected[key] for key in order]))


def test_without_sort_the_table_order_is_kept(rng):
    series = sensor_series(rng)
    table = sensor_table(series, ROW_ORDERS["shuffled"])
    out = velkaron.from_long(table.drop(columns="time"), id="id", value="value", kind="kind")
    # the samples of each series in the order in which the table holds them
    reordered = {key: table.loc[(table["id"] == key[0]) & (table["kind"] == key[1]), "value"].to_numpy()
                 for key in series}
    ids, kinds = list(dict.fromkeys(table["id"])), list(dict.fromkeys(table["kind"]))
    assert_same_bits(out.to_numpy(), expected_by_kind(reordered, ids, kinds))


def test_value_columns_each_a_series(rng):
    a, b = rng.standard_normal((2, 3 * 11))
    table = pd.DataFrame({"id": np.repeat(["p", "q", "r"], 11), "a": a, "b": b})
    out = velkaron.from_long(table, id="id", value=["b", "a"], metrics=["mean", "kurt"])
    assert list(out.columns) == ["b__mean", "b__kurt", "a__mean", "a__kurt"]
    by_kind = velkaron.from_long(table.melt(id_vars="id", value_vars=["b", "a"], var_name="k"),
                                 id="id", value="value", kind="k", metrics=["mean", "kurt"])
    assert_same_bits(out.to_numpy(), by_kind.to_numpy())
    single = velkaron.from_long(table, id="id", value=["a"], metrics="mean")
    assert list(single.columns) == ["a__mean"]


# --- the order of a shuffled table: sort values of any range -------------------------
# The rows are put in order by one sort of (series, the sort value's top bits,
# row) and the rows whose top bits tie by a second sort of those alone; when
# many tie, by the whole value. Tables of 48 series of 100 samples: the top
# bits are those a 64-bit word leaves beside 13 row bits and 6 series bits.

N_SPREAD, T_SPREAD = 48, 100


def clustered(rng, spread, near, ends=None):
    """(N_SPREAD, T_SPREAD) sort values: `spread` of each series, then 10 of
    them replaced by a run of values `near` each other (the same top bits);
    the first two of series 0 the `ends` of the range."""
    times = spread(rng, (N_SPREAD, T_SPREAD))
    for row in times:
        row[-10:] = near(row[-10])
    if ends is not None:
        times[0, :2] = ends
    return times


def _floats(rng, shape):
    return rng.choice([-1.0, 1.0], shape) * 10.0 ** rng.uniform(-300, 300, shape)


def _next_floats(x):
    out = [x]
    for _ in range(9):
        out.append(np.nextafter(out[-1], np.inf))
    return out


SPREAD_TIMES = {
    # runs across an odd multiple of 2**20: the bits below the top ones differ at their top too
    "int64, the whole range": lambda rng: clustered(
        rng, lambda r, shape: r.integers(-2**63, 2**63 - 1, shape, endpoint=True),
        lambda v: (v >> 21 << 21) + 2**20 - 15 + 3 * np.arange(10), ends=(-2**63, 2**63 - 1)),
    "uint64 above 2**63": lambda rng: clustered(
        rng, lambda r, shape: r.integers(2**63, 2**64 - 21, shape, dtype=np.uint64),
        lambda v: v + np.arange(0, 20, 2, dtype=np.uint64)),
    "floats of either sign, any exponent": lambda rng: clustered(rng, _floats, _next_floats),
    "datetimes in Paris, ns apart": lambda rng: clustered(
        rng, lambda r, shape: r.integers(0, 2**60, shape), lambda v: v + np.arange(10)),
    # most samples of each series within a few thousand of each other, and
    # the ends of the range: the top bits tie on most rows
    "int64, most samples close": lambda rng: np.concatenate([
        np.full((N_SPREAD, 1), -2**63), np.full((N_SPREAD, 1), 2**63 - 1),
        2**40 + rng.permuted(np.tile(np.arange(4 * T_SPREAD), (N_SPREAD, 1)), axis=1)[:, :T_SPREAD - 2]], axis=1),
}


def spread_table(rng, times):
    """A shuffled long table of random walks at the sort values `times`
    (one row of them per series), ids 100, 103, ...; `times` as a column."""
    walks = rng.standard_normal(times.shape).cumsum(axis=1)
    ids = np.repeat(100 + 3 * np.arange(len(times)), times.shape[1])
    rows = rng.permutation(ids.size)
    column = times.ravel()[rows]
    return pd.DataFrame({"id": ids[rows], "time": column, "value": walks.ravel()[rows]})


def as_times(name, times):
    """The sort column of case `name` (datetimes from nanoseconds)."""
    if name.startswith("datetimes"):
        return pd.to_datetime(times, unit="ns", utc=True).tz_convert("Europe/Paris")
    return times


def by_lexsort(table, keys):
    """The metrics of each id (in order of first appearance) of its samples
    put in order of `keys` by NumPy's lexsort."""
    ids = table["id"].to_numpy()
    order = np.lexsort((keys, ids))
    values = table["value"].to_numpy()[order]
    edges = np.flatnonzero(ids[order][1:] != ids[order][:-1]) + 1
    series = dict(zip(ids[order][np.r_[0, edges]], np.split(values, edges)))
    return np.array([as_paired_row(series[key]) for key in pd.unique(table["id"])])


@pytest.mark.parametrize("case", SPREAD_TIMES)
def test_shuffled_tables_of_any_sort_range_in_lexsort_order(rng, case):
    times = SPREAD_TIMES[case](rng)
    table = spread_table(rng, times)
    keys = table["time"].to_numpy()
    table["time"] = as_times(case, table["time"].to_numpy())
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert list(out.index) == list(pd.unique(table["id"]))
    assert_same_bits(out.to_numpy(), by_lexsort(table, keys))


def test_floats_of_both_signs_and_zeros_in_order(rng):
    # -0.0 in one series, 0.0 in another, infinities, subnormals, and runs of
    # adjacent floats: each series in the order of its values
    times = clustered(rng, _floats, _next_floats)
    times[0, 1], times[1, 1], times[2, 1], times[2, 2] = -0.0, 0.0, np.inf, -np.inf
    times[3, 1:4] = [5e-324, -5e-324, 2.2250738585072014e-308]
    table = spread_table(rng, times)
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert_same_bits(out.to_numpy(), by_lexsort(table, table["time"].to_numpy()))


@pytest.mark.parametrize("case", ["int64, the whole range", "int64, most samples close"])
def test_a_sort_value_twice_among_tied_top_bits_is_refused(rng, case):
    times = SPREAD_TIMES[case](rng)
    times[7, -3] = times[7, -5]  # within the run of close values
    table = spread_table(rng, times)
    message = f"id {100 + 3 * 7} has two samples at time={int(times[7, -5])}"
    with pytest.raises(ValueError, match=re.escape(message)):
        velkaron.from_long(table, id="id", value="value", sort="time")


@pytest.mark.parametrize("later", [-0.0, 0.0])
def test_zeros_of_both_signs_in_one_series_are_one_sort_value(rng, later):
    # refused as two samples at one time, named by the later of the two rows
    times = clustered(rng, _floats, _next_floats)
    table = spread_table(rng, times)
    rows = np.flatnonzero(table["id"].to_numpy() == 100 + 3 * 5)
    table.loc[rows[[3, 60]], "time"] = [-later, later]
    with pytest.raises(ValueError, match=re.escape(f"id 115 has two samples at time={later!r}")):
        velkaron.from_long(table, id="id", value="value", sort="time")


# --- shuffled tables whose times lie on a grid: each sample placed by its time ---------
# Times at a common step with no gap within a series are put in order without
# a sort (each sample's place computed from its time); any other times are
# sorted. Series of uneven lengths, each from its own first time.

def grid_times(rng, step=1, base=0):
    """30 series' times: each from its own first time, 30..60 samples of `step`."""
    return [base + step * (rng.integers(-5, 5) + np.arange(rng.integers(30, 61))) for _ in range(30)]


def with_gap(rng):
    times = grid_times(rng)
    times[4] = np.append(times[4][:-1], times[4][-1] + 2)  # one series skips a time
    return times


def off_the_step(rng):
    times = grid_times(rng, step=10)
    times[7][len(times[7]) // 2] += 3  # one time between the steps
    return times


GRID_TIMES = {
    "0, 1, 2, ...": grid_times,
    "10 apart": lambda rng: grid_times(rng, step=10),
    "near the top of int64": lambda rng: grid_times(rng, step=7, base=2**63 - 1000),
    "minutes in Paris": lambda rng: grid_times(rng, step=60 * 10**9, base=1_711_760_000 * 10**9),
    "float seconds, 0.001 apart": lambda rng: [t * 0.001 for t in grid_times(rng, base=10**6)],
    "float32, 0.25 apart": lambda rng: [(t * 0.25).astype(np.float32) for t in grid_times(rng)],
    "floats of a range wider than a float": lambda rng: [np.append(t * 1e300, -1.5e308 if k == 3 else 1.5e308)
                                                        for k, t in enumerate(grid_times(rng))],
    "a gap in one series": with_gap,
    "a time off the step": off_the_step,
}


def shuffled_table(rng, times, ids):
    """A shuffled long table of random walks at `times` (one array per id)."""
    walks = [rng.standard_normal(len(t)).cumsum() for t in times]
    rows = rng.permutation(sum(len(t) for t in times))
    return pd.DataFrame({"id": np.repeat(ids, [len(t) for t in times])[rows],
                         "time": np.concatenate(times)[rows], "value": np.concatenate(walks)[rows]})


@pytest.mark.parametrize("ids", ["integers", "strings"])
@pytest.mark.parametrize("case", GRID_TIMES)
def test_shuffled_tables_of_times_on_a_grid_in_lexsort_order(rng, case, ids):
    times = GRID_TIMES[case](rng)
    labels = 100 + np.arange(len(times)) if ids == "integers" else [f"s{k}" for k in range(len(times))]
    table = shuffled_table(rng, times, np.asarray(labels, dtype=object if ids == "strings" else np.int64))
    keys = table["time"].to_numpy()
    if case.startswith("minutes"):
        table["time"] = pd.to_datetime(keys, unit="ns", utc=True).tz_convert("Europe/Paris")
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert list(out.index) == list(pd.unique(table["id"]))
    assert_same_bits(out.to_numpy(), by_lexsort(table, keys))


def test_one_time_off_the_step_of_a_large_table_is_sorted(rng):
    # 20000 rows: the step is guessed from a few thousand times, so a time
    # off it among the rest must still be seen (here the table's second row)
    times = [10 * np.arange(100) for _ in range(200)]
    table = shuffled_table(rng, times, 100 + np.arange(len(times)))
    table.loc[1, "time"] += 3
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert_same_bits(out.to_numpy(), by_lexsort(table, table["time"].to_numpy()))


def test_a_time_twice_on_a_grid_is_refused(rng):
    times = grid_times(rng)
    times[9][-1] = times[9][0]
    table = shuffled_table(rng, times, 100 + np.arange(len(times)))
    with pytest.raises(ValueError, match=re.escape(f"id 109 has two samples at time={times[9][0]}")):
        velkaron.from_long(table, id="id", value="value", sort="time")


def test_polars_shuffled_tables_on_a_grid_keep_their_ids_in_order(rng):
    pl = pytest.importorskip("polars")
    times = grid_times(rng, step=10)
    table = shuffled_table(rng, times, [f"s{k}" for k in range(len(times))])
    out = velkaron.from_long(pl.from_pandas(table), id="id", value="value", sort="time")
    assert out["id"].to_list() == list(pd.unique(table["id"]))
    assert_same_bits(out.drop("id").to_numpy(), by_lexsort(table, table["time"].to_numpy()))


# --- kinds side by side: the sensors of each time step in one order ----------------------

SENSORS = ["temp", "flow", "rpm"]


def side_by_side(rng, lengths, sensors=SENSORS):
    """(table, series): each id's time steps one after another, the sensors of
    a step side by side, ids of the given lengths."""
    series, records = {}, []
    for key, n in lengths.items():
        for kind in sensors:
            series[key, kind] = rng.standard_normal(n).cumsum()
        records += [(key, t, kind, series[key, kind][t]) for t in range(n) for kind in sensors]
    return pd.DataFrame(records, columns=["id", "time", "kind", "value"]), series


def categorical(categories, ordered=False):
    return lambda k: pd.Series(pd.Categorical(k, categories=categories, ordered=ordered))


def arrow_dictionary(k):
    pa = pytest.importorskip("pyarrow")
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(k).dictionary_encode()))


PANDAS_KINDS = {
    "object": lambda k: pd.Series(k, dtype=object),
    "object, equal strings not one object": lambda k: pd.Series([f"{v}" + "" for v in k], dtype=object).map(
        lambda v: "".join(list(v))),
    "str": lambda k: pd.Series(k, dtype="str"),
    "category": lambda k: pd.Series(k, dtype="category"),
    "category ordered, unused, not in appearance order": categorical(["unused", "rpm", "flow", "temp"], True),
    "category unordered, unused": categorical(["flow", "unused", "rpm", "temp"]),
    "str, sliced": lambda k: pd.Series(np.append(["x"], k), dtype="str").iloc[1:].reset_index(drop=True),
    "str, two chunks": lambda k: pd.concat([pd.Series(k[:50], dtype="str"), pd.Series(k[50:], dtype="str")],
                                           ignore_index=True),
    "string[pyarrow]": lambda k: pd.Series(k, dtype="string[pyarrow]"),
    "Arrow string": lambda k: pd.Series(k, dtype=pd.ArrowDtype(pytest.importorskip("pyarrow").string())),
    "Arrow dictionary": arrow_dictionary,
}
POLARS_KINDS = ["String", "Categorical", "Enum"]
KIND_LAYOUTS = {  # each id's lengths; the last: not side by side in every row
    "equal lengths": lambda: {key: 37 for key in [7, 3, 12, 5, 40, 41, 1, 2]},
    "unequal lengths": lambda: {7: 37, 3: 2, 12: 90, 5: 1, 40: 37, 41: 64, 9: 1},
    "an id without one kind": lambda: {7: 37, 3: 20, 12: 37},
}


def kind_table(rng, layout):
    table, series = side_by_side(rng, KIND_LAYOUTS[layout]())
    if layout == "an id without one kind":
        keep = ~((table["id"] == 3) & (table["kind"] == "flow"))
        table = table[keep].reset_index(drop=True)
        del series[3, "flow"]
    return table, series


@pytest.mark.parametrize("layout", KIND_LAYOUTS)
@pytest.mark.parametrize("dtype", list(PANDAS_KINDS) + [f"polars {d}" for d in POLARS_KINDS])
def test_kinds_side_by_side_of_every_dtype(rng, dtype, layout):
    table, series = kind_table(rng, layout)
    ids, kinds = list(dict.fromkeys(table["id"])), list(dict.fromkeys(table["kind"]))
    expected = expected_by_kind(series, ids, kinds)
    columns = [f"{kind}__{m}" for kind in kinds for m in NAMES]
    if dtype.startswith("polars"):
        pl = pytest.importorskip("polars")
        polars_type = {"String": pl.String, "Categorical": pl.Categorical,
                       "Enum": pl.Enum(["unused", "rpm", "temp", "flow"])}[dtype.split()[1]]
        frame = pl.DataFrame({name: table[name].to_numpy() for name in ["id", "time", "value"]}).with_columns(
            pl.Series("kind", table["kind"].to_numpy().astype(str)).cast(polars_type))
        for sort in ["time", None]:
            out = velkaron.from_long(frame, id="id", value="value", sort=sort, kind="kind")
            assert out["id"].to_list() == ids and out.columns[1:] == columns
            assert_same_bits(out.drop("id").to_numpy(), expected)
        return
    table["kind"] = PANDAS_KINDS[dtype](table["kind"].to_numpy())
    for sort in ["time", None]:
        out = velkaron.from_long(table, id="id", value="value", sort=sort, kind="kind")
        assert list(out.index) == ids and list(out.columns) == columns
        assert_same_bits(out.to_numpy(), expected)
    text = velkaron.from_long(table.assign(id=table["id"].map("unit {}".format)), id="id", value="value",
                              sort="time", kind="kind")
    assert list(text.index) == [f"unit {key}" for key in ids]
    assert_same_bits(text.to_numpy(), expected)


@pytest.mark.parametrize("order", ["time reversed", "an id in two pieces", "sensors swapped at one step"])
def test_tables_nearly_side_by_side(rng, order):
    # the rows of one step look side by side, but a series is not at one step in order of time
    table, series = side_by_side(rng, {key: 30 for key in range(6)})
    if order == "time reversed":
        table["time"] = np.where(table["id"] == 4, 29 - table["time"], table["time"])
        series = {key: s[::-1] if key[0] == 4 else s for key, s in series.items()}
    elif order == "an id in two pieces":
        table = pd.concat([table.iloc[300:], table.iloc[:300]]).reset_index(drop=True)  # id 3 split
    else:
        rows = np.arange(len(table))
        rows[[300, 301]] = rows[[301, 300]]
        table = table.iloc[rows].reset_index(drop=True)
    ids, kinds = list(dict.fromkeys(table["id"])), list(dict.fromkeys(table["kind"]))
    out = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")
    assert list(out.index) == ids
    assert_same_bits(out.to_numpy(), expected_by_kind(series, ids, kinds))


def test_series_at_a_step_read_a_few_rows_at_a_time(rng, monkeypatch):
    # more series of a kind than one copy holds, odd counts in each copy and in all
    import velkaron._long_features as long_features
    monkeypatch.setattr(long_features, "GATHER_SAMPLES", 6 * 16 * 3)
    for lengths in [{key: 16 for key in range(23)} | {99: 5},  # the ids one after another
                    {key: 16 if key % 2 else 5 for key in range(46)}]:  # those of a length evenly apart
        table, series = side_by_side(rng, lengths)
        ids, kinds = list(dict.fromkeys(table["id"])), list(dict.fromkeys(table["kind"]))
        out = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")
        assert_same_bits(out.to_numpy(), expected_by_kind(series, ids, kinds))


@pytest.mark.parametrize("dtype", ["object", "str", "category", "string[pyarrow]", "polars String",
                                   "polars Categorical"])
@pytest.mark.parametrize("row", [1, 200])  # among the first step's rows, or later
def test_a_missing_kind_side_by_side_is_refused(rng, dtype, row):
    table, _ = side_by_side(rng, {key: 40 for key in range(4)})
    kinds = table["kind"].to_numpy().astype(object)
    kinds[row] = None
    if dtype.startswith("polars"):
        pl = pytest.importorskip("polars")
        column = pl.Series("kind", list(kinds), dtype=pl.String)
        table = pl.DataFrame({"id": table["id"].to_numpy(), "time": table["time"].to_numpy(),
                              "value": table["value"].to_numpy()}).with_columns(
            column.cast(pl.Categorical) if dtype.endswith("Categorical") else column)
    else:
        table["kind"] = PANDAS_KINDS[dtype](kinds)
    with pytest.raises(ValueError, match=re.escape("column 'kind' has missing kinds")):
        velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")


@pytest.mark.parametrize("kinds, error, message", [
    ([1, "1", 2], ValueError, "the kinds 1 and '1' both give the result's columns 1__<metric>"),
    ([(1,), [2], (3,)], TypeError, "column 'kind' holds kinds that cannot be told apart"),
], ids=["colliding", "unhashable"])
def test_kinds_side_by_side_refused(rng, kinds, error, message):
    table, _ = side_by_side(rng, {key: 40 for key in range(4)})
    table["kind"] = pd.Series([kinds[k % 3] for k in range(len(table))], dtype=object)
    with pytest.raises(error, match=re.escape(message)):
        velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")


def test_a_duplicate_side_by_side_names_id_and_kind(rng):
    table, _ = side_by_side(rng, {key: 40 for key in ["a", "b"]})
    table.loc[(table["id"] == "b") & (table["time"] == 7), "time"] = 6
    with pytest.raises(ValueError, match=re.escape("id 'b', kind 'temp', has two samples at time=6")):
        velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")


def test_many_melted_columns(rng):
    # 10 kinds one after another, 100 ids: the ids of the runs repeat at a step
    wide = rng.standard_normal((100, 10, 20))
    table = pd.DataFrame({"id": np.tile(np.repeat(np.arange(100), 20), 10),
                          "kind": np.repeat([f"c{j}" for j in range(10)], 100 * 20),
                          "value": wide.transpose(1, 0, 2).ravel()})
    out = velkaron.from_long(table, id="id", value="value", kind="kind")
    series = {(i, f"c{j}"): wide[i, j] for i in range(100) for j in range(10)}
    assert_same_bits(out.to_numpy(), expected_by_kind(series, list(range(100)), [f"c{j}" for j in range(10)]))


# --- duplicates ----------------------------------------------------------------------

TWO_SENSORS = pd.DataFrame({
    "id": ["a", "a", "b", "b", "b", "b"],
    "time": [0, 1, 5, 5, 6, 6],
    "sensor": ["x", "x", "x", "y", "x", "y"],
    "value": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
})


@pytest.mark.parametrize("rows", ROW_ORDERS)
@pytest.mark.parametrize("times", ["int", "float", "text"])
def test_duplicate_sort_values_are_refused(rows, times):
    table = TWO_SENSORS.iloc[ROW_ORDERS[rows](len(TWO_SENSORS))].reset_index(drop=True)
    table["time"] = TIMES[times](table["time"])
    at = TIMES[times](pd.Series([5])).tolist()[0]
    message = f"id 'b' has two samples at time={at!r}"
    with pytest.raises(ValueError, match=re.escape(message)) as raised:
        velkaron.from_long(table, id="id", value="value", sort="time")
    assert "duplicate" in str(raised.value) and "kind=" in str(raised.value)
    # with the sensor as kind each series has its own times
    out = velkaron.from_long(table, id="id", value="value", sort="time", kind="sensor", metrics="sum")
    assert out.loc["b", ["x__sum", "y__sum"]].tolist() == [8.0, 10.0]


def test_a_duplicate_within_one_kind_names_the_kind():
    table = TWO_SENSORS.assign(sensor=["x", "x", "x", "y", "y", "y"])
    with pytest.raises(ValueError, match=re.escape("id 'b', kind 'y', has two samples at time=6")):
        velkaron.from_long(table, id="id", value="value", sort="time", kind="sensor")


# --- columns: missing, index levels, 1-D ------------------------------------------------

SMALL = {"id": ["a", "a", "b"], "t": [0, 1, 0], "v": [1.0, 2.0, 3.0]}


@pytest.mark.parametrize("make", [
    dict, pd.DataFrame,
    lambda d: pytest.importorskip("polars").DataFrame(d),
    lambda d: pytest.importorskip("pyarrow").table(d),
], ids=["dict", "pandas", "polars", "arrow"])
@pytest.mark.parametrize("kwargs, role", [
    ({"id": "ID", "value": "v"}, "id"),
    ({"id": "id", "value": "value"}, "value"),
    ({"id": "id", "value": ["v", "w"]}, "value"),
    ({"id": "id", "value": "v", "sort": "time"}, "sort"),
    ({"id": "id", "value": "v", "kind": "sensor"}, "kind"),
])
def test_a_missing_column_is_named_with_the_columns_there(make, kwargs, role):
    name = kwargs[role][-1] if isinstance(kwargs[role], list) else kwargs[role]
    with pytest.raises(KeyError, match=re.escape(f"{role}={name!r} names no ")) as raised:
        velkaron.from_long(make(SMALL), **kwargs)
    assert "['id', 't', 'v']" in str(raised.value)


def test_index_levels_name_ids_times_and_kinds(rng):
    # sktime's panel: (instance, timepoint) index, one column per variable
    values = rng.standard_normal(12)
    index = pd.MultiIndex.from_product([["u", "w"], range(6)], names=["instance", "timepoint"])
    panel = pd.DataFrame({"value": values}, index=index).iloc[::-1]  # the times out of order
    out = velkaron.from_long(panel, id="instance", sort="timepoint", value="value")
    assert list(out.index) == ["w", "u"] and out.index.name == "instance"
    assert_same_bits(out.to_numpy(), [as_paired_row(values[6:]), as_paired_row(values[:6])])
    by_kind = velkaron.from_long(panel.reset_index(level="instance"), id="instance", value="value",
                                 sort="timepoint", metrics="sum")
    assert_same_bits(by_kind.to_numpy(), out[["sum"]].to_numpy())
    with pytest.raises(KeyError, match=re.escape("index levels ['instance', 'timepoint']")):
        velkaron.from_long(panel, id="instance", value="timepoint")  # samples come from columns


@pytest.mark.parametrize("table, kwargs, message", [
    ({"id": [1, 1, 2], "v": np.ones((3, 2))}, {}, "column 'v' is not 1-D: it is a 2-D array of shape (3, 2)"),
    ({"id": np.ones((3, 2)), "v": [1.0, 2.0, 3.0]}, {}, "column 'id' is not 1-D: it is a 2-D array"),
    (pd.DataFrame([[1, 2.0, 3.0]] * 2, columns=["id", "v", "v"]), {},
     "column 'v' is not 1-D: the table gives a DataFrame of 2 columns for it (['v', 'v'])"),
    (pd.DataFrame([[1, 2.0, 3.0]] * 2, columns=pd.MultiIndex.from_tuples([("id", ""), ("v", "a"), ("v", "b")])),
     {}, "column 'v' is not 1-D: the table gives a DataFrame of 2 columns for it (['a', 'b'])"),
    ({"id": ["a", "a"], "v": [1.0, 2.0], "w": [1.0, 2.0]}, {"value": ["v", "w", "v"]},
     "value names column 'v' twice"),
    ({"id": ["a", "a"], "v": [1.0, 2.0], "k": ["x", "y"]}, {"value": ["v"], "kind": "k"},
     "kind and a list of value columns cannot go together"),
    ({"id": ["a", "a"], "v": [1.0, 2.0], "k": ["x", None]}, {"kind": "k"}, "column 'k' has missing kinds"),
    ({"id": [1.0, np.nan], "v": [1.0, 2.0]}, {}, "column 'id' has missing ids"),
    ({"id": ["a", "a"], "v": [1.0, 2.0], "t": [0.5, np.nan]}, {"sort": "t"}, "column 't' has missing values"),
    ({"id": ["a", "a"], "v": [1.0, 2.0], "t": [0, 1, 2]}, {"sort": "t"}, "columns 'id' and 't' differ in length: 2 and 3"),
    ({"id": ["a", "a"], "v": [1.0, 2.0]}, {"value": []}, "value is an empty list"),
])
def test_columns_refused(table, kwargs, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        velkaron.from_long(table, **{"id": "id", "value": "v"} | kwargs)


@pytest.mark.parametrize("column, message", [
    (np.array(["1.0", "2.0"], dtype=object), "column 'v' is an object array"),
    (pd.Series([1.0, "x"], dtype=object), "column 'v' is an object array"),
    ([1.0, 2.0 + 1j], "column 'v' is complex"),
])
def test_samples_that_are_not_real_numbers_are_refused(column, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        velkaron.from_long(pd.DataFrame({"id": ["a", "a"], "v": column}), id="id", value="v")


@pytest.mark.parametrize("table, kwargs, message", [
    ({"id": [[1], [1], [2]], "v": [1.0, 2.0, 3.0]}, {}, "column 'id' holds ids that cannot be told apart"),
    ({"id": [1, 1, 2], "k": [{}, {}, {}], "v": [1.0, 2.0, 3.0]}, {"kind": "k"},
     "column 'k' holds kinds that cannot be told apart"),
    ({"id": [1, 1, 2], "t": [[0], [1], [0]], "v": [1.0, 2.0, 3.0]}, {"sort": "t"},
     "column 't' holds values that cannot be told apart"),
])
def test_keys_that_are_not_hashable_are_refused(table, kwargs, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        velkaron.from_long(table, id="id", value="v", **kwargs)


def test_tuple_ids_are_ids():
    table = {"id": [(1, "a"), (1, "a"), (2, "b")], "v": [1.0, 2.0, 4.0]}
    out = velkaron.from_long(table, id="id", value="v", metrics="sum")
    assert list(out.index) == [(1, "a"), (2, "b")] and out.index.nlevels == 1
    assert out["sum"].tolist() == [3.0, 4.0]


# --- polars and Arrow -----------------------------------------------------------------

@pytest.mark.parametrize("rows", ["grouped", "shuffled"])
@pytest.mark.parametrize("ids", ["int", "text"])
def test_polars_in_polars_out(pl, rng, rows, ids):
    series = sensor_series(rng)
    frame = sensor_table(series, ROW_ORDERS[rows])
    frame["id"] = IDS[ids](frame["id"])
    expected = velkaron.from_long(frame, id="id", value="value", sort="time", kind="kind")
    dtype = pl.Int16 if ids == "int" else pl.String
    table = pl.from_dict({name: frame[name].to_numpy() for name in frame.columns},
                         schema_overrides={"id": dtype, "kind": pl.String})
    out = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")
    assert isinstance(out, pl.DataFrame)
    assert out.columns == ["id", *expected.columns] and out.schema["id"] == dtype
    assert out["id"].to_list() == list(expected.index)
    assert_same_bits(out.drop("id").to_numpy(), expected.to_numpy())


def test_polars_refuses_a_metric_asked_twice(pl):
    table = pl.DataFrame({"id": [1, 1, 2], "v": [1.0, 2.0, 3.0]})
    with pytest.raises(ValueError, match="'mean' is asked more than once, and a polars DataFrame needs distinct"):
        velkaron.from_long(table, id="id", value="v", metrics=["mean", "sum", "mean"])


def test_arrow_gives_pandas(pa, rng):
    series = sensor_series(rng)
    frame = sensor_table(series, ROW_ORDERS["shuffled"])
    expected = velkaron.from_long(frame, id="id", value="value", sort="time", kind="kind")
    out = velkaron.from_long(pa.Table.from_pandas(frame), id="id", value="value", sort="time", kind="kind")
    pd.testing.assert_frame_equal(out, expected)


@pytest.mark.parametrize("nulls", ["polars", "arrow"])
def test_null_samples_read_as_nan(pl, pa, nulls):
    data = {"id": ["a", "a", "a", "b"], "v": [1.0, None, 3.0, 4.0]}
    table = pl.DataFrame(data) if nulls == "polars" else pa.table(data)
    out = velkaron.from_long(table, id="id", value="v", metrics=["max", "mean"])
    values = out.drop("id").to_numpy() if nulls == "polars" else out.to_numpy()
    assert_same_bits(values, [[3.0, np.nan], [4.0, 4.0]])


@pytest.mark.parametrize("axis", [-1, 0])
def test_features_of_polars_and_arrow_tables(pl, pa, rng, axis):
    X = rng.standard_normal((5, 30))
    columns = {f"c{j}": X[:, j] for j in range(X.shape[1])}
    expected = velkaron.features(X, axis=axis)
    out = velkaron.features(pl.DataFrame(columns), axis=axis)
    assert isinstance(out, pl.DataFrame) and out.columns == NAMES
    assert_same_bits(out.to_numpy(), expected)
    frame = velkaron.features(pa.table(columns), axis=axis)
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == NAMES
    assert list(frame.index) == (list(columns) if axis == 0 else list(range(5)))
    assert_same_bits(frame.to_numpy(), expected)
    assert_same_bits(velkaron.features(pl.DataFrame(columns), axis=axis, output="numpy"), expected)


def test_polars_tables_need_no_pandas_for_features(pl):
    code = ("import sys; sys.modules['pandas'] = None; import polars, velkaron;"
            "out = velkaron.features(polars.DataFrame({'a': [1.0, 2.0], 'b': [4.0, 8.0]}), ['max']);"
            "print(type(out).__module__.split('.')[0], out['max'].to_list())")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.stdout.strip() == "polars [4.0, 8.0]", done.stderr


def test_progress_bar_counts_series(rng, capsys):
    pytest.importorskip("tqdm", reason="tqdm is not installed (pip install '.[progress]')")
    series = sensor_series(rng)
    table = sensor_table(series, ROW_ORDERS["shuffled"])
    plain = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")
    capsys.readouterr()
    shown = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind", progress=True)
    assert_same_bits(shown.to_numpy(), plain.to_numpy())
    assert f"{len(series)}/{len(series)}" in capsys.readouterr().err


POLARS_WITHOUT_PANDAS = """
import sys
sys.modules["pandas"] = None  # not installed
import numpy as np, polars as pl, velkaron
table = pl.DataFrame({"id": ["b", "a", "b", None][:N], "k": ["x", "x", "y", "x"][:N],
                      "t": [2.5, 0.0, 1.0, 3.0][:N], "v": [1.0, 2.0, 4.0, 8.0][:N]})
out = velkaron.from_long(table, id="id", value="v", sort="t", kind="k", metrics=["sum", "max"])
print(type(out).__module__.split(".")[0], out.rows())
"""


@pytest.mark.parametrize("rows, printed", [
    (3, "polars [('b', 1.0, 1.0, 4.0, 4.0), ('a', 2.0, 2.0, nan, nan)]"),
    (4, "ValueError: column 'id' has missing ids"),
])
def test_polars_tables_need_no_pandas_for_from_long(pl, rows, printed):
    done = subprocess.run([sys.executable, "-c", POLARS_WITHOUT_PANDAS.replace("N]", f"{rows}]")],
                          capture_output=True, text=True)
    assert printed in done.stdout + done.stderr, done.stderr


@pytest.mark.parametrize("n", [2 * 5243 + 1, 5243 * 2])
def test_a_large_shuffled_table_is_read_in_pieces_with_the_same_bits(rng, n):
    # more series than one piece of samples holds, an odd number of them or not
    X = rng.standard_normal((n, 50))
    table = pd.DataFrame({"id": np.repeat(np.arange(n), 50), "t": np.tile(np.arange(50), n),
                          "v": X.ravel()}).sample(frac=1.0, random_state=2)
    out = velkaron.from_long(table, id="id", value="v", sort="t")
    ids = pd.unique(table["id"])
    assert_same_bits(out.to_numpy(), _velkaron.compute(NAMES, np.vstack([X, X[-1:]]))[ids])


@pytest.mark.parametrize("n, t", [(7, 40), (2001, 150), (9, 40_000), (3, 100_001)])
def test_an_odd_number_of_series_of_one_length_are_paired_rows(rng, n, t):
    # a few MB of samples are one call with a copy of the last series; more
    # are read in place but for the last few series (one for long ones)
    X = rng.standard_normal((n, t)).cumsum(axis=1)
    out = velkaron.from_long(long_table(dict(enumerate(X))), id="id", value="value")
    assert_same_bits(out.to_numpy(), _velkaron.compute(NAMES, np.vstack([X, X[-1:]]))[:n])


# --- unequal lengths, dicts, empty tables, progress bars, extension dtypes --------

def long_series(rng):
    """Series of several lengths, some of which repeat, with NaN and -0.0
    samples, keyed by id in the order in which they first appear."""
    lengths = {"w": 17, "b": 5, 7: 17, "d": 1, "e": 2, "f": 17, "g": 64, "h": 5, "i": 2}
    series = {key: rng.standard_normal(n) for key, n in lengths.items()}
    series["b"][2] = np.nan
    series["f"][0] = -0.0
    return series


def interleaved(pd, series, rng):
    """A long table of `series`, their rows interleaved at random but in
    order within each series."""
    owners = np.concatenate([[k] * len(s) for k, s in enumerate(series.values())])
    rng.shuffle(owners[1:])  # the first row stays the first series'
    keys = list(series)
    seen = {k: 0 for k in range(len(keys))}
    rows = []
    for k in owners:
        rows.append((keys[k], seen[k], series[keys[k]][seen[k]]))
        seen[k] += 1
    return pd.DataFrame(rows, columns=["id", "time", "value"])


def paired(series, ids):
    """The documented evaluation: every series as a paired row, here beside
    a copy of itself."""
    return np.array([_velkaron.compute(NAMES, np.stack([series[key]] * 2))[0] for key in ids])


def test_long_table_of_unequal_lengths(pd, rng):
    series = long_series(rng)
    table = interleaved(pd, series, rng)
    ids = list(dict.fromkeys(table["id"]))  # order of first appearance
    out = velkaron.from_long(table, id="id", value="value")
    assert list(out.index) == ids and out.index.name == "id"
    assert list(out.columns) == NAMES and (out.dtypes == np.float64).all()
    for key in ids:
        assert_equals_alone(out.loc[key].to_numpy(), series[key], repr(key))
    assert_same_bits(out.to_numpy(), paired(series, ids))


def test_long_table_sorted_by_a_column(pd, rng):
    series = long_series(rng)
    table = interleaved(pd, series, rng).sample(frac=1.0, random_state=3)  # rows out of order
    ids = list(dict.fromkeys(table["id"]))
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert list(out.index) == ids
    assert_same_bits(out.to_numpy(), paired(series, ids))


# --- many lengths: a core call per length, each series a paired row ---------------

def many_lengths(rng, spacing):
    """Series keyed by id in table order, of many lengths: 1, 2 and 3
    samples, odd and even numbers of series of a length, lengths of one
    series, one long enough to be copied out in several calls, and short
    series last (they start where no series of the longest length could).
    "even": every length's series evenly spaced (read in place), "uneven":
    the lengths in random order (copied out), "mixed": some of each."""
    pattern = [5, 3, 8, 1, 2]
    counts = {1: 3, 2: 2, 3: 1, 4: 5, 7: 4, 16: 9, 17: 8, 33: 1, 64: 7, 40_000: 7}
    uneven = [n for n, c in counts.items() for _ in range(c)]
    rng.shuffle(uneven)
    lengths = {"even": pattern * 5, "uneven": uneven + [2, 1, 3], "mixed": pattern * 4 + uneven + [5, 3]}[spacing]
    return {f"s{k}": rng.standard_normal(n).cumsum() for k, n in enumerate(lengths)}


TABLE_ORDERS = {
    "grouped": lambda pd, series, rng: (long_table(series), {}),
    "grouped, sorted": lambda pd, series, rng: (long_table(series), {"sort": "time"}),
    "interleaved": lambda pd, series, rng: (interleaved(pd, series, rng), {}),
    "shuffled": lambda pd, series, rng: (long_table(series).sample(frac=1.0, random_state=4), {"sort": "time"}),
}


@pytest.mark.parametrize("spacing", ["even", "uneven", "mixed"])
@pytest.mark.parametrize("rows", TABLE_ORDERS)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_many_lengths_each_series_a_paired_row(pd, rng, spacing, rows, dtype):
    series = {key: s.astype(dtype) for key, s in many_lengths(rng, spacing).items()}
    table, kwargs = TABLE_ORDERS[rows](pd, series, rng)
    out = velkaron.from_long(table, id="id", value="value", **kwargs)
    ids = list(dict.fromkeys(table["id"]))
    assert list(out.index) == ids
    assert_same_bits(out.to_numpy(), paired({key: s.astype(np.float64) for key, s in series.items()}, ids))


@pytest.mark.parametrize("lengths", [
    [1] * 9 + [2] * 9 + [3] * 9,  # runs of a row or two: nearly every 8 rows hold a new series
    [9, 7, 8, 1, 15, 17, 3, 64, 5, 2, 11],  # series starting at every row of 8
    [90, 65, 71, 130, 64, 77, 2],  # few series, the last starting in the last few rows past a multiple of 8
])
@pytest.mark.parametrize("swapped", [None, -2, -1])  # two times swapped in the last series or the one before
def test_grouped_series_starting_anywhere_among_eight_rows(pd, rng, lengths, swapped):
    series = {f"s{k}": rng.standard_normal(n).cumsum() for k, n in enumerate(lengths)}
    table = long_table(series)
    if swapped is not None:  # that series' rows out of time order, read sorted all the same
        key = list(series)[swapped]
        rows = np.flatnonzero(table["id"].to_numpy() == key)[-2:]
        table.iloc[rows[::-1], :] = table.iloc[rows, :].to_numpy()
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    assert list(out.index) == list(series)
    assert_same_bits(out.to_numpy(), paired(series, list(series)))


def test_many_lengths_of_several_kinds(pd, rng):
    # length 300: kind "a" of every id evenly spaced (read in place), the five
    # of kind "b" and the four of kind "d" not (copied out, in one call), the
    # kinds together not; lengths 299 and 1 of two kinds or one
    blocks = [[("a", 300), ("b", 300), ("d", 300)], [("a", 300), ("b", 300), ("d", 299), ("c", 1)],
              [("a", 300), ("b", 299), ("c", 1), ("d", 300)], [("a", 300), ("b", 300), ("d", 300)],
              [("a", 300), ("d", 300), ("b", 300)], [("a", 300), ("b", 300)]]
    series = {(key, kind): rng.standard_normal(n) for key, block in enumerate(blocks) for kind, n in block}
    table = sensor_table(series, ROW_ORDERS["grouped"])
    out = velkaron.from_long(table, id="id", value="value", sort="time", kind="kind")
    assert_same_bits(out.to_numpy(), expected_by_kind(series, list(range(len(blocks))), ["a", "b", "d", "c"]))


def test_progress_bar_over_many_lengths(pd, rng, capsys):
    pytest.importorskip("tqdm", reason="tqdm is not installed (pip install '.[progress]')")
    series = many_lengths(rng, "mixed")
    table = long_table(series)
    plain = velkaron.from_long(table, id="id", value="value")
    capsys.readouterr()
    shown = velkaron.from_long(table, id="id", value="value", progress=True)
    assert_same_bits(shown.to_numpy(), plain.to_numpy())
    assert f"{len(series)}/{len(series)}" in capsys.readouterr().err


@pytest.mark.parametrize("ids", [[3, 1, 3, 2, 1], ["x", "y", "x", "z", "y"]])
def test_long_table_from_a_dict_keeps_the_id_values(pd, ids):
    values = [0.5, 2.0, -1.0, 4.0, 8.0]
    out = velkaron.from_long({"key": ids, "v": values}, id="key", value="v", metrics=["sum", "max"])
    pd.testing.assert_index_equal(out.index, pd.Index(list(dict.fromkeys(ids)), name="key"))
    frame = velkaron.from_long(pd.DataFrame({"key": ids, "v": values}), id="key", value="v",
                               metrics=["sum", "max"])
    pd.testing.assert_frame_equal(out, frame)


def test_empty_long_table(pd):
    out = velkaron.from_long(pd.DataFrame({"id": [], "value": []}), id="id", value="value", metrics="polar")
    assert out.shape == (0, len(POLAR)) and list(out.columns) == POLAR and out.index.name == "id"


@pytest.mark.parametrize("table, kwargs, error, message", [
    ({"id": ["a", None, "a"], "v": [1.0, 2.0, 3.0]}, {}, ValueError, "column 'id' has missing ids"),
    ({"id": ["a", "a"], "v": [1.0, 2.0, 3.0]}, {}, ValueError, "columns 'id' and 'v' differ in length: 2 and 3"),
    ({"id": ["a", "a"], "v": ["1", "2"]}, {}, TypeError, "column 'v' is not numeric"),
    ({"id": ["a", "a"], "v": [1.0, 2.0], "t": [1, None]}, {"sort": "t"}, ValueError,
     "column 't' has missing values"),
    ({"id": ["a", "a"], "v": [1.0, 2.0]}, {"metrics": "mena"}, ValueError, "Did you mean 'mean'"),
])
def test_long_tables_refused(pd, table, kwargs, error, message):
    with pytest.raises(error, match=re.escape(message)):
        velkaron.from_long(table, id="id", value="v", **kwargs)


def test_progress_bar_over_a_long_table(pd, capsys, rng):
    pytest.importorskip("tqdm", reason="tqdm is not installed (pip install '.[progress]')")
    X = rng.standard_normal((3001, 600))
    ids = np.repeat(np.arange(3001), 600)
    table = pd.DataFrame({"id": np.append(ids, -1), "value": np.append(X.ravel(), 1.0)})
    plain = velkaron.from_long(table, id="id", value="value")
    capsys.readouterr()
    shown = velkaron.from_long(table, id="id", value="value", progress=True)
    pd.testing.assert_index_equal(shown.index, plain.index)
    assert_same_bits(shown.to_numpy(), plain.to_numpy())
    # 3001 series of one length: the last one is computed paired too
    assert_same_bits(shown.to_numpy()[:-1], _velkaron.compute(NAMES, np.vstack([X, X[-1:]]))[:-1])
    assert "3002/3002" in capsys.readouterr().err


@pytest.mark.parametrize("dtype", ["Float64", "double[pyarrow]"])
def test_long_value_column_of_an_extension_dtype(pd, dtype):
    if "pyarrow" in dtype:
        pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    table = pd.DataFrame({"id": ["a", "a", "b", "b", "b"],
                          "v": pd.array([1.0, None, 2.0, 4.0, 8.0], dtype=dtype)})
    out = velkaron.from_long(table, id="id", value="v", metrics=["sum", "max", "amd"])
    assert_same_bits(out.loc[["a"]].to_numpy(),
                     _velkaron.compute(["sum", "max", "amd"], np.array([[1.0, np.nan]])))
    assert_same_bits(out.loc[["b"]].to_numpy(),
                     _velkaron.compute(["sum", "max", "amd"], np.array([[2.0, 4.0, 8.0]])))


@pytest.mark.parametrize("ids", [
    [3, 1, 2],
    # small integer ids with gaps between their values, numbered by value and
    # then by first appearance: each series keeps its own length
    [7, -2, 0, 5],
    [1, -1],
    ["b", "c", "a"],
])
def test_series_interleaved_at_a_step_in_order_of_first_appearance(rng, ids):
    # Row t of every series, then row t + 1 of every series: each series is
    # read at a step; small integer ids are numbered by their value first.
    X = rng.standard_normal((len(ids), 9))
    table = pd.DataFrame({"id": np.tile(np.array(ids, dtype=object if isinstance(ids[0], str) else None), 9),
                          "value": X.T.ravel()})
    out = velkaron.from_long(table, id="id", value="value")
    assert list(out.index) == ids
    for key, series in zip(ids, X):
        assert_same_bits(out.loc[key].to_numpy(), as_paired_row(series), repr(key))
