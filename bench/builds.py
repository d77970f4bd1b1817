"""Times of two builds of _velkaron in one run: compute of every metric and
C_ts_sum / C_ts_mean (the cheapest kernels, where the copy of the results
weighs most) on random walks, a trend-cycle-spike mix and white noise, each
build in its own child process, the builds alternated round by round.

    python bench/builds.py --old DIR --new DIR     # DIR: a folder holding a _velkaron*.so
    python bench/builds.py --rounds 8              # the installed module against itself: the machine's noise
    python bench/builds.py --smoke                 # tiny shapes, one round: that it runs (CI)

Only the ratios new/old of one run mean anything; the installed module
against itself shows how far from 1 noise alone puts them.
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

CHILD = r"""
import json, sys, time
if sys.argv[1]:
    sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import numpy as np
import _velkaron
from timing import rows_of_kind
names = [n for n, _, _ in _velkaron.list_metrics()]
times = {}
for shape in json.loads(sys.argv[3]):
    for kind in ["random walk", "mix", "white noise"]:
        X = rows_of_kind(kind, tuple(shape), seed=1)
        for label, fn in [("compute", lambda: _velkaron.compute(names, X)),
                          ("C_ts_sum", lambda: _velkaron.C_ts_sum(X)), ("C_ts_mean", lambda: _velkaron.C_ts_mean(X))]:
            fn()
            best = float("inf")
            for _ in range(3):
                t0 = time.perf_counter()
                fn()
                best = min(best, time.perf_counter() - t0)
            times[f"{label} {shape[0]}x{shape[1]} {kind}"] = best
print(json.dumps(times))
"""

SHAPES = [(1000000, 4), (200000, 16), (20000, 200), (2000, 2000)]
SMOKE_SHAPES = [(40, 4), (4, 100)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", default="", help="folder of the first build (default: the installed module)")
    parser.add_argument("--new", default="", help="folder of the second build (default: the installed module)")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    shapes = SMOKE_SHAPES if args.smoke else SHAPES
    rounds = 1 if args.smoke else args.rounds
    here = str(pathlib.Path(__file__).resolve().parent)
    builds = {"old": args.old, "new": args.new}
    times = {build: [] for build in builds}
    for r in range(rounds):
        order = list(builds) if r % 2 == 0 else list(reversed(builds))
        for build in order:
            child = subprocess.run([sys.executable, "-c", CHILD, builds[build], here, json.dumps(shapes)],
                                   capture_output=True, text=True, check=True)
            times[build].append(json.loads(child.stdout))
    ratios = []
    for key in times["old"][0]:
        old = statistics.median(t[key] for t in times["old"])
        new = statistics.median(t[key] for t in times["new"])
        ratios.append(new / old)
        print(f"{key:38s} old {old * 1e3:9.3f} ms  new {new * 1e3:9.3f} ms  new/old {new / old:.3f}")
    print(f"geometric mean of new/old: {statistics.geometric_mean(ratios):.3f}")


if __name__ == "__main__":
    main()
