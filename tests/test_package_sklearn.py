"""velkaron.FeatureExtractor as a scikit-learn transformer: scikit-learn's
own estimator checks, values, names, pandas output and worker processes."""

import re

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, assert_same_bits

BASIC = [name for name, group, _ in _velkaron.list_metrics() if group == "basic"]
POLAR = [name for name, group, _ in _velkaron.list_metrics() if group == "polar"]

pytest.importorskip("sklearn", reason="scikit-learn is not installed (pip install '.[sklearn]')")
from sklearn.linear_model import LogisticRegression  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

pytestmark = pytest.mark.package


@pytest.fixture(autouse=True)
def array_api_check_runs(monkeypatch):
    # scikit-learn's array-API check (NumPy input with array-API dispatch on)
    # skips itself unless this is set; it changes nothing else here.
    monkeypatch.setenv("SCIPY_ARRAY_API", "1")


@parametrize_with_checks([velkaron.FeatureExtractor(), velkaron.FeatureExtractor(metrics=["csi", "max"]),
                          velkaron.FeatureExtractor(metrics=["basic", "csi"], impute=True)])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


def noise_and_walks(rng, n=60, t=64):
    noise = rng.standard_normal((n, t))
    walks = rng.standard_normal((n, t)).cumsum(axis=1)
    return np.vstack([noise, walks]), np.repeat([0, 1], n)


@pytest.mark.parametrize("metrics, names", [(None, NAMES), ("polar", POLAR),
                                            (["amd", "amd", "std"], ["amd", "amd", "std"])])
def test_transform_values_and_names(metrics, names, rng):
    X = rng.standard_normal((9, 30))
    fitted = velkaron.FeatureExtractor(metrics).fit(X)
    assert fitted.n_features_in_ == 30
    assert_same_bits(fitted.transform(X), _velkaron.compute(names, X))
    assert list(fitted.get_feature_names_out()) == names


def test_pandas_output_keeps_the_row_labels(rng):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")
    df = pd.DataFrame(rng.standard_normal((4, 20)), index=pd.Index(list("abcd"), name="unit"),
                      columns=[f"t{j}" for j in range(20)])
    extractor = velkaron.FeatureExtractor("basic").set_output(transform="pandas").fit(df)
    assert list(extractor.feature_names_in_) == list(df.columns)
    out = extractor.transform(df)
    pd.testing.assert_index_equal(out.index, df.index)
    assert list(out.columns) == BASIC
    assert_same_bits(out.to_numpy(), _velkaron.compute(BASIC, df.to_numpy()))


def test_fit_checks_the_metric_names(rng):
    with pytest.raises(ValueError, match=re.escape("Unknown metric: skewness. Did you mean 'skew'?")):
        velkaron.FeatureExtractor("skewness").fit(rng.standard_normal((3, 5)))


def test_grid_search_over_metrics_on_worker_processes(rng):
    X, y = noise_and_walks(rng)
    model = make_pipeline(velkaron.FeatureExtractor(), StandardScaler(), LogisticRegression())
    grid = {"featureextractor__metrics": ["basic", "polar", ["amd", "std"]]}
    search = GridSearchCV(model, grid, cv=3, n_jobs=2).fit(X, y)
    assert search.best_score_ > 0.9
    best = search.best_estimator_[0]
    assert_same_bits(best.transform(X), _velkaron.compute(list(best.get_feature_names_out()), X))


@pytest.mark.parametrize("metrics, names", [(["mean", "csi"], ["mean", "csi"]), ("polar", POLAR)])
def test_panels_are_channel_major(metrics, names, rng):
    P = rng.standard_normal((5, 3, 40))
    P[1, 2, 7] = np.nan
    fitted = velkaron.FeatureExtractor(metrics).fit(P)
    out = fitted.transform(P)
    assert out.shape == (5, 3 * len(names))
    # one call over the series in C order, as velkaron.features of the panel
    assert_same_bits(out, _velkaron.compute(names, P.reshape(15, 40)).reshape(5, -1))
    assert_same_bits(out, velkaron.features(P, metrics).reshape(5, -1))
    assert list(fitted.get_feature_names_out()) == [f"{c}__{m}" for c in range(3) for m in names]
    assert_same_bits(velkaron.FeatureExtractor(metrics).fit_transform(P), out)


@pytest.mark.parametrize("fit_shape, transform_shape, message", [
    ((4, 3, 40), (4, 2, 40), "X has 2 features, but FeatureExtractor is expecting 3 features"),
    ((4, 3, 40), (4, 3), "X is (N, T) series, fit saw collections of 3 channels"),
    ((4, 40), (4, 3, 40), "X has 3 features, but FeatureExtractor is expecting 40 features"),
    ((4, 40), (4, 41), "X has 41 features, but FeatureExtractor is expecting 40 features"),
])
def test_channels_and_a_table_s_columns_are_fixed_at_fit(fit_shape, transform_shape, message, rng):
    fitted = velkaron.FeatureExtractor(["max"]).fit(rng.standard_normal(fit_shape))
    with pytest.raises(ValueError, match=re.escape(message)):
        fitted.transform(rng.standard_normal(transform_shape))


