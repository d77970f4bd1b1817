"""Scale-out of from_long: a long table of unequal series on a Dask
LocalCluster of 1, 2, 4 and 8 worker processes, series per second, beside
from_long of the same table in one process.

    python bench/scale.py                         # 100 000 ids of 500..1500 samples (10^8)
    python bench/scale.py --ids 20000 --workers 1,2,4
    python bench/scale.py --layouts spread        # only the table that needs a shuffle

Two layouts of the same samples (`pip install ".[dask]"`):
  indexed  partitions of whole ids, indexed by id with known divisions: no
           shuffle, each partition is one from_long on a worker;
  spread   every partition holds every id (sample j of each series in
           partition j mod P, as a table stored in time order): from_long
           shuffles the table by id first.
The table is generated on the workers and held there (persisted) before the
clock starts, so the times are of from_long alone; the one-process figure
reads the indexed table gathered into one pandas DataFrame. The machine may
be shared: only the ratios of one run mean anything.
"""

import argparse
import os
import time

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velkaron  # noqa: E402


def mix(x):
    """splitmix64 of a uint64 array: a stateless hash, so that every sample
    has one value whatever partition generates it."""
    x = x + np.uint64(0x9E3779B97F4A7C15)
    x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def lengths_of(ids, low, high):
    return (low + mix(ids.astype(np.uint64)) % np.uint64(high - low + 1)).astype(np.int64)


def values_of(ids, positions):
    """A random walk's steps would need the series' earlier samples: plain
    noise in [-1, 1) plus a slow wave keeps every sample independent."""
    key = mix((ids.astype(np.uint64) << np.uint64(20)) | positions.astype(np.uint64))
    noise = (key >> np.uint64(11)).astype(np.float64) * 2.0 ** -52 - 1.0
    return noise + np.sin(positions * 0.01 + ids)


def indexed_part(block, *, ids_per_part, low, high):
    """The samples of ids [block * ids_per_part, ...), indexed by id."""
    ids = np.arange(block * ids_per_part, (block + 1) * ids_per_part, dtype=np.int64)
    lengths = lengths_of(ids, low, high)
    series = np.repeat(ids, lengths)
    positions = np.arange(len(series)) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    return pd.DataFrame({"time": positions, "value": values_of(series, positions)},
                        index=pd.Index(series, name="id"))


def spread_part(part, *, parts, n_ids, low, high):
    """Sample j of every series for j % parts == part, in time order."""
    ids = np.arange(n_ids, dtype=np.int64)
    lengths = lengths_of(ids, low, high)
    counts = np.maximum(0, (lengths - part + parts - 1) // parts)
    series = np.repeat(ids, counts)
    positions = part + parts * (np.arange(len(series)) - np.repeat(np.cumsum(counts) - counts, counts))
    order = np.argsort(positions, kind="stable")  # time order, ids mixed
    series, positions = series[order], positions[order]
    return pd.DataFrame({"id": series, "time": positions, "value": values_of(series, positions)})


def table(layout, args):
    import dask.dataframe as dd

    if layout == "indexed":
        blocks = args.ids // args.ids_per_part
        return dd.from_map(indexed_part, range(blocks), ids_per_part=args.ids_per_part,
                           low=args.min_length, high=args.max_length,
                           divisions=tuple(range(0, args.ids, args.ids_per_part)) + (args.ids - 1,))
    return dd.from_map(spread_part, range(args.parts), parts=args.parts, n_ids=args.ids,
                       low=args.min_length, high=args.max_length)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ids", type=int, default=100_000)
    parser.add_argument("--min-length", type=int, default=500)
    parser.add_argument("--max-length", type=int, default=1500)
    # from_long makes one compute call per length in a partition: partitions
    # of a few thousand ids or more amortise them (1000 ids of 1000 lengths
    # run at about half the speed of 12 500)
    parser.add_argument("--ids-per-part", type=int, default=12_500, help="ids per partition of the indexed table")
    parser.add_argument("--parts", type=int, default=16, help="partitions of the spread table")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--layouts", default="indexed,spread")
    parser.add_argument("--no-single", action="store_true", help="skip the one-process from_long")
    args = parser.parse_args()
    from dask.distributed import Client, LocalCluster, wait

    samples = int(lengths_of(np.arange(args.ids), args.min_length, args.max_length).sum())
    print(f"{args.ids} ids, {samples:.3e} samples, all {len(velkaron.METRICS)} metrics")
    single = None
    if not args.no_single:
        whole = pd.concat([indexed_part(b, ids_per_part=args.ids_per_part, low=args.min_length,
                                        high=args.max_length) for b in range(args.ids // args.ids_per_part)])
        whole = whole.reset_index()
        start = time.perf_counter()
        velkaron.from_long(whole, id="id", value="value", sort="time")
        single = args.ids / (time.perf_counter() - start)
        del whole
        print(f"one process: {single / 1e3:8.1f} k series/s")
    layouts = args.layouts.split(",")
    rates = {layout: {} for layout in layouts}
    for n in map(int, args.workers.split(",")):
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, memory_limit=0) as cluster, Client(cluster) as client:
            for layout in layouts:
                frame = table(layout, args).persist()
                wait(frame)
                start = time.perf_counter()
                velkaron.from_long(frame, id="id", value="value", sort="time").compute()
                rates[layout][n] = args.ids / (time.perf_counter() - start)
                del frame
                client.run(lambda: __import__("gc").collect())
                line = f"{n} worker(s), {layout:>7}: {rates[layout][n] / 1e3:8.1f} k series/s"
                line += f"  ({rates[layout][n] / rates[layout][min(rates[layout])]:.2f}x of the fewest workers"
                line += f", {rates[layout][n] / single:.2f}x one process)" if single else ")"
                print(line, flush=True)


if __name__ == "__main__":
    main()
