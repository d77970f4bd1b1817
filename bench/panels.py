"""Benchmark collections of unequal lengths (grouped by length, no long
table) against the equal-length wide call on the same number of samples,
all 25 metrics, on JapaneseVowels-like data: 640 instances of 12 channels,
7 to 29 steps, random walks with a spike here and there.

    python bench/panels.py                     # 640 x 12 x 7..29, 25 repeats
    python bench/panels.py --instances 6400 --repeats 5
    python bench/panels.py --smoke             # tiny shapes, one repeat

Each row is the median of the repeats, the calls alternated, against the
wide call on an (instances * channels, mean length) array. Only the ratios
of one run mean anything on a shared machine.
"""

import argparse
import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velkaron  # noqa: E402
from timing import median_times  # noqa: E402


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


if __name__ == "__main__":
    main()
