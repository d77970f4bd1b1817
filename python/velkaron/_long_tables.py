"""Every refusal of a long table's arguments and keys, with its message: those
checked before anything is computed (names, value columns, lengths, the
defaults of a panel indexed by (instance, time)) and those found while the
series are numbered and put in order (missing keys, sort values that do not
order, two samples at one sort value: raised by _keys.py and _layout.py with
the messages made here). The checks of Dask and Spark tables share them too.
The columns themselves are read in _reading.py."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._panel_time import is_time_labels, panel_rows
from ._reading import is_pandas


def refuse_unhashable(role: str, name: Any) -> None:
    """TypeError for an id, sort or kind that is not one column name (a list)."""
    try:
        hash(name)
    except TypeError:
        raise TypeError(
            f"{role}={name!r} is not a column name: {role} names one column (or pandas index "
            f"level); for a key of several columns, make one column of their tuples"
            + (" (value takes a list of columns)" if role != "value" else "")
        ) from None


def panel_defaults(
    table: Any, id: Any, sort: Any, value: Any, kind: Any, index_name: Any,
) -> tuple[Any, Any, Any, Any, Any]:
    """table, id, sort, value and the result's index name for a pandas
    DataFrame indexed by (instance, time), as sktime and aeon hold panels:
    level 0 the id, level 1 the sort, every column a value. Levels without
    a name of their own (None, or a column's name) are read under names of
    their own, so that no column is taken for them. Without sort and kind, a
    panel whose time is numbers or times is read by `panel_rows`, the
    panel's one reading (its rows by time, a missing or repeated time point
    refused naming the instance); with a kind, or a time of other values,
    from_long sorts by level 1."""
    if not is_pandas(table):
        missing = "id" if id is None else "value"
        raise TypeError(f"from_long needs {missing}=...: only a pandas DataFrame with a two-level row "
                        f"index (instance, time) has defaults for id, sort and value")
    if id is None:
        levels = table.index.nlevels
        if levels != 2:
            raise ValueError(
                f"from_long without id reads a DataFrame indexed by (instance, time): level 0 the "
                f"id, level 1 the sort; this one has {levels} index level"
                f"{'s' if levels != 1 else ''} {list(table.index.names)!r}: name the id (and sort)"
            )
        names = list(table.index.names)
        index_name = names[0]
        own = [name if name is not None and name not in table.columns and names.count(name) == 1
               else f"__velkaron_level_{k}__" for k, name in enumerate(names)]
        if own != names:
            table = table.rename_axis(index=own)
        id = own[0]
        if sort is None and kind is None and is_time_labels(table.index.levels[1]):
            # the panel's own reading (as features reads it): its rows by (instance, time)
            order = panel_rows(table, "table").order
            table = table if order is None else table.iloc[order]
        elif sort is None:
            sort = own[1]
    if value is None:
        value = [c for c in table.columns if c not in (id, sort, kind)]
        if not value:
            raise ValueError("the table has no column left for the samples: name value=...")
    return table, id, sort, value, index_name


def level_name(table: Any, id: Any) -> Any:
    """The result's index name: the id level's name when id names a level by position."""
    if is_pandas(table) and isinstance(id, int) \
            and not isinstance(id, bool) and id not in table.columns and id not in table.index.names:
        return table.index.names[id]
    return id


def value_columns(value: Any, kind: Any) -> list[Any]:
    """The value columns named (one, unless `value` is a list), refused when
    a list goes with `kind`, is empty or names a column twice: the one check
    of `value` for tables in memory and on an engine alike."""
    if not isinstance(value, list):
        return [value]
    if kind is not None:
        raise ValueError(
            "kind and a list of value columns cannot go together: either one value "
            "column split by kind, or one series per value column"
        )
    if not value:
        raise ValueError("value is an empty list: name at least one column")
    seen = []
    for name in value:
        if name in seen:
            raise ValueError(f"value names column {name!r} twice")
        seen.append(name)
    return value


def same_length(column: Any, name: Any, id: Any, n: int) -> Any:
    """`column`, refused unless it has the n rows of the id column."""
    if len(column) != n:
        raise ValueError(f"columns {id!r} and {name!r} differ in length: {n} and {len(column)}")
    return column


def refuse_colliding(role: str, labels: Any) -> None:
    """ValueError for two kinds (or value columns) that name the same result
    columns, as 1 and "1" do."""
    seen: dict[str, Any] = {}
    for label in labels:
        text = f"{label}"
        if text in seen:
            raise ValueError(
                f"the {role}s {_plain(seen[text])!r} and {_plain(label)!r} both give the result's columns "
                f"{text}__<metric>: make them distinct as text (e.g. one type)"
            )
        seen[text] = label


def refuse_unordered(labels: NDArray[Any], name: Any) -> None:
    """TypeError for sort values that do not order (3 and "a"): factorize
    orders such values by type, where sorting them would fail."""
    if len(labels) < 2:
        return
    try:
        ordered = bool(np.all(labels[1:] > labels[:-1]))
    except TypeError as error:
        raise TypeError(
            f"sort={name!r}: column {name!r} holds values that cannot be ordered together ({error}); "
            f"sort needs values of one ordered kind: numbers, strings, datetimes or timedeltas"
        ) from error
    if not ordered:
        raise TypeError(
            f"sort={name!r}: column {name!r} holds values that do not order consistently "
            f"(e.g. {labels[0]!r} and {labels[1]!r}); sort needs values of one ordered kind"
        )


def refuse_duplicate(group: int, value: Any, n_kinds: int, id_labels: Any, kind_labels: Any, sort: Any) -> None:
    """ValueError for two samples of series `group` at sort value `value`."""
    series = f"id {_plain(id_labels[group // n_kinds])!r}"
    if kind_labels is not None:
        series += f", kind {_plain(kind_labels[group % n_kinds])!r},"
    raise ValueError(
        f"column {sort!r} has duplicate values within a series: {series} has two samples "
        f"at {sort}={_plain(value)!r}. The usual cause is a table of several series per "
        f"id (sensors, channels) without their column given as kind=..."
    )


def missing_keys(name: Any, what: str) -> str:
    """The one message for a column of ids, kinds or sort values (`what`)
    that has missing ones, in memory and on an engine alike."""
    return f"column {name!r} has missing {what}"


def _plain(value: Any) -> Any:
    """A NumPy scalar as Python prints it well: a number or a string as
    itself, a datetime or timedelta as its text."""
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return str(value)
    return value.item() if isinstance(value, np.generic) else value
