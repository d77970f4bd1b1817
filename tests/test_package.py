"""The velkaron package: metric selection, arrays of any shape, wide pandas
tables, progress bars and the optional extras (long tables: test_long.py)."""

import importlib.metadata
import re
import subprocess
import sys
import typing

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, PAIRED, POLAR, assert_equals_alone, assert_same_bits

pytestmark = pytest.mark.package

BASIC = [name for name, group, _ in _velkaron.list_metrics() if group == "basic"]
UNPAIRED = [name for name in NAMES if name not in PAIRED]


def test_names_types_and_version():
    assert velkaron.METRICS == tuple(NAMES)
    assert typing.get_args(velkaron.Metric) == velkaron.METRICS
    assert typing.get_args(velkaron.Group) == ("basic", "polar")
    assert velkaron.__version__ == importlib.metadata.version("velkaron")
    assert "FeatureExtractor" in dir(velkaron)


@pytest.mark.parametrize("metrics, names", [
    (None, NAMES),
    ("basic", BASIC),
    ("polar", POLAR),
    ("median", ["median"]),
    (["area_q2", "max", "area_q2"], ["area_q2", "max", "area_q2"]),
    (("kurt",), ["kurt"]),
    ((name for name in ["csi", "sum"]), ["csi", "sum"]),
    (["basic", "csi"], BASIC + ["csi"]),
    (["max", "polar", "max"], ["max"] + POLAR + ["max"]),
    ({"std": 0, "mean": 1}, ["std", "mean"]),  # a dict's keys are in insertion order
    ([], []),
])
def test_metric_selection(metrics, names, rng):
    X = rng.standard_normal((7, 40))
    assert_same_bits(velkaron.features(X, metrics), _velkaron.compute(names, X))


@pytest.mark.parametrize("metrics, error, message", [
    ("stdev", ValueError, "Unknown metric: stdev. Did you mean 'std'? The names are in "
                          "velkaron.METRICS, the groups 'basic' and 'polar'."),
    (["mean", "medain"], ValueError, "Unknown metric: medain. Did you mean 'median', 'mean' or 'min'? "
                                     "The names are in velkaron.METRICS."),
    ("polr", ValueError, "Did you mean 'polar'?"),
    ("zzz", ValueError, "Unknown metric: zzz. The names are in velkaron.METRICS, the groups"),
    (["basic", "polr"], ValueError, "Unknown metric: polr."),
    ({"mean", "sum"}, TypeError, "metrics is a set, which has no column order: pass a list, "
                                 "e.g. sorted(metrics)"),
    (frozenset({"mean"}), TypeError, "metrics is a frozenset, which has no column order"),
    ({"mean": 1}.keys(), TypeError, "metrics is a dict_keys, which has no column order"),
    ([1], TypeError, "metric names are str, not int: 1"),
    (b"mean", TypeError, "not bytes"),
])
def test_unknown_metric_names(metrics, error, message):
    with pytest.raises(error, match=re.escape(message)):
        velkaron.features(np.ones((2, 3)), metrics)


@pytest.mark.parametrize("shape, axis", [
    ((50,), -1), ((50,), 0),
    ((6, 50), -1), ((50, 6), 0), ((50, 6), -2),
    ((3, 4, 50), -1), ((3, 50, 4), 1), ((50, 3, 4), 0),
    ((2, 3, 2, 20), -1),
    ((0, 4, 10), -1), ((3, 4, 0), -1),
])
def test_nd_data_against_a_loop_over_the_kept_axes(shape, axis, rng):
    data = rng.standard_normal(shape)
    data[data > 2.0] = np.nan
    result = velkaron.features(data, axis=axis)
    samples = np.moveaxis(data, axis, -1)
    assert result.shape == samples.shape[:-1] + (len(NAMES),) and result.dtype == np.float64
    for index in np.ndindex(samples.shape[:-1]):
        assert_equals_alone(result[index], samples[index], str(index))
    # std, skew and kurt pair the series as one batch in C order does
    batch = samples.reshape(int(np.prod(samples.shape[:-1])), samples.shape[-1])
    assert_same_bits(result.reshape(-1, len(NAMES)), _velkaron.compute(NAMES, batch))


