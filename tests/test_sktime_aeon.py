"""Collections as sktime and aeon make them, their transformers under their
own estimator checks and in their pipelines, and the real-data example."""

import importlib
import importlib.util
import re
import pathlib
import warnings

import numpy as np
import pytest

import velkaron
from conftest import assert_same_bits

pytestmark = [pytest.mark.package, pytest.mark.collections]

pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[pandas]')")
pytest.importorskip("sklearn", reason="scikit-learn is not installed (pip install '.[sklearn]')")
from sklearn.ensemble import RandomForestClassifier  # noqa: E402

METRICS = ["mean", "std", "kurt", "fqr", "csi", "area_ts"]


def sktime_datatypes():
    return pytest.importorskip("sktime.datatypes", reason="sktime is not installed (pip install '.[sktime]')")


def aeon_conversion():
    return pytest.importorskip("aeon.utils.conversion", reason="aeon is not installed (pip install '.[aeon]')")


# (library, its name of the format, the axis features needs: a table of
# several channels indexed by numbers reads two ways and is asked for)
FORMATS = [
    ("sktime", "numpy3D", {}), ("sktime", "df-list", {}), ("sktime", "nested_univ", {}),
    ("sktime", "pd-multiindex", {"axis": 0}),
    ("aeon", "np-list", {}), ("aeon", "df-list", {}), ("aeon", "pd-multiindex", {"axis": 0}),
]


def made_by(library, mtype, P):
    if library == "sktime":
        return sktime_datatypes().convert_to(P, to_type=mtype)
    return aeon_conversion().convert_collection(P, mtype)


@pytest.mark.parametrize("library, mtype, asked", FORMATS, ids=[f"{a}-{b}" for a, b, _ in FORMATS])
@pytest.mark.parametrize("channels", [1, 3])
def test_every_format_they_make_gives_the_values_of_the_array(library, mtype, asked, channels, rng):
    P = rng.standard_normal((6, channels, 25)).cumsum(axis=2)
    expected = velkaron.features(P, METRICS)
    data = made_by(library, mtype, P)
    if (library, mtype) == ("aeon", "df-list"):
        # (c, T) frames labelled 0, 1, ... both ways: at one length, the rows
        # may as well be time (sktime's df-list), so that is asked for
        with pytest.raises(ValueError, match="reads two ways"):
            velkaron.features(data)
        data = [frame.to_numpy() for frame in data]
    assert_same_bits(velkaron.features(data, METRICS, output="numpy", **asked), expected)
    if not asked or channels == 1:
        assert_same_bits(velkaron.FeatureExtractor(METRICS).fit_transform(data), expected.reshape(6, -1))


def test_unequal_lengths_as_aeon_makes_them(rng):
    instances = [rng.standard_normal((2, t)) for t in (9, 4, 9, 6)]
    expected = velkaron.features(instances, METRICS)
    for mtype, asked in [("df-list", {}), ("pd-multiindex", {"axis": 0})]:
        data = aeon_conversion().convert_collection(instances, mtype)
        assert_same_bits(velkaron.features(data, METRICS, output="numpy", **asked), expected)


def test_what_sktime_s_loaders_return(rng):
    datasets = pytest.importorskip("sktime.datasets", reason="sktime is not installed")
    X, y = datasets.load_japanese_vowels(return_type="pd-multiindex")  # 12 channels, 7-29 steps
    out = velkaron.features(X, "basic", axis=0)
    assert out.shape == (640, 12 * 16) and out.columns[0] == f"dim_0__{velkaron.METRICS[0]}"
    nested = datasets.load_japanese_vowels()  # nested_univ, the loaders' default
    assert_same_bits(velkaron.features(nested[0], "basic").to_numpy(), out.to_numpy())
    gun, _ = datasets.load_gunpoint(return_type="pd-multiindex")  # one column: a panel
    assert velkaron.features(gun, "mean").shape == (200, 1)


def test_sktime_check_estimator():
    pytest.importorskip("sktime", reason="sktime is not installed (pip install '.[sktime]')")
    from sktime.utils.estimator_checks import check_estimator

    import velkaron.sktime
    results = check_estimator(velkaron.sktime.FeatureExtractor, raise_exceptions=True)
    assert results and all(v == "PASSED" for v in results.values())


def test_aeon_check_estimator():
    pytest.importorskip("aeon", reason="aeon is not installed (pip install '.[aeon]')")
    from aeon.testing.estimator_checking import check_estimator

    import velkaron.aeon
    results = check_estimator(velkaron.aeon.FeatureExtractor, raise_exceptions=True)
    assert results and all(v == "PASSED" for v in results.values())


