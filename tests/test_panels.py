"""Collections built by hand in the shapes sktime and aeon hand them over
(their own converters make them in test_sktime_aeon.py): one reading, the
same bits as the (n, c, T) array, unequal lengths, the rule for hierarchical
row labels, and the refusals."""

import re
import subprocess
import sys

import numpy as np
import pytest

import velkaron
from conftest import assert_same_bits

pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")

pytestmark = pytest.mark.package

METRICS = ["mean", "std", "skew", "kurt", "median", "csi", "area_ts"]


def multiindex(P, names=(None, None), columns=None, time=None):
    """(n, c, T) as a table indexed by (instance, time), a column per channel."""
    n, c, t = P.shape
    index = pd.MultiIndex.from_product([range(n), range(t) if time is None else time], names=list(names))
    return pd.DataFrame(P.transpose(0, 2, 1).reshape(n * t, c), index=index,
                        columns=columns or [f"dim_{k}" for k in range(c)])


def nested(P):
    return pd.DataFrame({f"dim_{k}": [pd.Series(P[i, k]) for i in range(len(P))] for k in range(P.shape[1])})


FORMATS = {
    "np-list": lambda P: [p for p in P],
    "tuple of arrays": lambda P: tuple(P),
    "df-list": lambda P: [pd.DataFrame(p.T, columns=[f"dim_{k}" for k in range(P.shape[1])]) for p in P],
    "df-list, int64 time index (sktime's)": lambda P: [
        pd.DataFrame(p.T, index=pd.Index(np.arange(P.shape[2]), dtype="int64"),
                     columns=[f"dim_{k}" for k in range(P.shape[1])]) for p in P],
    "df-list, time along the columns": lambda P: [pd.DataFrame(p, index=[f"dim_{k}" for k in range(P.shape[1])])
                                                  for p in P],
    "pd-multiindex": lambda P: multiindex(P, ("instances", "timepoints")),
    "pd-multiindex, time": lambda P: multiindex(P, time=pd.date_range("2024-01-01", periods=P.shape[2], freq="h")),
    "pd-multiindex, rows interleaved": lambda P: multiindex(P, ("case", "timepoint")).sort_index(level=1),
    "nested_univ": nested,
    "nested_univ, array cells": lambda P: pd.DataFrame({f"dim_{k}": list(P[:, k]) for k in range(P.shape[1])}),
}


def axis_for(name):
    # a table of several channels indexed by numbers reads two ways: asked for
    return {"axis": 0} if name in ("pd-multiindex", "pd-multiindex, rows interleaved") else {}


@pytest.mark.parametrize("name", FORMATS)
@pytest.mark.parametrize("shape", [(5, 3, 20), (4, 1, 9)])
def test_every_format_gives_the_values_of_the_array(name, shape, rng):
    P = rng.standard_normal(shape).cumsum(axis=2)
    P[0, 0, 3] = np.nan
    expected = velkaron.features(P, METRICS)
    data = FORMATS[name](P)
    assert_same_bits(velkaron.features(data, METRICS, output="numpy", **axis_for(name)), expected, name)
    extractor = velkaron.FeatureExtractor(METRICS)
    if not axis_for(name) or shape[1] == 1:
        assert_same_bits(extractor.fit_transform(data), expected.reshape(len(P), -1), name)
        assert extractor.n_features_in_ == shape[1]


@pytest.mark.parametrize("name", ["df-list", "pd-multiindex", "nested_univ"])
def test_pandas_collections_give_a_row_per_instance(name, rng):
    P = rng.standard_normal((3, 2, 10))
    data = FORMATS[name](P)
    out = velkaron.features(data, ["mean", "max"], **axis_for(name))
    assert list(out.columns) == ["dim_0__mean", "dim_0__max", "dim_1__mean", "dim_1__max"]
    assert list(out.index) == [0, 1, 2]
    assert out.index.name == ("instances" if name == "pd-multiindex" else None)
    assert_same_bits(out.to_numpy(), velkaron.features(P, ["mean", "max"]).reshape(3, -1))


def test_instance_labels_and_channel_names_reach_the_result(rng):
    P = rng.standard_normal((3, 1, 6))
    df = multiindex(P, ("unit", "t"), columns=["temp"])
    df.index = df.index.set_levels(["p1", "p2", "p3"], level=0)
    out = velkaron.features(df, "mean")            # one column: a panel
    assert list(out.index) == ["p1", "p2", "p3"] and out.index.name == "unit"
    assert list(out.columns) == ["temp__mean"]
    extractor = velkaron.FeatureExtractor("mean").set_output(transform="pandas")
    out = extractor.fit_transform(df)
    assert list(out.index) == ["p1", "p2", "p3"] and list(out.columns) == ["temp__mean"]


