"""Inputs a careless or hostile caller may pass: each gives a result or a
clean Python exception, never a crash; a refused argument names the
function, the signature it accepts and the types given, and an error raised
while an argument is read keeps its kind. Cases that once ended the process with a signal run
in a subprocess, so a regression fails one test instead of the test run."""

import ctypes
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velkaron
from argument_types import StrSub
from conftest import NAMES, assert_same_bits, assert_same_payloads
from dlpack_producer import KDL_CUDA, DLPackArray, MaxVersionRequired

TESTS = os.path.dirname(os.path.abspath(__file__))


def run_isolated(code):
    """Runs `code` in a fresh interpreter; returns (exit code, stderr, stdout)."""
    prelude = "import sys; sys.path.insert(0, %r)\n" % TESTS
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)
    return proc.returncode, proc.stderr, proc.stdout


# Each once crashed the interpreter. Every snippet checks its own outcome.
ONCE_CRASHED = {
    # ctypes exports its buffers without strides
    "ctypes-2d-double": """
        import ctypes, numpy as np, _velkaron
        a = (ctypes.c_double * 3 * 2)()
        a[1][2] = 2.5
        assert _velkaron.C_ts_sum(a).tolist() == [0.0, 2.5]
        assert _velkaron.compute(["max", "mean"], a).tolist() == [[0.0, 0.0], [2.5, 2.5 / 3]]
        """,
    "ctypes-2d-int-converted": """
        import ctypes, _velkaron
        a = (ctypes.c_int16 * 2 * 2)()
        a[0][1] = -7
        assert _velkaron.C_ts_min(a).tolist() == [-7.0, 0.0]
        """,
    "ctypes-refused": """
        import ctypes, _velkaron
        for data in (ctypes.create_string_buffer(8), (ctypes.c_double * 4)(),
                     (ctypes.c_double * 2 * 2 * 2)(), (ctypes.c_char * 3 * 2)()):
            for call in (lambda: _velkaron.C_ts_sum(data), lambda: _velkaron.compute(["mean"], data)):
                try:
                    call()
                except TypeError:
                    pass
                else:
                    raise AssertionError(f"accepted {data!r}")
        """,
    # a DLPack producer that reports negative extents
    "dlpack-negative-extent": """
        import _velkaron
        from dlpack_producer import DLPackArray, MaxVersionRequired
        for shape in [(2, -3), (-5, 0), (-1, -1)]:
            for call in (_velkaron.C_ts_sum, _velkaron.C_ts_std,
                         lambda a: _velkaron.compute(["mean", "area_q1"], a)):
                try:
                    call(DLPackArray(shape=shape))
                except TypeError:
                    pass
                else:
                    raise AssertionError(f"accepted shape {shape}")
        """,
    # an object that copies NumPy's type name, dtype and a negative shape
    "forged-ndarray": """
        import sys, types, _velkaron
        # before NumPy is imported, a module of its name whose ndarray is a class
        fake = types.ModuleType("numpy")
        fake.ndarray = type("ndarray", (), {"ndim": 2, "shape": (-1, 0), "__module__": "numpy"})
        sys.modules["numpy"] = fake
        try:
            _velkaron.C_ts_sum(fake.ndarray())
        except TypeError:
            pass
        else:
            raise AssertionError("accepted a class named numpy.ndarray")
        del sys.modules["numpy"]
        import numpy as np
        assert _velkaron.C_ts_sum(np.ones((2, 3), np.float32)).tolist() == [3.0, 3.0]
        for shape in [(-1, 0), (-3, 4), (2, -1), (2**62, 2**62)]:
            for module in ("builtins", "numpy"):
                Fake = type("ndarray" if module == "numpy" else "numpy.ndarray", (),
                            {"dtype": np.dtype("float32"), "ndim": 2, "shape": shape,
                             "__module__": module})
                for call in (_velkaron.C_ts_std, _velkaron.C_ts_sum,
                             lambda a: _velkaron.compute(["mean", "area_q1"], a)):
                    try:
                        call(Fake())
                    except TypeError as e:
                        assert "incompatible function arguments" in str(e), e
                    else:
                        raise AssertionError(f"accepted {shape}")
        """,
    # a DLPack producer whose strides put elements beyond any address
    "dlpack-overflowing-strides": """
        import _velkaron
        from dlpack_producer import DLPackArray, MaxVersionRequired
        for strides in [(2**62, 1), (1, -2**63), (2**60, 2**60), (-2**61, -2**61)]:
            for call in (_velkaron.C_ts_sum, lambda a: _velkaron.compute(["mean"], a)):
                try:
                    call(DLPackArray(strides=strides))
                except TypeError:
                    pass
                else:
                    raise AssertionError(f"accepted strides {strides}")
        # all in one place: addressable, but too many rows for a result
        for call in (_velkaron.C_ts_sum, lambda a: _velkaron.compute(["mean"], a)):
            try:
                call(DLPackArray(shape=(2**62, 2**62), strides=(0, 0)))
            except MemoryError:
                pass
            else:
                raise AssertionError("no MemoryError")
        """,
    # a legacy sub-interpreter that imports the module
    "sub-interpreter": """
        import numpy as np
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        for config in ("legacy", "isolated"):
            i = interpreters.create(config) if config == "legacy" else interpreters.create()
            failure = interpreters.run_string(i, "import _velkaron")
            interpreters.destroy(i)
            assert failure is not None and failure.type.__name__ == "ImportError", failure
        import _velkaron
        assert _velkaron.C_ts_sum(np.ones((2, 3))).tolist() == [3.0, 3.0]
        i = interpreters.create("legacy")
        failure = interpreters.run_string(i, "import _velkaron")
        interpreters.destroy(i)
        assert "main interpreter" in str(failure.msg), failure
        assert _velkaron.C_ts_sum(np.ones((2, 3))).tolist() == [3.0, 3.0]
        try:
            _velkaron.compute(["nope"], np.ones((2, 3)))
        except ValueError as e:
            assert str(e) == "Unknown metric: nope"
        """,
}


