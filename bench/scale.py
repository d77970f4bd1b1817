"""Scale-out of from_long: a long table of unequal series on a Dask
LocalCluster of worker processes and in a local Spark session, series per
second, beside from_long of the same table in one process.

    python bench/scale.py                          # 100 000 ids of 500..1500 samples (10^8)
    python bench/scale.py --ids 10000 --workers 1,4 --cores 1,2,4   # 10^7
    python bench/scale.py --engines dask --layouts spread
    python bench/scale.py --engines files,floor --ids 20000 --repeats 3   # the two comparisons below
    python bench/scale.py --smoke                  # tiny shapes, each path once (CI)

Three layouts of the same samples:
  indexed  (Dask only) partitions of whole ids, indexed by id with known
           divisions: each partition is one from_long on a worker;
  grouped  rows in id order, an id column, partitions of equal row counts
           (as a Parquet file written by id): a few ids lie across two
           partitions; Spark holds it in partitions of whole ids;
  spread   every partition holds every id (sample j of each series in
           partition j mod P, as a table stored in time order).
The table is generated on the workers and held there (persisted, cached)
before the clock starts, so the times are of from_long alone; the
one-process figure reads the same table gathered into one pandas DataFrame.
Two comparisons, each ratio measured in one run, `--repeats` times:
  files    a long table in 16 Parquet files (ids in order, each series in time
           order, cut by position: ids at the cuts lie in two files), of
           random walks with a trend and rare spikes. One process pinned to
           one CPU reads the files with pandas and calls from_long; the same
           pinned to four CPUs; Dask, a LocalCluster of 4 processes x 1 thread
           pinned to those four CPUs, dd.read_parquet and from_long, computed.
  floor    Spark local[4] over one cached table (the grouped layout):
           from_long against a mapInArrow that returns nothing, the cost of
           handing the rows to Python alone; both written to the noop sink.
Dask needs `pip install ".[dask]"`, Spark `".[spark]"` and Java. The machine
may be shared: only the ratios of one run mean anything.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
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


def id_part(block, *, blocks, n_ids, low, high):
    """The samples of the block-th of `blocks` equal ranges of ids, in id
    order, an id column."""
    ids = np.arange(block * n_ids // blocks, (block + 1) * n_ids // blocks, dtype=np.int64)
    lengths = lengths_of(ids, low, high)
    series = np.repeat(ids, lengths)
    positions = np.arange(len(series)) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    return pd.DataFrame({"id": series, "time": positions, "value": values_of(series, positions)})


def grouped_part(part, *, parts, n_ids, low, high):
    """Rows [part * R, (part + 1) * R) of the table in id order, R a
    `parts`-th of its rows: ids cut at the boundaries."""
    ends = np.cumsum(lengths_of(np.arange(n_ids), low, high))
    first, last = part * int(ends[-1]) // parts, (part + 1) * int(ends[-1]) // parts
    lo, hi = int(np.searchsorted(ends, first, "right")), int(np.searchsorted(ends, last - 1, "right")) + 1
    ids = np.arange(lo, hi, dtype=np.int64)
    lengths = lengths_of(ids, low, high)
    series = np.repeat(ids, lengths)
    positions = np.arange(len(series)) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    skip = first - (int(ends[lo - 1]) if lo else 0)
    keep = slice(skip, skip + last - first)
    series, positions = series[keep], positions[keep]
    return pd.DataFrame({"id": series, "time": positions, "value": values_of(series, positions)})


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


def part_of(layout, number, args):
    shape = {"parts": args.parts, "n_ids": args.ids, "low": args.min_length, "high": args.max_length}
    if layout == "indexed":
        return id_part(number, blocks=args.parts, n_ids=args.ids, low=args.min_length,
                       high=args.max_length).set_index("id")
    if layout == "grouped" and args.engine == "spark":
        return id_part(number, blocks=args.parts, n_ids=args.ids, low=args.min_length, high=args.max_length)
    return (grouped_part if layout == "grouped" else spread_part)(number, **shape)


def dask_table(layout, args):
    import dask.dataframe as dd

    divisions = None
    if layout == "indexed":
        divisions = tuple(b * args.ids // args.parts for b in range(args.parts)) + (args.ids - 1,)
    return dd.from_map(lambda number: part_of(layout, number, args), range(args.parts), divisions=divisions)


def spark_table(spark, layout, args):
    from pyspark.sql import types as T

    schema = T.StructType([T.StructField("id", T.LongType()), T.StructField("time", T.LongType()),
                           T.StructField("value", T.DoubleType())])

    def generate(batches):
        for batch in batches:
            for number in batch["id"]:
                yield part_of(layout, int(number), args)

    return spark.range(0, args.parts, numPartitions=args.parts).mapInPandas(generate, schema=schema)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def report(label, rate, fewest, single):
    line = f"{label}: {rate / 1e3:8.2f} k series/s  ({rate / fewest:.2f}x of the fewest"
    line += f", {rate / single:.2f}x one process)" if single else ")"
    print(line, flush=True)


def run_dask(args, layouts, single):
    import logging

    from dask.distributed import Client, LocalCluster, wait

    logging.getLogger("distributed.shuffle").setLevel(logging.ERROR)  # a line per shuffle
    args.engine = "dask"
    rates = {layout: {} for layout in layouts}
    for n in map(int, args.workers.split(",")):
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, memory_limit=0) as cluster, Client(cluster) as client:
            for layout in layouts:
                frame = dask_table(layout, args).persist()
                wait(frame)
                seconds = timed(lambda: velkaron.from_long(frame, id="id", value="value", sort="time").compute())
                rates[layout][n] = args.ids / seconds
                del frame
                client.run(lambda: __import__("gc").collect())
                report(f"Dask {n} worker(s), {layout:>7}", rates[layout][n], next(iter(rates[layout].values())),
                       single)


def run_spark(args, layouts, single):
    args.engine = "spark"
    rates = {layout: {} for layout in layouts}
    for n in map(int, args.cores.split(",")):
        spark = spark_session(n)
        try:
            for layout in layouts:
                frame = spark_table(spark, layout, args).cache()
                frame.count()
                lazy = velkaron.from_long(frame, id="id", value="value", sort="time")
                seconds = timed(lambda: lazy.write.format("noop").mode("overwrite").save())
                rates[layout][n] = args.ids / seconds
                frame.unpersist()
                report(f"Spark local[{n}], {layout:>7}", rates[layout][n], next(iter(rates[layout].values())),
                       single)
        finally:
            spark.stop()


def walk_table(n_ids, low, high, seed=0):
    """Series of low..high samples one after another in id order, each in
    time order: random walks with a trend and rare spikes."""
    rng = np.random.default_rng(seed)
    lengths = rng.integers(low, high + 1, n_ids)
    ids = np.repeat(np.arange(n_ids, dtype=np.int64), lengths)
    starts = np.cumsum(lengths) - lengths
    time_ = np.arange(len(ids), dtype=np.int64) - np.repeat(starts, lengths)
    steps = rng.standard_normal(len(ids))
    walk = np.cumsum(steps)
    walk -= np.repeat(walk[starts] - steps[starts], lengths)  # each walk from its own first step
    trend = time_ * np.repeat(rng.normal(0, 0.01, n_ids), lengths)
    spikes = np.where(rng.random(len(ids)) < 0.002, rng.normal(0, 20, len(ids)), 0.0)
    return pd.DataFrame({"id": ids, "time": time_, "value": walk + trend + spikes})


def write_files(table, folder, files):
    cuts = np.linspace(0, len(table), files + 1).astype(int)
    for i, (a, b) in enumerate(zip(cuts, cuts[1:])):
        table.iloc[a:b].to_parquet(os.path.join(folder, f"part.{i:03d}.parquet"), index=False)


def one_process_on(folder, cpus):
    """Seconds of one process pinned to `cpus` that reads the files with
    pandas and calls from_long (a fresh child, so the pinning is its own)."""
    code = ("import os, sys, time, glob; os.sched_setaffinity(0, {%s}); import pandas as pd, velkaron; "
            "t = time.perf_counter(); "
            "table = pd.concat([pd.read_parquet(f) for f in sorted(glob.glob(sys.argv[1] + '/*.parquet'))], "
            "ignore_index=True); "
            "velkaron.from_long(table, id='id', value='value', sort='time'); "
            "print(time.perf_counter() - t)") % ", ".join(map(str, cpus))
    done = subprocess.run([sys.executable, "-c", code, folder], check=True, capture_output=True, text=True)
    return float(done.stdout.split()[-1])


def spread(values):
    return f"median {statistics.median(values):.2f}, {min(values):.2f}..{max(values):.2f}"


def run_files(args):
    """Dask on 4 worker processes against one process on one CPU and on
    the same four, all reading the same 16 Parquet files."""
    import dask.dataframe as dd
    from dask.distributed import Client, LocalCluster

    available = sorted(os.sched_getaffinity(0))
    if len(available) < 4:
        print(f"files: skipped, {len(available)} CPUs available (4 needed)")
        return
    cpus = available[-4:]
    workers = 1 if args.smoke else 4
    with tempfile.TemporaryDirectory() as folder:
        table = walk_table(args.ids, args.min_length, args.max_length)
        write_files(table, folder, 16)
        print(f"files: {args.ids} ids, {len(table):.3e} samples in 16 Parquet files, CPUs {cpus}", flush=True)
        del table
        mask = os.sched_getaffinity(0)
        os.sched_setaffinity(0, cpus)  # the cluster's processes inherit it
        try:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address=":0", memory_limit=0) as cluster, Client(cluster):
                def dask_run():
                    frame = dd.read_parquet(folder)
                    velkaron.from_long(frame, id="id", value="value", sort="time").compute()

                dask_run()  # warm-up: workers import the package
                ones, fours, dasks = [], [], []
                for _ in range(args.repeats):
                    one = one_process_on(folder, cpus[:1])
                    four = one_process_on(folder, cpus)
                    seconds = timed(dask_run)
                    ones.append(one / seconds)
                    fours.append(four / seconds)
                    dasks.append(seconds)
                    print(f"  one CPU {one:.2f} s, one process on 4 CPUs {four:.2f} s, Dask {workers} workers "
                          f"{seconds:.2f} s: {one / seconds:.2f}x and {four / seconds:.2f}x", flush=True)
        finally:
            os.sched_setaffinity(0, mask)
    print(f"files: Dask {workers} workers / one process on one CPU: {spread(ones)}; "
          f"/ one process on 4 CPUs: {spread(fours)}; Dask seconds {spread(dasks)}", flush=True)


def run_floor(args):
    """Spark local[4]: from_long over a cached table against a mapInArrow
    that returns nothing over the same table."""
    args.engine = "spark"
    n = 2 if args.smoke else 4
    spark = spark_session(n)
    try:
        frame = spark_table(spark, "grouped", args).cache()
        frame.count()
        nothing = frame.mapInArrow(lambda batches: iter(()), schema=frame.schema)
        lazy = velkaron.from_long(frame, id="id", value="value", sort="time")
        timed(lambda: nothing.write.format("noop").mode("overwrite").save())  # warm-up: Python workers
        ratios, floors = [], []
        for _ in range(args.repeats):
            floor = timed(lambda: nothing.write.format("noop").mode("overwrite").save())
            seconds = timed(lambda: lazy.write.format("noop").mode("overwrite").save())
            ratios.append(seconds / floor)
            floors.append(floor)
            print(f"  mapInArrow returning nothing {floor:.2f} s, from_long {seconds:.2f} s: "
                  f"{seconds / floor:.2f}x", flush=True)
        frame.unpersist()
    finally:
        spark.stop()
    print(f"floor: Spark local[{n}] from_long / mapInArrow returning nothing: {spread(ratios)}", flush=True)


def spark_session(n):
    import warnings

    from pyspark.sql import SparkSession

    # this script's own mapInPandas and mapInArrow: pyspark warns of pandas 3 at each
    warnings.filterwarnings("ignore", message="PySpark does not yet fully support pandas", category=FutureWarning)
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    spark = (SparkSession.builder.master(f"local[{n}]").appName("velkaron scale")
             .config("spark.ui.enabled", "false")
             .config("spark.driver.bindAddress", "127.0.0.1")
             .config("spark.driver.host", "127.0.0.1")
             .config("spark.driver.memory", "4g")
             .config("spark.ui.showConsoleProgress", "false")
             .config("spark.sql.shuffle.partitions", str(max(2 * n, 4)))
             .getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    return spark


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ids", type=int, default=100_000)
    parser.add_argument("--min-length", type=int, default=500)
    parser.add_argument("--max-length", type=int, default=1500)
    parser.add_argument("--parts", type=int, default=16, help="partitions of the table")
    parser.add_argument("--engines", default="dask,spark,files,floor")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each comparison (files, floor)")
    parser.add_argument("--workers", default="1,2,4,8", help="Dask worker processes, one cluster each")
    parser.add_argument("--cores", default="1,2,4", help="Spark local[n], one session each")
    parser.add_argument("--layouts", default="indexed,grouped,spread")
    parser.add_argument("--no-single", action="store_true", help="skip the one-process from_long")
    parser.add_argument("--smoke", action="store_true", help="tiny shapes, each path once: that it runs")
    args = parser.parse_args()
    if args.smoke:
        args.ids, args.min_length, args.max_length, args.parts = 200, 5, 60, 4
        args.workers, args.cores, args.repeats = "1,2", "1,2", 1
    engines = args.engines.split(",")
    layouts = args.layouts.split(",")

    samples = int(lengths_of(np.arange(args.ids), args.min_length, args.max_length).sum())
    print(f"{args.ids} ids, {samples:.3e} samples, all {len(velkaron.METRICS)} metrics, {args.parts} partitions")
    single = None
    if not args.no_single:
        whole = id_part(0, blocks=1, n_ids=args.ids, low=args.min_length, high=args.max_length)
        single = args.ids / timed(lambda: velkaron.from_long(whole, id="id", value="value", sort="time"))
        del whole
        print(f"one process: {single / 1e3:8.2f} k series/s", flush=True)
    if "dask" in engines:
        run_dask(args, layouts, single)
    if "spark" in engines:
        run_spark(args, [layout for layout in layouts if layout != "indexed"], single)
    if "files" in engines:
        run_files(args)
    if "floor" in engines:
        run_floor(args)


if __name__ == "__main__":
    main()
