"""The metric catalogue and the batch evaluation of `compute`."""

import pathlib
import re

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits
from metrics import TABLE

# What the module must list, in its order: names, groups and descriptions.
CATALOGUE = [(name, m.group, m.description) for name, m in TABLE.items()]


def test_list_metrics_is_the_catalogue():
    first, second = _velkaron.list_metrics(), _velkaron.list_metrics()
    assert isinstance(first, list) and all(type(t) is tuple for t in first)
    assert first == CATALOGUE
    assert first == second and first is not second and first[0] is not second[0]


def test_the_list_of_metrics_is_the_catalogue():
    # src/metrics/metrics.def, one line per metric, makes the catalogue, the
    # families and every level's table: its lines are list_metrics(), in order.
    text = (pathlib.Path(__file__).resolve().parent.parent / "src" / "metrics" / "metrics.def").read_text()
    metrics = re.findall(r'^VELKARON_METRIC\((\w+), (\w+), "([^"]*)", (\w+), (own|pass), (?:no_)?angles, (?:quiet|sample)_nan\)$',
                         text, re.M)
    families = re.findall(r"^VELKARON_FAMILY\((\w+), (\w+), \w+, \d, \d, (?:un)?paired, (?:no_)?angles\)$",
                          text, re.M)
    assert [(name, group, description) for name, group, description, _, _ in metrics] == CATALOGUE
    assert len(families) == text.count("\nVELKARON_FAMILY(")
    # every family has members; a metric computed by a pass alone has a family
    assert {family for _, _, _, family, _ in metrics} == {f for f, _ in families} | {"NoFamily"}
    assert all(family != "NoFamily" for _, _, _, family, kernel in metrics if kernel == "pass")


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
    assert _velkaron.compute(NAMES, np.zeros((0, 5))).shape == (0, len(NAMES))
    assert _velkaron.compute(NAMES, np.zeros((0, 0))).shape == (0, len(NAMES))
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


def test_empty_rows():
    X = np.zeros((3, 0))
    for name, m in TABLE.items():
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(X), [m.empty_row] * 3, name)
    assert_same_bits(_velkaron.compute(NAMES, X), [[m.empty_row for m in TABLE.values()]] * 3)