@pytest.mark.parametrize("case", sorted(ONCE_CRASHED))
def test_once_crashed(case):
    if case == "sub-interpreter" and sys.version_info < (3, 13):
        pytest.skip("legacy sub-interpreters from Python are a CPython 3.13 feature")
    code, err, _ = run_isolated(ONCE_CRASHED[case])
    assert code == 0, err


X = np.array([[1.0, -2.0, 3.0, 4.0], [0.5, 0.0, -1.0, 2.0]])


class MaskedSub(np.ma.MaskedArray):
    pass


@pytest.mark.parametrize(
    "data",
    [np.ma.MaskedArray(X, mask=X < 0), np.ma.MaskedArray(X), MaskedSub(X, mask=X > 3)],
    ids=["masked", "nothing-masked", "subclass"],
)
def test_masked_arrays_are_refused_with_advice(data):
    for call in (lambda: _velkaron.C_ts_sum(data), lambda: _velkaron.compute(["sum"], data)):
        with pytest.raises(TypeError, match=r"masked arrays are not accepted") as info:
            call()
        assert "m.filled(np.nan)" in str(info.value) and "np.asarray(m)" in str(info.value)
    # the advice works
    assert_same_bits(_velkaron.C_ts_sum(data.filled(np.nan)), np.ma.filled(data, np.nan).sum(axis=1))
    assert_same_bits(_velkaron.C_ts_sum(np.asarray(data)), X.sum(axis=1))


@pytest.mark.parametrize("names", [np.str_("mean"), np.str_(""), np.bytes_(b"mean"), StrSub("mean"),
                                   StrSub(""), bytearray(b"mean")],
                         ids=["np.str_", "empty-np.str_", "np.bytes_", "str-subclass",
                              "empty-str-subclass", "bytearray"])
def test_every_string_is_refused_as_names(names):
    with pytest.raises(TypeError, match=r"^compute\(\): incompatible function arguments"):
        _velkaron.compute(names, X)


@pytest.mark.parametrize("name", ["max\0", "\0", "mean\0max", "é\0x"])
def test_unknown_name_message_keeps_the_whole_name(name):
    with pytest.raises(ValueError) as info:
        _velkaron.compute(["mean", name], X)
    assert str(info.value) == "Unknown metric: " + name


