"""The Collection: every series of a set of instances as the readers of
`_panels.py` leave them, and what is done with one whatever its form: the
metrics of every series, grouped by length, the result's column names, and
an (n_instances, n_channels, T) array read as one or made from one."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, NamedTuple

import numpy as np
from numpy.typing import NDArray

from ._compute import compute_rows, refuse_dtype
from ._series import compute_series


class Collection(NamedTuple):
    """Every series of a collection, in C order of (instance, channel):
    series j holds flat[starts[j] : starts[j] + lengths[j]], or, where
    `arrays` holds the instances as (c, T_i) arrays, row j % c of instance
    j // c (flat and starts are then empty)."""

    flat: NDArray[Any]
    starts: NDArray[np.intp]
    lengths: NDArray[np.intp]
    n_instances: int
    channels: Sequence[Any] | None  # None: instances are single series (no channel axis)
    index: Any  # the instances' labels (a pandas Index) for pandas input, else None
    arrays: Sequence[NDArray[Any]] | None = None

    @property
    def n_channels(self) -> int:
        return 1 if self.channels is None else len(self.channels)

    def equal_length(self) -> int | None:
        """T if every series has T samples and they lie one after another,
        else None."""
        if len(self.lengths) == 0:
            return 0
        t = int(self.lengths[0])
        if not (self.lengths == t).all():
            return None
        if self.arrays is not None or (self.starts == np.arange(len(self.starts)) * t).all():
            return t
        return None


def collection_array(collection: Collection, what: str) -> NDArray[Any]:
    """The series of a collection of one length as one array, (n_instances,
    n_channels, T) ((n_instances, T) for 1-D series), for a caller that needs
    the array (rolling); a ValueError for instances of different lengths."""
    lengths = collection.lengths
    n = collection.n_instances
    kept = (n,) if collection.channels is None else (n, collection.n_channels)
    if len(lengths) and (lengths != lengths[0]).any():
        raise ValueError(
            f"{what} is a collection of instances of different lengths ({int(lengths.min())} to "
            f"{int(lengths.max())} samples): its windows are not one array; roll each instance alone "
            f"(e.g. one rolling call per instance, or from_long of the windows' table)")
    t = int(lengths[0]) if len(lengths) else 0
    if collection.arrays is not None:
        return np.stack(collection.arrays).reshape(kept + (t,))
    flat: NDArray[Any] = collection.flat
    if collection.equal_length() is None:
        flat = flat[collection.starts[:, None] + np.arange(t)]
    return flat.reshape(kept + (t,))


# --- computing -------------------------------------------------------------------

# Samples of instances held as arrays copied side by side at once: 8 MB of
# float64, small next to the collection, large enough to amortise a call.
BATCH_SAMPLES = 1 << 20


def collection_values(names: list[str], collection: Collection, bar: Any = None) -> NDArray[np.float64]:
    """The metrics of every series, (n_instances * n_channels, K) in C order
    of (instance, channel). At equal length, one call over all the series
    (bit-equal to velkaron.features of the (n, c, T) array); otherwise every
    series paired as from_long pairs it (compute_series), so a series' values
    do not depend on what else the collection holds."""
    t = collection.equal_length()
    if t is not None:
        if not len(collection.lengths):
            rows = np.empty((0, 0))
        elif collection.arrays is not None:
            rows = np.stack(collection.arrays).reshape(len(collection.lengths), t)
        else:
            rows = collection.flat.reshape(len(collection.lengths), t)
        return compute_rows(names, rows, bar)
    if collection.arrays is not None:
        return _array_values(names, collection.arrays, collection.n_channels, bar)
    return compute_series(names, collection.flat, collection.starts, collection.lengths, 1, bar)


def _array_values(names: list[str], arrays: Sequence[NDArray[Any]], c: int, bar: Any) -> NDArray[np.float64]:
    """collection_values of instances held as (c, T_i) arrays: a few MB of
    instances at a time copied one after another, each (c, T_i) in C order,
    whose series compute_series reads in place."""
    lengths = np.fromiter((a.shape[1] for a in arrays), np.int64, len(arrays))
    reach = np.cumsum(lengths * c) // BATCH_SAMPLES  # a batch ends where an instance ends past a multiple
    cuts = (np.flatnonzero(np.diff(reach)) + 1).tolist()
    parts = []
    for a, b in zip([0] + cuts, cuts + [len(arrays)]):
        flat = np.concatenate(arrays[a:b], axis=None)  # instance after instance, channel after channel
        firsts = np.cumsum(lengths[a:b] * c) - lengths[a:b] * c
        starts = (firsts[:, None] + lengths[a:b, None] * np.arange(c)).reshape(-1)
        parts.append(compute_series(names, flat, starts, np.repeat(lengths[a:b], c), 1, bar))
    return parts[0] if len(parts) == 1 else np.concatenate(parts)


def channel_columns(channels: Sequence[Any] | None, names: Sequence[str]) -> list[str]:
    """The result's columns: f"{channel}__{metric}", channel-major."""
    if channels is None:
        return list(names)
    return [f"{c}__{m}" for c in channels for m in names]


def array_collection(array: NDArray[Any], what: str = "X") -> Collection:
    """An (n_instances, n_channels, T) array as a Collection (no copy for
    float64 in C order)."""
    refuse_dtype(array.dtype, what, array)
    if array.ndim != 3:
        raise ValueError(f"{what} must be an (n_instances, n_channels, T) array; it is {array.ndim}-D")
    n, c, t = array.shape
    flat = np.ascontiguousarray(array, dtype=np.float64).reshape(-1)
    starts = np.arange(n * c, dtype=np.intp) * t
    return Collection(flat, starts, np.full(n * c, t, dtype=np.intp), n, range(c), None)