def ragged(rng, lengths, c=2):
    return [rng.standard_normal((c, t)).cumsum(axis=1) for t in lengths]


def as_long(instances):
    rows = [(i, k, j, v) for i, x in enumerate(instances) for k in range(len(x)) for j, v in enumerate(x[k])]
    return pd.DataFrame(rows, columns=["id", "kind", "time", "value"])


@pytest.mark.parametrize("lengths", [[7, 12, 7, 9, 12, 7], [8, 5, 8], [3, 4]])
def test_unequal_lengths_give_from_long_s_values(lengths, rng):
    instances = ragged(rng, lengths)
    instances[-1][0, 2] = np.inf
    out = velkaron.features(instances, METRICS)
    assert out.shape == (len(lengths), 2, len(METRICS))
    long = velkaron.from_long(as_long(instances), id="id", kind="kind", sort="time", value="value", metrics=METRICS)
    assert_same_bits(out.reshape(len(lengths), -1), long.to_numpy())
    # a series' values do not depend on what else the collection holds
    assert_same_bits(velkaron.features(instances[-1:], METRICS)[0], out[-1])
    frames = [pd.DataFrame(x.T, columns=["a", "b"]) for x in instances]
    table = pd.concat(frames, keys=range(len(frames)))
    nested_cells = pd.DataFrame({c: [pd.Series(x[k]) for x in instances] for k, c in enumerate("ab")})
    by_channel = [pd.DataFrame(x) for x in instances]  # aeon's df-list: a row per channel
    for data, asked in [(frames, {}), (by_channel, {}), (table, {"axis": 0}), (nested_cells, {})]:
        assert_same_bits(velkaron.features(data, METRICS, output="numpy", **asked), out)
    extractor = velkaron.FeatureExtractor(METRICS).fit(instances)
    assert_same_bits(extractor.transform(instances), out.reshape(len(lengths), -1))
    assert list(extractor.get_feature_names_out())[:2] == ["0__mean", "0__std"]


def seconds(x):
    """(c, T) as a DataFrame indexed by time (seconds), a column per channel."""
    return pd.DataFrame(x.T, index=pd.to_timedelta(np.arange(x.shape[1]), unit="s")).add_prefix("c")


ODD = {
    "np-list": lambda instances: instances,
    "df-list": lambda instances: [seconds(x) for x in instances],
    "pd-multiindex": lambda instances: pd.concat([seconds(x) for x in instances], keys=range(len(instances))),
    "nested_univ": lambda instances: pd.DataFrame({f"c{k}": [pd.Series(x[k]) for x in instances]
                                                   for k in range(len(instances[0]))}),
}


@pytest.mark.parametrize("name", ODD)
@pytest.mark.parametrize("channels", [1, 3])
def test_an_odd_number_of_series_of_one_length_is_paired_as_from_long_pairs_it(name, channels, rng):
    # 3 instances of length 7 and 1 of 12: an odd number of series of those
    # lengths (one channel, or three); the last of each is paired, as a row
    # of an even call, so it has from_long's bits, those of it alone
    lengths = [7, 12, 7, 9, 9, 7]
    instances = ragged(rng, lengths, c=channels)
    long = velkaron.from_long(as_long(instances), id="id", kind="kind", sort="time", value="value", metrics=METRICS)
    alone = [velkaron.from_long(as_long([x]), id="id", kind="kind", sort="time", value="value", metrics=METRICS)
             for x in instances]
    assert_same_bits(np.vstack([a.to_numpy() for a in alone]), long.to_numpy())
    data = ODD[name](instances)
    out = velkaron.features(data, METRICS, output="numpy")
    assert_same_bits(out.reshape(len(lengths), -1), long.to_numpy())
    assert_same_bits(velkaron.FeatureExtractor(METRICS).fit_transform(data), long.to_numpy())


def test_ragged_series_and_the_transformer_s_length_freedom(rng):
    series = [rng.standard_normal(t) for t in (5, 8, 5)]
    out = velkaron.features(series, ["mean", "max"])
    assert out.shape == (3, 2)
    assert_same_bits(out[:, 1], np.array([s.max() for s in series]))
    extractor = velkaron.FeatureExtractor(["mean", "max"], impute=True).fit(ragged(rng, [4, 9]))
    fill = extractor.fill_
    assert extractor.transform(ragged(rng, [30, 2, 17])).shape == (3, 4)
    assert extractor.fill_ is fill  # learnt at fit only
    with pytest.raises(ValueError, match=re.escape("X has 3 channels, but FeatureExtractor is expecting 2")):
        extractor.transform(ragged(rng, [4], c=3))