def test_sktime_pipelines_on_unequal_multivariate_data():
    datasets = pytest.importorskip("sktime.datasets", reason="sktime is not installed")
    from sktime.classification.compose import SklearnClassifierPipeline

    import velkaron.sktime
    X, y = datasets.load_japanese_vowels(return_type="pd-multiindex")
    extractor = velkaron.sktime.FeatureExtractor(METRICS)
    out = extractor.fit_transform(X)
    assert_same_bits(out.to_numpy(), velkaron.features(X, METRICS, axis=0).to_numpy())
    assert list(out.columns) == list(velkaron.features(X, METRICS, axis=0).columns)
    forest = RandomForestClassifier(n_estimators=20, random_state=0)
    for pipeline in (extractor * forest, SklearnClassifierPipeline(forest, [extractor])):
        assert pipeline.fit(X, y).score(X, y) > 0.9


def test_aeon_pipeline_on_unequal_multivariate_data():
    datasets = pytest.importorskip("aeon.datasets", reason="aeon is not installed")
    from aeon.classification.compose import ClassifierPipeline

    import velkaron.aeon
    X, y = datasets.load_japanese_vowels(split="train")  # a list of (12, T_i) arrays
    extractor = velkaron.aeon.FeatureExtractor(METRICS)
    assert_same_bits(extractor.fit_transform(X), velkaron.features(X, METRICS).reshape(len(X), -1))
    pipeline = ClassifierPipeline([extractor], RandomForestClassifier(n_estimators=20, random_state=0))
    assert pipeline.fit(X, y).score(X, y) > 0.9


def test_the_example_classifies_a_bundled_dataset():
    pytest.importorskip("aeon", reason="aeon is not installed (pip install '.[aeon]')")
    path = pathlib.Path(__file__).parents[1] / "examples" / "classify.py"
    spec = importlib.util.spec_from_file_location("classify", path)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a deprecated loader would fail here
        [row] = example.main(["UnitTest", "--trees", "50"])
    assert row["train"] == 20 and row["test"] == 22 and row["accuracy"] > 0.7


# --- the adapters' parameters, tags, channels and fill ----------------------------------

def adapter(library):
    pytest.importorskip(library, reason=f"{library} is not installed (pip install '.[{library}]')")
    return importlib.import_module(f"velkaron.{library}").FeatureExtractor


@pytest.mark.parametrize("library", ["sktime", "aeon"])
@pytest.mark.parametrize("params, error, message", [
    ({"metrics": iter(["mean"])}, TypeError, "metrics is an iterator (list_iterator), which fit would use up"),
    ({"impute": "no"}, ValueError, "The 'impute' parameter of FeatureExtractor must be an instance of 'bool'"),
    ({"impute": None}, ValueError, "The 'impute' parameter of FeatureExtractor must be an instance of 'bool'"),
    ({"impute": 1}, ValueError, "The 'impute' parameter of FeatureExtractor must be an instance of 'bool'"),
    ({"metrics": 3}, ValueError, "The 'metrics' parameter of FeatureExtractor must be None, an instance of 'str'"),
    ({"metrics": "skewness"}, ValueError, "Unknown metric: skewness. Did you mean 'skew'?"),
])
def test_the_adapters_check_their_parameters_as_the_transformer_does(library, params, error, message, rng):
    X = rng.standard_normal((4, 2, 12))
    with pytest.raises(error, match=re.escape(message)):
        adapter(library)(**params).fit(X)
    with pytest.raises(error, match=re.escape(message)):  # the same words as scikit-learn's transformer
        velkaron.FeatureExtractor(**params).fit(X)


@pytest.mark.parametrize("library, message", [
    ("sktime", "X has 2 channels, fit saw 3"),
    ("aeon", "X has different number of channels to the data seen in fit"),  # aeon's own check
])
def test_the_adapters_fix_the_channels_at_fit(library, message, rng):
    fitted = adapter(library)(["mean", "max"]).fit(rng.standard_normal((4, 3, 12)))
    assert fitted.transform(rng.standard_normal((2, 3, 30))).shape == (2, 6)  # free in length
    with pytest.raises(ValueError, match=re.escape(message)):
        fitted.transform(rng.standard_normal((4, 2, 12)))


