"""The readers of collections: sets of instances, each of one or more channels
along time, in the forms sktime and aeon hand them over (a list of (c, T_i)
arrays, a list of DataFrames with time along the rows, a DataFrame indexed by
(instance, time), a DataFrame whose cells are Series), each read as one
Collection (`_collection.py`), its samples in order of time
(`_panel_time.py`). pandas is never imported here: a table is a pandas one
only if pandas is imported already."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Literal, TypeGuard

import numpy as np

from ._collection import Collection
from ._compute import refuse_dtype, unmasked
from ._extras import pandas_if_loaded
from ._panel_time import (
    is_time_index, is_time_labels, level_name, panel_rows, plain, series_order, too_many_levels,
)


Reading = Literal["panel", "wide"]


# --- which tables are collections ------------------------------------------------

def multiindex_reading(frame: Any, what: str, ask_panel: str, ask_wide: str) -> Reading:
    """How a DataFrame with hierarchical row labels is read when the caller
    did not say: "panel" when its last level is time by dtype (datetime,
    timedelta, period), or numbers and the table has one column (a series of
    one sample per row is not a wide table); "wide" when the last level
    cannot be time (strings, categories, booleans, objects); otherwise a
    ValueError naming both readings and how to ask for each."""
    pd: Any = pandas_if_loaded()
    last = frame.index.levels[-1]
    types = pd.api.types
    time = isinstance(last, (pd.DatetimeIndex, pd.TimedeltaIndex, pd.PeriodIndex))
    numbers = (types.is_integer_dtype(last.dtype) or types.is_float_dtype(last.dtype)) \
        and not types.is_bool_dtype(last.dtype)
    if not (time or numbers):
        return "wide"
    if frame.index.nlevels != 2:
        raise ValueError(too_many_levels(frame, what) + f"; {ask_wide} reads one series per row")
    if time or frame.shape[1] == 1:
        return "panel"
    name = level_name(frame, 1)
    raise ValueError(
        f"{what} has a two-level row index whose last level ({name}) holds numbers, and "
        f"{frame.shape[1]} columns: it reads two ways. As a panel, level 0 the instance and "
        f"level 1 the time, each column a channel: {ask_panel}. As a wide table, each row a "
        f"series of {frame.shape[1]} samples labelled by both levels: {ask_wide}")


def is_nested(frame: Any) -> bool:
    """Whether a DataFrame holds series in its cells (sktime's nested_univ)."""
    pd: Any = pandas_if_loaded()
    for name, dtype in frame.dtypes.items():
        if dtype == object and len(frame):
            cell = frame[name].iloc[0]
            if isinstance(cell, (pd.Series, np.ndarray)):
                return True
    return False


def is_frame_list(data: Any) -> bool:
    pd = pandas_if_loaded()
    return isinstance(data, (list, tuple)) and len(data) > 0 and pd is not None \
        and isinstance(data[0], pd.DataFrame)


def is_array_list(data: Any) -> TypeGuard[Sequence[Any]]:
    """A list of NumPy arrays (or pandas Series): one instance each."""
    pd = pandas_if_loaded()
    kinds = (np.ndarray,) if pd is None else (np.ndarray, pd.Series)
    return isinstance(data, (list, tuple)) and len(data) > 0 and isinstance(data[0], kinds)


def refuse_text_columns(frame: Any, what: str) -> None:
    """A TypeError naming the columns of a DataFrame that are not numeric."""
    types = pandas_if_loaded().api.types  # type: ignore[union-attr]
    wrong = [c for c, (_, column) in zip(frame.columns, frame.items()) if not _numbers(types, column)]
    if wrong:
        listed = ", ".join(repr(c) for c in wrong[:5]) + (", ..." if len(wrong) > 5 else "")
        raise TypeError(
            f"{what} has columns that are not numeric: {listed} (NumPy reads the table as an "
            f"object array): convert them to numbers, e.g. df.astype(float), or leave them out")


_NUMBERS_INSIDE = ("floating", "integer", "mixed-integer-float", "boolean", "decimal", "empty")


def _numbers(types: Any, column: Any) -> bool:
    """Whether a column holds numbers: of a numeric dtype, or objects that
    are all numbers (missing values aside: read_samples names them)."""
    dtype = column.dtype
    if types.is_numeric_dtype(dtype) or types.is_bool_dtype(dtype):
        return True
    return dtype == object and types.infer_dtype(column, skipna=True) in _NUMBERS_INSIDE


# --- reading ---------------------------------------------------------------------

def read_array_list(data: Sequence[Any], what: str) -> Collection:
    """A list of (c, T_i) arrays (aeon's np-list), or of 1-D series."""
    arrays = []
    for i, item in enumerate(data):
        if type(item) is np.ndarray and item.dtype.kind in "biuf":
            arrays.append(item)  # the common case, checked at NumPy's speed
            continue
        array = np.asarray(_as_numbers(unmasked(item, f"{what}[{i}]")))
        refuse_dtype(array.dtype, f"{what}[{i}]", array)
        arrays.append(array)
    ndim = arrays[0].ndim
    if ndim not in (1, 2):
        raise ValueError(f"{what}[0] is {ndim}-D: an instance is a (n_channels, T) array or a 1-D series")
    for i, array in enumerate(arrays):
        if array.ndim != ndim:
            raise ValueError(f"{what}[{i}] is {array.ndim}-D and {what}[0] {ndim}-D: "
                             "every instance has the same number of axes")
    if ndim == 1:
        arrays = [a.reshape(1, -1) for a in arrays]
    shapes = [a.shape for a in arrays]
    _check_shapes(shapes, what)
    lengths = np.repeat(np.asarray([t for _, t in shapes], dtype=np.intp), shapes[0][0])
    channels = None if ndim == 1 else range(shapes[0][0])
    return Collection(np.empty(0), np.empty(0, np.intp), lengths, len(arrays), channels, None, arrays)


def read_frame_list(data: Sequence[Any], what: str) -> Collection:
    """A list of DataFrames, one per instance: time along the rows and a
    column per channel (sktime's df-list), or time along the columns and a
    row per channel (aeon's df-list), as `frame_list_time_axis` tells; the
    samples by their time labels (the panel time rule)."""
    pd: Any = pandas_if_loaded()
    for i, frame in enumerate(data):
        if not isinstance(frame, pd.DataFrame):
            raise TypeError(f"{what}[{i}] is a {type(frame).__name__}: a list of DataFrames holds one "
                            "DataFrame per instance")
    time_axis = frame_list_time_axis(data, what)
    frames = data if time_axis == 0 else [frame.T for frame in data]
    first = frames[0]
    where = "columns" if time_axis == 0 else "rows (the index)"
    parts, shapes = [], []
    for i, frame in enumerate(frames):
        label = f"{what}[{i}]"
        if frame.shape[1] != first.shape[1]:
            raise ValueError(f"{label} has {frame.shape[1]} channels ({where}), {what}[0] has "
                             f"{first.shape[1]}: every instance has the same channels")
        if not frame.columns.equals(first.columns):
            raise ValueError(f"{label} has the channels {list(frame.columns)!r}, {what}[0] "
                             f"{list(first.columns)!r}: every instance has the same channels")
        refuse_text_columns(frame, label)
        part = frame.to_numpy(dtype=np.float64, na_value=np.nan).T
        order = series_order(frame.index, label, "its index" if time_axis == 0 else "its columns")
        parts.append(part if order is None else part[:, order])
        shapes.append((frame.shape[1], frame.shape[0]))
    _check_shapes(shapes, what)
    lengths = np.repeat(np.asarray([t for _, t in shapes], dtype=np.intp), shapes[0][0])
    return Collection(np.empty(0), np.empty(0, np.intp), lengths, len(data), list(first.columns),
                      pd.RangeIndex(len(data)), parts)


def frame_list_time_axis(frames: Sequence[Any], what: str) -> int:
    """The axis of time in a list of DataFrames: the one along which the
    instances differ in size (the channels are fixed); at equal sizes, the
    axis labelled by times (datetime, timedelta, period), else by numbers
    beside labels that are not (channel names), else by its positions 0..n-1
    (a default RangeIndex, or sktime's int64 index) beside other labels; a
    ValueError naming both readings when that leaves both axes alike (no
    labels of their own on either)."""
    pd: Any = pandas_if_loaded()
    rows = {frame.shape[0] for frame in frames}
    columns = {frame.shape[1] for frame in frames}
    if len(rows) > 1 and len(columns) > 1:
        i = next(i for i, f in enumerate(frames) if f.shape[0] != frames[0].shape[0])
        j = next(j for j, f in enumerate(frames) if f.shape[1] != frames[0].shape[1])
        raise ValueError(f"{what}[{i}] and {what}[{j}] differ from {what}[0] in rows and in columns: "
                         "the instances may differ in length, but not in their channels")
    if len(rows) > 1:
        return 0
    if len(columns) > 1:
        return 1
    first = frames[0]
    for test in (is_time_index, is_time_labels, _positions):  # the first test that tells the axes apart
        rows_are, columns_are = test(first.index), test(first.columns)
        if rows_are != columns_are:
            return 0 if rows_are else 1
    raise ValueError(
        f"{what} is a list of DataFrames of one shape {first.shape} that reads two ways: time along "
        "the rows and a column per channel (sktime's df-list), or time along the columns and a row per "
        "channel (aeon's df-list). Name the channels: the columns for the first "
        "(df.set_axis(names, axis=1)), the rows for the second, or pass NumPy arrays "
        "(n_channels, T): [df.to_numpy().T for df in data] for the first, "
        "[df.to_numpy() for df in data] for the second")


def _positions(labels: Any) -> bool:
    """Whether an axis is labelled by its positions 0, 1, ..., n - 1, in any
    order (the labels pandas gives when none are given, sktime's int64 time
    index, or one of them reordered): no names of their own."""
    pd: Any = pandas_if_loaded()
    if isinstance(labels, pd.RangeIndex):
        return bool(labels.start == 0 and labels.step == 1)
    if not (pd.api.types.is_integer_dtype(labels.dtype) and not pd.api.types.is_bool_dtype(labels.dtype)):
        return False
    if labels.hasnans:
        return False
    return bool((np.sort(np.asarray(labels, dtype=np.int64)) == np.arange(len(labels))).all())


def read_indexed_panel(frame: Any, what: str) -> Collection:
    """A DataFrame indexed by (instance, time), one column per channel
    (sktime's pd-multiindex): the rows of each instance by time (`panel_rows`),
    instances in order of first appearance."""
    if frame.index.nlevels == 2 and frame.shape[1] == 0:
        raise ValueError(f"{what} has no columns: a panel has at least one channel")
    rows = panel_rows(frame, what)
    refuse_text_columns(frame, what)
    values = frame.to_numpy(dtype=np.float64, na_value=np.nan)
    codes, labels = rows.codes, rows.labels
    if len(values) == 0:
        empty = np.empty(0, np.intp)
        return Collection(np.empty(0), empty, empty, 0, list(frame.columns), labels)
    if rows.order is not None:
        codes, values = codes[rows.order], values[rows.order]
    counts = np.bincount(codes, minlength=len(labels))
    n, c = len(labels), values.shape[1]
    lengths = np.repeat(counts, c).astype(np.intp)
    if (counts == counts[0]).all():
        # equal lengths: the series one after another, for one call over them all
        series = values.reshape(n, counts[0], c).transpose(0, 2, 1).reshape(-1)
        starts = np.arange(n * c, dtype=np.intp) * counts[0]
        return Collection(np.ascontiguousarray(series), starts, lengths, n, list(frame.columns), labels)
    first_rows = np.concatenate([[0], np.cumsum(counts)[:-1]]).astype(np.intp)
    flat = np.ascontiguousarray(values.T).reshape(-1)
    # series (i, k): channel k's column, instance i's rows
    starts = (first_rows[:, None] + np.arange(c) * len(values)).reshape(-1)
    return Collection(flat, starts, lengths, n, list(frame.columns), labels)


def read_nested(frame: Any, what: str) -> Collection:
    """A DataFrame whose cells are series (sktime's nested_univ): a row per
    instance, a column per channel; a Series' samples by its index (the
    panel time rule), an array's or a list's as they are."""
    pd: Any = pandas_if_loaded()
    parts, lengths = [], []
    for i, (label, row) in enumerate(zip(frame.index, frame.itertuples(index=False, name=None))):
        for column, cell in zip(frame.columns, row):
            where = f"{what}: the cell of instance {plain(label)!r}, column {plain(column)!r},"
            if not isinstance(cell, (pd.Series, np.ndarray, list, tuple)):
                raise TypeError(f"{where} is a {type(cell).__name__}: a nested table holds a series "
                                "in every cell")
            try:
                array = np.asarray(_as_numbers(unmasked(cell, where)))
                refuse_dtype(array.dtype, where, array)
            except (TypeError, ValueError) as error:
                raise TypeError(f"{where} is not a series of numbers: {error}") from None
            if array.ndim != 1:
                raise ValueError(f"{where} is {array.ndim}-D: a cell holds one series")
            if len(array) == 0:
                raise ValueError(f"{where} is empty: every series needs at least one sample")
            if isinstance(cell, pd.Series):
                order = series_order(cell.index, f"{what}: instance {plain(label)!r}",
                                     f"the index of its cell in column {plain(column)!r}")
                array = array if order is None else array[order]
            parts.append(array)
            lengths.append(len(array))
    if frame.shape[1] == 0:
        raise ValueError(f"{what} has no columns: a panel has at least one channel")
    n = len(frame)
    if n == 0:
        return Collection(np.empty(0), np.empty(0, np.intp), np.empty(0, np.intp), 0,
                          list(frame.columns), frame.index)
    flat = np.concatenate(parts, dtype=np.float64)
    counts = np.asarray(lengths, dtype=np.intp)
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]]).astype(np.intp)
    return Collection(flat, starts, counts, n, list(frame.columns), frame.index)


def _as_numbers(item: Any) -> Any:
    """A pandas Series of a numeric extension dtype as float64 (pd.NA as NaN)."""
    pd = pandas_if_loaded()
    if pd is not None and isinstance(item, pd.Series) and isinstance(item.dtype, pd.api.extensions.ExtensionDtype) \
            and (pd.api.types.is_numeric_dtype(item.dtype) or pd.api.types.is_bool_dtype(item.dtype)):
        return item.to_numpy(dtype=np.float64, na_value=np.nan)
    return item


def _check_shapes(shapes: Sequence[tuple[int, ...]], what: str) -> None:
    """Every instance (c, T) has the channels of the first and a sample."""
    channels = shapes[0][0]
    table = np.asarray(shapes, dtype=np.intp)
    if (table[:, 0] == channels).all() and (table > 0).all():
        return
    for i, (c, t) in enumerate(shapes):
        if c != channels:
            raise ValueError(f"{what}[{i}] has {c} channels, {what}[0] has {channels}: "
                             "every instance has the same number of channels")
        if c == 0 or t == 0:
            raise ValueError(f"{what}[{i}] is empty (shape {(c, t)}): every instance needs at "
                             "least one channel and one sample")

