"""Benchmark velkaron.from_long against velkaron.features of the same
samples as a wide array, on long tables, all 25 metrics.

    python bench/long.py                  # 4000 series x 1000 samples
    python bench/long.py --shape 400x1000 --repeats 3
    python bench/long.py --smoke          # tiny shapes, one repeat (CI)
    python bench/long.py --case unequal   # only the cases whose name holds this text
    python bench/long.py --case uneven    # only the uneven-lengths table and np.lexsort
    python bench/long.py --against /tmp/before/python/velkaron   # and another version's from_long, alternated

With --against, from_long of the package in that folder (say, a `git
archive` of an earlier commit) is timed beside this one's in the same run,
the native module shared: before -> after in one run.

Each case is timed against the wide call on the (N, T) array of all the
samples (for unequal lengths: of all T samples of every series), the two
alternated, the median of a few repeats. The cases: tables grouped by
series; shuffled tables ordered by sort values of each type and range
(integers narrow, spaced and irregular of any range, floats, datetimes with
a time zone); a `kind` column of each dtype of pandas and polars (N/4 ids of
4 sensors, the sensors of a time step side by side); unequal lengths, of
series alone and of 4 sensors side by side.

Then tables of uneven lengths, per sample against the wide call on about
as many samples (a Dask partition's: 625 ids of 500..1500 samples, about
450 lengths; lengths T/2..T), with and beyond the vertex-angle tables each
new length costs (timed apart, bench/timing.py), and with the 16 basic
metrics, which need no table; and `np.lexsort` of a shuffled table's (id,
time), which the package's sort of it has to beat.

Memory is the peak beyond the table and the result, against the size of the
value column, measured two ways: what NumPy and pandas allocate
(tracemalloc: polars' and Arrow's own allocations are not seen), and the
peak resident size of the process (the kernel's high-water mark, reset
before the call) less that of the wide call, which the core's own scratch
buffers, the same for both calls, cancel. Only the ratios of one run mean
anything on a shared machine.
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tracemalloc

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velkaron  # noqa: E402
from timing import BASIC, angle_table_seconds, median_times, per_sample  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:
    pl = None

SENSORS = ["temperature", "flow", "pressure", "speed"]


def cases(n, t, rng):
    """(name, table, from_long keyword arguments) of every case, and the
    wide array they are measured against."""
    X = rng.standard_normal((n, t)).cumsum(axis=1)  # random walks
    ids = np.repeat(np.arange(n), t)
    step = np.tile(np.arange(t), n)
    ordered = pd.DataFrame({"id": ids, "time": step, "value": X.ravel()})
    shuffle = np.random.default_rng(1).permutation(n * t)
    gaps = rng.integers(1, 10**12, size=(n, t)).cumsum(axis=1).ravel()  # irregular, ~1e15 wide
    times = {
        "int 0..T-1": step,
        "int 0, 10, ..., 10(T-1)": step * 10,
        "int, irregular, range 1e15": gaps - 2**52,
        "float seconds, 0.001 apart": step * 0.001,
        "float, irregular": gaps * 1e-9,
        "datetime, Europe/Paris": pd.DatetimeIndex(pd.Timestamp("2024-03-30", tz="Europe/Paris")
                                                   + pd.to_timedelta(step, unit="min")),
    }
    shuffled = [(f"shuffled, sort {name}",
                 pd.DataFrame({"id": ids[shuffle], "time": np.asarray(time)[shuffle] if not
                               isinstance(time, pd.DatetimeIndex) else time[shuffle],
                               "value": X.ravel()[shuffle]}), {"sort": "time"})
                for name, time in times.items()]

    # N/4 ids of 4 sensors each, the 4 sensors of a time step side by side
    k = len(SENSORS)
    sensor_ids = np.repeat(np.arange(n // k), t * k)
    sensor_time = np.tile(np.repeat(np.arange(t), k), n // k)
    sensor = np.tile(np.arange(k), n * t // k)
    samples = X[: n // k * k].reshape(n // k, k, t).transpose(0, 2, 1).ravel()
    names = np.array(SENSORS, dtype=object)[sensor]
    kinds = {
        "pandas object": pd.Series(names, dtype=object),
        "pandas str": pd.Series(names, dtype="str"),
        "pandas category": pd.Series(pd.Categorical(names, categories=SENSORS)),
        "pandas string[pyarrow]": pd.Series(names, dtype="string[pyarrow]"),
    }
    with_kind = [(f"kind: {name}", pd.DataFrame({"id": sensor_ids, "time": sensor_time, "kind": column,
                                                  "value": samples}), {"sort": "time", "kind": "kind"})
                 for name, column in kinds.items()]
    if pl is not None:
        base = {"id": sensor_ids, "time": sensor_time, "value": samples}
        for name, dtype in [("String", pl.String), ("Categorical", pl.Categorical), ("Enum", pl.Enum(SENSORS))]:
            table = pl.DataFrame(base).with_columns(pl.Series("kind", names.astype(str)).cast(dtype))
            with_kind.append((f"kind: polars {name}", table, {"sort": "time", "kind": "kind"}))

    lengths = rng.integers(t // 2, t + 1, size=n)
    keep = step < np.repeat(lengths, t)
    unequal = ordered[keep].reset_index(drop=True)
    # the 4 sensors of an id side by side, each id of its own length
    kept = sensor_time < np.repeat(rng.integers(t // 2, t + 1, size=n // k), t * k)
    unequal_kinds = pd.DataFrame({"id": sensor_ids, "time": sensor_time, "kind": kinds["pandas category"],
                                  "value": samples})[kept].reset_index(drop=True)
    return X, [
        ("sorted by (id, time), sort='time'", ordered, {"sort": "time"}),
        ("grouped by id, no sort column", ordered, {}),
        *shuffled,
        *with_kind,
        ("unequal lengths T/2..T, sort='time'", unequal, {"sort": "time"}),
        ("unequal lengths T/2..T, shuffled", unequal.iloc[np.random.default_rng(3).permutation(
            len(unequal))].reset_index(drop=True), {"sort": "time"}),
        ("unequal lengths T/2..T, kind: pandas category", unequal_kinds, {"sort": "time", "kind": "kind"}),
    ]


def long_table(series):
    """A long table grouped by id in time order, one id per series."""
    lengths = [len(x) for x in series]
    return pd.DataFrame({"id": np.repeat(np.arange(len(series)), lengths),
                         "time": np.concatenate([np.arange(t) for t in lengths]),
                         "value": np.concatenate(series)})


def uneven(name, table, repeats, rng, against=None):
    """A row of the uneven-lengths table: from_long against the wide call on
    about as many samples, per sample, with and beyond the angle tables, and
    the 16 basic metrics."""
    lengths = table.groupby("id", sort=False).size().to_numpy()
    samples = int(lengths.sum())
    wide = rng.standard_normal((len(lengths), round(samples / len(lengths)))).cumsum(axis=1)
    calls = [
        lambda: velkaron.from_long(table, id="id", value="value", sort="time"), lambda: velkaron.features(wide),
        lambda: velkaron.from_long(table, id="id", value="value", sort="time", metrics=BASIC),
        lambda: velkaron.features(wide, metrics=BASIC),
    ]
    if against is not None:  # the other package's from_long, alternated with these in the same run
        calls += [lambda: against.from_long(table, id="id", value="value", sort="time"),
                  lambda: against.from_long(table, id="id", value="value", sort="time", metrics=BASIC)]
    t_long, t_wide, b_long, b_wide, *other = median_times(calls, repeats)
    tables = angle_table_seconds(lengths)
    row = (f"| {name:<44} | {len(set(lengths.tolist())):>7} | {t_long:>8.3f} | {tables:>8.3f} "
           f"| {per_sample(t_long, samples, t_wide, wide.size):>6.2f} "
           f"| {per_sample(t_long - tables, samples, t_wide, wide.size):>6.2f} "
           f"| {per_sample(b_long, samples, b_wide, wide.size):>6.2f} |")
    if other:
        row += (f" {per_sample(other[0] - tables, samples, t_wide, wide.size):>6.2f} "
                f"| {per_sample(other[1], samples, b_wide, wide.size):>6.2f} |")
    return row


def uneven_figures(n, t, repeats, smoke, against=None):
    """The uneven-lengths table and np.lexsort against from_long of a shuffled table."""
    rng = np.random.default_rng(2)
    scale = 10 if smoke else 1
    partition = [rng.standard_normal(m).cumsum() for m in rng.integers(500 // scale, 1500 // scale + 1, 625 // scale)]
    halves = [rng.standard_normal(m).cumsum() for m in rng.integers(t // 2, t + 1, n)]
    print(f"\nuneven lengths against the wide call on about as many samples, per sample, median of {repeats}")
    print(f"| {'table':<44} | {'lengths':>7} | {'s':>8} | {'tables s':>8} | {'x wide':>6} | {'beyond':>6} "
          f"| {'basic':>6} |" + ("" if against is None else f" {'a. beyond':>9} | {'a. basic':>8} |"))
    print(f"|{'-' * 46}|{'-' * 8}:|{'-' * 9}:|{'-' * 9}:|{'-' * 7}:|{'-' * 7}:|{'-' * 7}:|"
          + ("" if against is None else f"{'-' * 10}:|{'-' * 9}:|"))
    print(uneven(f"Dask partition-like: {len(partition)} ids", long_table(partition), repeats, rng, against))
    print(uneven(f"lengths T/2..T: {n} ids", long_table(halves), repeats, rng, against), flush=True)

    X = rng.standard_normal((n, t)).cumsum(axis=1)
    shuffle = rng.permutation(n * t)
    ids, time = np.repeat(np.arange(n), t)[shuffle], np.tile(np.arange(t), n)[shuffle]
    table = pd.DataFrame({"id": ids, "time": time, "value": X.ravel()[shuffle]})
    t_sort, t_long, t_wide = median_times([
        lambda: np.lexsort((time, ids)), lambda: velkaron.from_long(table, id="id", value="value", sort="time"),
        lambda: velkaron.features(X)], repeats)
    print(f"\nshuffled {n} x {t} table: np.lexsort((time, id)) {t_sort:.3f} s ({t_sort / t_wide:.2f}x wide), "
          f"from_long {t_long:.3f} s ({t_long / t_wide:.2f}x wide, {t_long / t_sort:.2f}x the lexsort alone)")


def package_at(folder):
    """The velkaron package in `folder` imported as a second package beside
    this one (its modules import each other relatively)."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("velkaron_against", os.path.join(folder, "__init__.py"),
                                                  submodule_search_locations=[folder])
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def traced_memory(fn):
    """Peak bytes NumPy and pandas hold during fn() beyond its result."""
    tracemalloc.start()
    tracemalloc.reset_peak()
    before, _ = tracemalloc.get_traced_memory()
    result = fn()
    after, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    del result
    return peak - before - (after - before)