@pytest.mark.parametrize("order", [["b", "a"], ["a", "c"]])
def test_the_sktime_adapter_refuses_channels_renamed_or_reordered_after_fit(order, rng):
    index = pd.MultiIndex.from_product([range(4), range(12)])
    X = pd.DataFrame(rng.standard_normal((48, 2)), index=index, columns=["a", "b"])
    fitted = adapter("sktime")(["mean"]).fit(X)
    with pytest.raises(ValueError, match=re.escape(f"X has the channels {order!r}, fit saw ['a', 'b']")):
        fitted.transform(X.set_axis(order, axis=1))
    assert list(fitted.transform(X).columns) == ["a__mean", "b__mean"]


def with_nan(X):
    X = X.copy()
    X.iloc[5, 0] = np.nan
    return X


def test_sktime_pipelines_take_unequal_lengths_and_nan_around_the_adapter():
    datasets = pytest.importorskip("sktime.datasets", reason="sktime is not installed")
    from sktime.classification.compose import SklearnClassifierPipeline

    FeatureExtractor = adapter("sktime")
    X, y = datasets.load_japanese_vowels(return_type="pd-multiindex")  # 7 to 29 steps
    assert FeatureExtractor().get_tag("capability:unequal_length:removes") is True
    assert FeatureExtractor().get_tag("capability:missing_values:removes") is False
    imputing = FeatureExtractor(METRICS, impute=True)
    assert imputing.get_tag("capability:missing_values:removes") is True
    forest = RandomForestClassifier(n_estimators=20, random_state=0)
    for pipeline in (imputing * forest, SklearnClassifierPipeline(forest, [imputing])):
        assert pipeline.get_tag("capability:unequal_length") and pipeline.get_tag("capability:missing_values")
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # no "cannot handle unequal length series"
            assert pipeline.fit(with_nan(X), y).score(with_nan(X), y) > 0.9


def test_aeon_pipelines_take_nan_when_the_adapter_imputes():
    datasets = pytest.importorskip("aeon.datasets", reason="aeon is not installed")
    from aeon.classification.compose import ClassifierPipeline

    FeatureExtractor = adapter("aeon")
    X, y = datasets.load_japanese_vowels(split="train")
    X = [x.copy() for x in X]
    X[3][2, 4] = np.nan
    assert FeatureExtractor().get_tag("removes_missing_values") is False
    forest = RandomForestClassifier(n_estimators=20, random_state=0)
    pipeline = ClassifierPipeline([FeatureExtractor(METRICS, impute=True)], forest)
    assert pipeline.get_tag("capability:missing_values") and pipeline.get_tag("capability:unequal_length")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert pipeline.fit(X, y).score(X, y) > 0.9


def test_the_aeon_adapter_fills_with_what_fit_learnt(rng):
    FeatureExtractor = adapter("aeon")
    train = rng.standard_normal((7, 2, 20)).cumsum(axis=2)
    test = rng.standard_normal((5, 2, 20))
    test[1, 0] = 3.0  # a flat series: skew and kurt NaN, filled by the medians of train
    fitted = FeatureExtractor(["mean", "skew", "kurt"], impute=True).fit(train)
    reference = velkaron.FeatureExtractor(["mean", "skew", "kurt"], impute=True).fit(train)
    out = fitted.transform(test)
    assert np.isfinite(out).all()
    assert_same_bits(out, reference.transform(test))
    assert_same_bits(out[1, 1:3], np.median(velkaron.features(train, ["skew", "kurt"])[:, 0], axis=0))


def test_the_aeon_adapter_names_its_columns(rng):
    FeatureExtractor = adapter("aeon")
    X = [rng.standard_normal((2, t)) for t in (9, 14, 9)]
    fitted = FeatureExtractor(["mean", "std"]).fit(X)
    names = ["0__mean", "0__std", "1__mean", "1__std"]
    assert list(fitted.get_feature_names_out()) == names
    assert names == list(velkaron.FeatureExtractor(["mean", "std"]).fit(X).get_feature_names_out())
    out = fitted.set_output(transform="pandas").transform(X)  # after fit: aeon's fit starts afresh
    assert list(out.columns) == names
    assert_same_bits(out.to_numpy(), velkaron.features(X, ["mean", "std"]).reshape(3, -1))


@pytest.mark.parametrize("load", ["load_gunpoint", "load_basic_motions"])
def test_sktime_s_own_df_list_is_read(load):
    datasets = pytest.importorskip("sktime.datasets", reason="sktime is not installed")
    frames, _ = getattr(datasets, load)(return_type="df-list")  # int64 index 0..T-1, columns dim_0, ...
    P, _ = getattr(datasets, load)(return_type="numpy3D")
    out = velkaron.features(frames, METRICS)
    assert list(out.columns)[0] == f"dim_0__{METRICS[0]}"
    assert_same_bits(out.to_numpy(), velkaron.features(P, METRICS).reshape(len(P), -1))