# --- hierarchical row labels ---------------------------------------------------------

def test_a_wide_table_with_hierarchical_labels_keeps_one_series_per_row(rng):
    index = pd.MultiIndex.from_product([["north", "south"], ["pump", "fan", "valve"]], names=["site", "sensor"])
    wide = pd.DataFrame(rng.standard_normal((6, 50)), index=index)
    out = velkaron.features(wide, ["mean", "max"])
    pd.testing.assert_index_equal(out.index, index)
    assert_same_bits(out.to_numpy(), velkaron.features(wide.to_numpy(), ["mean", "max"]))
    assert velkaron.FeatureExtractor(["mean"]).fit_transform(wide).shape == (6, 1)


def test_numbered_levels_over_several_columns_read_two_ways(rng):
    df = multiindex(rng.standard_normal((4, 3, 10)), ("subject", "trial"))
    for call, asks in [(lambda: velkaron.features(df), ["features(data, axis=0)", "features(data, axis=-1)"]),
                       (lambda: velkaron.FeatureExtractor().fit(df), ["X.groupby(level=0", "X.to_numpy()"])]:
        with pytest.raises(ValueError) as error:
            call()
        message = str(error.value)
        assert "level 1, 'trial'" in message and "it reads two ways" in message
        assert all(ask in message for ask in asks)
    assert velkaron.features(df, "mean", axis=0).shape == (4, 3)     # a panel: 4 instances
    assert velkaron.features(df, "mean", axis=-1).shape == (40, 1)   # a wide table: 40 rows


# --- time: one rule for every panel format ---------------------------------------------
# Time labels order the samples wherever a format has them: rows out of order
# are sorted (as from_long sorts by its sort), a missing or repeated time point
# is refused naming the instance.

def timed(instances, times):
    """Per instance i, (c, T_i) samples and the T_i time labels they stand at."""
    return [(x[:, np.argsort(np.argsort(t))], t) for x, t in zip(instances, times)]


def by_time(rows, times, **labels):
    index = pd.MultiIndex.from_arrays([np.repeat(np.arange(len(times)), [len(t) for t in times]),
                                       np.concatenate(times)], names=["unit", "time"])
    return pd.DataFrame(np.concatenate([x.T for x, _ in rows]), index=index, columns=["a", "b"])


def time_index(t):
    return pd.Index(t)


TIME_FORMATS = {
    # name: (the result (n, c * K) of the panel, how a message names instance 1)
    "pd-multiindex": (lambda rows, times: velkaron.features(by_time(rows, times), METRICS, axis=0).to_numpy(),
                      "data: instance 1 has"),
    "pd-multiindex, from_long": (lambda rows, times: velkaron.from_long(by_time(rows, times),
                                                                        metrics=METRICS).to_numpy(),
                                 "table: instance 1 has"),
    "pd-multiindex, FeatureExtractor": (  # times as timedeltas: a panel by the index alone
        lambda rows, times: velkaron.FeatureExtractor(METRICS).fit_transform(
            by_time(rows, [pd.to_timedelta(t, unit="s") if t.dtype.kind in "if" else t for t in times])),
        "X: instance 1 has"),
    "nested_univ": (lambda rows, times: velkaron.features(pd.DataFrame(
        {c: [pd.Series(x[k], index=time_index(t)) for x, t in rows] for k, c in enumerate("ab")}),
        METRICS).to_numpy(), "data: instance 1 has"),
    "df-list, time along the rows": (lambda rows, times: velkaron.features(
        [pd.DataFrame(x.T, index=time_index(t), columns=["a", "b"]) for x, t in rows], METRICS).to_numpy(),
        "data[1] has"),
    "df-list, time along the columns": (lambda rows, times: velkaron.features(
        [pd.DataFrame(x, index=["a", "b"], columns=time_index(t)) for x, t in rows], METRICS).to_numpy(),
        "data[1] has"),
}

TIMES = {
    # name: the time labels of instances of lengths 6, 9 and 6 (or three of 8)
    "in order": lambda lengths: [np.arange(t) for t in lengths],
    "backwards": lambda lengths: [np.arange(t)[::-1] for t in lengths],
    "shuffled dates": lambda lengths: [pd.date_range("2024-01-01", periods=t, freq="h")[
        np.random.default_rng(t).permutation(t)] for t in lengths],
    "shuffled floats": lambda lengths: [np.random.default_rng(t).permutation(t) * 0.5 - 1.0 for t in lengths],
}