@pytest.mark.parametrize("data", [
    [[1, 2, 3], [4, 5, 7]],
    np.array([[1, 2, 3], [4, 5, 7]], dtype=np.int32),
    np.array([[1, 2, 3], [4, 5, 7]], dtype=np.float32),
    np.array([[True, False, True], [False, False, True]]),
])
def test_other_real_data_is_read_as_float64(data):
    assert_same_bits(velkaron.features(data), _velkaron.compute(NAMES, np.asarray(data, dtype=np.float64)))


@pytest.mark.parametrize("data, error, message", [
    (np.ma.masked_array(np.ones((2, 3)), mask=[[0, 1, 0], [0, 0, 0]]), TypeError, "m.filled(np.nan)"),
    (np.array([[1.0, None]], dtype=object), TypeError, "missing values (None or pd.NA)"),
    (np.array([[1.0, 2.0]], dtype=object), TypeError, "object array: convert it to numbers first"),
    (np.ones((2, 3), dtype=complex), TypeError, "complex"),
    (np.array([["1", "2"]]), TypeError, "not numeric (dtype <U1)"),
    (np.array(["2024-01-01", "2024-01-02"], dtype="datetime64[D]"), TypeError, "not numeric"),
    ([[1.0, 2.0], [3.0]], ValueError, "velkaron.from_long"),
    (3.0, ValueError, "a single number"),
])
def test_data_that_is_not_real_numbers_is_refused(data, error, message):
    with pytest.raises(error, match=re.escape(message)):
        velkaron.features(data)


@pytest.mark.parametrize("kwargs, message", [
    ({"axis": 2}, "axis 2 is out of range for 2-dimensional data"),
    ({"axis": -3}, "axis -3 is out of range"),
    ({"output": "polars"}, "output must be 'auto', 'numpy' or 'pandas', not 'polars'"),
])
def test_bad_arguments(kwargs, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        velkaron.features(np.ones((2, 3)), **kwargs)


# --- pandas in, pandas out ------------------------------------------------------

@pytest.mark.parametrize("axis", [-1, 1, 0, -2])
def test_dataframe_series_are_rows_or_columns(pd, axis, rng):
    values = rng.standard_normal((5, 30))
    labels = pd.Index(["s1", "s2", "s3", "s4", "s5"], name="sensor")
    times = pd.date_range("2024-01-01", periods=30, freq="h", name="time")
    if axis in (0, -2):  # one series per column, the time along the index
        df = pd.DataFrame(values.T, index=times, columns=labels)
    else:
        df = pd.DataFrame(values, index=labels, columns=times)
    out = velkaron.features(df, ["mean", "area_q1", "std"], axis=axis)
    assert isinstance(out, pd.DataFrame)
    pd.testing.assert_index_equal(out.index, labels)
    assert list(out.columns) == ["mean", "area_q1", "std"]
    assert (out.dtypes == np.float64).all()
    assert_same_bits(out.to_numpy(), _velkaron.compute(["mean", "area_q1", "std"], values))


def test_dataframe_of_integer_and_float_columns(pd):
    df = pd.DataFrame({"a": [1, 2], "b": [0.5, 4.0], "c": [3, -1]}, index=pd.Index([10, 20], name="id"))
    out = velkaron.features(df, "basic")
    pd.testing.assert_index_equal(out.index, df.index)
    assert_same_bits(out.to_numpy(), _velkaron.compute(BASIC, df.to_numpy(dtype=np.float64)))


@pytest.mark.parametrize("name, label", [("flow", "flow"), (None, 0)])
def test_a_series_gives_a_one_row_dataframe(pd, name, label, rng):
    s = pd.Series(rng.standard_normal(40), name=name)
    out = velkaron.features(s, ["median", "angle"])
    assert list(out.index) == [label] and list(out.columns) == ["median", "angle"]
    assert_same_bits(out.to_numpy(), _velkaron.compute(["median", "angle"], s.to_numpy()[None, :]))


@pytest.mark.parametrize("shape, labels", [
    ((30,), [0]),
    ((4, 30), [0, 1, 2, 3]),
    ((2, 3, 30), [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2)]),
])
def test_output_pandas_for_arrays_labels_the_positions(pd, shape, labels, rng):
    data = rng.standard_normal(shape)
    out = velkaron.features(data, "polar", output="pandas")
    assert list(out.index) == labels and list(out.columns) == POLAR
    assert_same_bits(out.to_numpy(), velkaron.features(data, "polar").reshape(-1, len(POLAR)))


