"""velkaron.rolling: the metrics of every window of every series."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._axes import LAST_AXIS, default_axis, given_axis, integer, normalize_axis
from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, read_samples
from ._tables import wide_samples
from ._threads import takes_n_jobs

# Samples of float64 windows per call where windows are gathered or
# converted: 8 MiB, so the memory beyond input and result stays small.
BATCH_SAMPLES = 1 << 20
# A series whose windows hold fewer samples than this is one of a group
# whose windows are gathered into one call: a call's own cost (some
# microseconds) would otherwise be most of the time.
GATHERED_BELOW = 1 << 14
# The metrics whose value depends on a window's place in its call (the
# unpaired last row of an odd call is summed in another order), and the
# window length up to which both orders give the same bits.
PAIRED = frozenset({"std", "skew", "kurt"})
ORDERS_AGREE_UP_TO = 4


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
        time) unless `axis` is given.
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
    of at most 8 MiB; but when a series has an odd number of windows and
    std, skew or kurt is asked for (with window > 4), its last window must
    be the unpaired last row of a call, so those three metrics of the last
    windows take one call per series.
    """
    names = metric_names(metrics)
    window, step = integer(window, "window"), integer(step, "step")
    for value, name in ((window, "window"), (step, "step")):
        if value < 1:
            raise ValueError(f"{name} must be at least 1, not {value}")
    axis = default_axis(data, given_axis(axis))
    array = read_samples(wide_samples(data))  # as features reads it
    samples = np.moveaxis(array, normalize_axis(axis, array.ndim), -1)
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
    """The windows of the series of the 2-D `rows` into `out` (N, n_windows, K)."""
    n_windows = out.shape[1]
    # (N, n_windows, window), a view: window j of a series starts at j * step
    windows = np.lib.stride_tricks.sliding_window_view(rows, window, axis=-1)[:, ::step, :]
    unpaired_last = n_windows % 2 == 1 and window > ORDERS_AGREE_UP_TO and not PAIRED.isdisjoint(names)
    if n_windows * window >= GATHERED_BELOW:
        for i in range(len(rows)):
            _roll_series(names, rows[i], windows[i], step, out[i])
    elif not unpaired_last:
        _roll_gathered(names, windows, out)
    else:
        # all windows but the last of each series gathered (an even number
        # each); the last ones' paired metrics, one call per series, in
        # which the window is the unpaired row; their other metrics gathered
        if n_windows > 1:
            _roll_gathered(names, windows[:, :-1], out[:, :-1])
        last, last_out = windows[:, -1:], out[:, -1:]
        paired = [k for k, name in enumerate(names) if name in PAIRED]
        others = [k for k, name in enumerate(names) if name not in PAIRED]
        if others:
            values = np.empty(last_out.shape[:2] + (len(others),))
            _roll_gathered([names[k] for k in others], last, values)
            last_out[..., others] = values
        paired_names = [names[k] for k in paired]
        for i in range(len(rows)):
            last_out[i, 0, paired] = compute_rows(paired_names, last[i])[0]


def _roll_series(names: list[str], series: NDArray[Any], windows: NDArray[Any], step: int,
                 out: NDArray[np.float64]) -> None:
    """One series' windows: float64 ones one call over their view; others
    converted a batch of an even number of windows at a time, so the pairs
    are those of one call."""
    if series.dtype == np.float64:
        out[...] = compute_rows(names, windows)
        return
    n_windows, window = windows.shape
    per_batch = max(2, (BATCH_SAMPLES - window) // step + 1)
    per_batch -= per_batch % 2
    for start in range(0, n_windows, per_batch):
        stop = min(start + per_batch, n_windows)
        span = series[start * step:(stop - 1) * step + window].astype(np.float64)
        batch = np.lib.stride_tricks.sliding_window_view(span, window)[::step]
        out[start:stop] = compute_rows(names, batch)
        del span, batch  # before the next batch is converted


def _roll_gathered(names: list[str], windows: NDArray[Any], out: NDArray[np.float64]) -> None:
    """The windows of many short series, copied (as float64) into batches of
    whole series, one call each. Each series has an even number of windows
    here, or none of its metrics depends on pairing: every pair is one
    series' own."""
    count, n_windows, window = windows.shape
    group = max(1, BATCH_SAMPLES // (n_windows * window))
    buffer = np.empty((min(group, count), n_windows, window))
    for start in range(0, count, group):
        stop = min(start + group, count)
        batch = buffer[:stop - start]
        batch[...] = windows[start:stop]
        values = compute_rows(names, batch.reshape(-1, window))
        out[start:stop] = values.reshape(stop - start, n_windows, len(names))
