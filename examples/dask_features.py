"""Scale out: the 25 metrics of a chunked dask array on a cluster of worker
processes.

    python examples/dask_features.py

Needs dask.distributed (`pip install ".[dask]"`). Every metric is computed
row by row, so a batch too large for one machine's memory or cores is split
by rows: each block must hold whole series, and each worker computes its
blocks with one `compute` call. std, skew and kurt take the rows of a call in
pairs (0, 1), (2, 3), ..., so every block but the last starts at an even row:
then each pair stays whole and the result is bit-equal to one call over all
rows. Worker processes, not threads: the module holds the interpreter lock for
the whole of each call.
"""

import numpy as np

import _velkaron

NAMES = [name for name, _group, _description in _velkaron.list_metrics()]


def even_row_chunks(chunks):
    """The row chunks `chunks` with every boundary rounded down to an even
    row, so that every block but the last holds an even number of rows."""
    bounds = np.cumsum(chunks)
    cuts = sorted({int(b) - int(b) % 2 for b in bounds[:-1]} - {0})
    return tuple(int(c) for c in np.diff([0] + cuts + [int(bounds[-1])]))


def dask_features(X, names=NAMES):
    """Lazy (N, K) float64 dask array of the named metrics of the rows of X,
    bit-equal to one `compute` call over all of X.

    X is a 2-D dask array, one series per row, in chunks of any shape: it is
    rechunked so that each block holds whole series (all columns) and every
    block but the last an even number of rows.
    """
    names = list(names)

    # A nested function travels to the workers by value (cloudpickle); there
    # it finds _velkaron by importing it.
    def features_of_block(block):
        return _velkaron.compute(names, block)

    X = X.rechunk({0: even_row_chunks(X.chunks[0]), 1: -1})
    return X.map_blocks(
        features_of_block,
        chunks=(X.chunks[0], (len(names),)),
        dtype=np.float64,
        meta=np.empty((0, 0), dtype=np.float64),
    )


def main():
    import dask.array as da
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster):
        X = da.random.default_rng(0).standard_normal((200_000, 256), chunks=(10_000, 64))
        features = dask_features(X).compute()
    print(f"{features.shape[0]} series x {features.shape[1]} metrics")
    for name, column in zip(NAMES[:5], features[:3, :5].T):
        print(f"{name:>8}: " + "  ".join(f"{v:9.4f}" for v in column))


if __name__ == "__main__":
    main()
