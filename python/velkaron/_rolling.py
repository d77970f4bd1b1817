"""velkaron.rolling: the metrics of every window of every series."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, read_samples
from ._features import integer, normalize_axis


def rolling(
    data: Any, window: int, *, step: int = 1, metrics: MetricSelection = None, axis: int = -1,
) -> NDArray[np.float64]:
    """The metrics of every window of `window` samples, one starting every
    `step` samples, of every series in `data`.

    data: as for `velkaron.features`, with the samples along `axis`.
    window: the samples per window, 1 to T (the samples per series).
    step: the samples from one window's start to the next, at least 1.
    metrics: as for `velkaron.features`.
    axis: the axis of the samples, an integer, by default the last.

    Returns a float64 array of shape (..., n_windows, K): the other axes of
    `data` as they are, then the windows in order, then one value per metric;
    n_windows = (T - window) // step + 1.

    The windows are strided views of the input, never copied. The windows of
    one series are one `_velkaron.compute` call: a series' result is bit-equal
    to `velkaron.features` of its (n_windows, window) array of windows copied
    out, whatever the other series (std, skew and kurt pair windows (0, 1),
    (2, 3), ... of one series).

    Raises ValueError for window < 1, step < 1 or window > T, TypeError for a
    window, step or axis that is not an integer, and as `velkaron.features`
    for the data.
    """
    names = metric_names(metrics)
    window, step = integer(window, "window"), integer(step, "step")
    for value, name in ((window, "window"), (step, "step")):
        if value < 1:
            raise ValueError(f"{name} must be at least 1, not {value}")
    axis = integer(axis, "axis")
    array = read_samples(data)
    # float64 once, here: the core would convert the overlapping windows of
    # other dtypes one sample per window (the same values, as exact or
    # correctly rounded), `window` times the input
    array = array.astype(np.float64, copy=False)
    samples = np.moveaxis(array, normalize_axis(axis, array.ndim), -1)
    length = samples.shape[-1]
    if window > length:
        raise ValueError(f"window {window} is longer than the series, which have {length} samples")
    kept = samples.shape[:-1]
    n_windows = (length - window) // step + 1
    # (..., n_windows, window), a view: window j of a series starts at j * step
    windows = np.lib.stride_tricks.sliding_window_view(samples, window, axis=-1)[..., ::step, :]
    if not kept:  # one series: its call's result is the result
        return compute_rows(names, windows)
    result = np.empty(kept + (n_windows, len(names)))
    for index in np.ndindex(kept):
        result[index] = compute_rows(names, windows[index])
    return result

