"""velkaron.dask_features: the metrics of a chunked dask array, block by block."""

from __future__ import annotations

import functools
import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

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


def dask_features(X: Any, metrics: MetricSelection = None) -> da.Array:
    """Lazy dask array of the metrics of the series of X, bit-equal to
    `velkaron.features` of the same array computed in memory.

    X: a dask array (or anything `dask.array.asarray` takes) with the samples
        of each series along its last axis, in chunks of any shape; the other
        axes are kept, as by `features`: (T,) gives (K,), (N, T) gives (N, K),
        (n_instances, n_channels, T) gives (n_instances, n_channels, K). It is
        rechunked so that each block holds whole series (chunks along the
        sample axis are merged, and so are those of every axis between the
        first and the last), and each block is one `compute` call over its
        series in C order. std, skew and kurt pair the rows of a call (0, 1),
        (2, 3), ...: where a block's series could start a pair's second row,
        the first axis' boundaries are rounded down to even ones, so the pairs
        are those of one call over the whole array.
    metrics: as for `velkaron.features`.

    Raises ValueError for a 0-D array or unknown chunk sizes, and for an
    unknown metric name before any task runs.

    The module holds the interpreter lock for the whole of each call: run it
    on worker processes (dask.distributed, or scheduler="processes") for
    parallel work.
    """
    dask_array = require("dask.array", "dask", "velkaron.dask_features")
    names = metric_names(metrics)
    X = dask_array.asarray(X)
    refuse_dtype(X.dtype, "X")  # here, not in a worker at compute()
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
        raise ValueError("X is a single number: a series needs at least one axis of samples")
    if any(math.isnan(c) for axis in X.chunks for c in axis):
        raise ValueError("X has unknown chunk sizes: call X.compute_chunk_sizes() first")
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
