"""velkaron.dask_features: the metrics of a chunked dask array, block by block."""

from __future__ import annotations

import functools
import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from ._axes import LAST_AXIS, given_axis, normalize_axis
from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, refuse_dtype
from ._extras import require

if TYPE_CHECKING:
    import dask.array as da


def even_row_chunks(chunks: Sequence[int]) -> tuple[int, ...]:
    """The row chunks `chunks` with every boundary rounded down to an even
    row, so that every block but the last holds an even number of rows."""
    if len(chunks) == 0:
        return ()
    bounds = np.cumsum(chunks)
    cuts = sorted({int(b) - int(b) % 2 for b in bounds[:-1]} - {0})
    return tuple(int(c) for c in np.diff([0] + cuts + [int(bounds[-1])]))


def dask_features(data: Any, metrics: MetricSelection = None, *, axis: int = LAST_AXIS) -> da.Array:
    """Lazy dask array of the metrics of the series of `data`, bit-equal to
    `velkaron.features` of the same array computed in memory.

    Parameters
    ----------
    data : dask.array.Array or array_like
        A dask array (or anything `dask.array.asarray` takes) with the samples
        of each series along `axis`, in chunks of any shape; the other
        axes are kept, as by `features`: (T,) gives (K,), (N, T) gives (N, K),
        (n_instances, n_channels, T) gives (n_instances, n_channels, K). It is
        rechunked so that each block holds whole series (chunks along the
        sample axis are merged, and so are those of every axis between the
        first and the last), and each block is one `compute` call over its
        series in C order. std, skew and kurt pair the rows of a call (0, 1),
        (2, 3), ...: where a block's series could start a pair's second row,
        the first axis' boundaries are rounded down to even ones, so the pairs
        are those of one call over the whole array.
    metrics : str, iterable of str or None, optional
        As for `velkaron.features`.
    axis : int, optional
        The axis of the samples, by default the last, as for
        `velkaron.features`: an integer (bool is refused) in range.

    Returns
    -------
    dask.array.Array
        The float64 metrics, the samples' axis replaced by one value per
        metric at the end; call `.compute()` on it.

    Raises
    ------
    ValueError
        For a 0-D array, unknown chunk sizes or an axis out of range, and
        for an unknown metric name, before any task runs.
    TypeError
        For an axis that is not an integer, and data that does not hold
        real numbers.

    Notes
    -----
    The module holds the interpreter lock for the whole of each call: run it
    on worker processes (dask.distributed, or scheduler="processes") for
    parallel work.

    Examples
    --------
    >>> import dask.array as da
    >>> import velkaron
    >>> X = da.random.default_rng(0).standard_normal((1000, 64), chunks=(250, 32))
    >>> lazy = velkaron.dask_features(X, ["mean", "std"])
    >>> lazy.shape
    (1000, 2)
    >>> lazy.compute(scheduler="synchronous").shape
    (1000, 2)
    """
    dask_array = require("dask.array", "dask", "velkaron.dask_features")
    names = metric_names(metrics)
    given = given_axis(axis)
    X = dask_array.asarray(data)
    refuse_dtype(X.dtype, "data")  # here, not in a worker at compute()
    if given is not None:
        X = dask_array.moveaxis(X, normalize_axis(given, X.ndim), -1)
    X = whole_series_blocks(X)
    # functools.partial of a module function pickles by reference, so the
    # workers need only velkaron installed.
    lazy: da.Array = X.map_blocks(
        functools.partial(block_features, names),
        chunks=X.chunks[:-1] + ((len(names),),),
        dtype=np.float64,
        meta=np.empty((0,) * X.ndim, dtype=np.float64),
    )
    return lazy


def whole_series_blocks(X: Any) -> da.Array:
    """X rechunked to blocks of whole series whose rows, flattened in C
    order, start at an even row of the whole array's (but for the last)."""
    if X.ndim == 0:
        raise ValueError("data is a single number: a series needs at least one axis of samples")
    if any(math.isnan(c) for axis in X.chunks for c in axis):
        raise ValueError("data has unknown chunk sizes: call data.compute_chunk_sizes() first")
    chunks: dict[int, Any] = {axis: -1 for axis in range(1, X.ndim)}
    if X.ndim > 1:
        # a block of c first-axis entries holds c * inner series
        inner = math.prod(X.shape[1:-1])
        chunks[0] = X.chunks[0] if inner % 2 == 0 else even_row_chunks(X.chunks[0])
    else:
        chunks[0] = -1
    rechunked: da.Array = X.rechunk(chunks)
    return rechunked


def block_features(names: list[str], block: NDArray[Any]) -> NDArray[np.float64]:
    """The metrics of the series of one block: one `compute` call over its
    series flattened in C order, shaped back to the block's kept axes."""
    # not reshape(-1, T): with T = 0 the row count could be anything
    rows = block.reshape(math.prod(block.shape[:-1]), block.shape[-1])
    result: NDArray[np.float64] = compute_rows(names, rows).reshape(block.shape[:-1] + (len(names),))
    return result
