"""Timing and test data shared by the benchmarks in this folder."""

import statistics
import time

import numpy as np


def median_times(fns, repeats):
    """Median wall time of each function, the functions alternated so that a
    noisy stretch of the machine falls on all of them alike."""
    samples = [[] for _ in fns]
    for fn in fns:
        fn()  # warm-up
    for _ in range(max(1, repeats)):
        for k, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            samples[k].append(time.perf_counter() - t0)
    return [statistics.median(s) for s in samples]


# The kinds of rows a benchmark runs on: white noise flatters an algorithm
# whose cost depends on the order of the samples (a selection's pivots), so
# every run also times the series users have.
KINDS = ["white noise", "random walk", "mix", "sorted"]


def rows_of_kind(kind, shape, seed=0):
    """An (N, T) float64 array of one kind, the same for the same seed:
    "white noise" i.i.d. standard normal; "random walk" its running sums along
    each row; "mix" a trend, a seasonal cycle, noise and rare spikes, each row
    its own; "sorted" the white noise of each row in increasing order."""
    n, t = shape
    rng = np.random.default_rng(seed)
    noise = rng.standard_normal(shape)
    if kind == "white noise":
        return noise
    if kind == "random walk":
        return np.cumsum(noise, axis=1, out=noise)
    if kind == "sorted":
        noise.sort(axis=1)
        return noise
    if kind == "mix":
        j = np.arange(t, dtype=np.float64)
        slope = rng.uniform(-3.0, 3.0, (n, 1)) / max(t, 1)
        level = rng.uniform(-10.0, 10.0, (n, 1))
        period = rng.choice([7.0, 12.0, 24.0, 52.0], (n, 1))
        phase = rng.uniform(0.0, 2 * np.pi, (n, 1))
        out = np.sin(j * (2 * np.pi / period) + phase)
        out *= rng.uniform(0.5, 5.0, (n, 1))
        out += level + slope * j
        out += noise
        spikes = rng.random(shape) < 0.002
        out[spikes] += rng.choice([-1.0, 1.0], int(spikes.sum())) * rng.uniform(10.0, 50.0, int(spikes.sum()))
        return out
    raise ValueError(f"unknown kind of rows: {kind}")


# The metrics that need no vertex-angle table, and a cheap one that does.
BASIC = ["max", "min", "mean", "median", "sum", "std", "skew", "kurt", "amplitude", "fslope", "abs_sum", "amd",
         "mse", "fqr", "tqr", "iqr"]
_ONE_POLAR = ["area_q1"]


def angle_table_seconds(lengths, repeats=3):
    """Seconds the core spends building the vertex-angle table of each
    distinct length in `lengths` once (T sines and cosines each): a call of
    one polar metric on two rows just after a call of another length (the
    table built) less the same call just after itself (the table kept)."""
    import _velkaron  # noqa: PLC0415

    distinct = sorted(set(int(t) for t in lengths))
    rows = {t: np.ones((2, t)) for t in distinct}
    other = np.ones((2, 1))

    def once(kept):
        total = 0.0
        for t in distinct:
            _velkaron.compute(_ONE_POLAR, rows[t] if kept else other)
            start = time.perf_counter()
            _velkaron.compute(_ONE_POLAR, rows[t])
            total += time.perf_counter() - start
        return total

    return statistics.median(once(False) - once(True) for _ in range(max(1, repeats)))


def per_sample(seconds, samples, wide_seconds, wide_samples):
    """`seconds` for `samples` samples over `wide_seconds` for `wide_samples`."""
    return (seconds / samples) / (wide_seconds / wide_samples)
