import contextlib
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _velkaron

# A shell without job control starts background commands with SIGINT
# ignored, and the children of the Ctrl-C tests would inherit that: with a
# handler here, each child starts with the default one (exec resets a
# handler, not an ignored signal), whoever started the suite.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

NAMES = [name for name, _, _ in _velkaron.list_metrics()]
POLAR = [name for name, group, _ in _velkaron.list_metrics() if group == "polar"]


# --- Running in parallel (pytest-xdist, `-n auto --dist loadgroup`) ---------
# One worker per CPU this process may run on: xdist's own count is the
# machine's cores (psutil), which under `taskset` or a container's CPU set
# would start more workers than there are CPUs. PYTEST_XDIST_AUTO_NUM_WORKERS
# still sets the number.
@pytest.hookimpl(tryfirst=True, optionalhook=True)
def pytest_xdist_auto_num_workers(config):
    if os.environ.get("PYTEST_XDIST_AUTO_NUM_WORKERS") or not hasattr(os, "sched_getaffinity"):
        return None
    return len(os.sched_getaffinity(0))


# Tests that share a session-wide fixture run on one worker, which builds it
# once: a Dask cluster and a Spark session each cost seconds and hundreds of
# megabytes, and mypy's first run reads every stub that its later runs reuse.
# A test that reaches for one of these otherwise than by its arguments
# (request.getfixturevalue) marks itself with xdist_group(SHARED[fixture]).
SHARED = {"client": "dask", "spark_session": "spark", "spark": "spark", "mypy": "mypy"}
# A test that takes the cluster or the session is an engines test (left out
# of the jobs that rebuild the module), whichever file it is in.
ENGINES = {"client", "spark_session", "spark"}


def pytest_itemcollected(item):
    fixtures = getattr(item, "fixturenames", ())
    if not ENGINES.isdisjoint(fixtures):
        item.add_marker(pytest.mark.engines)
    if item.get_closest_marker("xdist_group") is not None:
        return
    groups = [SHARED[name] for name in fixtures if name in SHARED]
    if groups:
        item.add_marker(pytest.mark.xdist_group(groups[0]))


# The kernel levels this CPU runs, and a fixture that runs a test at each
# (the level the module chose is put back after it).
def _runnable_levels():
    import velkaron
    return [part.split(" (")[0] for part in velkaron.show_config(as_dict=True)["levels runnable"].split(", ")]


RUNNABLE_LEVELS = _runnable_levels()


@pytest.fixture(params=RUNNABLE_LEVELS)
def level(request):
    _velkaron._use_kernel_level(request.param)
    yield request.param
    _velkaron._use_kernel_level("")


