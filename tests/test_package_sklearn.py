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
