"""Benchmark collections of unequal lengths (no long table) against the
equal-length wide call on the same number of samples, all 25 metrics, on
JapaneseVowels-like data: 640 instances of 12 channels, 7 to 29 steps,
random walks with a spike here and there; then lists of 1-D series of many
lengths (PLAID-like: 537 series of 105 lengths; a Dask partition's: 625
series of 500..1500 samples, about 450 lengths), and `rolling` with an odd
number of windows against `features` of the same windows copied out.

    python bench/panels.py                     # 640 x 12 x 7..29, 25 repeats
    python bench/panels.py --instances 6400 --repeats 5
    python bench/panels.py --smoke             # tiny shapes, one repeat

Each row is the median of the repeats, the calls alternated, against the
wide call on an (instances * channels, mean length) array. The lists of
many lengths are timed per sample against a wide (N, mean length) call,
with and beyond the vertex-angle tables that each new length costs (T
sines and cosines, which no layout removes; timed apart, bench/timing.py),
and with the 16 basic metrics, which need no table. Only the ratios of one
run mean anything on a shared machine.
"""

import argparse
import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velkaron  # noqa: E402
from timing import BASIC, angle_table_seconds, median_times, per_sample  # noqa: E402


def collection(n, c, shortest, longest, rng):
    """n instances (c, T_i) of random walks, T_i uniform in shortest..longest."""
    lengths = rng.integers(shortest, longest + 1, size=n)
    instances = [rng.standard_normal((c, t)).cumsum(axis=1) for t in lengths]
    for x in instances[::7]:
        x[:, rng.integers(x.shape[1])] += 25.0  # a spike
    return instances


def as_multiindex(instances):
    frames = [pd.DataFrame(x.T, columns=[f"dim_{k}" for k in range(len(x))]) for x in instances]
    return pd.concat(frames, keys=range(len(frames)), names=["instance", "timepoint"])


def as_long(table):
    return table.stack().rename("value").rename_axis(["instance", "timepoint", "dim"]).reset_index()


def plaid_like(rng, scale=1):
    """537 random walks of 105 distinct lengths in 100..1344 (PLAID's count
    of series and of lengths), each length at least once."""
    distinct = rng.choice(np.arange(100, 1345), 105 // scale, replace=False)
    lengths = np.concatenate([distinct, rng.choice(distinct, 537 // scale - len(distinct))])
    return [rng.standard_normal(t).cumsum() for t in rng.permutation(lengths)]


def partition_like(rng, scale=1):
    """625 random walks of 500..1500 samples (about 450 distinct lengths), as
    a Dask partition of a long table holds them."""
    return [rng.standard_normal(t).cumsum() for t in rng.integers(500 // scale, 1500 // scale + 1, 625 // scale)]


def many_lengths(name, series, repeats, rng):
    """A row of the many-lengths table: a list against the wide call on about
    as many samples, per sample, with and beyond the angle tables, and basic."""
    lengths = [len(x) for x in series]
    samples = sum(lengths)
    wide = rng.standard_normal((len(series), round(samples / len(series)))).cumsum(axis=1)
    t_list, t_wide, b_list, b_wide = median_times([
        lambda: velkaron.features(series), lambda: velkaron.features(wide),
        lambda: velkaron.features(series, metrics=BASIC), lambda: velkaron.features(wide, metrics=BASIC),
    ], repeats)
    tables = angle_table_seconds(lengths)
    return (f"| {name:<42} | {len(set(lengths)):>7} | {1000 * t_list:>8.2f} | {1000 * tables:>9.2f} "
            f"| {per_sample(t_list, samples, t_wide, wide.size):>6.2f} "
            f"| {per_sample(t_list - tables, samples, t_wide, wide.size):>6.2f} "
            f"| {per_sample(b_list, samples, b_wide, wide.size):>6.2f} |")


def rolling_windows(count, window, repeats, rng):
    """rolling of `count` series of 24 samples, all 25 metrics, against
    features of the same windows copied out."""
    X = rng.standard_normal((count, 24)).cumsum(axis=1)
    windows = np.lib.stride_tricks.sliding_window_view(X, window, axis=1).reshape(-1, window).copy()
    t_roll, t_features = median_times([lambda: velkaron.rolling(X, window), lambda: velkaron.features(windows)],
                                      repeats)
    return (f"rolling of {count} x 24, window {window} ({25 - window} windows each): {1000 * t_roll:.2f} ms, "
            f"features of the {len(windows)} windows {1000 * t_features:.2f} ms: {t_roll / t_features:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instances", type=int, default=640)
    parser.add_argument("--channels", type=int, default=12)
    parser.add_argument("--lengths", default="7..29", help="shortest..longest")
    parser.add_argument("--repeats", type=int, default=25)
    parser.add_argument("--smoke", action="store_true", help="tiny shapes, one repeat (does it run?)")
    args = parser.parse_args()
    if args.smoke:
        args.instances, args.channels, args.lengths, args.repeats = 20, 3, "4..9", 1
    shortest, longest = map(int, args.lengths.split(".."))
    rng = np.random.default_rng(0)
    instances = collection(args.instances, args.channels, shortest, longest, rng)
    samples = sum(x.size for x in instances)
    mean_t = round(samples / (args.instances * args.channels))
    wide = rng.standard_normal((args.instances * args.channels, mean_t)).cumsum(axis=1)
    table = as_multiindex(instances)
    long = as_long(table)
    fitted = velkaron.FeatureExtractor().fit(instances)

    cases = [
        ("wide (N*c, mean T) array, equal lengths", lambda: velkaron.features(wide)),
        ("list of (c, T_i) arrays", lambda: velkaron.features(instances)),
        ("FeatureExtractor.transform of the list", lambda: fitted.transform(instances)),
        ("(instance, time) table, axis=0", lambda: velkaron.features(table, axis=0)),
        ("long table through from_long", lambda: velkaron.from_long(
            long, id="instance", sort="timepoint", kind="dim", value="value")),
    ]
    times = median_times([fn for _, fn in cases], args.repeats)
    print(f"{args.instances} instances x {args.channels} channels x {shortest}..{longest} steps "
          f"({samples} samples; wide: {len(wide)} x {mean_t}), median of {args.repeats}")
    print(f"| {'case':<42} | {'ms':>8} | {'x wide':>6} |")
    print(f"|{'-' * 44}|{'-' * 10}:|{'-' * 7}:|")
    for (name, _), t in zip(cases, times):
        print(f"| {name:<42} | {1000 * t:>8.2f} | {t / times[0]:>6.2f} |")

    scale = 5 if args.smoke else 1
    repeats = 1 if args.smoke else 7
    print(f"\nlists of many lengths against the wide call on about as many samples, per sample, median of {repeats}")
    print(f"| {'list':<42} | {'lengths':>7} | {'ms':>8} | {'tables ms':>9} | {'x wide':>6} | {'beyond':>6} "
          f"| {'basic':>6} |")
    print(f"|{'-' * 44}|{'-' * 8}:|{'-' * 9}:|{'-' * 10}:|{'-' * 7}:|{'-' * 7}:|{'-' * 7}:|")
    print(many_lengths("PLAID-like: 537 series", plaid_like(rng, scale), repeats, rng))
    print(many_lengths("Dask partition-like: 625 series 500..1500", partition_like(rng, scale), repeats, rng))
    count = 100_000 // (100 if args.smoke else 1)
    print("\n" + rolling_windows(count, 20, repeats, rng))  # an odd number of windows
    print(rolling_windows(count, 19, repeats, rng))  # an even number


if __name__ == "__main__":
    main()
