"""Benchmark velkaron.from_long against velkaron.features of the same
samples as a wide array, on long pandas tables, all 25 metrics.

    python bench/long.py                  # 4000 series x 1000 samples
    python bench/long.py --shape 400x1000 --repeats 3

Each case is timed against the wide call on the (N, T) array of all the
samples (for unequal lengths: of all T samples of every series), the two
alternated, the median of a few repeats. Memory is the peak of what NumPy
and pandas allocate during the call (tracemalloc), beyond the table and the
result, against the size of the value column; the core's own scratch
buffers, the same for both calls, are not counted. Only the ratios of one
run mean anything on a shared machine.
"""

import argparse
import os
import tracemalloc

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velkaron  # noqa: E402
from timing import median_times  # noqa: E402


def cases(n, t, rng):
    """(name, table, from_long keyword arguments) of every case, and the
    wide array they are measured against."""
    X = rng.standard_normal((n, t))
    ids = np.repeat(np.arange(n), t)
    time_ = np.tile(np.arange(t), n)
    ordered = pd.DataFrame({"id": ids, "time": time_, "value": X.ravel()})
    shuffled = ordered.sample(frac=1.0, random_state=1).reset_index(drop=True)
    lengths = rng.integers(t // 2, t + 1, size=n)
    keep = time_ < np.repeat(lengths, t)
    unequal = ordered[keep].reset_index(drop=True)
    return X, [
        ("sorted by (id, time), sort='time'", ordered, {"sort": "time"}),
        ("grouped by id, no sort column", ordered, {}),
        ("shuffled, sort='time'", shuffled, {"sort": "time"}),
        ("unequal lengths T/2..T, sort='time'", unequal, {"sort": "time"}),
    ]


def extra_memory(fn):
    """Peak bytes NumPy and pandas hold during fn() beyond its result."""
    tracemalloc.start()
    tracemalloc.reset_peak()
    before, _ = tracemalloc.get_traced_memory()
    result = fn()
    after, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    del result
    return peak - before - (after - before)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", default="4000x1000", help="N x T of the wide array")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args(argv)
    n, t = (int(v) for v in args.shape.split("x"))
    X, table_cases = cases(n, t, np.random.default_rng(0))
    print(f"from_long against features, {n} x {t}, all 25 metrics, median of {args.repeats}")
    print(f"{'table':<40} {'from_long s':>11} {'features s':>10} {'ratio':>6} {'extra memory':>13}")
    for name, table, kwargs in table_cases:
        def long_call(table=table, kwargs=kwargs):
            return velkaron.from_long(table, id="id", value="value", **kwargs)
        long_s, wide_s = median_times([long_call, lambda: velkaron.features(X)], args.repeats)
        extra = extra_memory(long_call) / table["value"].to_numpy().nbytes
        print(f"{name:<40} {long_s:>11.3f} {wide_s:>10.3f} {long_s / wide_s:>5.2f}x "
              f"{extra:>6.2f} x value")


if __name__ == "__main__":
    main()
