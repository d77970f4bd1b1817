"""The `axis` of the samples, read alike by features, rolling and
dask_features: an integer (bool refused) in range, by default the last, or
for a DataFrame indexed by time its rows."""

from __future__ import annotations

import operator
from typing import Any

from ._extras import pandas_if_loaded


class _LastAxis(int):
    """The type of `LAST_AXIS`, the default `axis`: -1, and yet told apart
    from an `axis=-1` the caller passed (a time-indexed DataFrame then has its
    series along the index)."""


LAST_AXIS: int = _LastAxis(-1)


def given_axis(axis: int) -> int | None:
    """The `axis` the caller passed, as an integer, or None when it was left
    at its default (`LAST_AXIS`); a TypeError for a non-integer."""
    return None if axis is LAST_AXIS else integer(axis, "axis")


def default_axis(data: Any, given: int | None) -> int:
    """The axis of the samples: the one given, else -1, or 0 for a DataFrame
    indexed by time."""
    return _time_axis(data) if given is None else given


def integer(value: object, name: str) -> int:
    """`value` as an integer: anything `operator.index` takes, but a bool;
    else a TypeError naming the argument `name`."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def normalize_axis(axis: int, ndim: int) -> int:
    """`axis` in 0 .. ndim - 1, or a ValueError."""
    if ndim == 0:
        raise ValueError("data is a single number: a series needs at least one axis of samples")
    if not -ndim <= axis < ndim:
        raise ValueError(f"axis {axis} is out of range for {ndim}-dimensional data")
    return axis % ndim


def _time_axis(data: Any) -> int:
    """The default axis of `data`: 0 for a DataFrame indexed by time, whose
    rows are time steps, else -1."""
    pd = pandas_if_loaded()
    time_index = (pd.DatetimeIndex, pd.TimedeltaIndex, pd.PeriodIndex) if pd is not None else ()
    if pd is not None and isinstance(data, pd.DataFrame) and isinstance(data.index, time_index):
        return 0
    return -1

