"""velkaron.dask_features: the metrics of a chunked dask array, block by block."""

from __future__ import annotations

import functools
import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

import _velkaron

from ._catalogue import MetricSelection, metric_names
from ._extras import require

if TYPE_CHECKING:
    import dask.array as da


def even_row_chunks(chunks: Sequence[int]) -> tuple[int, ...]:
    """The row chunks `chunks` with every boundary rounded down to an even
    row, so that every block but the last holds an even number of rows."""
    bounds = np.cumsum(chunks)
    cuts = sorted({int(b) - int(b) % 2 for b in bounds[:-1]} - {0})
    return tuple(int(c) for c in np.diff([0] + cuts + [int(bounds[-1])]))


def dask_features(X: Any, metrics: MetricSelection = None) -> da.Array:
    """Lazy (N, K) float64 dask array of the metrics of the rows of X,
    bit-equal to one `_velkaron.compute` call over all of X.

    X: a 2-D dask array (or anything `dask.array.asarray` takes), one series
        per row, in chunks of any shape. It is rechunked so that each block
        holds whole series (all columns) and every block but the last an even
        number of rows, which keeps the row pairs of std, skew and kurt those
        of one call; each block is one `compute` call.
    metrics: as for `velkaron.features`.

    The module holds the interpreter lock for the whole of each call: run it
    on worker processes (dask.distributed, or scheduler="processes") for
    parallel work.
    """
    dask_array = require("dask.array", "dask", "velkaron.dask_features")
    names = metric_names(metrics)
    X = dask_array.asarray(X)
    if X.ndim != 2:
        raise ValueError(f"X must be 2-D, one series per row; it is {X.ndim}-D")
    if any(math.isnan(c) for c in X.chunks[0]):
        raise ValueError("X has unknown row chunk sizes: call X.compute_chunk_sizes() first")
    X = X.rechunk({0: even_row_chunks(X.chunks[0]), 1: -1})
    # functools.partial of a module function pickles by reference, so the
    # workers need only velkaron installed.
    lazy: da.Array = X.map_blocks(
        functools.partial(_velkaron.compute, names),
        chunks=(X.chunks[0], (len(names),)),
        dtype=np.float64,
        meta=np.empty((0, 0), dtype=np.float64),
    )
    return lazy
