"""What the package ships besides the module: the typed stub, the metric
table of the docs and the examples' types."""

import pathlib
import sys

import pytest

import _velkaron
from conftest import NAMES

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "docs"))
import metric_table  # noqa: E402


def test_metric_table_matches_the_catalogue():
    table = metric_table.page_table(metric_table.PAGE.read_text())
    assert table is not None, f"{metric_table.PAGE.name} has no metric table section"
    assert table == metric_table.metric_table(), (
        f"{metric_table.PAGE.name}'s metric table is stale: run python docs/metric_table.py --write")


def _installed_stub():
    return pathlib.Path(_velkaron.__file__).parent / "_velkaron-stubs" / "__init__.pyi"


def test_stub_is_installed_with_every_function():
    stub = _installed_stub()
    assert stub.is_file(), f"no stub beside {stub.parent}"
    text = stub.read_text()
    for name in ["list_metrics", "compute"] + ["C_ts_" + n for n in NAMES]:
        assert f"def {name}(" in text, name
    assert "def compute(names: Sequence[str], data:" in text
    assert (stub.parent / "py.typed").is_file()


@pytest.mark.typecheck
def test_mypy_accepts_the_quickstart(mypy):
    out = mypy("--strict", str(ROOT / "examples" / "quickstart.py"), cwd=ROOT)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.mark.typecheck
def test_mypy_sees_wrong_argument_types(mypy, tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text("import _velkaron\n_velkaron.compute('mean', 3)\n")
    out = mypy(str(bad), cwd=tmp_path)
    assert out.returncode == 1 and "compute" in out.stdout, out.stdout + out.stderr
