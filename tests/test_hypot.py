"""Distances in gyration_radius and csi: the math library's hypot, bit for
bit, whether the kernels compute it in vector lanes or call the library
(VELKARON_HYPOT=libm), in every lane of a block of rows and in the rows
left over."""

import ctypes
import ctypes.util
import json
import os
import platform
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velkaron
from conftest import assert_same_bits, assert_same_payloads, bits, layouts, special_array
from reference import reference

pytestmark = pytest.mark.kernels

DISTANCE_METRICS = ["gyration_radius", "csi"]
TINY, LARGE = 2.0**-459, 2.0**511  # where the algorithm scales its operands
DBL_MIN, DBL_MAX, SUB = 2.0**-1022, 1.7976931348623157e308, 5e-324
INF, NAN = float("inf"), float("nan")
ORDINARY = [0.3, -1.7, 2.2, 0.9, -3.1, 1.4, 0.6]

# Rows whose vertex differences take hypot through each of its branches.
CASES = {
    "ordinary": ORDINARY,
    "near-equal magnitudes": [1.0, 1.0 + 2**-52, 1.0 - 2**-53, 1.0, 1.0 + 2**-51, 1.0, 1.0],
    "ratio 2**-54": [1.0, 2.0**-54, 1.0, 2.0**-53, 2.0**-55, 1.0, 3.0],
    "mixed scales": [1e300, 1e-300, 1.0, 1e150, 1e-150, 5e-324, 1e200],
    "around the small threshold": [TINY, TINY * (1 + 2**-52), TINY / 3, TINY * 7, TINY * 0.99, TINY, TINY * 1.5],
    "around the large threshold": [LARGE, LARGE * (1 - 2**-53), LARGE * 1.4, LARGE / 3, LARGE * 1.01, LARGE, LARGE * 1.2],
    "tiny": [1e-300 * v for v in ORDINARY],
    "huge": [1e300 * v for v in ORDINARY],
    "overflowing squares": [DBL_MAX, DBL_MAX, 1e308, -1e308, DBL_MAX / 2, 1.5e308, DBL_MAX],
    "subnormal": [SUB, 3 * SUB, 2.5e-320, -1e-310, DBL_MIN - SUB, 7 * SUB, 1e-315],
    "DBL_MIN": [DBL_MIN, DBL_MIN, -DBL_MIN * 3, DBL_MIN / 2, DBL_MIN * 1.5, DBL_MIN, DBL_MIN * 4],
    "zeros": [0.0, -0.0, 0.0, 1.0, -0.0, 0.0, 2.0],
    "all zero": [0.0, -0.0, 0.0, -0.0, 0.0, 0.0, 0.0],
    "infinity": [1.0, INF, 2.0, 3.0, -INF, 1.0, 0.5],
    "nan": [1.0, 2.0, NAN, 3.0, 1.0, 0.5, 2.0],
    "nan and infinity": [NAN, INF, 1.0, 2.0, 3.0, -INF, NAN],
}


def libm_hypot_is_glibc_2_35_or_later():
    """glibc 2.35 and later compute hypot by the algorithm the lanes follow."""
    if platform.system() != "Linux" or platform.machine() not in ("x86_64", "aarch64"):
        return False
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
    try:
        libc.gnu_get_libc_version.restype = ctypes.c_char_p
        major, minor = libc.gnu_get_libc_version().decode().split(".")[:2]
    except AttributeError:
        return False
    return (int(major), int(minor)) >= (2, 35)


@pytest.mark.parametrize("name", DISTANCE_METRICS)
@pytest.mark.parametrize("case", list(CASES))
def test_hypot_case_in_every_lane(name, case):
    """The case row alone, and at each place of 9 rows (one block of 8 rows
    in lanes and one row left over), in every layout."""
    fn = getattr(_velkaron, "C_ts_" + name)
    row = np.array(CASES[case])
    assert_same_bits(fn(row[None, :]), reference(name, row[None, :]), f"{name} {case} alone")
    for place in range(9):
        X = np.tile(np.array(ORDINARY) * 1.5, (9, 1))
        X[place] = row
        expected = reference(name, X)
        for layout, view in layouts(X).items():
            assert_same_bits(fn(view), expected, f"{name} {case} at row {place}, {layout}")


