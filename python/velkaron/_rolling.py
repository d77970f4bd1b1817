"""velkaron.rolling: the metrics of every window of every series."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._axes import LAST_AXIS, default_axis, given_axis, integer, normalize_axis
from ._catalogue import MetricSelection, metric_names
from ._collection import collection_array
from ._compute import read_samples
from ._features import read_collection
from ._series import compute_series
from ._tables import wide_samples
from ._threads import takes_n_jobs

# Samples of rows copied at once where their strides do not make one view:
# 8 MiB of float64, so the memory beyond input and result stays small.
BATCH_SAMPLES = 1 << 20
# Windows per call: their starts and one call's result stay under a few MB
# beside the result, while a call still amortises its set-up.
WINDOWS_PER_CALL = 1 << 14
@takes_n_jobs
def rolling(
    data: Any, window: int, *, step: int = 1, metrics: MetricSelection = None, axis: int = LAST_AXIS,
    n_jobs: int | None = None,
) -> NDArray[np.float64]:
    """The metrics of every window of `window` samples, one starting every
    `step` samples, of every series in `data`.

    Parameters
    ----------
    data : array_like or DataFrame
        As for `velkaron.features`, read the same way: NumPy arrays, pandas,
        polars and pyarrow tables, with the samples along `axis`; a
        DataFrame indexed by time has one series per column (rolling along
        time) unless `axis` is given. A collection that `velkaron.features`
        reads as one (a DataFrame indexed by (instance, time), a nested
        DataFrame, a list of DataFrames or arrays) rolls along the time of
        each instance and channel, its instances of one length: the result
        is (n_instances, n_channels, n_windows, K).
    window : int
        The samples per window, 1 to T (the samples per series).
    step : int, default 1
        The samples from one window's start to the next, at least 1.
    metrics : str, iterable of str or None, optional
        As for `velkaron.features`.
    axis : int, optional
        The axis of the samples, an integer, by default the last (as for
        `velkaron.features`).
    n_jobs : int or None, default None
        Native threads, as for `velkaron.features` (None or 1, -1, k > 1).

    Returns
    -------
    numpy.ndarray
        A float64 array of shape (..., n_windows, K): the other axes of
        `data` as they are, then the windows in order, then one value per
        metric; n_windows = (T - window) // step + 1.

    Raises
    ------
    ValueError, TypeError
        ValueError for window < 1, step < 1 or window > T, TypeError for a
        window, step or axis that is not an integer, and as
        `velkaron.features` for the data.

    Notes
    -----
    Every series' result is bit-equal to `velkaron.features` of its
    (n_windows, window) array of windows copied out, whatever the other
    series (std, skew and kurt pair windows (0, 1), (2, 3), ... of one
    series). Float64 windows of a long series are strided views of the
    input, never copied; other dtypes are converted to float64 a batch of
    at most 8 MiB at a time. The windows of short series (fewer than 16384
    samples of windows each) are gathered, many series a call, into batches
    of at most 8 MiB; when a series has an odd number of windows, its last
    window is computed as the unpaired last row of a call, in the same
    native call as the others.

    Examples
    --------
    >>> import numpy as np
    >>> import velkaron
    >>> X = np.arange(20.0).reshape(2, 10)
    >>> velkaron.rolling(X, 4, step=3, metrics=["mean", "max"]).shape
    (2, 3, 2)
    >>> velkaron.rolling(X[0], 4, step=3, metrics=["mean"])[:, 0]
    array([1.5, 4.5, 7.5])
    """
    names = metric_names(metrics)
    window, step = integer(window, "window"), integer(step, "step")
    for value, name in ((window, "window"), (step, "step")):
        if value < 1:
            raise ValueError(f"{name} must be at least 1, not {value}")
    given = given_axis(axis)
    # a panel rolls along its time, per instance and channel
    collection = read_collection(data, given, "rolling(data, window")
    if collection is not None:
        samples = collection_array(collection, "data")
    else:
        array = read_samples(wide_samples(data))  # as features reads it
        samples = np.moveaxis(array, normalize_axis(default_axis(data, given), array.ndim), -1)
    length = samples.shape[-1]
    if window > length:
        raise ValueError(f"window {window} is longer than the series, which have {length} samples")
    kept = samples.shape[:-1]
    n_windows = (length - window) // step + 1
    result = np.empty(kept + (n_windows, len(names)))
    if result.size == 0:
        return result
    for rows, out in _row_blocks(samples, result):
        _roll_rows(names, rows, window, step, out)
    return result


def _row_blocks(samples: NDArray[Any], result: NDArray[np.float64]) -> Any:
    """Pairs of (N, T) views of the series and (N, n_windows, K) views of
    their results: one pair when the kept axes merge into one without a
    copy, else one per index of all kept axes but the last."""
    kept, length = samples.shape[:-1], samples.shape[-1]
    count = math.prod(kept)
    rows = _merged(samples, count)
    if rows is not None:
        yield rows, result.reshape((count,) + result.shape[-2:])
        return
    for index in np.ndindex(kept[:-1]):
        yield samples[index], result[index]


def _merged(samples: NDArray[Any], count: int) -> NDArray[Any] | None:
    """The series as an (N, T) view of `samples`, or None when its kept axes
    do not merge into one without a copy."""
    axes = [(n, s) for n, s in zip(samples.shape[:-1], samples.strides[:-1]) if n != 1]
    if any(outer != inner * n for (_, outer), (n, inner) in zip(axes, axes[1:])):
        return None
    stride = axes[-1][1] if axes else 0
    merged: NDArray[Any] = np.lib.stride_tricks.as_strided(
        samples, (count, samples.shape[-1]), (stride, samples.strides[-1]), writeable=False)
    return merged


def _roll_rows(names: list[str], rows: NDArray[Any], window: int, step: int,
               out: NDArray[np.float64]) -> None:
    """The windows of the series of the 2-D `rows` into `out` (N, n_windows,
    K): every window a series of compute_series, its start in one 1-D view
    of the rows' samples, a batch of windows a call."""
    flat = _flat_view(rows)
    if flat is None:  # a few MB of rows copied at a time
        per_copy = max(1, BATCH_SAMPLES // rows.shape[1])
        for at in range(0, len(rows), per_copy):
            _roll_rows(names, np.ascontiguousarray(rows[at:at + per_copy]), window, step, out[at:at + per_copy])
        return
    samples, row_gap, spacing = flat
    count, n_windows, k = out.shape
    values = out.reshape(count * n_windows, k)  # a view: `out` is C-contiguous
    for at in range(0, count * n_windows, WINDOWS_PER_CALL):
        w = np.arange(at, min(at + WINDOWS_PER_CALL, count * n_windows), dtype=np.int64)
        starts = w // n_windows * row_gap + w % n_windows * (step * spacing)
        # an odd count of windows: each series' last is the unpaired last row of its call in `features`
        unpaired = w % n_windows == n_windows - 1 if n_windows % 2 == 1 else None
        values[at:at + len(w)] = compute_series(names, samples, starts, np.full(len(w), window, np.int64), spacing,
                                                unpaired=unpaired)


def _flat_view(rows: NDArray[Any]) -> tuple[NDArray[Any], int, int] | None:
    """A read-only 1-D view from the first sample of `rows` over all of
    them, the elements of it from one row's first sample to the next's, and
    from one sample to the next; None when no such view exists (strides of
    opposite signs, broadcast samples, strides that are not whole items)."""
    n, length = rows.shape
    item = rows.itemsize
    row_stride = rows.strides[0] if n > 1 else 0
    sample_stride = rows.strides[1] if length > 1 else item
    sign = -1 if sample_stride < 0 else 1  # a reversed array: the view runs backwards too
    if sample_stride == 0 or row_stride * sign < 0 or row_stride % item or sample_stride % item:
        return None
    unit = sign * math.gcd(row_stride, sample_stride)
    span = ((n - 1) * row_stride + (length - 1) * sample_stride) // unit + 1
    flat: NDArray[Any] = np.lib.stride_tricks.as_strided(rows, (span,), (unit,), writeable=False)
    return flat, row_stride // unit, sample_stride // unit
