"""What the installed distribution declares: its license, shipped with it,
and build requirements a contributor can install for incremental builds."""

import importlib.metadata
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_license_is_declared_and_shipped():
    dist = importlib.metadata.distribution("velkaron")
    assert dist.metadata["License-Expression"] == "BSD-3-Clause"
    assert dist.metadata.get_all("License-File") == ["LICENSE"]
    shipped = [f for f in dist.files or [] if f.name == "LICENSE"]
    assert len(shipped) == 1
    assert shipped[0].read_text() == (ROOT / "LICENSE").read_text()


def test_build_group_is_the_build_requirements():
    tomllib = pytest.importorskip("tomllib")  # Python 3.11+
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    assert project["dependency-groups"]["build"] == project["build-system"]["requires"]


def test_core_tests_group_is_part_of_the_test_extra():
    tomllib = pytest.importorskip("tomllib")
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    test_extra = project["project"]["optional-dependencies"]["test"]
    assert set(project["dependency-groups"]["core-tests"]) <= set(test_extra)