# Columns whose distances the kernels measure at once: a batch takes the
# kernel alone with one test of all its lanes, and falls back to the full
# hypot for the pairs that need it (a batch after such a one tests each pair
# first, until a batch needs no fallback).
BATCH = 32
LONG_LENGTHS = [BATCH, BATCH + 1, BATCH + 2, 2 * BATCH + 1, 3 * BATCH + 5]


def long_row(case, t):
    """The case's samples repeated to length t."""
    return np.resize(np.array(CASES[case]), t)


# Long rows whose distances need the full hypot in every batch while the
# results stay finite (the short cases' tiny and huge rows end in 0/0):
# distances below the small threshold, and cases of special values.
LONG_CASES = {
    "tiny distances": lambda t: long_row("ordinary", t) * 1e-160,
    "ratio 2**-54": lambda t: long_row("ratio 2**-54", t),
    "near-equal magnitudes": lambda t: long_row("near-equal magnitudes", t),
    "mixed scales": lambda t: long_row("mixed scales", t),
    "nan": lambda t: long_row("nan", t),
    "infinity": lambda t: long_row("infinity", t),
}


@pytest.mark.parametrize("name", DISTANCE_METRICS)
@pytest.mark.parametrize("case", list(LONG_CASES))
def test_one_awkward_row_among_batches(name, case):
    """A long row of one case among long ordinary rows: the batches of its
    lane's vector fall back to the full hypot, the other vector's keep the
    kernel alone; in the first and last lane of a block and in the row left
    over."""
    fn = getattr(_velkaron, "C_ts_" + name)
    for t in LONG_LENGTHS:
        for place in (0, 3, 7, 8):
            X = np.tile(long_row("ordinary", t) * 1.5, (9, 1))
            X[place] = LONG_CASES[case](t)
            expected = reference(name, X)
            if case == "tiny distances":
                assert np.all(np.isfinite(expected)), "the case should measure the distances"
            for layout in ("c", "fortran"):
                assert_same_bits(fn(layouts(X)[layout]), expected, f"{name} {case} T={t} at row {place}, {layout}")


@pytest.mark.parametrize("name", DISTANCE_METRICS)
@pytest.mark.parametrize("at", [0, 1, BATCH - 1, BATCH, BATCH + 1, 2 * BATCH, -2, -1])
@pytest.mark.parametrize("awkward", [[0.0, 0.0], [0.0, -0.0, 0.0], [1e-300, 1e-300], [5e-324, 0.0]])
def test_awkward_samples_at_the_edges_of_a_batch(name, at, awkward, rng):
    """Two equal samples in a row make a zero (or subnormal) edge, which only
    the full hypot gives: at the first edge, at either side of a batch's
    end, in the last edge and in the closing one, with ordinary batches
    after it; one lane at a time and all lanes at once."""
    fn = getattr(_velkaron, "C_ts_" + name)
    t = 3 * BATCH + 5
    start = at % t
    for rows in ([2], list(range(9))):
        X = rng.standard_normal((9, t)) + 3.0
        for k, v in enumerate(awkward):
            X[rows, (start + k) % t] = v
        assert_same_bits(fn(X), reference(name, X), f"{name} {awkward} at column {start}, rows {rows}")


