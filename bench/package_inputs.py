"""The velkaron package's own costs beside the core's: reading nested lists
(against np.asarray of the same lists), rolling windows of long series
(against copying the windows out and calling features), time and peak
memory, and rolling windows of many short series (against one features call
over the same windows copied out); plot_polar of long series.

    python bench/package_inputs.py
    python bench/package_inputs.py --quick    # fewer repeats, small shapes
    python bench/package_inputs.py --smoke    # tiny shapes, one repeat: does it run

Times are the best of several repeats; memory is the rise of the process's
peak resident set during one call, each case in a fresh process. Only the
ratios of one run mean anything.
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np

import velkaron

LIST_SHAPES = [(1000, 1000), (100000, 10), (1, 1000000)]
# (series length, window, step)
ROLLING = [(200_000, 500, 1, "float64"), (200_000, 50, 10, "float64"), (2_000_000, 1000, 100, "float64"),
           (40_000_000, 1000, 1000, "float32")]
# (series, series length, window, step, metrics): random walks; an even
# number of windows per series is gathered many series a call, an odd one
# (with std, skew or kurt) is one call per series
SHORT = [(100_000, 23, 20, 1, None), (100_000, 40, 10, 10, ["mean", "std", "csi"]),
         (100_000, 24, 20, 1, None), (100_000, 24, 20, 1, ["mean", "csi"])]
SHORT_QUICK = [(10_000, 23, 20, 1, None), (10_000, 24, 20, 1, None)]


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def lists(repeats, shapes=LIST_SHAPES):
    rng = np.random.default_rng(0)
    print("nested lists of floats: features(list, ['max']) against np.asarray(list)")
    for shape in shapes:
        data = rng.standard_normal(shape).tolist()
        if shape[0] == 1:
            data = data[0]
        ours = best(lambda: velkaron.features(data, ["max"]), repeats)
        numpy = best(lambda: np.asarray(data), repeats)
        print(f"  {shape}: {ours * 1e3:8.2f} ms against {numpy * 1e3:8.2f} ms ({ours / numpy:.2f}x)")


CHILD = """
import json, resource, sys, time
import numpy as np, velkaron
from numpy.lib.stride_tricks import sliding_window_view
n, window, step, dtype, copied = json.loads(sys.argv[1])
x = np.random.default_rng(0).standard_normal(n, dtype=dtype)
velkaron.rolling(x[:window * 4], window)  # warm-up
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
if copied:
    out = velkaron.features(np.ascontiguousarray(sliding_window_view(x, window)[::step]))
else:
    out = velkaron.rolling(x, window, step=step)
seconds = time.perf_counter() - t0
rise = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps([seconds, rise, out.nbytes]))
"""


def rolling(cases=ROLLING):
    print("rolling(x, window, step=step), all 25 metrics, against features of the windows copied out")
    for n, window, step, dtype in cases:
        runs = []
        for copied in (False, True):
            out = subprocess.run([sys.executable, "-c", CHILD, json.dumps([n, window, step, dtype, copied])],
                                 capture_output=True, text=True, check=True)
            runs.append(json.loads(out.stdout))
        (t, rise, result), (tc, risec, _) = runs
        print(f"  T={n} {dtype} window={window} step={step}: {t:.3f} s, peak +{rise / 2**20:.0f} MB "
              f"(result {result / 2**20:.0f} MB); copied: {tc:.3f} s, peak +{risec / 2**20:.0f} MB")


def many_short(shapes, repeats):
    print("rolling of many short series against one features call over the same windows copied out")
    rng = np.random.default_rng(1)
    for n, t, window, step, metrics in shapes:
        X = rng.standard_normal((n, t)).cumsum(axis=1)
        copied = np.ascontiguousarray(
            np.lib.stride_tricks.sliding_window_view(X, window, axis=1)[:, ::step].reshape(-1, window))
        n_windows = len(copied) // n
        ours = best(lambda: velkaron.rolling(X, window, step=step, metrics=metrics), repeats)
        one = best(lambda: velkaron.features(copied, metrics), repeats)
        named = "all 25" if metrics is None else ",".join(metrics)
        print(f"  N={n} T={t} window={window} step={step} ({n_windows} windows), {named}: "
              f"{ours:.3f} s against {one:.3f} s ({ours / one:.2f}x)")


def plot(lengths):
    try:
        import matplotlib
    except ImportError:
        return
    matplotlib.use("Agg")
    import io
    import matplotlib.pyplot as plt
    print("plot_polar of a random walk, then savefig to PNG")
    for n in lengths:
        x = np.random.default_rng(2).standard_normal(n).cumsum()
        t0 = time.perf_counter()
        ax = velkaron.plot_polar(x)
        t1 = time.perf_counter()
        ax.figure.savefig(io.BytesIO(), format="png")
        t2 = time.perf_counter()
        plt.close("all")
        print(f"  T={n}: draw {t1 - t0:.2f} s, save {t2 - t1:.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="fewer repeats, small shapes, no long series")
    parser.add_argument("--smoke", action="store_true",
                        help="every case on tiny shapes, one repeat, to check that the script runs (no figures)")
    args = parser.parse_args()
    if args.smoke:
        lists(1, [(10, 20), (100, 3), (1, 500)])
        rolling([(2_000, 50, 1, "float64"), (2_000, 5, 10, "float32")])
        many_short([(100, 23, 20, 1, None)], 1)
        plot([1000])
        return
    lists(3 if args.quick else 7)
    many_short(SHORT_QUICK if args.quick else SHORT, 3 if args.quick else 5)
    plot([1000, 10_000] if args.quick else [1000, 100_000, 1_000_000])
    if not args.quick:
        rolling()


if __name__ == "__main__":
    main()
