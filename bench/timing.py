"""Timing shared by the benchmarks in this folder."""

import statistics
import time


def median_times(fns, repeats):
    """Median wall time of each function, the functions alternated so that a
    noisy stretch of the machine falls on all of them alike."""
    samples = [[] for _ in fns]
    for fn in fns:
        fn()  # warm-up
    for _ in range(repeats):
        for k, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            samples[k].append(time.perf_counter() - t0)
    return [statistics.median(s) for s in samples]
