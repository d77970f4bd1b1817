"""Non-finite features filled per column: velkaron.impute with the table's
own statistics, FeatureExtractor(impute=True) with those learnt at fit."""

import re

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import assert_same_bits

pytestmark = pytest.mark.package

INF = np.inf
# (table, filled): NaN -> median of the finite values, +inf -> largest, -inf -> smallest
CASES = {
    "each kind": ([[1.0, np.nan, 5.0], [INF, 2.0, -0.0], [3.0, -INF, np.nan], [-INF, 4.0, 7.0]],
                  [[1.0, 3.0, 5.0], [3.0, 2.0, -0.0], [3.0, 2.0, 5.0], [1.0, 4.0, 7.0]]),
    "even count median": ([[1.0], [2.0], [np.nan], [4.0], [10.0]], [[1.0], [2.0], [3.0], [4.0], [10.0]]),
    "no finite value": ([[np.nan, 1.0], [INF, 1.0], [-INF, 1.0]], [[0.0, 1.0], [0.0, 1.0], [0.0, 1.0]]),
    "finite only": ([[-0.0, 1e308], [5e-324, -1e308]], [[-0.0, 1e308], [5e-324, -1e308]]),
    "one row": ([[np.nan, INF, 2.0]], [[0.0, 0.0, 2.0]]),
    "no rows": (np.empty((0, 3)), np.empty((0, 3))),
}


@pytest.mark.parametrize("table, filled", CASES.values(), ids=CASES.keys())
def test_impute_an_array(table, filled):
    table = np.array(table)
    before = table.copy()
    out = velkaron.impute(table)
    assert type(out) is np.ndarray and out is not table
    assert_same_bits(out, np.array(filled))
    assert_same_bits(table, before)  # the input is not changed


@pytest.mark.parametrize("table, filled", CASES.values(), ids=CASES.keys())
def test_impute_a_dataframe(pd, table, filled):
    table = np.array(table)
    df = pd.DataFrame(table, index=pd.Index(range(10, 10 + len(table)), name="id"),
                      columns=[f"m{k}" for k in range(table.shape[1])])
    out = velkaron.impute(df)
    assert isinstance(out, pd.DataFrame) and out is not df
    pd.testing.assert_index_equal(out.index, df.index)
    pd.testing.assert_index_equal(out.columns, df.columns)
    assert (out.dtypes == np.float64).all()
    assert_same_bits(out.to_numpy(), np.array(filled))


def test_impute_a_panel_of_features_by_its_last_axis():
    panel = np.array([[[1.0, np.nan], [3.0, 4.0]], [[np.nan, 2.0], [INF, 8.0]]])
    out = velkaron.impute(panel)
    assert out.shape == panel.shape
    assert_same_bits(out, [[[1.0, 4.0], [3.0, 4.0]], [[2.0, 2.0], [3.0, 8.0]]])


@pytest.mark.parametrize("make", [
    lambda pd: np.array([1.0, np.nan, 3.0, INF]),
    lambda pd: [1.0, np.nan, 3.0, INF],
    lambda pd: (1.0, np.nan, 3.0, INF),
    lambda pd: pd.Series([1.0, np.nan, 3.0, INF]),
    lambda pd: pd.array([1.0, None, 3.0, INF], dtype="Float64"),
], ids=["ndarray", "list", "tuple", "Series", "pandas array"])
def test_a_one_dimensional_table_is_one_column(pd, make):
    out = velkaron.impute(make(pd))
    assert_same_bits(np.asarray(out, dtype=float), [1.0, 2.0, 3.0, 3.0])
    assert np.ndim(out) == 1


def test_impute_nullable_columns_and_a_series(pd):
    df = pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64"), "b": [np.nan, INF, 1.0]})
    assert_same_bits(velkaron.impute(df).to_numpy(), [[1.0, 1.0], [2.0, 1.0], [3.0, 1.0]])
    s = pd.Series([np.nan, 2.0, -INF], name="csi", index=list("xyz"))
    out = velkaron.impute(s)
    assert isinstance(out, pd.Series) and out.name == "csi" and list(out.index) == list("xyz")
    assert_same_bits(out.to_numpy(), [2.0, 2.0, 2.0])


@pytest.mark.parametrize("make, message", [
    (lambda pd: pd.DataFrame({"a": [1.0], "name": ["x"], "when": pd.to_datetime(["2024-01-01"])}),
     "data has columns that are not numeric: 'name', 'when'"),
    (lambda pd: np.array([["a", "b"]]), "data is not numeric (dtype <U1)"),
    (lambda pd: np.ones((2, 2), dtype=complex), "data is complex"),
    (lambda pd: np.array([[1.0, None]], dtype=object), "data holds missing values"),
])
def test_impute_refuses_what_is_not_numbers(pd, make, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        velkaron.impute(make(pd))


# --- in the transformer: learnt at fit, applied at transform ----------------------

def spiky_and_flat(rng):
    X = rng.standard_normal((6, 50))
    X[1] = 0.0
    X[1, 20] = 5.0      # a lone spike: csi is +inf
    X[3] = 0.0          # a flat series: csi NaN
    return X


def test_the_transformer_learns_the_fill_at_fit(rng):
    pytest.importorskip("sklearn", reason="scikit-learn is not installed (pip install '.[sklearn]')")
    names = ["csi", "skew", "mean"]
    X = spiky_and_flat(rng)
    raw = _velkaron.compute(names, X)
    assert np.isposinf(raw[1, 0]) and np.isnan(raw[3]).any()
    extractor = velkaron.FeatureExtractor(names, impute=True)
    fitted = extractor.fit_transform(X)
    assert np.isfinite(fitted).all()
    assert_same_bits(fitted, velkaron.impute(raw))
    assert_same_bits(extractor.fit(X).transform(X), fitted)
    # new data is filled with what fit learnt, not with its own statistics
    Y = spiky_and_flat(np.random.default_rng(99))[[1, 3, 3]]
    assert_same_bits(extractor.transform(Y), _fill_with(raw, _velkaron.compute(names, Y)))


def _fill_with(learnt_from, values):
    """`values` filled with the statistics of `learnt_from`, column by column."""
    out = values.copy()
    for k in range(values.shape[1]):
        finite = learnt_from[np.isfinite(learnt_from[:, k]), k]
        fill = (np.median(finite), finite.max(), finite.min()) if finite.size else (0.0, 0.0, 0.0)
        column = out[:, k]
        column[np.isnan(column)] = fill[0]
        column[column == INF] = fill[1]
        column[column == -INF] = fill[2]
    return out


def test_without_impute_non_finite_values_stay(rng):
    pytest.importorskip("sklearn", reason="scikit-learn is not installed (pip install '.[sklearn]')")
    X = spiky_and_flat(rng)
    assert_same_bits(velkaron.FeatureExtractor(["csi"]).fit_transform(X), _velkaron.compute(["csi"], X))