def bits(a):
    """Bit patterns of a float64 array, NaN's sign and payload included."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def assert_same_bits(actual, expected, context=""):
    actual = np.asarray(actual)
    expected = np.asarray(expected, dtype=np.float64)
    assert actual.dtype == np.float64
    assert actual.shape == expected.shape, context
    diff = np.nonzero(bits(actual) != bits(expected))[0] if actual.ndim == 1 else None
    if diff is None:
        assert np.array_equal(bits(actual), bits(expected)), context
    elif diff.size:
        i = int(diff[0])
        pytest.fail(
            f"{context}: {diff.size} value(s) differ; first at {i}: "
            f"{actual[i]!r} ({actual[i].hex()}) != {expected[i]!r} ({expected[i].hex()})"
        )


# Summed over the rows of one call in pairs: a series alone may differ from
# itself inside a batch in the last bits.
PAIRED = ["std", "skew", "kurt"]


def assert_equals_alone(result, series, context=""):
    """`result` holds the metrics of `series` computed alone: bit for bit,
    std, skew and kurt to within a few ulps."""
    alone = _velkaron.compute(NAMES, np.asarray(series, dtype=np.float64)[None, :])[0]
    for k, name in enumerate(NAMES):
        if name in PAIRED:
            np.testing.assert_allclose(result[k], alone[k], rtol=1e-13, err_msg=f"{context} {name}")
        else:
            assert_same_bits(result[k:k + 1], alone[k:k + 1], f"{context} {name}")


def assert_same_payloads(actual, expected, context=""):
    """Bit patterns equal, NaN payloads and signs included, as
    assert_same_bits, of arrays of any shape, the first difference shown in
    hexadecimal (where a NaN's payload is the point)."""
    actual = np.asarray(actual)
    expected = np.asarray(expected, dtype=np.float64)
    assert actual.dtype == np.float64
    assert actual.shape == expected.shape, context
    a = np.ascontiguousarray(actual).view(np.uint64).ravel()
    e = np.ascontiguousarray(expected).view(np.uint64).ravel()
    diff = np.flatnonzero(a != e)
    if diff.size:
        i = int(diff[0])
        pytest.fail(f"{context}: {diff.size} value(s) differ; first at flat index {i}: "
                    f"{int(a[i]):#018x} != {int(e[i]):#018x}")


def layouts(X):
    """Views of the same values in other memory layouts, none of them copied
    into C order: Fortran order, a stepped slice of a larger array, reversed
    axes, a transposed view and a read-only view."""
    X = np.ascontiguousarray(X, dtype=np.float64)
    n, t = X.shape
    views = {"c": X, "fortran": np.asfortranarray(X)}
    big = np.full((2 * n + 1, 3 * t + 2), np.nan)
    big[1::2, 2::3] = X
    views["stepped"] = big[1::2, 2::3]
    rev = np.ascontiguousarray(X[::-1, ::-1])
    views["reversed"] = rev[::-1, ::-1]
    views["transposed"] = np.ascontiguousarray(X.T).T
    ro = X.copy()
    ro.flags.writeable = False
    views["readonly"] = ro
    return views


def assert_every_row(fn, row, expected, context=""):
    """fn gives `expected` for `row` alone, and for every row of a batch of 12
    copies of it (a block of rows in vector lanes, then rows one at a time),
    in C and in Fortran order."""
    row = np.asarray(row, dtype=np.float64).reshape(1, -1)
    assert_same_bits(fn(row), [expected], context)
    batch = np.repeat(row, 12, axis=0)
    for order in "CF":
        assert_same_bits(fn(np.asarray(batch, order=order)), [expected] * 12, f"{context} {order}x12")


def special_array(rng, n, t, p_special=0.15):
    """Random values with a share of awkward ones: zeros of both signs,
    infinities, NaN, huge and subnormal magnitudes and repeats."""
    X = rng.standard_normal((n, t)) * rng.choice([1e-3, 1.0, 1e3], size=(n, 1))
    specials = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e300, -1e300, 5e-324, -2.5e-320, 1.0, 1.0])
    mask = rng.random((n, t)) < p_special
    X[mask] = rng.choice(specials, size=int(mask.sum()))
    return X


def check_against_reference(name, shapes, rng, special, ties=False, reference=None):
    """Metric `name` equals its reference bit for bit on random arrays of the
    given shapes, in every layout of `layouts`. `reference(name, X)` gives
    the expected values (tests/reference.py's by default)."""
    if reference is None:
        from reference import reference

    fn = getattr(_velkaron, "C_ts_" + name)
    for n, t in shapes:
        X = special_array(rng, n, t) if special else rng.standard_normal((n, t))
        if ties and rng.random() < 0.5:
            X = np.round(X, 1)  # ties and repeated values
        expected = reference(name, X)
        for layout, view in layouts(X).items():
            assert_same_bits(fn(view), expected, f"{name} {n}x{t} {layout}")


