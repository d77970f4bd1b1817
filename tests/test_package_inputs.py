"""What the velkaron package reads, and refuses, one level below the top:
masked arrays inside lists and behind `__array__`, pandas extension dtypes,
unordered and one-shot metric selections, `axis`, time-indexed tables and
dask arrays checked when the graph is built."""

import re

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, assert_same_bits

pytestmark = pytest.mark.package

MASKED = np.ma.masked_array([1.0, 2.0, 1000.0], mask=[0, 0, 1])


class ArrayOf:
    """An object that NumPy reads through its `__array__`."""

    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None, copy=None):
        return self.array


# --- masked arrays wherever they are reached --------------------------------------

@pytest.mark.parametrize("data", [
    [MASKED, MASKED],
    (MASKED,),
    [[MASKED, MASKED]],
    [np.ones(3), MASKED],
    ArrayOf(MASKED),
    [ArrayOf(MASKED), ArrayOf(MASKED)],
    ArrayOf([MASKED]),
])
def test_masked_arrays_below_the_top_are_refused(data):
    with pytest.raises(TypeError, match=re.escape("masked arrays are not accepted")):
        velkaron.features(data, ["max"])


@pytest.mark.parametrize("call", ["fit", "fit_transform", "transform"])
def test_masked_arrays_are_refused_by_the_transformer(sklearn, call):
    extractor = velkaron.FeatureExtractor(["max"])
    X = np.ma.masked_array([[1.0, 2.0, 1000.0]], mask=[[0, 0, 1]])
    if call == "transform":
        extractor.fit(np.ones((1, 3)))
    # a list of series is a collection, its element named as features names it
    for data, named in ((X, "X"), ([MASKED], "X[0]")):
        with pytest.raises(TypeError, match=re.escape(f"{named}: masked arrays are not accepted")):
            getattr(extractor, call)(data)


@pytest.mark.parametrize("data", [
    [[1.0, 2.0, 3.0], [4.0, 5.0, 7.0]],
    ([1.0, 2.0, 3.0], (4.0, 5.0, 7.0)),
    [np.array([1.0, 2.0, 3.0]), np.array([4.0, 5.0, 7.0])],
    [ArrayOf(np.array([1.0, 2.0, 3.0])), ArrayOf(np.array([4.0, 5.0, 7.0]))],
    ArrayOf(np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 7.0]])),
    [[np.float64(1.0), 2, 3.0], [4.0, 5.0, np.int32(7)]],
])
def test_arrays_and_lists_without_masks_are_read(data):
    assert_same_bits(velkaron.features(data), _velkaron.compute(NAMES, np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 7.0]])))


def test_a_masked_sample_in_a_list_of_numbers_is_nan():
    # NumPy reads the masked constant as NaN (with its own warning)
    with pytest.warns(UserWarning, match="masked element to nan"):
        out = velkaron.features([[1.0, MASKED[2], 3.0]])
    assert_same_bits(out, _velkaron.compute(NAMES, np.array([[1.0, np.nan, 3.0]])))


def test_errors_of_the_callers_array_propagate():
    class Broken:
        def __array__(self, dtype=None, copy=None):
            raise OSError("disk gone")

    with pytest.raises(OSError, match="disk gone"):
        velkaron.features([Broken(), Broken()])


# --- pandas extension dtypes --------------------------------------------------------

EXTENSION_DTYPES = ["Int64", "Float64", "boolean", "UInt8", "double[pyarrow]", "int32[pyarrow]",
                    "float[pyarrow]", "bool[pyarrow]", "Sparse[float64]"]


@pytest.mark.parametrize("dtype", EXTENSION_DTYPES)
@pytest.mark.parametrize("missing", [False, True])
def test_numeric_extension_dtypes_are_float64_with_na_as_nan(pd, dtype, missing):
    if "pyarrow" in dtype:
        pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    values = [[1, 0, 1, 1], [0, 1, 1, 0]]
    expected = np.array(values, dtype=np.float64)
    if missing and dtype != "Sparse[float64]":
        values[1][2] = None
        expected[1, 2] = np.nan
    df = pd.DataFrame(values, index=pd.Index(["a", "b"], name="id")).astype(dtype)
    out = velkaron.features(df)
    pd.testing.assert_index_equal(out.index, df.index)
    assert_same_bits(out.to_numpy(), _velkaron.compute(NAMES, expected))
    series = velkaron.features(df.iloc[1].rename("b"))
    assert list(series.index) == ["b"]
    assert_same_bits(series.to_numpy(), _velkaron.compute(NAMES, expected[1:]))


