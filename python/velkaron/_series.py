"""The one way to the native module's series of any length: series i is
lengths[i] samples of the 1-D `samples` from starts[i], `step` samples
apart; series may overlap (windows) and come in any order. Every series is
computed paired (as a row of an even batch), so its bits are those of it
alone paired with a copy of itself, whatever else the call holds."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.lib.stride_tricks import as_strided
from numpy.typing import NDArray

import _velkaron

# Samples per call behind a progress bar, so that the bar moves while each
# call still amortises its set-up: about 8 MB of float64.
CHUNK_SAMPLES = 1 << 20


def compute_series(names: Sequence[str], samples: NDArray[Any], starts: Any, lengths: Any, step: int = 1,
                   bar: Any = None) -> NDArray[np.float64]:
    """The named metrics of every series, (number of series, K) in the given
    order; `bar` (a tqdm bar or None) counts series."""
    native = getattr(_velkaron, "_compute_series", None)
    if native is None:
        native = _compute_series_fallback
    if bar is None:
        result: NDArray[np.float64] = native(names, samples, starts, lengths, step)
        return result
    starts, lengths = np.asarray(starts), np.asarray(lengths)
    if starts.shape != lengths.shape or starts.ndim != 1 or len(starts) < 2:  # refused or too few to split
        result = native(names, samples, starts, lengths, step)
        bar.update(len(result))
        return result
    # calls of about CHUNK_SAMPLES samples each: a series' bits do not depend on its call
    reach = np.cumsum(np.maximum(lengths, 1), dtype=np.int64) // CHUNK_SAMPLES
    cuts = (np.flatnonzero(np.diff(reach)) + 1).tolist()
    parts = []
    for a, b in zip([0] + cuts, cuts + [len(starts)]):
        parts.append(native(names, samples, starts[a:b], lengths[a:b], step))
        bar.update(b - a)
    return np.concatenate(parts)


# --- fallback: until the module has _compute_series, the same in Python over `compute` --------------------
# Delete from here to the end of the file once `_velkaron._compute_series` is in every build.

# Samples gathered per `compute` call: 2 MB of float64.
_GATHER_SAMPLES = 1 << 18
# Samples of evenly spaced series from which they are read in place: below,
# a copy costs less than finding that they are evenly spaced.
_IN_PLACE_FROM = 1 << 14


def _compute_series_fallback(names: Sequence[str], samples: Any, starts: Any, lengths: Any,
                             step: int = 1) -> NDArray[np.float64]:
    """`_velkaron._compute_series` built on `_velkaron.compute`: the series of
    each length gathered a few MB at a time into rows of an even number (an
    odd group's last row paired with a copy of itself)."""
    samples, starts, lengths = _checked(samples, starts, lengths, step)
    names = list(names)
    values = np.empty((len(starts), len(names)))
    if not len(starts):
        return values
    by_length = np.argsort(lengths, kind="stable")
    sorted_lengths = lengths[by_length]
    bounds = np.concatenate([[0], np.flatnonzero(np.diff(sorted_lengths)) + 1, [len(lengths)]]).tolist()
    for a, b in zip(bounds[:-1], bounds[1:]):
        length = int(sorted_lengths[a])
        rows = max(2, _GATHER_SAMPLES // max(length, 1))
        rows -= rows % 2
        for at in range(a, b, rows):
            part = by_length[at:min(at + rows, b)]
            values[part] = _paired_rows(names, samples, starts[part], length, step)
    return values


def _paired_rows(names: list[str], samples: NDArray[Any], starts: NDArray[np.int64], length: int,
                 step: int) -> NDArray[np.float64]:
    """The metrics of the series of one length at `starts`, each paired:
    read in place when they are many and their starts evenly spaced, else
    gathered; an odd number's last series beside a copy of itself."""
    n = len(starts)
    gap = int(starts[1] - starts[0]) if n > 1 else 0
    if n * length >= _IN_PLACE_FROM and gap >= 0 and bool((np.diff(starts) == gap).all()):
        item = samples.strides[0]
        rows = as_strided(samples[int(starts[0]):], shape=(n, length), strides=(gap * item, step * item),
                          writeable=False)
        head: NDArray[np.float64] = _velkaron.compute(names, rows[:n - n % 2])
        return head if n % 2 == 0 else np.concatenate([head, _velkaron.compute(names, rows[[-1, -1]])[:1]])
    picked = np.append(starts, starts[-1]) if n % 2 else starts
    gathered = samples[picked[:, None] + step * np.arange(length, dtype=np.int64)]
    values: NDArray[np.float64] = _velkaron.compute(names, gathered)[:n]
    return values


def _checked(samples: Any, starts: Any, lengths: Any, step: int) -> tuple[NDArray[Any], NDArray[np.int64],
                                                                         NDArray[np.int64]]:
    """The arguments as arrays, with a ValueError naming the first series
    that does not lie in the samples."""
    samples = np.asarray(samples)
    if samples.ndim != 1:
        raise ValueError(f"samples must be 1-D; they are {samples.ndim}-D")
    if isinstance(step, bool) or not isinstance(step, (int, np.integer)) or step < 1:
        raise ValueError(f"step must be an integer of at least 1, not {step!r}")
    starts, lengths = (_integers(values, what) for values, what in ((starts, "starts"), (lengths, "lengths")))
    if len(starts) != len(lengths):
        raise ValueError(f"starts has {len(starts)} series and lengths {len(lengths)}: one of each per series")
    n = len(samples)
    last_fits = (n - 1 - starts) // step + 1  # samples from a start to the end, at the step
    bad = (lengths < 0) | (starts < 0) | (starts > n) | ((lengths > 0) & (lengths > last_fits))
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        start, length = int(starts[i]), int(lengths[i])
        if length < 0:
            raise ValueError(f"series {i} has a negative length ({length})")
        raise ValueError(f"series {i} ({length} samples from {start}, {step} apart) lies outside "
                         f"the {n} samples")
    return samples, starts, lengths


def _integers(values: Any, what: str) -> NDArray[np.int64]:
    array = np.asarray(values)
    if array.ndim != 1 or (array.size and array.dtype.kind not in "iu"):
        raise ValueError(f"{what} must be a 1-D sequence of integers")
    return array.astype(np.int64)
