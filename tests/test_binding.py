"""What a caller sees when an argument is refused: the function's name, the
signature it accepts and the types it was given."""

import numpy as np
import pytest

import _velkaron

X = np.ones((2, 3))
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