def test_panels_are_free_in_length_after_fit(rng):
    fitted = velkaron.FeatureExtractor(["mean", "max"]).fit(rng.standard_normal((4, 3, 24)))
    P = rng.standard_normal((5, 3, 30))
    assert_same_bits(fitted.transform(P), velkaron.features(P, ["mean", "max"]).reshape(5, -1))


@pytest.mark.parametrize("params, message", [
    ({"impute": "no"}, "The 'impute' parameter of FeatureExtractor must be an instance of 'bool'"),
    ({"impute": 1}, "The 'impute' parameter of FeatureExtractor must be an instance of 'bool'"),
    ({"metrics": 3}, "The 'metrics' parameter of FeatureExtractor must be None, an instance of 'str'"),
])
def test_parameters_are_validated_at_fit(params, message, rng):
    extractor = velkaron.FeatureExtractor(**params)  # nothing is checked here, as scikit-learn's
    with pytest.raises((ValueError, TypeError), match=re.escape(message)):
        extractor.fit(rng.standard_normal((3, 5)))


def test_impute_is_keyword_only():
    with pytest.raises(TypeError):
        velkaron.FeatureExtractor(None, True)


def test_a_text_column_is_named(rng):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")
    df = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0], "name": ["x", "y"]})
    with pytest.raises(TypeError, match="X has columns that are not numeric: 'name'"):
        velkaron.FeatureExtractor().fit(df)


def test_more_than_three_axes_are_refused(rng):
    with pytest.raises(ValueError, match=re.escape("X must be (N, T) series or (n_instances, n_channels, T) "
                                                   "panels; it is 4-D")):
        velkaron.FeatureExtractor().fit(rng.standard_normal((2, 2, 2, 5)))


# --- collections: every one features reads, channels by their labels -------------------

def test_a_list_of_series_of_any_length_is_one_row_each(rng):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")
    series = [rng.standard_normal(t).cumsum() for t in (10, 20, 15)]
    extractor = velkaron.FeatureExtractor(["mean", "std", "max"])
    assert_same_bits(extractor.fit_transform(series), velkaron.features(series, ["mean", "std", "max"]))
    assert list(extractor.get_feature_names_out()) == ["mean", "std", "max"]
    assert not hasattr(extractor, "n_features_in_")  # no T to fix: any lengths later, arrays too
    assert_same_bits(extractor.transform(series[:2] + [rng.standard_normal(3)])[:2],
                     velkaron.features(series[:2], ["mean", "std", "max"]))
    assert extractor.transform(rng.standard_normal((4, 7))).shape == (4, 3)
    out = extractor.set_output(transform="pandas").transform(series)
    assert list(out.columns) == ["mean", "std", "max"]
    fixed = velkaron.FeatureExtractor("mean").fit(rng.standard_normal((2, 10)))  # (N, T): T fixed at fit
    with pytest.raises(ValueError, match=re.escape("X holds a series of 20 samples, but FeatureExtractor is "
                                                   "expecting 10")):
        fixed.transform(series)


def labelled_panel(pd, rng, channels, n=4, t=12):
    index = pd.MultiIndex.from_product([[f"u{i}" for i in range(n)], pd.date_range("2024", periods=t, freq="h")],
                                       names=["unit", "time"])
    return pd.DataFrame(rng.standard_normal((n * t, len(channels))), index=index, columns=channels)


@pytest.mark.parametrize("channels", [[1, 0], ["b", "a", "c"], [2.5, "x"]])
def test_pandas_output_names_channels_by_their_labels(channels, rng):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")
    df = labelled_panel(pd, rng, channels)
    expected = velkaron.features(df, ["mean", "std"])
    assert list(expected.columns)[:2] == [f"{channels[0]}__mean", f"{channels[0]}__std"]
    extractor = velkaron.FeatureExtractor(["mean", "std"]).set_output(transform="pandas")
    for out in (extractor.fit_transform(df), extractor.transform(df)):
        assert list(out.columns) == list(expected.columns)
        pd.testing.assert_index_equal(out.index, expected.index)
        assert_same_bits(out.to_numpy(), expected.to_numpy())
    assert list(extractor.get_feature_names_out()) == list(expected.columns)


@pytest.mark.parametrize("fit_channels, transform_channels", [
    ([1, 0], [0, 1]),                 # reordered
    (["a", "b"], ["b", "a"]),
    (["a", "b"], ["a", "c"]),         # renamed
    ([0, 1], [0, 2]),
])
def test_channels_renamed_or_reordered_after_fit_are_refused(fit_channels, transform_channels, rng):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")
    fitted = velkaron.FeatureExtractor("mean").fit(labelled_panel(pd, rng, fit_channels))
    message = f"X has the channels {transform_channels!r}, fit saw {fit_channels!r}"
    with pytest.raises(ValueError, match=re.escape(message)):
        fitted.transform(labelled_panel(pd, rng, transform_channels))
    # the same panel as a list of arrays has positions, not labels: its count is checked
    assert fitted.transform(list(rng.standard_normal((3, 2, 9)))).shape == (3, 2)