@pytest.mark.parametrize("lengths", [[6, 9, 6], [8, 8, 8]])
@pytest.mark.parametrize("times", TIMES)
@pytest.mark.parametrize("name", TIME_FORMATS)
def test_every_panel_format_reads_its_samples_by_time(name, times, lengths, rng):
    instances = ragged(rng, lengths)
    instances[1][0, 3] = np.nan
    labels = TIMES[times](lengths)
    expected = velkaron.features(instances, METRICS)  # the samples in time order
    out = TIME_FORMATS[name][0](timed(instances, labels), labels)
    assert_same_bits(np.asarray(out).reshape(len(lengths), -1), expected.reshape(len(lengths), -1))


def days(*picks):
    return pd.date_range("2024-01-01", periods=9)[list(picks)]


BAD_TIMES = {
    # name: the time labels of instance 1 (instances 0 and 2 are in order), what it is refused for
    "NaT": (lambda: days(2, 0, 1, 3, 4, 5, 6, 7, 8).insert(1, pd.NaT).delete(0), "a missing time point (NaT"),
    "NaN": (lambda: np.r_[np.arange(8.0), np.nan], "a missing time point (nan"),
    "repeated": (lambda: np.r_[np.arange(8), 5], "the time point 5"),
    "repeated date": (lambda: days(0, 1, 2, 3, 4, 5, 6, 7, 2), "the time point Timestamp('2024-01-03 00:00:00')"),
}


@pytest.mark.parametrize("times", BAD_TIMES)
@pytest.mark.parametrize("name", TIME_FORMATS)
def test_a_missing_or_repeated_time_point_is_refused_naming_the_instance(name, times, rng):
    make_labels, message = BAD_TIMES[times]
    labels = make_labels()
    in_order = days(*range(6)) if isinstance(labels, pd.Index) else np.arange(6)
    times_of = [in_order, labels, in_order]
    instances = ragged(rng, [6, 9, 6])
    make, named = TIME_FORMATS[name]
    if name == "pd-multiindex, FeatureExtractor":  # read as timedeltas there
        message = message.replace("(nan", "(NaT").replace("point 5", "point Timedelta('0 days 00:00:05')")
    with pytest.raises(ValueError, match=re.escape(f"{named} {message}")):
        make(list(zip(instances, times_of)), times_of)


@pytest.mark.parametrize("order", [["c", "a", "b"], ["b", "c", "a"]])
def test_instances_keep_their_order_of_first_appearance(order, rng):
    P = rng.standard_normal((4, 2, 6))
    df = multiindex(P, ("unit", "time"), time=pd.date_range("2024", periods=6))
    df.index = df.index.set_levels(["a", "b", "c", "d"], level=0)
    picked = pd.concat([df.loc[[u]] for u in order])  # rows of each together; level 0 still lists "d"
    expected = velkaron.features(P[["abcd".index(u) for u in order]], METRICS).reshape(3, -1)
    interleaved = picked.sort_index(level=1, sort_remaining=False)  # rows of the instances in turn
    for data in (picked, interleaved):
        for out in (velkaron.features(data, METRICS), velkaron.from_long(data, metrics=METRICS)):
            assert list(out.index) == order and out.index.name == "unit"
            assert_same_bits(out.to_numpy(), expected)


@pytest.mark.parametrize("axis", [0, -2])
def test_axis_zero_or_minus_two_asks_for_the_panel(axis, rng):
    P = rng.standard_normal((4, 3, 10))
    df = multiindex(P, ("subject", "trial"))
    out = velkaron.features(df, METRICS, axis=axis)
    assert out.shape == (4, 3 * len(METRICS)) and out.index.name == "subject"
    assert_same_bits(out.to_numpy(), velkaron.features(P, METRICS).reshape(4, -1))
    assert velkaron.features(df, "mean", axis=1).shape == (40, 1)  # axis 1 (or -1): a wide table


@pytest.mark.parametrize("names", [("a", "time"), ("unit", "a"), ("b", "a")])
def test_a_level_named_like_a_column_is_still_the_level(names, rng):
    # the columns stay channels, the levels instance and time, in features and from_long alike
    P = rng.standard_normal((3, 2, 8)).cumsum(axis=2)
    df = multiindex(P, names, columns=["a", "b"], time=pd.date_range("2024", periods=8, freq="D"))
    expected = velkaron.features(P, METRICS).reshape(3, -1)
    for out in (velkaron.features(df, METRICS), velkaron.from_long(df, metrics=METRICS)):
        assert list(out.columns) == [f"{c}__{m}" for c in "ab" for m in METRICS]
        assert list(out.index) == [0, 1, 2] and out.index.name == names[0]
        assert_same_bits(out.to_numpy(), expected)
    assert_same_bits(velkaron.FeatureExtractor(METRICS).fit_transform(df), expected)