def _processor_seconds(pid):
    """The user and system time of process `pid` so far, all its threads
    (Linux's /proc; elsewhere infinity, so that the wall time counts)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return math.inf
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ctrl_c_during(setup, call, delay=0.3, repeat=False):
    """Sends SIGINT `delay` seconds into `call` (a statement; `repeat`: run
    again and again) in a fresh interpreter that ran `setup` first. Returns
    how the call ended, "interrupted" or "finished", and the seconds from the
    signal to that: the child's own, the wall time or its processor time,
    whichever is less, so that a machine busy with other work (the suite's
    other workers) does not stretch them. An interrupted child checks that
    the module still works, and every child must exit cleanly."""
    body = f"while True:\n    {call}" if repeat else call
    code = "\n".join([
        "import numpy as np, _velkaron",
        setup,
        'print("ready", flush=True)',
        "try:",
        textwrap.indent(body, "    "),
        '    print("finished", flush=True)',
        "except KeyboardInterrupt:",
        "    assert _velkaron.C_ts_sum(np.ones((2, 3))).tolist() == [3.0, 3.0]",
        '    print("interrupted", flush=True)',
    ])
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(delay)
        sent, used = time.monotonic(), _processor_seconds(child.pid)
        child.send_signal(signal.SIGINT)
        outcome = child.stdout.readline().strip()
        waited = min(time.monotonic() - sent, _processor_seconds(child.pid) - used)
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert outcome in ("interrupted", "finished"), outcome
    return outcome, waited


@pytest.fixture
def rng():
    return np.random.default_rng(20261218)


# Options that make from_long refuse a table of columns id, time, value and
# a text column label (the error and words its message holds), whichever
# engine holds the table.
BAD_LONG_OPTIONS = [
    ({"id": "series"}, KeyError, ["id", "'series'", "'time'"]),
    ({"value": "values"}, KeyError, ["value", "'values'"]),
    ({"sort": "t"}, KeyError, ["sort", "'t'"]),
    ({"value": "label"}, TypeError, ["value", "'label'", "not numeric"]),
    ({"kind": "sensor"}, KeyError, ["kind", "'sensor'"]),
    ({"value": ["value", "label"]}, TypeError, ["value", "'label'", "not numeric"]),
    ({"metrics": ["mean", "stdev"]}, ValueError, ["stdev"]),
    ({"metrics": ["mean", "stdev"], "kind": "label"}, ValueError, ["stdev"]),
]


DISTRIBUTED_MISSING = "dask[distributed] is not installed (pip install '.[dask]')"


@pytest.fixture(scope="session")
def client():
    """A client of a real Dask cluster of two single-threaded worker
    processes, on the loopback, one cluster for the whole test session
    (starting one takes seconds; no test changes its workers)."""
    distributed = pytest.importorskip("dask.distributed", reason=DISTRIBUTED_MISSING)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def optional_library(name, module, label, extra):
    """A fixture `name` giving `module`, skipping the tests that take it when
    `label` is not installed, with the extra that installs it."""
    @pytest.fixture(name=name)
    def library():
        return pytest.importorskip(module, reason=f"{label} is not installed (pip install '.[{extra}]')")
    return library


pd = optional_library("pd", "pandas", "pandas", "pandas")
pl = optional_library("pl", "polars", "polars", "polars")
pa = optional_library("pa", "pyarrow", "pyarrow", "arrow")
sklearn = optional_library("sklearn", "sklearn", "scikit-learn", "sklearn")


# --- Shared set-up: one of each per test session -----------------------------
# Building these is the slow part of the tests that use them; each test still
# checks everything it did with one of its own.

@pytest.fixture(scope="session")
def mypy(tmp_path_factory):
    """Runs mypy in a subprocess (`mypy(*args, cwd=...)`) with one cache for
    the whole session: the first run reads the stubs of NumPy, pandas and the
    standard library, the later ones reuse them. mypy checks again whatever
    its options change, so each run reports what a run of its own would.
    Runs without --strict work on a copy of the strict runs' cache, which
    they would otherwise overwrite with their options."""
    import shutil

    pytest.importorskip("mypy", reason="mypy is not installed")
    strict = tmp_path_factory.mktemp("mypy-cache")

    def run(*args, cwd):
        cache = strict
        if "--strict" not in args:
            cache = tmp_path_factory.mktemp("mypy-cache")
            shutil.copytree(strict, cache, dirs_exist_ok=True)
        return subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(cache), *args],
                              capture_output=True, text=True, cwd=cwd)
    return run


@contextlib.contextmanager
def local_spark(config=None):
    """A local Spark session (a JVM, two task threads, Python workers on this
    interpreter, loopback only) with the settings in `config` besides the
    suite's; stopped, and the environment put back, on leaving."""
    import os

    from pyspark.sql import SparkSession

    environment = {"SPARK_LOCAL_IP": "127.0.0.1", "PYSPARK_PYTHON": sys.executable,
                   "PYSPARK_DRIVER_PYTHON": sys.executable}
    saved = {key: os.environ.get(key) for key in [*environment, "LD_PRELOAD"]}
    os.environ.update(environment)
    # The JVM does not run under a preloaded sanitizer runtime: only its
    # Python workers get the preload.
    preload = os.environ.pop("LD_PRELOAD", None)
    builder = SparkSession.builder
    if preload is not None:
        builder = builder.config("spark.executorEnv.LD_PRELOAD", preload)
    builder = (builder.master("local[2]").appName("velkaron tests")
               .config("spark.ui.enabled", "false")
               .config("spark.driver.bindAddress", "127.0.0.1")
               .config("spark.driver.host", "127.0.0.1")
               .config("spark.sql.shuffle.partitions", "4")
               .config("spark.sql.execution.arrow.pyspark.enabled", "true"))
    for key, value in (config or {}).items():
        builder = builder.config(key, value)
    session = builder.getOrCreate()
    session.sparkContext.setLogLevel("ERROR")
    if preload is not None:
        os.environ["LD_PRELOAD"] = preload
    try:
        yield session
    finally:
        session.stop()
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


@pytest.fixture(scope="session")
def spark_session():
    """The suite's Spark session (local_spark). A test module's own builder
    (`getOrCreate`) gets this same session; test_spark.py stops it for a
    session of its own, whose sorts spill."""
    import os
    import shutil

    pytest.importorskip("pyspark", reason="pyspark is not installed (pip install '.[spark]')")
    if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        pytest.skip("Spark needs a Java runtime, and there is none (no java on PATH, no JAVA_HOME)")
    with local_spark() as session:
        yield session
