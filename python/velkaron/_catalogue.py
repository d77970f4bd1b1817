"""The metric names, their types, and what a `metrics` argument selects."""

from __future__ import annotations

import difflib
from collections.abc import Iterable, Set
from typing import Literal, Optional, Union, cast

import _velkaron

# Written out so that editors complete names and type checkers catch typos;
# a test keeps it equal to the catalogue.
Metric = Literal[
    "max", "min", "mean", "median", "sum", "std", "skew", "kurt", "amplitude",
    "fslope", "abs_sum", "amd", "mse", "fqr", "tqr", "iqr",
    "area_ts", "angle", "gyration_radius", "csi",
    "area_q1", "area_q2", "area_q3", "area_q4", "polar_balance",
]
Group = Literal["basic", "polar"]

# None (every metric), a group, one metric, or an iterable of metric and
# group names. typing.Union, not "|": this alias is evaluated at run time, on
# Python 3.10 too.
MetricSelection = Optional[Union[Metric, Group, Iterable[Union[Metric, Group]]]]

# The names come from the core at import. The package calls _velkaron from
# three modules only: this one (the names), _compute.py (every compute) and
# _config.py (the build facts).
METRICS = cast("tuple[Metric, ...]", tuple(name for name, _, _ in _velkaron.list_metrics()))
_GROUPS = {
    group: tuple(name for name, g, _ in _velkaron.list_metrics() if g == group)
    for group in ("basic", "polar")
}
# What each metric computes, in one line (`velkaron metrics` prints them).
DESCRIPTIONS = {name: text for name, _, text in _velkaron.list_metrics()}


def metric_names(metrics: MetricSelection) -> list[str]:
    """The metric names that `metrics` selects, in the order given (the
    catalogue order for None and for a group, which a list may also hold)."""
    if metrics is None:
        return list(METRICS)
    if isinstance(metrics, str):
        if metrics in _GROUPS:
            return list(_GROUPS[metrics])
        return [_known(metrics, also=tuple(_GROUPS))]
    if isinstance(metrics, bytes):
        raise TypeError("metrics must be str names, not bytes")
    if isinstance(metrics, Set):  # set, frozenset, dict.keys()
        raise TypeError(
            f"metrics is a {type(metrics).__name__}, which has no column order: "
            "pass a list, e.g. sorted(metrics)"
        )
    names: list[str] = []
    for name in metrics:
        if not isinstance(name, str):
            raise TypeError(f"metric names are str, not {type(name).__name__}: {name!r}")
        # no group shares a metric's name, so either reading is the only one
        names.extend(_GROUPS.get(name) or [_known(name)])
    return names


def _known(name: str, also: tuple[str, ...] = ()) -> str:
    """`name` if it is a metric; else a ValueError suggesting the closest of
    the metric names and of `also` (the group names, where one is allowed)."""
    if name in METRICS:
        return name
    close = difflib.get_close_matches(name, METRICS + also, n=3, cutoff=0.6)
    hint = f" Did you mean {_either(close, 'or')}?" if close else ""
    groups = f", the groups {_either(also, 'and')}" if also else ""
    raise ValueError(f"Unknown metric: {name}.{hint} The names are in velkaron.METRICS{groups}.")


def _either(words: Iterable[str], conjunction: str) -> str:
    """'a', 'b' or 'c' (with conjunction "or")."""
    *first, last = [repr(w) for w in words]
    return f"{', '.join(first)} {conjunction} {last}" if first else last
