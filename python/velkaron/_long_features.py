"""from_long of a table in memory, as every Dask and Spark worker also runs
it on its part of a table: the table read (_reading.py) and checked
(_long_tables.py), its series found (_layout.py), computed by
compute_series (_series.py) where they lie, and the result as a pandas or
polars DataFrame."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import progress_bar
from ._extras import installed, polars_if_loaded, require
from ._layout import Layout, find_layout
from ._long_tables import (
    level_name, panel_defaults, refuse_colliding, refuse_unhashable, same_length, value_columns,
)
from ._order import factorize_without_pandas
from ._reading import is_polars, key_column, readable, sample_column
from ._series import compute_series
from ._tables import refuse_id_among, refuse_repeated_metrics


# Samples gathered at once (each put in its place) when a table is read in
# a new order: 2 MB of float64, small next to the table.
GATHER_SAMPLES = 1 << 18


def long_features(
    table: Any, *, id: Any = None, value: Any = None, sort: Any = None,
    kind: Any = None, metrics: MetricSelection = None, progress: bool = False,
) -> Any:
    """`velkaron.from_long` of any table but a Dask or Spark DataFrame (see
    its docstring): a pandas DataFrame indexed by id, or a polars one."""
    for role, name in (("id", id), ("sort", sort), ("kind", kind)):
        refuse_unhashable(role, name)
    table = readable(table, [id, sort, kind] + (value if isinstance(value, list) else [value]))
    index_name = level_name(table, id)
    if id is None or value is None:
        table, id, sort, value, index_name = panel_defaults(table, id, sort, value, kind, index_name)
    # polars tables are read and returned without pandas if it is not there
    pandas: Any = installed("pandas") if is_polars(table) else require("pandas", "pandas", "velkaron.from_long")
    factorize = factorize_without_pandas if pandas is None else pandas.factorize
    names = metric_names(metrics)
    if is_polars(table):  # before any work: polars needs distinct column names
        refuse_repeated_metrics(names, "a polars DataFrame")
    values = value_columns(value, kind)
    id_keys = key_column(table, id, "id")
    n = len(id_keys)
    kind_keys = None if kind is None else same_length(key_column(table, kind, "kind"), kind, id, n)
    sort_keys = None if sort is None else same_length(key_column(table, sort, "sort"), sort, id, n)
    layout = find_layout(factorize, id_keys, id, kind_keys, kind, sort_keys, sort)
    n_kinds = len(layout.kinds) if kind is not None else len(values)
    result = np.full((len(layout.ids), n_kinds, len(names)), np.nan)
    with progress_bar(progress, total=len(layout.start) * len(values)) as bar:
        for c, name in enumerate(values):
            samples = same_length(sample_column(table, name), name, id, n)
            result[layout.id_code, layout.kind_code + c] = _layout_values(names, samples, layout, bar)
    if kind is not None:
        refuse_colliding("kind", layout.kinds)
        columns = [f"{k}__{m}" for k in layout.kinds for m in names]
    elif isinstance(value, list):
        refuse_colliding("value", values)
        columns = [f"{c}__{m}" for c in values for m in names]
    else:
        columns = list(names)
    flat = result.reshape(len(layout.ids), len(columns))
    if is_polars(table):
        return _polars_result(table, id, layout, flat, columns)
    index = pandas.Index(layout.ids, name=index_name, tupleize_cols=False)
    return pandas.DataFrame(flat, index=index, columns=pandas.Index(columns, tupleize_cols=False))


def _layout_values(names: list[str], samples: NDArray[Any], layout: Layout, bar: Any) -> NDArray[np.float64]:
    """The metrics of every series of `layout` over one value column: one
    call over the table as it lies, or over a copy of its samples each put
    in its place (writes to anywhere are quicker than reads from anywhere:
    a gather in the order would take twice as long)."""
    if layout.place is None:
        return compute_series(names, samples, layout.start, layout.length, layout.step, bar)
    placed = np.empty(len(samples), samples.dtype)
    for at in range(0, len(samples), GATHER_SAMPLES):
        placed[layout.place[at:at + GATHER_SAMPLES]] = samples[at:at + GATHER_SAMPLES]
    return compute_series(names, placed, layout.start, layout.length, 1, bar)


def _polars_result(table: Any, id: str, layout: Layout, values: NDArray[np.float64], columns: list[str]) -> Any:
    """The result as a polars DataFrame: the id column (named and typed as in
    the table), then the metric columns."""
    pl: Any = polars_if_loaded()  # loaded: the table is a polars one
    refuse_id_among(id, columns, "a polars DataFrame")
    # the ids in order of first appearance, of their dtype: each id's first row
    rows = layout.start if layout.first is None else layout.first
    first = np.full(len(layout.ids), len(table), np.intp)
    np.minimum.at(first, layout.id_code, rows)
    labels = table.get_column(id).gather(first)
    if labels.null_count():
        labels = pl.Series(id, np.asarray(layout.ids), dtype=table.schema[id], strict=False)
    return pl.DataFrame([labels] + [pl.Series(name, values[:, k]) for k, name in enumerate(columns)])