@pytest.mark.parametrize(
    "names",
    ["mean", b"mean", ["mean", b"max"], ["mean", None], [1], None, {"mean"}, iter(["mean"]),
     ["\ud800"]],
    ids=["str", "bytes", "bytes-item", "none-item", "int-item", "none", "set", "iterator",
         "lone-surrogate"],
)
def test_names_refused(names):
    with pytest.raises(TypeError):
        _velkaron.compute(names, X)


@pytest.mark.parametrize(
    "data",
    [X.astype(complex), X.astype(np.complex64), X.astype(object), [[1.0, 2.0], [3.0, 4.0]],
     None, X[0], X[None], np.zeros((2, 2, 2), dtype=np.int64), np.float64(1.0), np.array(1.0),
     "ab", X.astype("U3"), X.astype("M8[s]"), X.astype("m8[s]"),
     np.zeros((2, 2), dtype=[("a", "f8"), ("b", "f8")]), {"a": 1}, b"abcdefgh",
     memoryview(b"abcdefgh")],
    ids=["complex", "complex64", "object", "list-of-lists", "none", "1-d", "3-d", "3-d-int",
         "scalar", "0-d", "str", "unicode-array", "datetime", "timedelta", "structured", "dict",
         "bytes", "1-d-buffer"],
)
def test_data_refused(data):
    with pytest.raises(TypeError, match=r"^C_ts_sum\(\): incompatible function arguments"):
        _velkaron.C_ts_sum(data)
    with pytest.raises(TypeError, match=r"^compute\(\): incompatible function arguments"):
        _velkaron.compute(["sum"], data)


def test_non_host_memory_is_refused():
    assert_same_bits(_velkaron.C_ts_sum(DLPackArray()), [3.0, 12.0])
    with pytest.raises(TypeError):
        _velkaron.C_ts_sum(DLPackArray(device_type=KDL_CUDA))
    with pytest.raises(TypeError):
        _velkaron.compute(["sum"], DLPackArray(device_type=KDL_CUDA))


# --- what a caller sees when an argument is refused: the function's name, the
# signature it accepts and the types it was given

ARRAY_IN = "numpy.ndarray[dtype=float64, shape=(*, *), writable=False]"
COMPUTE = (f"compute(names: collections.abc.Sequence[str], data: {ARRAY_IN}) -> "
           "numpy.ndarray[dtype=float64, shape=(*, *), order='C']")
C_TS_STD = f"C_ts_std(arg: {ARRAY_IN}, /) -> numpy.ndarray[dtype=float64, shape=(*), order='C']"



@pytest.mark.parametrize(
    "call, signature, types",
    [
        (lambda: _velkaron.compute("mean", X), COMPUTE, "str, ndarray"),
        (lambda: _velkaron.compute(["mean", "\ud800"], X), COMPUTE, "list, ndarray"),
        (lambda: _velkaron.compute(["mean"], [[1.0]]), COMPUTE, "list, list"),
        (lambda: _velkaron.compute(names=("mean",), data=None), COMPUTE,
         "kwargs = { names: tuple, data: NoneType }"),
        (lambda: _velkaron.C_ts_std(X.astype(complex)), C_TS_STD, "ndarray"),
        (lambda: _velkaron.C_ts_std(X[0]), C_TS_STD, "ndarray"),
    ],
    ids=["str-names", "unencodable-name", "list-data", "keywords", "complex", "1-d"],
)
def test_a_refused_argument_names_the_signature_and_the_types_given(call, signature, types):
    with pytest.raises(TypeError) as info:
        call()
    name = signature[:signature.index("(")]
    assert str(info.value) == (
        f"{name}(): incompatible function arguments. The following argument types are supported:\n"
        f"    1. {signature}\n\nInvoked with types: {types}")
    assert info.value.__cause__ is None


