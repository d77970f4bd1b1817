"""Benchmark the native entry for series of any length,
_velkaron._compute_series, against the equal-length wide compute on about
the same samples, per sample, on random walks (and the other kinds with
--kind): a PLAID-like list (537 series, about 105 lengths, T = 100..1300)
and a Dask-partition-like list (625 series of lengths 500..1500, about 455
lengths); all 25 metrics and the 16 basic ones.

    python bench/series.py                 # both lists, 15 repeats
    python bench/series.py --repeats 5 --kind mix
    python bench/series.py --smoke         # one repeat, a check that it runs

Each length's vertex-angle table (T sines and cosines, read by the polar
metrics) is a cost that no layout removes; it is timed apart, as the time a
call of one length's series takes beyond the same call when the table of
that length is already built (the last table of at most 2^16 angles is
kept between calls), summed over the lengths. "beyond tables" is the
entry's time less that. Only the ratios of one run mean anything on a
shared machine.
"""

import argparse
import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import time  # noqa: E402

import numpy as np  # noqa: E402

import _velkaron  # noqa: E402
from timing import median_times, rows_of_kind  # noqa: E402

NAMES = [n for n, _, _ in _velkaron.list_metrics()]
BASIC = [n for n, g, _ in _velkaron.list_metrics() if g == "basic"]


def plaid_like(rng):
    """537 series, about 105 distinct lengths of 100..1300, five or so each."""
    distinct = rng.choice(np.arange(100, 1301), 105, replace=False)
    return rng.choice(distinct, 537)


def dask_like(rng):
    """625 series of lengths 500..1500 (about 455 distinct)."""
    return rng.integers(500, 1501, 625)


def table_seconds(names, samples, starts, lengths, repeats):
    """The time the vertex-angle tables of the list's lengths take: per
    length, a call of its series after a call of another length (its table
    built) less the same call again (its table kept)."""
    total = 0.0
    for t in np.unique(lengths):
        group = lengths == t
        s, n = starts[group], lengths[group]
        other = (starts[:1], np.array([t + 1]))
        cold, warm = [], []
        for _ in range(max(3, repeats)):
            _velkaron._compute_series(names, samples, *other)
            t0 = time.perf_counter()
            _velkaron._compute_series(names, samples, s, n)
            cold.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            _velkaron._compute_series(names, samples, s, n)
            warm.append(time.perf_counter() - t0)
        total += max(0.0, min(cold) - min(warm))
    return total


def run(label, lengths, kind, repeats):
    n, total = lengths.size, int(lengths.sum())
    t_wide = int(round(total / n))
    wide = rows_of_kind(kind, (n, t_wide), seed=1)
    # The series side by side in one array of samples, as a long table's
    # value column holds them.
    samples = rows_of_kind(kind, (1, total + 2), seed=2)[0]
    starts = np.concatenate([[0], np.cumsum(lengths)[:-1]])
    print(f"{label}: {n} series, {np.unique(lengths).size} lengths, {total} samples; wide ({n}, {t_wide}), {kind}")
    print(f"  {'metrics':<8} {'wide ns/sample':>15} {'entry':>8} {'tables':>8} {'beyond':>8} "
          f"{'ratio':>7} {'beyond':>7}")
    for which, names in (("all 25", NAMES), ("basic 16", BASIC)):
        t_w, t_e = median_times([lambda: _velkaron.compute(names, wide),
                                 lambda: _velkaron._compute_series(names, samples, starts, lengths)], repeats)
        tables = table_seconds(names, samples, starts, lengths, repeats) if names is NAMES else 0.0
        ns = 1e9 / total
        wide_ns = t_w * 1e9 / (n * t_wide)
        print(f"  {which:<8} {wide_ns:15.2f} {t_e * ns:8.2f} {tables * ns:8.2f} {(t_e - tables) * ns:8.2f} "
              f"{t_e * ns / wide_ns:6.2f}x {(t_e - tables) * ns / wide_ns:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--kind", default="random walk")
    parser.add_argument("--smoke", action="store_true", help="one repeat")
    args = parser.parse_args()
    repeats = 1 if args.smoke else args.repeats
    rng = np.random.default_rng(0)
    run("PLAID-like", plaid_like(rng), args.kind, repeats)
    run("Dask-partition-like", dask_like(rng), args.kind, repeats)


if __name__ == "__main__":
    main()