@pytest.mark.parametrize("name", DISTANCE_METRICS)
@pytest.mark.parametrize("awkward", [[0.0, 0.0], [1e-300, 1e-300], [1e300, -1e300], [NAN], [INF]])
def test_one_row_with_an_awkward_pair_at_every_column(name, awkward, level):
    """A row alone, or left over after a block of rows, has its distances
    measured a vector of consecutive pairs at a time, the last few of a
    batch one by one: an awkward pair at every column of a full batch and
    of the part one after it, at every level."""
    fn = getattr(_velkaron, "C_ts_" + name)
    t = BATCH + 7
    for start in range(t):
        row = np.resize(np.array(ORDINARY), t) * 1.5
        for k, v in enumerate(awkward):
            row[(start + k) % t] = v
        assert_same_bits(fn(row[None, :]), reference(name, row[None, :]), f"{name} {awkward} at {start}, {level}")
        if start % 8 == 0:
            X = np.tile(np.resize(np.array(ORDINARY), t), (9, 1))
            X[8] = row
            assert_same_bits(fn(X), reference(name, X), f"{name} {awkward} at {start}, row 8, {level}")


def nan_with_payload(bits_):
    return float(np.array([bits_], np.uint64).view(np.float64)[0])


@pytest.mark.parametrize("name", DISTANCE_METRICS)
@pytest.mark.parametrize("payload", [0x7FF8000000000123, 0xFFF80000DEADBEEF, 0x7FFFFFFFFFFFFFFF])
def test_a_nan_sample_gives_the_one_quiet_nan_through_the_distances(name, payload):
    """One NaN sample, whatever its sign and payload: the quiet NaN
    0x7FF8000000000000 in every lane and in the row left over, as the
    reference gives (on emulated aarch64 the row left over once gave the
    NaN with its sign set, where x86-64 cleared it)."""
    fn = getattr(_velkaron, "C_ts_" + name)
    row = np.array(ORDINARY)
    row[2] = nan_with_payload(payload)
    for place in range(9):
        X = np.tile(np.array(ORDINARY) * 1.5, (9, 1))
        X[place] = row
        expected = reference(name, X)
        assert_same_payloads(expected[place], nan_with_payload(0x7FF8000000000000), "reference")
        for layout, view in layouts(X).items():
            assert_same_payloads(fn(view), expected, f"{name} NaN at row {place}, {layout}")
            assert_same_payloads(_velkaron.compute([name], view)[:, 0], expected, f"compute {name} {layout}")


@pytest.mark.parametrize("name", DISTANCE_METRICS)
def test_every_exponent(rng, name):
    """Rows of magnitudes from the subnormal range to near overflow, in
    blocks of lanes and rows left over, with lengths that leave every tail."""
    for t in (1, 2, 3, 5, 8, 13):
        exponents = rng.uniform(-323, 308, size=(21, t))
        X = np.sign(rng.standard_normal((21, t))) * 10.0**exponents
        X[::4] = 10.0 ** rng.uniform(-3, 3, size=X[::4].shape) * 10.0 ** rng.uniform(-320, 300)
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(X), reference(name, X), f"{name} T={t}")


def test_lanes_chosen_where_the_library_is_known():
    config = _velkaron._build_config()
    assert config["hypot"] in ("lanes", "math library")
    if libm_hypot_is_glibc_2_35_or_later() and "VELKARON_HYPOT" not in os.environ:
        assert config["hypot"] == "lanes"


RUN_WITH_LIBRARY = """
import json, sys
import numpy as np
import _velkaron
X = np.load(sys.argv[1])
names = ["gyration_radius", "csi"]
out = {"config": _velkaron._build_config(), "compute": _velkaron.compute(names, X).tolist()}
for name in names:
    out[name] = getattr(_velkaron, "C_ts_" + name)(X).tolist()
print(json.dumps(out))
"""


def hostile_batch(rng):
    X = special_array(rng, 83, 41)
    with np.errstate(over="ignore"):
        X[::3] *= 10.0 ** rng.uniform(-300, 300, size=(28, 1))
    return X


