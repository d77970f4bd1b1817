"""The metric catalogue and the batch evaluation of `compute`."""

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits

CATALOGUE = [
    ("max", "basic", "Maximum value"),
    ("min", "basic", "Minimum value"),
    ("mean", "basic", "Arithmetic mean"),
    ("median", "basic", "Median (second quartile)"),
    ("sum", "basic", "Sum of values"),
    ("std", "basic", "Sample standard deviation (ddof=1)"),
    ("skew", "basic", "Adjusted Fisher-Pearson skewness"),
    ("kurt", "basic", "Kurtosis (Pearson, non-excess)"),
    ("amplitude", "basic", "Range (max - min)"),
    ("fslope", "basic", "Maximum absolute first difference"),
    ("abs_sum", "basic", "Sum of absolute values"),
    ("amd", "basic", "Mean absolute first difference"),
    ("mse", "basic", "Mean power spectrum (sum of squares)"),
    ("fqr", "basic", "First quartile (Q1)"),
    ("tqr", "basic", "Third quartile (Q3)"),
    ("iqr", "basic", "Interquartile range (Q3 - Q1)"),
    ("area_ts", "polar", "Area of the polar-plot polygon"),
    ("angle", "polar", "Phase angle of the maximum"),
    ("gyration_radius", "polar", "Mean vertex distance to the centroid"),
    ("csi", "polar", "Cell shape index (perimeter^2 / 4*pi*area)"),
    ("area_q1", "polar", "Polygon area in quadrant 1 (upper-right)"),
    ("area_q2", "polar", "Polygon area in quadrant 2 (upper-left)"),
    ("area_q3", "polar", "Polygon area in quadrant 3 (lower-left)"),
    ("area_q4", "polar", "Polygon area in quadrant 4 (lower-right)"),
    ("polar_balance", "polar", "Std-dev of the four quadrant areas"),
]


def test_list_metrics_is_the_catalogue():
    first, second = _velkaron.list_metrics(), _velkaron.list_metrics()
    assert isinstance(first, list) and all(type(t) is tuple for t in first)
    assert first == CATALOGUE
    assert first == second and first is not second and first[0] is not second[0]


@pytest.fixture
def data(rng):
    return rng.standard_normal((7, 9))


def test_columns_follow_the_request_order(data):
    names = ["min", "max", "area_q3", "mean", "std", "min"]
    out = _velkaron.compute(names, data)
    assert out.shape == (7, len(names))
    for k, name in enumerate(names):
        assert_same_bits(out[:, k], getattr(_velkaron, "C_ts_" + name)(data), name)


def test_every_column_matches_its_function(data):
    out = _velkaron.compute(NAMES, data)
    for k, name in enumerate(NAMES):
        assert_same_bits(out[:, k], getattr(_velkaron, "C_ts_" + name)(data), name)


def test_empty_requests_and_empty_batches(data):
    assert _velkaron.compute([], data).shape == (7, 0)
    assert _velkaron.compute((), np.zeros((0, 3))).shape == (0, 0)
    assert _velkaron.compute(NAMES, np.zeros((0, 5))).shape == (0, 25)
    assert _velkaron.compute(NAMES, np.zeros((0, 0))).shape == (0, 25)
    for name in NAMES:
        assert getattr(_velkaron, "C_ts_" + name)(np.zeros((0, 4))).shape == (0,)


@pytest.mark.parametrize(
    "names, bad",
    [(["nope"], "nope"), (["mean", "max", "Mean"], "Mean"), (["max", " max"], " max"),
     (["max "], "max "), ([""], ""), (["mean", "area_q5"], "area_q5"), (["C_ts_max"], "C_ts_max"),
     (["mëan"], "mëan")],
)
def test_unknown_names_raise_value_error(data, names, bad):
    with pytest.raises(ValueError) as info:
        _velkaron.compute(names, data)
    assert str(info.value) == "Unknown metric: " + bad
    # an unknown name is found even when there is nothing to compute
    with pytest.raises(ValueError):
        _velkaron.compute(names, np.zeros((0, 3)))
    assert_same_bits(_velkaron.compute(["max"], data)[:, 0], _velkaron.C_ts_max(data))


def test_names_with_nul_are_unknown(data):
    with pytest.raises(ValueError, match="^Unknown metric: me"):
        _velkaron.compute(["me\0an"], data)


def test_every_metric_has_a_reference():
    from reference import REFERENCE

    assert list(REFERENCE) == NAMES
