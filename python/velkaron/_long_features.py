"""from_long of a table in memory, as every Dask and Spark worker also runs
it on its part of a table: the table read (_reading.py) and checked
(_long_tables.py), its series found (_layout.py), computed in batches of
paired rows, and the result as a pandas or polars DataFrame."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.lib.stride_tricks import as_strided
from numpy.typing import NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, progress_bar
from ._extras import installed, polars_if_loaded, require
from ._layout import Layout, find_layout
from ._long_tables import (
    level_name, panel_defaults, refuse_colliding, refuse_unhashable, same_length, value_columns,
)
from ._order import factorize_without_pandas
from ._reading import is_polars, key_column, readable, sample_column
from ._tables import refuse_id_among, refuse_repeated_metrics


# Samples gathered per call when a table is read through its order: 2 MB of
# float64, small next to the table, large enough to amortise a call.
GATHER_SAMPLES = 1 << 18
# Samples of the table read at once when series side by side are copied
# into contiguous rows: 512 kB, as a core's cache holds them.
COPY_SAMPLES = 1 << 16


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
            result[layout.id_code, layout.kind_code + c] = _compute_series(names, samples, layout, bar)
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


def _compute_series(names: list[str], samples: NDArray[Any], layout: Layout, bar: Any) -> NDArray[np.float64]:
    """The metrics of every series of `layout`, those of each length as
    batches of paired rows: read in place where the series lie evenly spaced
    in the table (those of one length together, or those of each kind), else
    copied out a few MB at a time (with a copy of the last row for an odd
    batch, so that the pair costs no call of its own)."""
    values = np.empty((len(layout.start), len(names)))
    if not len(layout.start):
        return values
    if layout.order is None:  # by length, then kind: the series of a kind are often evenly spaced
        by_length = np.lexsort((layout.kind_code, layout.length))
    else:  # by length, in order: those of a length often follow each other in the order
        by_length = np.argsort(layout.length, kind="stable")
    lengths = layout.length[by_length]
    bounds = _length_bounds(lengths)
    if layout.order is not None:  # gathered through the order, a few MB at a time
        for a, b in zip(bounds[:-1].tolist(), bounds[1:].tolist()):
            _compute_gathered(names, samples, layout, by_length[a:b], int(lengths[a]), values, bar)
        return values
    if layout.step > 1:  # kinds side by side: a length's series of every kind in one read
        rest = [np.arange(a, b) for a, b in zip(bounds[:-1].tolist(), bounds[1:].tolist())
                if not _compute_side_by_side(names, samples, layout, _evenly_spaced(layout, by_length[a:b]),
                                             int(lengths[a]), values, bar)]
        if not rest:
            return values
        keep = np.concatenate(rest)
        by_length, lengths = by_length[keep], lengths[keep]
        bounds = _length_bounds(lengths)
    values[by_length] = _compute_in_table(names, samples, layout, by_length, bounds, bar)
    return values


def _length_bounds(lengths: NDArray[np.intp]) -> NDArray[np.intp]:
    """Where each run of equal `lengths` (sorted) starts, then their count."""
    return np.concatenate([[0], np.flatnonzero(lengths[1:] != lengths[:-1]) + 1, [len(lengths)]])


def _rows_per_call(row_samples: int) -> int:
    """Rows of `row_samples` samples each copied for one call, a few MB: an
    even number, so that every row stays paired."""
    rows = max(2, GATHER_SAMPLES // max(row_samples, 1))
    return rows - rows % 2


def _compute_in_table(names: list[str], samples: NDArray[Any], layout: Layout, by_length: NDArray[np.intp],
                      bounds: NDArray[np.intp], bar: Any) -> NDArray[np.float64]:
    """The metrics of the series `by_length` (sorted by length, then kind;
    those of a length from bounds[g] to bounds[g + 1]) lying in the table
    in its own order. Many lengths cost a core call each and little else:
    which lengths lie evenly spaced, and which rows pad an odd number, are
    found for all of them at once, and every length's rows are slices of one
    view of the table, or taken from it."""
    values = np.empty((len(by_length), len(names)))
    start = layout.start[by_length]
    first, end = bounds[:-1], bounds[1:]
    count = end - first
    # Evenly spaced: one or two series, or every gap between two starts of
    # the length the first one; and the gap positive.
    gap = np.append(np.diff(start), 0)  # gap[i]: from the start of series i to that of i + 1
    changes = np.concatenate([[0], np.cumsum(gap[1:] != gap[:-1])])  # changes[i]: among gap[0 .. i]
    even = (count < 2) | ((gap[first] > 0) & (changes[np.where(count >= 3, end - 2, first)] == changes[first]))
    spacing = np.where(count > 1, gap[first], 1)
    kinds = layout.kind_code[by_length]
    by_kind = ~even & (kinds[first] != kinds[end - 1])  # the series of each kind are often evenly spaced
    # The starts of each length's rows when copied: an odd number's last twice.
    odd = count % 2
    repeat = np.ones_like(start)
    repeat[end - 1] += odd
    padded = np.repeat(start, repeat)
    padded_first = first + np.cumsum(odd) - odd
    reach = np.maximum.reduceat(start, first)  # the last start of each length
    longest = _windows(samples, layout.step, int(layout.length.max()))
    read = compute_paired if layout.step == 1 else _compute_contiguous  # rows at a step: copied first
    for a, b, length, apart, evenly, split, at, last in zip(
            first.tolist(), end.tolist(), layout.length[by_length[first]].tolist(), spacing.tolist(),
            even.tolist(), by_kind.tolist(), padded_first.tolist(), reach.tolist()):
        windows = longest[:, :length] if last < len(longest) else _windows(samples, layout.step, length)
        if evenly:
            values[a:b] = read(names, windows[start[a]:start[a] + (b - a - 1) * apart + 1:apart], bar)
        elif not split:
            values[a:b] = _compute_copied(names, windows, padded[at:at + b - a + (b - a) % 2], b - a, bar)
        else:  # the kinds evenly spaced read in place, the others copied out together
            copied = []
            for part in _evenly_spaced(layout, by_length[a:b]):
                lo, a = a, a + len(part)
                some = start[lo:a]
                apart = int(some[1] - some[0]) if len(some) > 1 else 1
                if apart > 0 and (len(some) < 3 or bool((np.diff(some) == apart).all())):
                    rows = windows[some[0]:some[0] + (len(some) - 1) * apart + 1:apart]
                    values[lo:a] = read(names, rows, bar)
                else:
                    copied.append(np.arange(lo, a))
            if copied:
                where = np.concatenate(copied)
                values[where] = _compute_copied(names, windows, _padded(start[where]), len(where), bar)
    return values


def _windows(samples: NDArray[Any], step: int, length: int) -> NDArray[Any]:
    """A read-only view whose row k holds the `length` samples of a series
    starting at row k of the table, `step` rows apart."""
    item = samples.strides[0]
    span = (length - 1) * step + 1
    return as_strided(samples, shape=(len(samples) - span + 1, length), strides=(item, step * item),
                      writeable=False)


def _compute_copied(names: list[str], windows: NDArray[Any], padded: NDArray[np.intp], n: int,
                    bar: Any) -> NDArray[np.float64]:
    """The metrics of the first n of the rows `windows[padded]` (an even
    number of them: an odd n's last row twice), copied out a few MB at a
    time."""
    step = _rows_per_call(windows.shape[1])
    if len(padded) <= step:
        return _compute_padded(names, windows[padded], n, bar)
    return np.concatenate([_compute_padded(names, windows[padded[at:at + step]], min(step, n - at), bar)
                           for at in range(0, len(padded), step)])


def _compute_side_by_side(names: list[str], samples: NDArray[Any], layout: Layout, parts: list[NDArray[np.intp]],
                          length: int, values: NDArray[np.float64], bar: Any) -> bool:
    """The metrics of series of one length lying side by side at the layout's
    step (one part per place in the step, the ids' steps one after another),
    the samples of a few ids copied at once into contiguous rows of each part:
    one read of the table for all the parts. False, with nothing computed,
    when the parts do not lie so."""
    step = layout.step
    if len(parts) != step or len({len(part) for part in parts}) != 1:
        return False
    starts = np.stack([layout.start[part] for part in parts])
    offsets = starts[:, 0] - starts[:, 0].min()
    base = starts[int(np.argmin(offsets))]
    if sorted(offsets.tolist()) != list(range(step)) or not bool((starts - offsets[:, None] == base).all()) \
            or not bool((np.diff(base) == length * step).all()):
        return False
    item = samples.strides[0]
    block = as_strided(samples[int(base[0]):], shape=(len(base), length, step),
                       strides=(length * step * item, step * item, item), writeable=False)
    ids = _rows_per_call(length * step)
    buffer = np.empty((step, min(ids, len(base)), length), samples.dtype)
    few = max(1, COPY_SAMPLES // max(length * step, 1))
    for at in range(0, len(base), ids):
        some = block[at:at + ids]
        for row in range(0, len(some), few):  # a part of the table small enough to stay in cache as it is read
            part = some[row:row + few]
            np.copyto(buffer[:, row:row + len(part)], part.transpose(2, 0, 1))
        for offset, part in zip(offsets.tolist(), parts):
            values[part[at:at + len(some)]] = compute_paired(names, buffer[offset, :len(some)], bar)
    return True


def _compute_contiguous(names: list[str], rows: NDArray[Any], bar: Any) -> NDArray[np.float64]:
    """The metrics of `rows` whose samples lie at a step in the table, the
    rows copied a few MB at a time into contiguous ones: the core reads a row
    several times, and from a step of a few samples each read would pull in
    the other series' samples beside it."""
    n, length = rows.shape
    step = _rows_per_call(length)
    if n <= step:
        return compute_paired(names, np.ascontiguousarray(rows), bar)
    values = np.empty((n, len(names)))
    buffer = np.empty((step, length), rows.dtype)
    for at in range(0, n, step):
        some = rows[at:at + step]
        np.copyto(buffer[:len(some)], some)
        values[at:at + len(some)] = compute_paired(names, buffer[:len(some)], bar)
    return values


def _evenly_spaced(layout: Layout, members: NDArray[np.intp]) -> list[NDArray[np.intp]]:
    """The series of one length as one batch when their starts are evenly
    spaced, else one batch per kind (the series of each kind often are)."""
    start = layout.start[members]
    if len(start) < 3 or bool((np.diff(start) == start[1] - start[0]).all()):
        return [members]
    kinds = layout.kind_code[members]
    if kinds[0] == kinds[-1]:
        return [members]
    edges = np.flatnonzero(kinds[1:] != kinds[:-1]) + 1
    return np.split(members, edges)


def _compute_gathered(names: list[str], samples: NDArray[Any], layout: Layout, members: NDArray[np.intp],
                      length: int, values: NDArray[np.float64], bar: Any) -> None:
    """The series `members` of one length through the order, a few MB of
    samples at a time."""
    assert layout.order is not None
    start = layout.start[members]
    step = _rows_per_call(length)
    together = len(start) < 2 or bool((np.diff(start) == length).all())
    for at in range(0, len(members), step):
        part = members[at:at + step]
        if together:  # the series one after another: a slice of the order
            first = int(start[0]) + at * length
            where = layout.order[first:first + len(part) * length]
            # rows of the table, in range: "wrap" skips the check of each (a tenth of a gather from all over it)
            rows: NDArray[Any] = np.take(samples, where.astype(np.intp, copy=False), mode="wrap")
            values[part] = compute_paired(names, rows.reshape(len(part), length), bar)
        else:
            where = layout.order[_padded(start[at:at + step])[:, None] + np.arange(length)]
            gathered = np.take(samples, where.astype(np.intp, copy=False), mode="wrap")
            values[part] = _compute_padded(names, gathered, len(part), bar)


def _padded(start: NDArray[np.intp]) -> NDArray[np.intp]:
    """`start` with its last entry repeated if it has an odd number."""
    return np.append(start, start[-1]) if len(start) % 2 else start


def _compute_padded(names: list[str], rows: NDArray[Any], n: int, bar: Any) -> NDArray[np.float64]:
    """The metrics of the first n of `rows`, the rest being a copy that
    pairs an odd batch's last row."""
    values = compute_rows(names, rows, bar)[:n]
    if bar is not None and len(rows) > n:
        bar.update(n - len(rows))  # the copy is not a series
    return values


def compute_paired(names: list[str], rows: NDArray[Any], bar: Any = None) -> NDArray[np.float64]:
    """The named metrics of `rows`, each row computed as a paired row: an odd
    batch's last row is computed beside a copy of itself. A paired row's
    value does not depend on its partner, so each row's bits are its own."""
    n = len(rows)
    if n % 2 == 0:
        return compute_rows(names, rows, bar)
    # One call on a copy of the rows with the last one repeated while they are
    # a few MB; beyond, the rows in place but for the last few (enough for a
    # block of rows in vector lanes, as few as one for very long rows), which
    # are copied with it. Either way each row is the same paired row.
    few = n if rows.size <= GATHER_SAMPLES else min(n, max(2, min(8, GATHER_SAMPLES // rows.shape[1])) // 2 * 2 - 1)
    head = compute_rows(names, rows[:n - few], bar) if few < n else None
    tail = _compute_padded(names, np.concatenate([rows[n - few:], rows[-1:]]), few, bar)
    return tail if head is None else np.concatenate([head, tail])


def _polars_result(table: Any, id: str, layout: Layout, values: NDArray[np.float64], columns: list[str]) -> Any:
    """The result as a polars DataFrame: the id column (named and typed as in
    the table), then the metric columns."""
    pl: Any = polars_if_loaded()  # loaded: the table is a polars one
    refuse_id_among(id, columns, "a polars DataFrame")
    # the ids in order of first appearance, of their dtype: each id's first row
    rows = layout.start if layout.order is None else layout.order[layout.start].astype(np.intp)
    first = np.full(len(layout.ids), len(table), np.intp)
    np.minimum.at(first, layout.id_code, rows)
    labels = table.get_column(id).gather(first)
    if labels.null_count():
        labels = pl.Series(id, np.asarray(layout.ids), dtype=table.schema[id], strict=False)
    return pl.DataFrame([labels] + [pl.Series(name, values[:, k]) for k, name in enumerate(columns)])