def test_math_library_forced_gives_the_same_bits(rng, tmp_path):
    X = hostile_batch(rng)
    np.save(tmp_path / "x.npy", X)
    env = dict(os.environ, VELKARON_HYPOT="libm")
    run = subprocess.run([sys.executable, "-c", RUN_WITH_LIBRARY, str(tmp_path / "x.npy")],
                         env=env, capture_output=True, text=True, check=True)
    out = json.loads(run.stdout)
    assert out["config"]["hypot"] == "math library"
    for k, name in enumerate(DISTANCE_METRICS):
        here = getattr(_velkaron, "C_ts_" + name)(X)
        assert_same_bits(np.array(out[name]), here, name)
        assert_same_bits(np.array(out["compute"])[:, k], here, f"compute {name}")
        assert_same_bits(here, reference(name, X), f"{name} reference")


@pytest.mark.parametrize("value", ["lanes", "LIBM", "1"])
def test_unknown_hypot_setting_refused_at_import(value):
    env = dict(os.environ, VELKARON_HYPOT=value)
    run = subprocess.run([sys.executable, "-c", "import _velkaron"], env=env, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError: VELKARON_HYPOT must be unset or 'libm'" in run.stderr
    assert repr(value) in run.stderr


# A math library whose hypot is not glibc's: the naive formula, which
# overflows and underflows where hypot does not and rounds otherwise.
NAIVE_HYPOT = """
#include <math.h>
double hypot(double x, double y) { return sqrt(x * x + y * y); }
"""

RUN_WITH_SHIM = """
import ctypes, sys
import numpy as np
import _velkaron
from velkaron import _reference
from velkaron._metric_table import reference
shim = ctypes.CDLL(sys.argv[2])
shim.hypot.restype = ctypes.c_double
shim.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
_reference.hypot = shim.hypot  # the reference with that library's hypot
X = np.load(sys.argv[1])
names = ["gyration_radius", "csi"]
out = {"compute": _velkaron.compute(names, X)}
for name in names:
    out[name] = getattr(_velkaron, "C_ts_" + name)(X)
    out["reference " + name] = reference(name, X)
np.savez(sys.argv[3], **out)
print(_velkaron._build_config()["hypot"])
"""


@pytest.mark.skipif(platform.system() != "Linux", reason="LD_PRELOAD is the Linux loader's")
def test_a_library_whose_hypot_differs_is_called(rng, tmp_path):
    cc = next((c for c in (os.environ.get("CC"), "cc", "gcc", "clang") if c and shutil.which(c)), None)
    if cc is None:
        pytest.skip("no C compiler to build a math library with another hypot")
    (tmp_path / "naive.c").write_text(NAIVE_HYPOT)
    shim = tmp_path / "libnaive_hypot.so"
    subprocess.run([cc, "-O2", "-fPIC", "-shared", "-ffp-contract=off", "-o", str(shim), str(tmp_path / "naive.c"),
                    "-lm"], check=True)
    # finite rows too, from tiny to huge: the naive hypot under- and
    # overflows there, and its last bits differ on ordinary ones
    finite = rng.standard_normal((40, 41)) * 10.0 ** rng.uniform(-250, 250, size=(40, 1))
    X = np.vstack([hostile_batch(rng), finite])
    np.save(tmp_path / "x.npy", X)
    env = dict(os.environ)
    env.pop("VELKARON_HYPOT", None)
    # after any preload already there (AddressSanitizer's runtime comes first)
    env["LD_PRELOAD"] = ":".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    run = subprocess.run([sys.executable, "-c", RUN_WITH_SHIM, str(tmp_path / "x.npy"), str(shim),
                          str(tmp_path / "out.npz")],
                         env=env, capture_output=True, text=True, cwd=os.path.dirname(__file__))
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "math library"  # the lanes do not agree with this library
    out = np.load(tmp_path / "out.npz")
    for k, name in enumerate(DISTANCE_METRICS):
        assert_same_bits(out[name], out["reference " + name], f"{name} with the naive hypot")
        assert_same_bits(out["compute"][:, k], out[name], f"compute {name}")
        # and those are not the values of this process's library
        assert not np.array_equal(bits(out[name]), bits(getattr(_velkaron, "C_ts_" + name)(X))), name
