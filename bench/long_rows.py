"""Time and memory of one long row: each metric asked for alone, and
compute with all 25 names, each in a fresh process so that its peak resident
memory is its own.

    python bench/long_rows.py                  # one row of 10^8 samples (800 MB)
    python bench/long_rows.py --samples 2e7 --metrics gyration_radius,csi
    python bench/long_rows.py --smoke          # every run on a row of 1000 samples: does it run

"Beyond input" is the peak resident memory of the call minus what the
process held before it (the interpreter, NumPy and the input row), as a
multiple of the input's size: the bound for one long row is 2.
"""

import argparse
import json
import subprocess
import sys

import _velkaron

CHILD = """
import json, resource, sys, time
import numpy as np
import _velkaron
names, samples = sys.argv[1].split(","), int(float(sys.argv[2]))
X = np.random.default_rng(0).standard_normal((1, samples))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
t0 = time.perf_counter()
if len(names) == 1:
    getattr(_velkaron, "C_ts_" + names[0])(X)
else:
    _velkaron.compute(names, X)
seconds = time.perf_counter() - t0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "beyond": (peak - before) / X.nbytes}))
"""


def measure(names, samples):
    run = subprocess.run([sys.executable, "-c", CHILD, ",".join(names), str(samples)],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--samples", default="1e8", help="samples of the row (default 1e8)")
    parser.add_argument("--metrics", help="comma-separated metrics (default: the polar ones and all 25)")
    parser.add_argument("--smoke", action="store_true",
                        help="every run on a row of 1000 samples, to check that the script runs (no figures)")
    args = parser.parse_args(argv)
    if args.smoke:
        args.samples = "1000"
    everything = [n for n, _, _ in _velkaron.list_metrics()]
    polar = [n for n, g, _ in _velkaron.list_metrics() if g == "polar"]
    runs = [[m] for m in (args.metrics.split(",") if args.metrics else polar)]
    if not args.metrics:
        runs.append(everything)
    samples = int(float(args.samples))
    print(f"One row of {samples} samples ({samples * 8 / 1e6:.0f} MB).\n")
    print("| metric | s | beyond input (× input) |")
    print("|---|---:|---:|")
    for names in runs:
        r = measure(names, samples)
        label = "compute (all 25)" if names == everything else ", ".join(names)
        print(f"| {label} | {r['seconds']:.2f} | {r['beyond']:.2f} |", flush=True)


if __name__ == "__main__":
    main()
