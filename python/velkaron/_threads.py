"""`n_jobs`: how many native threads compute the rows, with scikit-learn's
meaning (None or 1: the calling thread; -1: every CPU this process may run
on; k > 1: k threads). A public function reads its `n_jobs` with
`jobs(n_jobs)` before any work, and runs its body inside it:

    with jobs(n_jobs):
        ...                       # every compute_rows call below uses them

or, for a function with a keyword-only `n_jobs`, is decorated so:

    @takes_n_jobs
    def features(data, metrics=None, *, ..., n_jobs=None): ...

`compute_rows` (in _compute.py) and `_series.compute_series` call `compute`
and `compute_series` here, which ask `threads_for` how many threads a call
takes. The number lives in a context variable, so each Python thread (and
each asyncio task) has its own, and the functions between the public one and
`compute_rows` need not pass it along. The threads run in the native module
`velkaron._parallel` (the same engine as `_velkaron`, the lock released), to
the bits of one `_velkaron.compute` (or `_compute_series`) call."""

from __future__ import annotations

import contextvars
import functools
import os
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from typing import Any, ParamSpec, TypeVar

import numpy as np
from numpy.typing import NDArray

import _velkaron

from . import _parallel

# A call of fewer samples runs on the calling thread: below it, starting and
# joining threads costs more than they save. Measured with all 25 metrics on
# random walks, four threads on four CPUs against one (python
# bench/threads.py --threshold, a loaded 15-CPU machine): at T = 100 and
# T = 1000 alike, 0.7 to 0.8 times as fast at 2^15 samples (0.25 ms of
# work), 1.2 to 1.3 times at 2^16, 1.4 to 1.5 times at 2^17. The native
# module starts at most one thread per chunk of 2^15 samples.
THREAD_MIN_SAMPLES = 1 << 16

# Private in the native module (its stub lists the public surface only).
_one_thread_series: Callable[..., NDArray[np.float64]] = getattr(_velkaron, "_compute_series")

_threads: contextvars.ContextVar[int] = contextvars.ContextVar("velkaron_threads", default=1)

_TAKES = "None, -1 (every CPU this process may run on) or a positive int (that many threads)"


def available_cpus() -> int:
    """The CPUs this process may run on (its affinity, where the system
    tells it), else those of the machine."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def read_n_jobs(n_jobs: Any) -> int:
    """The threads `n_jobs` asks for; TypeError or ValueError naming what
    it takes."""
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, (bool, np.bool_)) or not isinstance(n_jobs, (int, np.integer)):
        raise TypeError(f"n_jobs must be {_TAKES}, not {type(n_jobs).__name__} {n_jobs!r}")
    n = int(n_jobs)
    if n == -1:
        return available_cpus()
    if n < 1:
        raise ValueError(f"n_jobs must be {_TAKES}, not {n}")
    return n


@contextmanager
def jobs(n_jobs: Any) -> Iterator[int]:
    """`n_jobs` read (refused before any work), and the threads it asks for
    used by every `compute_rows` call inside."""
    n = read_n_jobs(n_jobs)
    token = _threads.set(n)
    try:
        yield n
    finally:
        _threads.reset(token)


_P = ParamSpec("_P")
_R = TypeVar("_R")


def takes_n_jobs(function: Callable[_P, _R]) -> Callable[_P, _R]:
    """`function` run inside `jobs` of its keyword argument `n_jobs`."""
    @functools.wraps(function)
    def run(*args: _P.args, **kwargs: _P.kwargs) -> _R:
        with jobs(kwargs.get("n_jobs")):
            return function(*args, **kwargs)
    return run


def threads_for(samples: float) -> int:
    """Threads for a call of `samples` samples: 1 below THREAD_MIN_SAMPLES,
    else those asked for."""
    n = _threads.get()
    return 1 if samples < THREAD_MIN_SAMPLES else n


def compute(names: Sequence[str], rows: NDArray[Any]) -> NDArray[np.float64]:
    """`_velkaron.compute(names, rows)`, on the threads asked for when the
    call is large enough: the same bits."""
    n = threads_for(rows.size)
    result: NDArray[np.float64]
    if n <= 1:
        result = _velkaron.compute(names, rows)
    else:
        result = _parallel.compute(names, rows, n)
    return result


def compute_series(names: Sequence[str], samples: NDArray[Any], starts: NDArray[Any], lengths: NDArray[Any],
                   step: int = 1, unpaired: NDArray[np.bool_] | None = None) -> NDArray[np.float64]:
    """`_velkaron._compute_series(names, samples, starts, lengths, step,
    unpaired)`, on the threads asked for when the series hold enough
    samples: the same bits, the same refusals."""
    # Arguments the entry would refuse go to the one-thread call, which words the refusal.
    readable = isinstance(samples, np.ndarray) and samples.ndim == 1 and all(
        isinstance(a, np.ndarray) and a.ndim == 1 and a.dtype.kind in "iu" for a in (starts, lengths))
    n = threads_for(float(np.sum(lengths, dtype=np.float64))) if readable else 1
    result: NDArray[np.float64]
    if n <= 1:
        result = _one_thread_series(names, samples, starts, lengths, step, unpaired)
    else:
        result = _parallel.compute_series(names, samples, starts, lengths, step, n, unpaired)
    return result
