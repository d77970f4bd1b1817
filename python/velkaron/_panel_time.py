"""The time of a panel, one rule for every format, and the reading of the
index of a table indexed by (instance, time). pandas is never
imported here: labels are pandas ones only if pandas is imported already."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np
from numpy.typing import NDArray

from ._extras import pandas_if_loaded

# --- time: one rule for every panel format ------------------------------------------
# A panel's samples are ordered by their time labels wherever it has them (the
# (instance, time) table's level 1, a nested cell's index, a DataFrame's time
# axis): rows out of order are sorted, as from_long sorts by its `sort`; a
# missing time point (NaT, NaN) or one repeated within an instance is refused,
# naming the instance, for neither has a place in the series.

_TIME_INDEXES = ("DatetimeIndex", "TimedeltaIndex", "PeriodIndex")


def is_time_index(labels: Any) -> bool:
    pd: Any = pandas_if_loaded()
    return isinstance(labels, tuple(getattr(pd, name) for name in _TIME_INDEXES))


def is_time_labels(labels: Any) -> bool:
    """Whether pandas labels can order samples: times (datetime, timedelta,
    period) or numbers."""
    pd: Any = pandas_if_loaded()
    types = pd.api.types
    return is_time_index(labels) or (types.is_numeric_dtype(labels.dtype) and not types.is_bool_dtype(labels.dtype))


def time_order(time: Any, codes: NDArray[np.intp], instance: Any, where: str,
               ranks: NDArray[Any] | None = None) -> NDArray[np.intp] | None:
    """The order of the rows by (instance code, time point), or None when
    they are in it already; a ValueError for time labels that are not numbers
    or times, or a time point missing or repeated within an instance.
    `time` is a pandas Index, `codes` each row's instance numbered in order of
    first appearance, `instance(code)` how a message names instance `code`,
    `where` where the time points are (a level, an index); `ranks`, when
    known, the time points numbered in their order (a MultiIndex's codes
    into a sorted level), which spares a sort."""
    if isinstance(time, pandas_if_loaded().RangeIndex) and time.step > 0:  # type: ignore[union-attr]
        return None if (codes[1:] >= codes[:-1]).all() else np.argsort(codes, kind="stable")
    if not is_time_labels(time):
        raise ValueError(f"{instance(int(codes[0]))}: {where}, the time, is not numbers or times "
                         f"(dtype {time.dtype}): a panel's time points order its samples")
    missing = np.asarray(time.isna())
    if missing.any():
        row = int(np.flatnonzero(missing)[0])
        raise ValueError(f"{instance(int(codes[row]))} has a missing time point ({plain(time[row])!r} in "
                         f"{where}): every sample needs its time; drop those rows or give them one")
    points = _points(time)
    same = codes[1:] == codes[:-1]
    if (codes[1:] >= codes[:-1]).all() and (points[1:] > points[:-1])[same].all():
        return None
    if ranks is None:
        ranks = np.unique(points, return_inverse=True)[1].reshape(-1)
    # one sort of one integer key: instance-major, then time
    key = codes.astype(np.int64) * (int(ranks.max()) + 1) + ranks
    order: NDArray[np.intp] = np.argsort(key)  # keys distinct but for repeats, refused below
    key = key[order]
    repeated = key[1:] == key[:-1]
    if repeated.any():
        row = int(order[int(np.flatnonzero(repeated)[0]) + 1])
        raise ValueError(f"{instance(int(codes[row]))} has the time point {plain(time[row])!r} ({where}) "
                         f"twice: remove the duplicates, e.g. df[~df.index.duplicated()]")
    return order


def _points(time: Any) -> NDArray[Any]:
    """Time labels as NumPy numbers in their order (times as integers)."""
    pd: Any = pandas_if_loaded()
    if is_time_index(time):
        return np.asarray(time.asi8)
    dtype = time.dtype
    if isinstance(dtype, pd.api.extensions.ExtensionDtype):  # nullable numbers, without missing ones here
        types = pd.api.types
        kind = np.float64 if types.is_float_dtype(dtype) else \
            np.uint64 if types.is_unsigned_integer_dtype(dtype) else np.int64
        return np.asarray(time.to_numpy(dtype=kind))
    return np.asarray(time)


def series_order(labels: Any, instance: str, where: str) -> NDArray[np.intp] | None:
    """`time_order` of the time labels of one instance's series."""
    return time_order(labels, np.zeros(len(labels), np.intp), lambda _: instance, where)


def plain(label: Any) -> Any:
    """A NumPy scalar as the Python one, for a message."""
    return label.item() if isinstance(label, np.generic) else label


# --- the index of a panel indexed by (instance, time) ---------------------------

def level_name(frame: Any, level: int) -> str:
    name = frame.index.names[level]
    return f"level {level}" if name is None else f"level {level}, {name!r}"


def too_many_levels(frame: Any, what: str) -> str:
    names = list(frame.index.names)
    return (f"{what} has a row index of {frame.index.nlevels} levels {names!r}: a panel's index "
            f"has two, (instance, time); join the instance levels into one "
            f"(e.g. reset_index) or drop {level_name(frame, 0)} and the others above the time")


class PanelRows(NamedTuple):
    """The rows of a DataFrame indexed by (instance, time)."""

    codes: NDArray[np.intp]  # each row's instance, numbered in order of first appearance
    labels: Any  # the instances' labels, a pandas Index named as level 0
    order: NDArray[np.intp] | None  # the rows by (instance, time); None: the table's order is that


def panel_rows(frame: Any, what: str) -> PanelRows:
    """The one reading of the index of a panel indexed by (instance, time),
    for `features`, `from_long` and the transformers alike: two levels,
    instances without a missing label, time points by the panel time rule."""
    pd: Any = pandas_if_loaded()
    if frame.index.nlevels != 2:
        raise ValueError(too_many_levels(frame, what))
    level_codes = np.asarray(frame.index.codes[0])
    if (level_codes < 0).any():
        raise ValueError(f"{what}: {level_name(frame, 0)}, the instances, holds a missing label")
    change = level_codes[1:] != level_codes[:-1]
    firsts = np.concatenate([np.zeros(min(len(level_codes), 1), np.intp), np.flatnonzero(change) + 1])
    if len(np.unique(level_codes[firsts])) == len(firsts):
        # each instance's rows together (the usual panel): numbered run by run, no hashing
        codes = np.concatenate([np.zeros(len(firsts) and 1, np.intp), np.cumsum(change, dtype=np.intp)])
        index = frame.index.levels[0][level_codes[firsts]]
    else:
        codes, labels = pd.factorize(frame.index.get_level_values(0))
        codes = codes.astype(np.intp, copy=False)
        index = labels if isinstance(labels, pd.Index) else pd.Index(labels)
    index = index.rename(frame.index.names[0])
    if len(codes) == 0:
        return PanelRows(codes, index, None)
    levels = frame.index.levels[1]
    ranks = frame.index.codes[1] if levels.is_monotonic_increasing else None
    order = time_order(frame.index.get_level_values(1), codes,
                       lambda code: f"{what}: instance {plain(index[code])!r}", level_name(frame, 1), ranks)
    return PanelRows(codes, index, order)
