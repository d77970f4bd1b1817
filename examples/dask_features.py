"""Scale out: every metric of a chunked dask array on a cluster of worker
processes.

    python examples/dask_features.py

Needs dask.distributed (`pip install ".[dask]"`). Every metric is computed
row by row, so a batch too large for one machine's memory or cores is split
by rows: `velkaron.dask_features` rechunks the array so that each block holds
whole series, and each worker computes its blocks with one `compute` call.
std, skew and kurt take the rows of a call in pairs (0, 1), (2, 3), ..., so
every block but the last starts at an even row:
then each pair stays whole and the result is bit-equal to one call over all
rows. Worker processes, not threads: the module holds the interpreter lock for
the whole of each call.
"""

import velkaron


def main():
    import dask.array as da
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster):
        X = da.random.default_rng(0).standard_normal((200_000, 256), chunks=(10_000, 64))
        features = velkaron.dask_features(X).compute()
    print(f"{features.shape[0]} series x {features.shape[1]} metrics")
    for name, column in zip(velkaron.METRICS[:5], features[:3, :5].T):
        print(f"{name:>8}: " + "  ".join(f"{v:9.4f}" for v in column))


if __name__ == "__main__":
    main()
