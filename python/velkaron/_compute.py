"""The one way to the native module: data read as `np.asarray` reads it,
refused with a clear TypeError when it does not hold real numbers, and
computed in one `_velkaron.compute` call, or in calls over row chunks of an
even number of rows behind a progress bar."""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from typing import Any

import numpy as np
from numpy.typing import NDArray

import _velkaron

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
    integer or floating point); the core converts them to float64."""
    if isinstance(data, np.ma.MaskedArray):
        raise TypeError(f"{what}: {_MASKED}")
    try:
        array = np.asarray(data)
    except ValueError as error:
        raise ValueError(
            f"{what} cannot be read as an array ({error}); "
            "series of different lengths go in a long table to velkaron.from_long"
        ) from error
    kind = array.dtype.kind
    if kind in "biuf":
        return array
    if kind == "c":
        raise TypeError(f"{what} is complex: pass its real part, imaginary part or abs()")
    if kind == "O" and _has_missing(array):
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
    raise TypeError(f"{what} is not numeric (dtype {array.dtype}): the samples must be real numbers")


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
    those of one call."""
    if bar is None or len(rows) == 0:
        return _velkaron.compute(names, rows)
    step = max(2, CHUNK_SAMPLES // max(rows.shape[1], 1))
    step -= step % 2
    parts = []
    for start in range(0, len(rows), step):
        parts.append(_velkaron.compute(names, rows[start:start + step]))
        bar.update(len(parts[-1]))
    return np.concatenate(parts)
