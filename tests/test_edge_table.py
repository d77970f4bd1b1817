"""The metrics page's table of values on short, flat and spiky rows: what the
module returns, and every surprising entry explained."""

import pathlib
import sys

import numpy as np
import pytest

import _velkaron
from conftest import NAMES
from metrics import EDGE_NOTES, EDGE_ROWS

pytestmark = pytest.mark.kernels

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "docs"))
import metric_table  # noqa: E402

ROWS = {"T = 0": []} | EDGE_ROWS
SURPRISING = {"NaN", "+inf", "−inf", "−0", "tiny", "huge"}


@pytest.mark.parametrize("column", list(ROWS))
def test_kinds_are_what_the_module_returns(column):
    row = np.array([ROWS[column]], dtype=np.float64).reshape(1, -1)
    values = _velkaron.compute(NAMES, row)[0]
    stated = metric_table.edge_kinds()
    k = metric_table.EDGE_COLUMNS.index(column)
    actual = {name: metric_table.value_kind(v) for name, v in zip(NAMES, values)}
    assert actual == {name: stated[name][k] for name in NAMES}


@pytest.mark.parametrize(("value", "kind"), [
    (0.0, "0"), (-0.0, "−0"), (2.5, "number"), (-1e-300, "tiny"), (4.9e-16, "tiny"),
    (1.4e16, "huge"), (float("inf"), "+inf"), (-float("inf"), "−inf"), (float("nan"), "NaN"),
])
def test_value_kind(value, kind):
    assert metric_table.value_kind(value) == kind


def test_every_surprising_entry_has_a_note_and_every_note_an_entry():
    kinds = metric_table.edge_kinds()
    noted = {(m, c) for note in EDGE_NOTES for m in note.metrics for c in note.rows}
    assert noted <= {(m, c) for m in NAMES for c in metric_table.EDGE_COLUMNS}
    unexplained = [(m, c) for m in NAMES for c, kind in zip(metric_table.EDGE_COLUMNS, kinds[m])
                   if kind in SURPRISING and (m, c) not in noted]
    assert unexplained == []


def test_edge_table_is_current():
    table = metric_table.page_table(metric_table.PAGE.read_text(), metric_table.EDGE_START, metric_table.EDGE_END)
    assert table is not None, f"{metric_table.PAGE.name} has no edge-value table section"
    assert table == metric_table.edge_table(), (
        f"{metric_table.PAGE.name}'s edge-value table is stale: run python docs/metric_table.py --write")