@pytest.mark.parametrize("time", [pd.date_range("2024", periods=5), range(5)], ids=["dates", "numbers"])
def test_an_empty_panel_gives_an_empty_result(time, rng):
    empty = multiindex(rng.standard_normal((3, 2, 5)), ("unit", "time"), time=time).iloc[:0]
    out = velkaron.features(empty, ["mean", "std"], axis=0)
    assert out.shape == (0, 4) and list(out.columns) == ["dim_0__mean", "dim_0__std", "dim_1__mean", "dim_1__std"]
    assert out.index.name == "unit"
    assert velkaron.features(empty, "mean", output="numpy", axis=0).shape == (0, 2, 1)
    assert velkaron.from_long(empty, metrics="mean").shape == (0, 2)


# --- bad input -----------------------------------------------------------------------

def three_levels():
    index = pd.MultiIndex.from_product([["a"], ["x", "y"], pd.date_range("2024", periods=3)],
                                       names=["site", "unit", "time"])
    return pd.DataFrame({"v": np.arange(6.0), "w": 1.0}, index=index)


BAD = [
    ([np.zeros((2, 5)), np.zeros((3, 5))], ValueError, "data[1] has 3 channels, data[0] has 2"),
    ([np.zeros((2, 5)), np.zeros((2, 0))], ValueError, "data[1] is empty (shape (2, 0))"),
    ([np.zeros(5), np.zeros((1, 5))], ValueError, "data[1] is 2-D and data[0] 1-D"),
    ([np.zeros((2, 5)), np.array([["a", "b"]])], TypeError, "data[1] is not numeric (dtype <U1)"),
    ([np.zeros((2, 5)), np.ma.masked_array(np.zeros((2, 5)))], TypeError, "data[1]: masked arrays are not accepted"),
    (lambda: [pd.DataFrame({"a": [1.0]}), pd.DataFrame({"a": [1.0, 2.0], "b": 2.0})], ValueError,
     "data[1] and data[1] differ from data[0] in rows and in columns"),
    (lambda: [pd.DataFrame({"a": [1.0]}), pd.DataFrame({"b": [1.0]})], ValueError,
     "data[1] has the channels ['b'], data[0] ['a']"),
    (lambda: [pd.DataFrame(np.zeros((2, 3))), pd.DataFrame(np.ones((2, 3)))], ValueError,
     "data is a list of DataFrames of one shape (2, 3) that reads two ways"),
    (lambda: [pd.DataFrame({"a": [1.0]}), pd.DataFrame({"a": []}, dtype=float)], ValueError, "data[1] is empty"),
    (lambda: [pd.DataFrame({"a": [1.0]}), np.zeros((1, 3))], TypeError, "data[1] is a ndarray"),
    (lambda: [pd.DataFrame({"a": [1.0], "b": ["x"]})], TypeError, "data[0] has columns that are not numeric: 'b'"),
    (lambda: pd.DataFrame({"a": [pd.Series([1.0]), pd.Series(["x", "y"])]}, index=["p", "q"]), TypeError,
     "the cell of instance 'q', column 'a', is not a series of numbers"),
    (lambda: pd.DataFrame({"a": [pd.Series([1.0]), 2.0]}, index=["p", "q"]), TypeError,
     "the cell of instance 'q', column 'a', is a float"),
    (lambda: pd.DataFrame({"a": [pd.Series([1.0]), pd.Series([], dtype=float)]}), ValueError,
     "the cell of instance 1, column 'a', is empty"),
    (three_levels, ValueError, "data has a row index of 3 levels ['site', 'unit', 'time']"),
]


@pytest.mark.parametrize("make, error, message", BAD)
def test_bad_collections_are_refused_naming_the_instance_or_level(make, error, message):
    data = make() if callable(make) else make
    with pytest.raises(error, match=re.escape(message)):
        velkaron.features(data)


def test_importing_velkaron_loads_neither_sktime_nor_aeon():
    code = ("import sys, numpy, velkaron; velkaron.features([numpy.ones((1, 3))]); "
            "velkaron.FeatureExtractor; "
            "print(sorted(m for m in ('sktime', 'aeon', 'velkaron.sktime', 'velkaron.aeon') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"
