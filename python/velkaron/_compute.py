"""The one way to the native module's `compute` (the metric names are read
from it by _catalogue.py at import): data read as `np.asarray` reads it,
refused with a clear TypeError when it does not hold real numbers, and
computed in one `_velkaron.compute` call, or in calls over row chunks of an
even number of rows behind a progress bar; on the threads `n_jobs` asked for
(_threads.py) when a call is large enough."""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from typing import Any

import numpy as np
from numpy.typing import NDArray


from . import _threads
from ._extras import pandas_if_loaded, require

# Samples per call behind a progress bar: about 8 MB of float64, so the bar
# moves often while each call still amortises its set-up.
CHUNK_SAMPLES = 1 << 20

_MASKED = (
    "masked arrays are not accepted: their masked samples would be read as data. "
    "Pass m.filled(np.nan) to read masked samples as NaN, or np.asarray(m) if the "
    "hidden values are meant"
)


def read_samples(data: Any, what: str = "data") -> NDArray[Any]:
    """`data` as `np.asarray` reads it, if that gives real numbers (bool,
    integer or floating point); the core converts them to float64. pandas
    columns of numeric extension dtypes (nullable or Arrow-backed) are read as
    float64, their missing values as NaN."""
    try:
        array = np.asarray(_pandas_as_float(data) if _has_extension_dtype(data) else unmasked(data, what))
    except ValueError as error:
        raise ValueError(
            f"{what} cannot be read as an array ({error}); "
            "series of different lengths go in a long table to velkaron.from_long"
        ) from error
    refuse_dtype(array.dtype, what, array)
    return array


_NUMBERS = (int, float, complex, np.generic, str, bytes)


def unmasked(data: Any, what: str = "data") -> Any:
    """`data` for `np.asarray`, with a TypeError wherever a masked array is
    reached: `data` itself, an element of its lists and tuples, or what an
    object's `__array__` gives (called here once, in place of `np.asarray`'s
    call). The rows of numbers at the bottom of nested lists are not walked,
    so reading them stays NumPy's speed (a masked constant there is read as
    NaN by NumPy itself)."""
    if isinstance(data, np.ma.MaskedArray):
        raise TypeError(f"{what}: {_MASKED}")
    if isinstance(data, np.ndarray):
        return data
    if isinstance(data, (list, tuple)):
        # NumPy reads nested lists only if they are regular: when the first
        # element (or the first row's first) is a number, all are numbers.
        if not data or isinstance(data[0], _NUMBERS):
            return data
        if set(map(type, data)) <= {list, tuple} and (not data[0] or isinstance(data[0][0], _NUMBERS)):
            return data
        return [unmasked(item, what) for item in data]
    if hasattr(type(data), "__array__") and not hasattr(data, "__array_interface__"):
        return unmasked(data.__array__(), what)
    return data


def refuse_dtype(dtype: np.dtype[Any], what: str = "data", array: NDArray[Any] | None = None) -> None:
    """A TypeError unless `dtype` holds real numbers (bool, integer or
    floating point); `array`, when given, names missing values of an object
    array."""
    kind = dtype.kind
    if kind in "biuf":
        return
    if kind == "c":
        raise TypeError(f"{what} is complex: pass its real part, imaginary part or abs()")
    if kind == "O" and array is not None and _has_missing(array):
        raise TypeError(
            f"{what} holds missing values (None or pd.NA) in an object array: replace them "
            "by NaN to read them as NaN samples, e.g. np.asarray(data, dtype=float) for "
            "None or df.to_numpy(dtype=float, na_value=np.nan) for pandas"
        )
    if kind == "O":
        raise TypeError(
            f"{what} is an object array: convert it to numbers first, e.g. "
            "np.asarray(data, dtype=float) or df.astype(float) for pandas"
        )
    raise TypeError(f"{what} is not numeric (dtype {dtype}): the samples must be real numbers")


def _has_extension_dtype(data: Any) -> bool:
    """Whether `data` is a pandas DataFrame or Series with a column of an
    extension dtype (nullable, Arrow-backed, ...), which NumPy reads as
    objects."""
    pd = pandas_if_loaded()
    if pd is None:
        return False
    if isinstance(data, pd.Series):
        return isinstance(data.dtype, pd.api.extensions.ExtensionDtype)
    if isinstance(data, pd.DataFrame):
        return any(isinstance(d, pd.api.extensions.ExtensionDtype) for d in data.dtypes)
    return False


def _pandas_as_float(data: Any) -> Any:
    """A pandas DataFrame or Series whose every column is numeric as float64,
    pd.NA read as NaN; else `data` itself, for `np.asarray` and the refusals
    to name what it holds."""
    pd: Any = pandas_if_loaded()  # loaded: `data` is a pandas object
    dtypes = [data.dtype] if isinstance(data, pd.Series) else list(data.dtypes)
    if all(pd.api.types.is_numeric_dtype(d) or pd.api.types.is_bool_dtype(d) for d in dtypes):
        return data.to_numpy(dtype=np.float64, na_value=np.nan)
    return data


def _has_missing(array: NDArray[Any]) -> bool:
    pd = pandas_if_loaded()
    na = pd.NA if pd is not None else None
    return any(v is None or v is na for v in array.flat)


@contextmanager
def progress_bar(show: bool, total: int) -> Iterator[Any]:
    """A tqdm bar counting `total` series, or None when not shown."""
    if not show:
        yield None
        return
    tqdm = require("tqdm", "progress", "progress=True").tqdm
    with tqdm(total=total, unit="series") as bar:
        yield bar


def compute_rows(names: Sequence[str], rows: NDArray[Any], bar: Any = None) -> NDArray[np.float64]:
    """The named metrics of the rows of the 2-D `rows`, bit-equal to one
    `_velkaron.compute` call: behind a bar, each call takes an even number of
    rows (the last one the rest), so the row pairs of std, skew and kurt are
    those of one call. On threads (`_threads.jobs`), each call is as many
    times larger as there are threads."""
    if bar is None or len(rows) == 0:
        return _threads.compute(names, rows)
    step = max(2, CHUNK_SAMPLES * _threads.threads_for(rows.size) // max(rows.shape[1], 1))
    step -= step % 2
    parts = []
    for start in range(0, len(rows), step):
        parts.append(_threads.compute(names, rows[start:start + step]))
        bar.update(len(parts[-1]))
    return np.concatenate(parts)