class Interrupting:
    """A names sequence whose items cannot be read."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.error


def _converting_raises(error):
    class Raising(np.ndarray):
        def astype(self, *args, **kwargs):
            raise error

    return np.ones((2, 3), dtype=np.int32).view(Raising)


@pytest.mark.parametrize(
    "error",
    [KeyboardInterrupt(), SystemExit(3), MemoryError(), OSError(5, "disk"), ValueError("cannot"),
     TypeError("mine")],
    ids=["KeyboardInterrupt", "SystemExit", "MemoryError", "OSError", "ValueError", "TypeError"],
)
@pytest.mark.parametrize("where", ["names", "astype", "dlpack", "dtype", "dlpack-attribute"])
def test_errors_while_reading_arguments_propagate_unchanged(where, error):
    if where == "names":
        calls = [lambda: _velkaron.compute(Interrupting(error), X)]
    else:
        data = {"astype": lambda: _converting_raises(error),
                "dlpack": lambda: DLPackArray(raises=error),
                "dtype": lambda: _dtype_raises(error),
                "dlpack-attribute": lambda: _dlpack_attribute_raises(error)}[where]()
        calls = [lambda: _velkaron.C_ts_sum(data), lambda: _velkaron.compute(["sum"], data)]
    for call in calls:
        with pytest.raises(type(error)) as info:
            call()
        assert info.value is error
    assert_same_bits(_velkaron.compute(["sum"], X), X.sum(axis=1)[:, None])


def _dtype_raises(error):
    class Raising(np.ndarray):
        @property
        def dtype(self):
            raise error

    return np.ones((2, 3), dtype=np.int32).view(Raising)


def _dlpack_attribute_raises(error):
    class Raising:
        @property
        def __dlpack__(self):
            raise error

    return Raising()


def test_a_producer_that_requires_max_version_is_asked_with_it():
    data = MaxVersionRequired()  # the values 0 .. 5 as two rows
    assert_same_bits(_velkaron.C_ts_sum(data), [3.0, 12.0])
    assert_same_bits(_velkaron.compute(["sum", "max"], data), [[3.0, 2.0], [12.0, 5.0]])
    assert len(data.max_versions) == 2 and all(v >= (1, 0) for v in data.max_versions), data.max_versions


def test_a_producer_that_cannot_export_is_a_wrong_argument():
    # BufferError is how __dlpack__ says that it cannot export
    data = DLPackArray(raises=BufferError("cannot export"))
    with pytest.raises(TypeError, match=r"^C_ts_sum\(\): incompatible function arguments"):
        _velkaron.C_ts_sum(data)
    with pytest.raises(TypeError, match=r"^compute\(\): incompatible function arguments"):
        _velkaron.compute(["sum"], data)


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer reserves more address space than any limit")
@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_memory_error_while_converting_stays_memory_error():
    code, err, out = run_isolated("""
        import resource, numpy as np, _velkaron
        class Subclass(np.ndarray):
            pass
        # 200 MB, converted whole by its own astype: a float64 copy of 1.6 GB
        x = np.ones((20000, 10000), np.int8).view(Subclass)
        # converted a row at a time for its order statistics: 80 GB for one row
        wide = np.broadcast_to(np.int8(1), (16, 10**10))
        with open("/proc/self/status") as f:
            size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + 2**30, size + 2**30))
        try:
            np.empty(200_000_000)  # 1.6 GB: the limit must refuse it
        except MemoryError:
            pass
        else:
            print("the limit has no effect here")  # an emulator reserves memory up front
            raise SystemExit
        for data, calls in ((x, (_velkaron.C_ts_sum, lambda a: _velkaron.compute(["mean"], a))),
                            (wide, (_velkaron.C_ts_median, lambda a: _velkaron.compute(["mean", "iqr"], a)))):
            for call in calls:
                try:
                    call(data)
                except MemoryError:
                    pass
                else:
                    raise AssertionError("no MemoryError")
        assert _velkaron.C_ts_sum(x[:2, :3]).tolist() == [3.0, 3.0]
        """)
    assert code == 0, err
    if out.strip() == "the limit has no effect here":
        pytest.skip("an address-space limit has no effect on this machine (emulated?)")


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer reserves more address space than any limit")
@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_memory_error_while_a_name_is_encoded_stays_memory_error():
    code, err, out = run_isolated("""
        import resource, numpy as np, _velkaron
        X = np.ones((2, 3))
        name = "\u20ac" * 10**8  # 200 MB as str; its UTF-8 encoding needs 300 MB more
        with open("/proc/self/status") as f:
            size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + 100 * 2**20, hard))
        try:
            np.empty(200 * 2**20 // 8)  # twice the headroom: the limit must refuse it
        except MemoryError:
            pass
        else:
            print("the limit has no effect here")  # an emulator reserves memory up front
            raise SystemExit
        for names in (["mean", name], ("max", name, "sum")):
            try:
                _velkaron.compute(names, X)
            except MemoryError:
                pass
            else:
                raise AssertionError("no MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        try:
            _velkaron.compute(["mean", name], X)
        except ValueError as e:
            assert str(e).startswith("Unknown metric: \u20ac\u20ac")
        """)
    assert code == 0, err
    if out.strip() == "the limit has no effect here":
        pytest.skip("an address-space limit has no effect on this machine (emulated?)")


@pytest.mark.parametrize("t", [10**8, 2**60 - 1])
def test_an_empty_batch_allocates_nothing_per_column(t):
    empty = np.empty((0, t))
    for name in NAMES:
        assert getattr(_velkaron, "C_ts_" + name)(empty).shape == (0,), name
    assert _velkaron.compute(NAMES, empty).shape == (0, len(NAMES))


def test_buffer_of_another_format_follows_the_dtype_rules():
    floats = (ctypes.c_float * 2 * 2)(*[(ctypes.c_float * 2)(0.5, -1.0), (ctypes.c_float * 2)(2.0, 3.0)])
    assert_same_bits(_velkaron.C_ts_sum(floats), [-0.5, 5.0])
    assert_same_bits(_velkaron.C_ts_sum(memoryview(X)), X.sum(axis=1))
    assert_same_bits(_velkaron.C_ts_sum(memoryview(X.astype(np.int8))), X.astype(np.int8).sum(axis=1))


@pytest.mark.parametrize("variable", [b"VELKARON_LEVEL", b"VELKARON_HYPOT"])
@pytest.mark.parametrize("value", [b"\xff", b"libm\xe9", b"\xed\xa0\x80"], ids=["byte", "latin-1", "surrogate"])
def test_a_setting_that_is_not_utf8_fails_the_import_naming_it(variable, value):
    env = {**os.environb, variable: value}
    proc = subprocess.run([sys.executable, "-c", "import _velkaron"], env=env, capture_output=True, timeout=60)
    assert proc.returncode == 1
    last = proc.stderr.decode().strip().splitlines()[-1]
    assert last == f"ImportError: {variable.decode()} is not valid UTF-8: {value!r}"


QUIET_NAN = 0x7FF8000000000000


@pytest.mark.parametrize("payload", [0x7FF8000000000123, 0xFFF80000DEADBEEF, 0x7FF4000000000001],
                         ids=["payload", "negative", "signalling"])
def test_a_nan_sample_comes_out_as_the_rules_say(payload):
    # 12 rows (a block of rows in vector lanes and rows left over): an
    # extreme keeps a NaN first sample as it is; a row holding a NaN has no
    # order statistic, and the quantiles give their own quiet NaN.
    nan = np.array([payload], np.uint64).view(np.float64)[0]
    X = np.tile(np.arange(1.0, 10.0), (12, 1))
    X[::3, 0] = nan
    X[1::3, 4] = nan
    first = np.where(np.arange(12) % 3 == 0, nan, 1.0)
    last = np.where(np.arange(12) % 3 == 0, nan, 9.0)
    own_nan = np.array([QUIET_NAN], np.uint64).view(np.float64)[0]
    has_nan = np.arange(12) % 3 != 2
    for order in "CF":
        data = np.asarray(X, order=order)
        assert_same_payloads(_velkaron.C_ts_max(data), last, f"max {order}")
        assert_same_payloads(_velkaron.C_ts_min(data), first, f"min {order}")
        out = _velkaron.compute(["min", "max", "median", "iqr"], data)
        assert_same_payloads(out[:, 0], first, f"compute min {order}")
        assert_same_payloads(out[:, 1], last, f"compute max {order}")
        for name in ("median", "fqr", "tqr", "iqr"):
            got = getattr(_velkaron, "C_ts_" + name)(data)
            assert_same_payloads(got[has_nan], np.full(8, own_nan), f"{name} {order}")
        assert_same_payloads(out[has_nan, 2:], np.full((8, 2), own_nan), f"compute {order}")