def test_extension_columns_beside_numpy_columns(pd):
    df = pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64"), "b": [0.5, -0.0, 2.0],
                       "c": np.array([1, 2, 3], dtype=np.int16)})
    expected = np.array([[1, 0.5, 1], [np.nan, -0.0, 2], [3, 2.0, 3]])
    assert_same_bits(velkaron.features(df, axis=0), _velkaron.compute(NAMES, expected.T))


@pytest.mark.parametrize("make, message", [
    (lambda pd: pd.array(["x", "y", None], dtype="string"), "missing values (None or pd.NA)"),
    (lambda pd: pd.Series([1.0, 2.0, 3.0], dtype="category"), "object array"),
    (lambda pd: pd.Series(pd.date_range("2024-01-01", periods=3)), "object array"),
])
def test_extension_columns_that_are_not_numbers_are_refused(pd, make, message):
    df = pd.DataFrame({"a": pd.array([1, 2, 3], dtype="Int64"), "b": make(pd)})
    with pytest.raises(TypeError, match=re.escape(message)):
        velkaron.features(df)


# --- axis and time-indexed tables -------------------------------------------------

@pytest.mark.parametrize("axis, error, message", [
    (True, TypeError, "axis must be an integer, not bool"),
    (None, TypeError, "axis must be an integer, not NoneType"),
    (1.0, TypeError, "axis must be an integer, not float"),
    ("0", TypeError, "axis must be an integer, not str"),
])
def test_axis_must_be_an_integer(axis, error, message):
    with pytest.raises(error, match=re.escape(message)):
        velkaron.features(np.ones((2, 3)), axis=axis)


@pytest.mark.parametrize("axis", [np.int64(0), np.intp(-2), 0])
def test_axis_takes_numpy_integers(axis, rng):
    X = rng.standard_normal((5, 3))
    assert_same_bits(velkaron.features(X, axis=axis), _velkaron.compute(NAMES, X.T))


@pytest.mark.parametrize("index", [
    lambda pd: pd.date_range("2024-01-01", periods=40, freq="min"),
    lambda pd: pd.timedelta_range(0, periods=40, freq="s"),
    lambda pd: pd.period_range("2024-01", periods=40, freq="M"),
])
def test_a_time_index_gives_one_series_per_column(pd, index, rng):
    values = rng.standard_normal((40, 3))
    df = pd.DataFrame(values, index=index(pd), columns=pd.Index(["pump", "fan", "valve"], name="sensor"))
    out = velkaron.features(df, ["mean", "std", "csi"])
    pd.testing.assert_index_equal(out.index, df.columns)
    assert_same_bits(out.to_numpy(), _velkaron.compute(["mean", "std", "csi"], values.T))
    for axis in (-1, 1):  # an axis given wins: one series per row
        rows = velkaron.features(df, ["mean"], axis=axis)
        pd.testing.assert_index_equal(rows.index, df.index)
        assert_same_bits(rows.to_numpy(), _velkaron.compute(["mean"], values))


def test_other_indexes_keep_one_series_per_row(pd, rng):
    values = rng.standard_normal((4, 10))
    for df in (pd.DataFrame(values), pd.DataFrame(values, index=pd.Index([1.5, 2.5, 3.5, 4.5]))):
        assert velkaron.features(df).shape == (4, len(NAMES))


# --- selections in the transformer --------------------------------------------------

@pytest.mark.parametrize("metrics, error, message", [
    (iter(["mean", "std"]), TypeError, "metrics is an iterator (list_iterator), which fit would use up: "
                                       "pass a list, e.g. list(metrics)"),
    ((m for m in ["mean"]), TypeError, "metrics is an iterator (generator)"),
    ({"mean", "std"}, TypeError, "metrics is a set, which has no column order"),
])
def test_transformer_selections_refused_at_fit(sklearn, metrics, error, message, rng):
    extractor = velkaron.FeatureExtractor(metrics)
    for call in (extractor.fit, extractor.fit_transform):
        with pytest.raises(error, match=re.escape(message)):
            call(rng.standard_normal((3, 5)))


@pytest.mark.parametrize("module, call", [
    ("pandas", lambda: velkaron.from_long({"id": [1, 1], "v": [1.0, 2.0]}, id="id", value="v", metrics={"sum"})),
    ("numpy", lambda: velkaron.rolling(np.ones(5), 2, metrics={"sum"})),
    ("dask.array", lambda: velkaron.dask_features(np.ones((2, 3)), {"sum"})),
])
def test_every_function_refuses_a_set(module, call):
    pytest.importorskip(module, reason=f"{module} is not installed")
    with pytest.raises(TypeError, match="which has no column order"):
        call()
