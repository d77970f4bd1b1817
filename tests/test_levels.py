"""Kernel levels: every level this CPU runs gives the same bits, in one
process; VELKARON_LEVEL forces a level at import, and show_config() says
which one runs."""

import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, assert_same_bits, check_against_reference, special_array
from reference import reference_once as reference

LEVELS = ["baseline", "x86-64-v3"]

# On one worker when the suite runs in parallel: each reference is computed
# once for every level (reference_once), in the process that keeps it.
pytestmark = [pytest.mark.kernels, pytest.mark.xdist_group("levels")]


def _levels(fact):
    return [part.split(" (")[0] for part in velkaron.show_config(as_dict=True)[fact].split(", ")]


RUNNABLE = _levels("levels runnable")
BUILT = _levels("levels built")


# Shapes that reach every path of a kernel: single rows, a block of rows in
# vector lanes and rows left over, odd and even counts, long rows (quantile
# selection), many rows in Fortran order (blocks read together).
SHAPES = [(1, 1), (1, 7), (2, 2), (3, 5), (5, 9), (8, 32), (9, 4), (13, 70), (2, 300), (1053, 37)]


@pytest.mark.parametrize("special", [False, True], ids=["plain", "special"])
@pytest.mark.parametrize("name", NAMES)
def test_every_kernel_at_every_level_equals_its_reference(level, name, special, rng):
    assert velkaron.show_config(as_dict=True)["kernel level"] == level
    check_against_reference(name, SHAPES, rng, special, ties=not special, reference=reference)


def test_compute_at_every_level_equals_the_references(level, rng):
    # Families share one pass in compute; a chunk boundary (T = 3000: chunks
    # of 8 rows) falls inside the batch.
    X = special_array(rng, 21, 3000, p_special=0.001)
    out = _velkaron.compute(NAMES, X)
    for k, name in enumerate(NAMES):
        assert_same_bits(out[:, k], reference(name, X), f"{name} at {level}")


def _import_with(value):
    env = dict(os.environ, VELKARON_LEVEL=value)
    return subprocess.run([sys.executable, "-c", "import velkaron; velkaron.show_config()"],
                          capture_output=True, text=True, env=env, timeout=120)


@pytest.mark.parametrize("value", LEVELS + [""])
def test_the_environment_forces_a_level_at_import(value):
    proc = _import_with(value)
    if value and value not in RUNNABLE:
        why = "cannot run on this CPU" if value in BUILT else "is not built into this module"
        assert proc.returncode != 0
        assert proc.stderr.strip().splitlines()[-1] == (
            f"ImportError: VELKARON_LEVEL={value} {why}; the accepted values here are: {', '.join(RUNNABLE)}")
        return
    assert proc.returncode == 0, proc.stderr
    assert f"kernel level: {value or RUNNABLE[-1]}\n" in proc.stdout


@pytest.mark.parametrize("value", ["bogus", "Baseline", "x86-64-v4", " baseline"])
def test_an_unknown_level_fails_the_import_naming_the_accepted_values(value):
    proc = _import_with(value)
    assert proc.returncode != 0
    last = proc.stderr.strip().splitlines()[-1]
    assert last == (f"ImportError: VELKARON_LEVEL={value} is not a kernel level; "
                    f"the accepted values here are: {', '.join(RUNNABLE)}")


def test_show_config_prints_the_facts_of_its_dict(capsys):
    facts = velkaron.show_config(as_dict=True)
    assert list(facts) == ["version", "compiler", "build options", "levels built", "levels runnable",
                           "kernel level", "math library", "hypot", "hypot arithmetic", "n_jobs=-1 threads"]
    assert all(type(k) is str and type(v) is str and v for k, v in facts.items())
    assert facts["version"] == velkaron.__version__
    assert facts["kernel level"] == RUNNABLE[-1]
    assert set(RUNNABLE) <= set(BUILT) <= set(LEVELS)
    assert velkaron.show_config() is None
    assert capsys.readouterr().out == "".join(f"{k}: {v}\n" for k, v in facts.items())


def test_the_levels_built_are_those_cmake_built():
    # CMake writes the levels it built into the shared object; the module
    # lists them from its own list of levels, with the lanes each level's
    # table was compiled for.
    cmake = re.search(rb"velkaron levels: ([^\0]*)\0", pathlib.Path(_velkaron.__file__).read_bytes())
    assert cmake is not None
    listed = re.findall(r"([\w-]+) \((\d+) lanes?\)", velkaron.show_config(as_dict=True)["levels built"])
    assert [name for name, _ in listed] == BUILT
    assert cmake.group(1).decode() == ", ".join(f"{name} lanes={lanes}" for name, lanes in listed)
