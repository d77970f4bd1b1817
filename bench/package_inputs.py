"""The velkaron package's own costs beside the core's: reading nested lists
(against np.asarray of the same lists) and rolling windows (against copying
the windows out and calling features), time and peak memory.

    python bench/package_inputs.py
    python bench/package_inputs.py --quick
    python bench/package_inputs.py --smoke     # tiny shapes, one repeat: does it run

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
ROLLING = [(200_000, 500, 1), (200_000, 50, 10), (2_000_000, 1000, 100)]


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
n, window, step, copied = json.loads(sys.argv[1])
x = np.random.default_rng(0).standard_normal(n)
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
    for n, window, step in cases:
        runs = []
        for copied in (False, True):
            out = subprocess.run([sys.executable, "-c", CHILD, json.dumps([n, window, step, copied])],
                                 capture_output=True, text=True, check=True)
            runs.append(json.loads(out.stdout))
        (t, rise, result), (tc, risec, _) = runs
        print(f"  T={n} window={window} step={step}: {t:.3f} s, peak +{rise / 2**20:.0f} MB "
              f"(result {result / 2**20:.0f} MB); copied: {tc:.3f} s, peak +{risec / 2**20:.0f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats, lists only")
    parser.add_argument("--smoke", action="store_true",
                        help="every case on tiny shapes, one repeat, to check that the script runs (no figures)")
    args = parser.parse_args()
    if args.smoke:
        lists(1, [(10, 20), (100, 3), (1, 500)])
        rolling([(2_000, 50, 1), (2_000, 5, 10)])
        return
    lists(3 if args.quick else 7)
    if not args.quick:
        rolling()


if __name__ == "__main__":
    main()
