"""The one way to the native module's series of any length: series i is
lengths[i] samples of the 1-D `samples` from starts[i], `step` samples
apart; series may overlap (windows) and come in any order. Every series is
computed paired (as a row of an even batch), so its bits are those of it
alone paired with a copy of itself, whatever else the call holds; or, where
`unpaired` says so, as the unpaired last row of an odd batch (std, skew and
kurt then sum in that row's order)."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray

# _velkaron._compute_series, on the threads `n_jobs` asked for (_threads.py).
from ._threads import compute_series as _compute_series

# Samples per call behind a progress bar, so that the bar moves while each
# call still amortises its set-up: about 8 MB of float64.
CHUNK_SAMPLES = 1 << 20


def compute_series(names: Sequence[str], samples: NDArray[Any], starts: Any, lengths: Any, step: int = 1,
                   bar: Any = None, unpaired: NDArray[np.bool_] | None = None) -> NDArray[np.float64]:
    """The named metrics of every series, (number of series, K) in the given
    order; `bar` (a tqdm bar or None) counts series; `unpaired` (a 1-D bool
    array, one per series, or None) the series computed as the unpaired
    last row of an odd batch."""
    starts, lengths = _index_array(starts), _index_array(lengths)  # the module takes arrays alone
    if bar is None:
        return _compute_series(names, samples, starts, lengths, step, unpaired)
    if (starts.shape != lengths.shape or starts.ndim != 1 or len(starts) < 2  # refused or too few to split
            or (unpaired is not None and getattr(unpaired, "shape", None) != starts.shape)):
        result = _compute_series(names, samples, starts, lengths, step, unpaired)
        bar.update(len(result))
        return result
    # calls of about CHUNK_SAMPLES samples each: a series' bits do not depend on its call
    reach = np.cumsum(np.maximum(lengths, 1), dtype=np.int64) // CHUNK_SAMPLES
    cuts = (np.flatnonzero(np.diff(reach)) + 1).tolist()
    parts = []
    for a, b in zip([0] + cuts, cuts + [len(starts)]):
        flags = None if unpaired is None else unpaired[a:b]
        parts.append(_compute_series(names, samples, starts[a:b], lengths[a:b], step, flags))
        bar.update(b - a)
    return np.concatenate(parts)


def _index_array(values: Any) -> NDArray[Any]:
    """`values` as an array; an empty sequence as int64 (NumPy reads it as float64)."""
    array = np.asarray(values)
    return array.astype(np.int64) if array.size == 0 and array.dtype.kind == "f" else array
