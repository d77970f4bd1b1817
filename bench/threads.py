"""n_jobs: native threads against one thread, all 25 metrics on random walks,
each pair timed in one process pinned to the CPUs it may use (the threads'
count of them), the two alternated.

    python bench/threads.py               # 10^8 samples: T = 1000 and T = 100, from_long, a small call
    python bench/threads.py --smoke       # tiny shapes, one repeat: that it runs (CI)
    python bench/threads.py --threshold   # where threads start to pay: the threshold of _threads.py
    python bench/threads.py --samples 2e7 --repeats 5

Other work on the machine slows the threads more than one thread: only the
ratios of one run mean anything, and a loaded machine gives lower ones.
"""

import argparse
import os
import sys
import time

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import _velkaron  # noqa: E402
import velkaron  # noqa: E402
from velkaron import _parallel, _threads  # noqa: E402
from timing import median_times, rows_of_kind  # noqa: E402

NAMES = [name for name, _, _ in _velkaron.list_metrics()]


def _idle_times():
    """Idle time of each CPU so far (Linux /proc/stat), or {} elsewhere."""
    try:
        with open("/proc/stat") as stat:
            lines = [line.split() for line in stat if line.startswith("cpu") and line[3].isdigit()]
    except OSError:
        return {}
    return {int(f[0][3:]): int(f[4]) + int(f[5]) for f in lines}


def pinned(count):
    """`count` of the CPUs this process may run on, now its only ones: those
    idlest over the last 0.2 s, so that other work on a shared machine
    weighs as little as it can. The CPUs before, or None where it cannot pin
    or has fewer."""
    if not hasattr(os, "sched_setaffinity"):
        return None
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < count:
        return None
    before = _idle_times()
    time.sleep(0.2)
    after = _idle_times()
    idlest = sorted(cpus, key=lambda c: -(after.get(c, 0) - before.get(c, 0)))
    os.sched_setaffinity(0, idlest[:count])
    return cpus


def unpin(cpus):
    if cpus is not None:
        os.sched_setaffinity(0, cpus)


def ratio(label, one, many, jobs, cpus, repeats):
    """Times `one` (n_jobs=1) and `many` (n_jobs=jobs) on `cpus` CPUs; prints
    one line of the table."""
    saved = pinned(cpus)
    if saved is None:
        print(f"{label:<44} {jobs:>6} {cpus:>5}   (fewer than {cpus} CPUs here: skipped)")
        return None
    try:
        t1, tk = median_times([one, many], repeats)
    finally:
        unpin(saved)
    print(f"{label:<44} {jobs:>6} {cpus:>5} {t1:9.3f} {tk:9.3f} {t1 / tk:7.2f}x", flush=True)
    return t1 / tk


def batch_rows(samples, t, repeats, counts):
    X = rows_of_kind("random walk", (max(1, int(samples) // t), t), seed=1)
    label = f"features, N={len(X)} T={t}"
    for jobs in counts:
        ratio(label, lambda: velkaron.features(X), lambda: velkaron.features(X, n_jobs=jobs), jobs, jobs, repeats)


def long_table(samples, t, repeats, jobs):
    n = max(1, int(samples) // t)
    X = rows_of_kind("random walk", (n, t), seed=2)
    table = {"id": np.repeat(np.arange(n), t), "value": X.ravel()}
    del X
    import pandas  # noqa: F401  (from_long returns a pandas DataFrame)

    label = f"from_long, sorted, {n * t} samples (T={t})"
    ratio(label, lambda: velkaron.from_long(table, id="id", value="value"),
          lambda: velkaron.from_long(table, id="id", value="value", n_jobs=jobs), jobs, jobs, repeats)


def small_call(repeats):
    X = rows_of_kind("random walk", (100, 100), seed=3)
    fns = [lambda: velkaron.features(X), lambda: velkaron.features(X, n_jobs=-1)]
    # many calls per timing: one call is tens of microseconds
    loops = [lambda fn=fn: [fn() for _ in range(200)] for fn in fns]
    t1, tk = median_times(loops, max(repeats, 5))
    print(f"{'features, N=100 T=100 (200 calls)':<44} {'-1':>6} {'all':>5} {t1:9.3f} {tk:9.3f} "
          f"{t1 / tk:7.2f}x  ({100 * (tk / t1 - 1):+.1f} %)", flush=True)


def threshold(repeats):
    """Four threads against one (the native entries, no threshold between)
    at sizes about the threshold, on 4 CPUs."""
    saved = pinned(4)
    print(f"{'T':>6} {'samples':>9} {'1 thread':>10} {'4 threads':>10} {'ratio':>7}")
    try:
        for t in (100, 1000):
            for log in range(13, 20):
                X = rows_of_kind("random walk", (max(1, 2**log // t), t), seed=4)
                t1, t4 = median_times([lambda: _velkaron.compute(NAMES, X),
                                       lambda: _parallel.compute(NAMES, X, 4)], repeats)
                print(f"{t:>6} {X.size:>9} {t1 * 1e3:8.3f}ms {t4 * 1e3:8.3f}ms {t1 / t4:6.2f}x", flush=True)
    finally:
        unpin(saved)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=float, default=1e8, help="samples per batch (default 10^8)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--smoke", action="store_true", help="tiny shapes, one repeat: that it runs")
    parser.add_argument("--threshold", action="store_true", help="where threads start to pay")
    args = parser.parse_args()
    if args.threshold:
        threshold(args.repeats)
        return
    samples, repeats = (4e5, 1) if args.smoke else (args.samples, args.repeats)
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} CPUs, {_threads.available_cpus()} available, "
          f"load {' '.join(f'{x:.1f}' for x in os.getloadavg())}, kernel level "
          f"{velkaron.show_config(as_dict=True)['kernel level']}")
    print(f"{'':<44} {'n_jobs':>6} {'CPUs':>5} {'1 thread':>9} {'n_jobs':>9} {'ratio':>8}")
    batch_rows(samples, 1000, repeats, (4, 8))
    batch_rows(samples, 100, repeats, (4, 8))
    long_table(samples, 1000, repeats, 4)
    small_call(repeats)


if __name__ == "__main__":
    main()