def test_output_numpy_for_a_dataframe(pd, rng):
    df = pd.DataFrame(rng.standard_normal((3, 10)))
    out = velkaron.features(df, output="numpy")
    assert type(out) is np.ndarray
    assert_same_bits(out, _velkaron.compute(NAMES, df.to_numpy()))


@pytest.mark.parametrize("make, message", [
    (lambda pd: pd.DataFrame({"a": [1.0, pd.NA]}, dtype=object), "missing values (None or pd.NA)"),
    (lambda pd: pd.DataFrame({"a": [1.0, 2.0], "name": ["x", "y"]}), "object array"),
])
def test_dataframes_that_are_not_real_numbers_are_refused(pd, make, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        velkaron.features(make(pd))


# --- progress bars and extras ----------------------------------------------------

def test_progress_bar_keeps_every_bit(capsys, rng):
    pytest.importorskip("tqdm", reason="tqdm is not installed (pip install '.[progress]')")
    X = rng.standard_normal((4001, 600))  # calls of 1746, 1746 and 509 series
    assert_same_bits(velkaron.features(X, progress=True), _velkaron.compute(NAMES, X))
    assert "4001/4001" in capsys.readouterr().err


@pytest.mark.parametrize("module, command, call", [
    ("tqdm", "pip install tqdm", lambda: velkaron.features(np.ones((2, 3)), progress=True)),
    ("pandas", "pip install pandas", lambda: velkaron.from_long({"id": [1], "v": [1.0]}, id="id", value="v")),
    ("pandas", "pip install pandas", lambda: velkaron.features(np.ones((2, 3)), output="pandas")),
    ("dask.array", 'pip install "dask[array]"', lambda: velkaron.dask_features(np.ones((2, 3)))),
    ("sklearn.base", "pip install scikit-learn", lambda: velkaron.FeatureExtractor),
])
def test_a_missing_library_is_named_with_its_install(monkeypatch, module, command, call):
    # the library alone, installed beside the built package: no rebuild
    monkeypatch.setitem(sys.modules, module, None)  # import of it fails
    monkeypatch.delitem(sys.modules, "velkaron._sklearn", raising=False)
    with pytest.raises(ImportError, match=re.escape(command) + "$"):
        call()


def test_import_needs_numpy_only():
    code = ("import sys, numpy, velkaron; velkaron.features(numpy.ones((2, 3)), 'polar');"
            "print(sorted(m for m in ('pandas', 'sklearn', 'dask', 'tqdm', 'scipy', 'polars', 'pyarrow',"
            " 'pyspark') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


@pytest.mark.parametrize("function", [velkaron.features, velkaron.dask_features,
                                      lambda data, **kw: velkaron.rolling(data, 2, **kw)])
def test_every_axis_is_checked_alike(function):
    pytest.importorskip("dask.array", reason="dask is not installed (pip install '.[dask]')")
    X = np.ones((2, 3))
    with pytest.raises(TypeError, match="axis must be an integer, not bool"):
        function(X, axis=True)
    with pytest.raises(ValueError, match="axis 2 is out of range for 2-dimensional data"):
        function(X, axis=2)


def test_the_minimum_versions_are_the_extras_pins():
    import pathlib

    from velkaron._extras import MIN_VERSIONS
    tomllib = pytest.importorskip("tomllib")  # Python 3.11+: the other runs read the same file
    pyproject = tomllib.loads((pathlib.Path(__file__).parents[1] / "pyproject.toml").read_text())
    pins = {}
    for requirements in pyproject["project"]["optional-dependencies"].values():
        for requirement in requirements:
            match = re.match(r"([A-Za-z0-9_-]+)(\[[^]]*\])?>=([0-9.]+)", requirement)
            if match:
                pins[{"scikit-learn": "sklearn"}.get(match[1], match[1])] = match[3]
    assert {name: pins[name] for name in MIN_VERSIONS} == MIN_VERSIONS


def test_an_optional_package_below_its_pin_is_refused_naming_the_extra():
    from velkaron._extras import require
    with pytest.raises(ImportError, match=re.escape(
            f'the test needs numpy 99.0 or newer, not {np.__version__}: pip install "numpy>=99.0"')):
        require("numpy", "x", "the test", min_version="99.0")
    assert require("numpy", "x", "the test", min_version="2.0") is np
