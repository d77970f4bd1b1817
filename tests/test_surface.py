"""The module's Python surface: attributes, documentation, signatures,
argument conversion and the arrays it returns."""

import shutil
import subprocess

import numpy as np
import pytest

import _velkaron
from argument_types import StrSub
from conftest import NAMES, assert_same_bits

ARRAY_IN = "numpy.ndarray[dtype=float64, shape=(*, *), writable=False]"


def test_module_doc_and_attribute_order():
    assert _velkaron.__doc__ == "(Internal) Time-series features"
    public = [k for k in vars(_velkaron) if not k.startswith("_")]
    assert public == ["list_metrics", "compute"] + ["C_ts_" + n for n in NAMES]
    keys = list(vars(_velkaron))
    assert keys.index("__doc__") < keys.index("list_metrics")


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("list_metrics", "def list_metrics() -> list[tuple[str, str, str]]",
         "List available metrics as (name, group, description) triples."),
        ("compute",
         f"def compute(names: collections.abc.Sequence[str], data: {ARRAY_IN}) -> "
         "numpy.ndarray[dtype=float64, shape=(*, *), order='C']",
         "Compute the named metrics, stacked column-wise into one matrix."),
    ]
    + [
        ("C_ts_" + n,
         f"def C_ts_{n}(arg: {ARRAY_IN}, /) -> numpy.ndarray[dtype=float64, shape=(*), order='C']",
         "Time-series metric")
        for n in NAMES
    ],
)
def test_signatures_and_docstrings(name, signature, doc):
    fn = getattr(_velkaron, name)
    assert fn.__nb_signature__ == ((signature, doc, None),)
    assert fn.__doc__ == signature[len("def "):] + "\n\n" + doc


def test_only_the_init_symbol_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", _velkaron.__file__],
                         capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit__velkaron"]


X = np.array([[1.0, -2.0, 3.0], [0.5, 0.25, -4.0]])


def test_compute_accepts_positional_and_keyword_arguments():
    expected = _velkaron.compute(["mean", "max"], X)
    assert_same_bits(_velkaron.compute(names=["mean", "max"], data=X), expected)
    assert_same_bits(_velkaron.compute(["mean", "max"], data=X), expected)
    assert_same_bits(_velkaron.compute(data=X, names=("mean", "max")), expected)


def test_per_metric_functions_are_positional_only():
    _velkaron.C_ts_mean(X)
    with pytest.raises(TypeError):
        _velkaron.C_ts_mean(data=X)
    with pytest.raises(TypeError):
        _velkaron.C_ts_mean(X, X)
    with pytest.raises(TypeError):
        _velkaron.C_ts_mean()
    with pytest.raises(TypeError):
        _velkaron.list_metrics(1)


class NameSequence:
    """Supports the sequence protocol without being a list or tuple."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize(
    "names",
    [["mean", "max"], ("mean", "max"), NameSequence(["mean", "max"]), [StrSub("mean"), "max"]],
    ids=["list", "tuple", "sequence", "str-subclass"],
)
def test_names_accepted(names):
    assert_same_bits(_velkaron.compute(names, X)[:, 1], _velkaron.C_ts_max(X))


@pytest.mark.parametrize(
    "convert",
    [lambda a: a.astype(np.int64), lambda a: a.astype(np.float32), lambda a: a != 0,
     lambda a: a.astype(np.uint8), lambda a: a.astype(">f8"), lambda a: a.astype(np.float16),
     lambda a: a.astype(np.longdouble)],
    ids=["int64", "float32", "bool", "uint8", "big-endian", "float16", "longdouble"],
)
def test_other_real_dtypes_are_converted(convert):
    Y = convert(np.array([[1.0, -2.0, 3.0, 0.0], [4.0, 5.0, -6.0, 7.0]]))
    plain = np.asarray(Y, dtype=np.float64)
    for name in ("sum", "mse", "median", "area_ts"):
        fn = getattr(_velkaron, "C_ts_" + name)
        assert_same_bits(fn(Y), fn(plain), name)


def _misaligned(values):
    raw = np.zeros(values.size * 8 + 1, dtype=np.uint8)
    view = np.frombuffer(raw.data, dtype=np.float64, count=values.size, offset=1)
    view = view.reshape(values.shape)
    view[...] = values
    return view


def _unaligned_strides(values):
    record = np.zeros(values.shape, dtype=[("tag", "u1"), ("value", "f8")])
    record["value"] = values
    return record["value"]


@pytest.mark.parametrize(
    "make",
    [_misaligned, _unaligned_strides, lambda v: np.broadcast_to(v[:1], v.shape),
     lambda v: np.broadcast_to(v[:, :1], v.shape)],
    ids=["misaligned", "stride-9-bytes", "broadcast-rows", "broadcast-columns"],
)
def test_unusual_float64_memory_is_read_correctly(make):
    values = np.array([[1.5, -2.0, 3.25, 0.1, 7.0], [4.0, 5.5, -6.0, 0.2, 1e10]])
    view = make(values)
    compact = np.ascontiguousarray(view)
    for name in NAMES:
        fn = getattr(_velkaron, "C_ts_" + name)
        assert_same_bits(fn(view), fn(compact), name)
    assert_same_bits(_velkaron.compute(NAMES, view), _velkaron.compute(NAMES, compact))


def test_buffer_protocol_objects_are_accepted():
    assert_same_bits(_velkaron.C_ts_sum(memoryview(X)), _velkaron.C_ts_sum(X))


@pytest.mark.parametrize("shape", [(3, 4), (0, 4), (3, 0), (0, 0), (1, 1)])
def test_results_are_new_writable_c_ordered_float64(shape):
    data = np.arange(np.prod(shape), dtype=np.float64).reshape(shape)
    data.flags.writeable = False
    before = data.copy()
    vec = _velkaron.C_ts_mean(data)
    mat = _velkaron.compute(["mean", "sum", "max"], data)
    first = mat.copy()
    assert vec.shape == (shape[0],) and mat.shape == (shape[0], 3)
    for r in (vec, mat):
        assert r.dtype == np.float64
        assert r.flags.c_contiguous and r.flags.writeable
        assert not np.shares_memory(r, data)
    mat[...] = 42.0
    vec[...] = 42.0
    assert_same_bits(data, before)
    again = _velkaron.compute(["mean", "sum", "max"], data)
    assert not np.shares_memory(again, mat)
    assert_same_bits(again, first)


def test_huge_broadcast_views_raise_memory_error():
    huge = np.broadcast_to(np.zeros((1, 0)), (2**59, 0))
    with pytest.raises(MemoryError):
        _velkaron.C_ts_max(huge)
    with pytest.raises(MemoryError):
        _velkaron.compute(["max"], huge)
    with pytest.raises(MemoryError):
        _velkaron.compute(["max"] * 16, huge)  # N * K overflows 64 bits
    assert_same_bits(_velkaron.C_ts_max(X), [3.0, 0.5])