def _status(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    return None


def resident_memory(fn):
    """Peak resident bytes of the process during fn() beyond what it held
    before (None where the kernel offers no resettable high-water mark)."""
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # resets VmHWM to the current resident size
    except OSError:
        return None
    before = _status("VmRSS")
    result = fn()
    peak = _status("VmHWM")
    del result
    return None if before is None or peak is None else peak - before


def value_bytes(table):
    column = table["value"]
    return column.to_numpy().nbytes


def release_freed_memory():
    """Freed memory back to the system at once, so that the resident size
    shows each call's own peak (in the process that measures it alone: it
    slows allocation): polars' jemalloc without decay, glibc's malloc with
    fixed thresholds (it raises them as large blocks are freed)."""
    os.environ["_RJEM_MALLOC_CONF"] = "dirty_decay_ms:0,muzzy_decay_ms:0"  # read when polars loads
    try:
        import ctypes
        libc = ctypes.CDLL("libc.so.6")
        libc.mallopt(-3, 1 << 16)  # M_MMAP_THRESHOLD
        libc.mallopt(-1, 1 << 16)  # M_TRIM_THRESHOLD
    except (OSError, AttributeError):
        pass


def chosen(table_cases, case):
    """The cases whose name holds `case` (every case when it is None)."""
    return [c for c in table_cases if case is None or case.lower() in c[0].lower()]


def resident_figures(n, t, case):
    """Each case's peak resident size beyond the wide call's, over the value column."""
    X, table_cases = cases(n, t, np.random.default_rng(0))
    table_cases = chosen(table_cases, case)
    resident_memory(lambda: velkaron.features(X))  # once to warm up
    wide = resident_memory(lambda: velkaron.features(X))
    figures = []
    for _, table, kwargs in table_cases:
        def long_call(table=table, kwargs=kwargs):
            return velkaron.from_long(table, id="id", value="value", **kwargs)
        long_call()
        resident = resident_memory(long_call)
        figures.append(None if resident is None or wide is None else (resident - wide) / value_bytes(table))
    return figures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", default="4000x1000", help="N x T of the wide array")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--smoke", action="store_true", help="tiny shapes and one repeat: that every case runs")
    parser.add_argument("--case", help="only the cases whose name holds this text (case-insensitive)")
    parser.add_argument("--against", help="also time from_long of the velkaron package in this folder")
    parser.add_argument("--resident", action="store_true", help=argparse.SUPPRESS)  # the child that measures
    args = parser.parse_args(argv)
    if args.smoke:
        args.shape, args.repeats = "40x50", 1
    n, t = (int(v) for v in args.shape.split("x"))
    if args.resident:
        print(json.dumps(resident_figures(n, t, args.case)))
        return
    if args.case is not None and args.case.lower() == "uneven":  # that table alone
        uneven_figures(n, t, args.repeats, args.smoke, None if args.against is None else package_at(args.against))
        return
    X, table_cases = cases(n, t, np.random.default_rng(0))
    table_cases = chosen(table_cases, args.case)
    if not table_cases:
        parser.error(f"no case named like {args.case!r}")
    only = [] if args.case is None else ["--case", args.case]
    child = subprocess.run([sys.executable, __file__, "--resident", "--shape", args.shape, *only], capture_output=True,
                           text=True, env=os.environ | {"_RJEM_MALLOC_CONF": "dirty_decay_ms:0,muzzy_decay_ms:0"},
                           check=True)
    resident = json.loads(child.stdout)
    print(f"from_long against features, {n} x {t} random walks, all 25 metrics, median of {args.repeats}")
    against = None if args.against is None else package_at(args.against)
    print(f"{'table':<44} {'from_long s':>11} {'features s':>10} {'ratio':>6} "
          f"{'traced':>13} {'resident':>15}" + ("" if against is None else f" {'against s':>10} {'ratio':>6}"))
    for (name, table, kwargs), extra in zip(table_cases, resident):
        def long_call(table=table, kwargs=kwargs, package=velkaron):
            return package.from_long(table, id="id", value="value", **kwargs)
        calls = [long_call, lambda: velkaron.features(X)]
        if against is not None:
            calls.append(lambda table=table, kwargs=kwargs: long_call(table, kwargs, against))
        long_s, wide_s, *other_s = median_times(calls, args.repeats)
        traced = traced_memory(long_call) / value_bytes(table)
        shown = "-" if extra is None else f"{extra:>6.2f} x value"
        print(f"{name:<44} {long_s:>11.3f} {wide_s:>10.3f} {long_s / wide_s:>5.2f}x "
              f"{traced:>5.2f} x value {shown:>15}"
              + "".join(f" {s:>10.3f} {s / wide_s:>5.2f}x" for s in other_s), flush=True)
    if args.case is None:
        uneven_figures(n, t, args.repeats, args.smoke, against)


if __name__ == "__main__":
    if "--resident" in sys.argv:
        release_freed_memory()
    main()
