"""velkaron.from_long: the metrics of every series of a long table."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, progress_bar, read_samples
from ._extras import require

if TYPE_CHECKING:
    import pandas as pd


def from_long(
    table: Any, *, id: str, value: str, sort: str | None = None,
    metrics: MetricSelection = None, progress: bool = False,
) -> pd.DataFrame:
    """The metrics of every series of a long table, one row per sample.

    table: a pandas DataFrame, or anything whose `table[column]` gives a
        column (a dict of arrays or lists, a polars DataFrame, a NumPy
        structured array).
    id: the column naming the series of each sample; missing ids are refused.
    value: the column of the samples, real numbers as `np.asarray` reads them.
    sort: a column to order the samples of each series by (a stable sort: ties
        keep the table's order); None keeps the table's order.
    metrics: as for `velkaron.features`.
    progress: show a progress bar over the series (the "progress" extra).

    Returns a pandas DataFrame indexed by id (the index is named `id`), in the
    order in which the ids first appear in the table, with one float64 column
    per metric.

    Series may have different lengths: the series of each length are computed
    together in one `_velkaron.compute` call (in order of first appearance),
    so no series is padded. Every value equals the one of the series computed
    alone, bit for bit, except std, skew and kurt, which the core sums over
    rows in pairs (0, 1), (2, 3), ... of each call: those three may differ from
    a series computed alone in the last bits.
    """
    pandas = require("pandas", "pandas", "velkaron.from_long")
    names = metric_names(metrics)
    # codes number the ids in order of first appearance
    codes, ids = pandas.factorize(_column(pandas, table, id))
    if (codes < 0).any():
        raise ValueError(f"column {id!r} has missing ids")
    samples = read_samples(table[value], what=f"column {value!r}")
    if samples.shape != codes.shape:
        raise ValueError(f"columns {id!r} and {value!r} differ in length: {len(codes)} and {len(samples)}")
    ordered = samples[_sample_order(pandas, codes, table, sort)]
    lengths = np.bincount(codes, minlength=len(ids))
    starts = np.cumsum(lengths) - lengths  # where each series begins in `ordered`
    result = np.empty((len(ids), len(names)))
    with progress_bar(progress, total=len(ids)) as bar:
        for length in np.unique(lengths):
            members = np.flatnonzero(lengths == length)
            rows = ordered[starts[members, None] + np.arange(length)]
            result[members] = compute_rows(names, rows, bar)
    index = pandas.Index(ids, name=id)
    frame: pd.DataFrame = pandas.DataFrame(result, index=index, columns=pandas.Index(names))
    return frame


def _sample_order(pandas: Any, codes: NDArray[np.intp], table: Any, sort: str | None) -> NDArray[np.intp]:
    """Positions of the samples grouped by series, the series in order of
    first appearance, the samples of each in table order or by `sort`."""
    if sort is None:
        return np.argsort(codes, kind="stable")
    keys, _ = pandas.factorize(_column(pandas, table, sort), sort=True)  # the rank of each sort value
    if keys.shape != codes.shape:
        raise ValueError(f"column {sort!r} differs in length from the id column")
    if (keys < 0).any():
        raise ValueError(f"column {sort!r} has missing values")
    order: NDArray[np.intp] = np.lexsort((keys, codes))
    return order


def _column(pandas: Any, table: Any, name: str) -> Any:
    """table[name] as pandas.factorize takes it: a pandas column as it is,
    keeping its dtype, any other as NumPy reads it."""
    column = table[name]
    return column if isinstance(column, (pandas.Series, pandas.Index)) else np.asarray(column)
