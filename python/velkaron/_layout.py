"""Where each series of a long table lies, in memory: the rows grouped by
id and kind, in order of the sort column. A table already grouped is read
as it is (each series one run of rows, or rows at a fixed step, as the
sensors of each time step side by side); any other is put in order by each
row's place on a grid of its sort values (times at a fixed interval), or
else by one radix sort of the rows' (series, sort value) (_order.py). The
keys are numbered by _keys.py; no metric is computed here. The result, a
Layout, is all that the computing needs."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, NamedTuple, cast

import numpy as np
from numpy.typing import NDArray

from ._keys import key_codes, numeric_keys, polars_numbers, sort_offsets
from ._long_tables import refuse_duplicate
from ._order import CHUNK, Factorize, Offsets, group_counts, radix_order, smallest_uint


class Layout(NamedTuple):
    """Where each series lies: series s is samples start[s] : start[s] +
    length[s], of id code id_code[s] and kind code kind_code[s], among the
    table's samples as they lie (`place` None: series at `step` rows apart)
    or among the samples once each row's is put at place[row] of a new
    array; `first` the first row of each series in the table, where the
    samples are placed."""
    start: NDArray[np.intp]
    length: NDArray[np.intp]
    id_code: NDArray[np.intp]
    kind_code: NDArray[np.intp]
    ids: Any
    kinds: Any
    step: int = 1  # rows from one sample of a series to its next, where they are read in place
    place: NDArray[np.intp] | None = None
    first: NDArray[np.intp] | None = None


def find_layout(factorize: Factorize, ids: Any, id: Any, kinds: Any, kind: Any, sort: Any, sort_name: Any) -> Layout:
    """The series of the table: already grouped in the table (one pass over
    the keys finds each series as one run of rows, in order of `sort`), or
    lying at a fixed step in it (the sensors of a time step side by side),
    or else put in order by the samples' (series, sort value). polars
    columns of strings are numbered first, and their strings are the
    layout's labels."""
    id_numbers = polars_numbers(factorize, ids)
    kind_numbers = None if kinds is None else polars_numbers(factorize, kinds)
    layout = _grouped(factorize, ids if id_numbers is None else id_numbers[0], id,
                      kinds if kind_numbers is None else kind_numbers[0], kind, sort, sort_name)
    if id_numbers is not None:  # polars' numbers back to the strings
        layout = layout._replace(ids=id_numbers[1][np.asarray(layout.ids).astype(np.intp)])
    if kind_numbers is not None:
        layout = layout._replace(kinds=kind_numbers[1][np.asarray(layout.kinds).astype(np.intp)])
    return layout


def _grouped(factorize: Factorize, ids: Any, id: Any, kinds: Any, kind: Any, sort: Any, sort_name: Any) -> Layout:
    """find_layout of keys that NumPy, pandas or Python compare."""
    n = len(ids)
    numeric = numeric_keys(ids)
    if numeric is not None:
        key = numeric  # runs found on the values themselves
    else:
        key, id_labels = key_codes(factorize, ids, id, "ids")
    kind_codes, kind_labels, n_kinds = None, None, 1
    if kinds is not None:
        kind_codes, kind_labels = key_codes(factorize, kinds, kind, "kinds")
        n_kinds = max(len(kind_labels), 1)
    sort_key, radix, sort_value = (None, None, None) if sort is None else sort_offsets(factorize, sort, sort_name)
    if kind_codes is not None:
        side_by_side = _side_by_side(factorize, key, numeric, id_labels if numeric is None else None, id,
                                     kind_codes, kind_labels, sort_key)
        if side_by_side is not None:
            return side_by_side
    change = key[1:] != key[:-1]
    if kind_codes is not None:
        change |= kind_codes[1:] != kind_codes[:-1]

    runs = np.count_nonzero(change) + 1 if n else 0
    by_value = False
    if 2 * runs <= n or n <= 1:  # runs of 2 rows or more on average: perhaps one run per series
        run_start = np.concatenate([np.zeros(min(n, 1), np.intp), _few_true(change) + 1])
        run_length = np.diff(np.append(run_start, n))
        if numeric is not None:
            run_id, id_labels = key_codes(factorize, key[run_start], id, "ids")
            run_id = run_id.astype(np.intp)  # codes may come in a narrow type
        else:
            run_id = key[run_start].astype(np.intp)
        run_kind = np.zeros_like(run_start) if kind_codes is None else kind_codes[run_start].astype(np.intp)
        run_group = run_id * n_kinds + run_kind
        n_groups = len(id_labels) * n_kinds
        grouped = runs == 0 or np.bincount(run_group, minlength=n_groups).max() == 1
        if grouped and sort_key is not None:
            ordered = np.greater(sort_key[1:], sort_key[:-1])
            ordered |= change  # in place: no third array of a row each
            grouped = bool(ordered.all())
            del ordered
        if grouped:
            return Layout(run_start, run_length, run_id, run_kind, id_labels, kind_labels)
        group = np.repeat(run_group.astype(smallest_uint(n_groups)), run_length)
    else:
        # rows of many series interleaved: each row's series numbered
        small = None if numeric is None else _small_integers(numeric)
        by_value = small is not None  # numbered by value, renumbered by first appearance below
        if small is not None:
            numbers, id_labels = small
        else:
            if numeric is not None:
                key, id_labels = key_codes(factorize, numeric, id, "ids")
            codes = key
            numbers = lambda rows: codes[rows].astype(np.intp)  # noqa: E731
        del small
        n_groups = len(id_labels) * n_kinds
        group = np.empty(n, smallest_uint(n_groups))
        for at in range(0, n, CHUNK):  # in the narrow type at once, a chunk at a time
            rows = slice(at, at + CHUNK)
            group[rows] = numbers(rows) if kind_codes is None else numbers(rows) * n_kinds + kind_codes[rows]
        del numbers
    del key, change, kind_codes
    stepped = _at_a_step(group, n_groups, sort_key)
    if stepped is not None:  # read in place, at that step
        step, first = stepped
        series = group[first].astype(np.intp)
        length = group_counts(group, n_groups)[series]  # by the series' numbers before any renumbering
        del group
        if by_value:
            id_labels, series = _first_appearance_by_value(series, id_labels, n_kinds)
        return Layout(first, length, series // n_kinds, series % n_kinds,
                      id_labels, kind_labels, step)
    del sort_key
    offsets = None if radix is None else radix()
    grid = None if offsets is None else _grid_places(group, n_groups, offsets)
    if grid is not None:  # times on a grid: each sample's place computed, no sort
        del group
        present = np.flatnonzero(grid.counts)
        id_code, kind_code = present // n_kinds, present % n_kinds
        first = grid.first[present]
        if by_value:
            id_code, id_labels = _by_first_appearance(first, id_code, id_labels)
        return Layout(grid.start[present], grid.counts[present], id_code, kind_code, id_labels, kind_labels,
                      place=grid.place, first=first)
    order, twice, counts = radix_order(group, n_groups, offsets)
    if twice is not None and sort_value is not None:
        row = int(order[twice])
        refuse_duplicate(int(group[row]), sort_value(row), n_kinds, id_labels, kind_labels, sort_name)
    del group
    present = np.flatnonzero(counts)
    length = counts[present]
    start = np.cumsum(length) - length
    id_code, kind_code = present // n_kinds, present % n_kinds
    first = np.minimum.reduceat(order, start).astype(np.intp) if len(start) else np.zeros(0, np.intp)
    if by_value:
        id_code, id_labels = _by_first_appearance(first, id_code, id_labels)
    place = np.empty(len(order), np.intp)
    for at in range(0, len(order), CHUNK):  # the order turned to places: writes to anywhere are quicker than reads
        place[order[at:at + CHUNK]] = np.arange(at, min(at + CHUNK, len(order)))
    del order
    return Layout(start, length, id_code, kind_code, id_labels, kind_labels, place=place, first=first)


def _side_by_side(factorize: Factorize, key: NDArray[Any], numeric: NDArray[Any] | None, id_labels: Any, id: Any,
                  kind_codes: NDArray[Any], kind_labels: Any, sort_key: Any) -> Layout | None:
    """The layout of a table whose kinds follow each other in one order at
    every time step (the sensors of a step side by side, each id's steps one
    after another), found without numbering each row's series: every series
    lies at the step of the number of kinds, from a row whose id differs from
    the id a step before (or one of the first rows) to the next such row of
    its kind. None for any other table."""
    step, n = len(kind_labels), len(key)
    if step < 2 or n < step or not np.array_equal(kind_codes[:step], np.arange(step)) \
            or not np.array_equal(kind_codes[step:], kind_codes[:-step]):
        return None
    change = key[step:] != key[:-step]
    if sort_key is not None:
        ordered = np.greater(sort_key[step:], sort_key[:-step])
        ordered |= change
        if not bool(ordered.all()):
            return None  # not in order of `sort` along its rows
        del ordered
    start = np.concatenate([np.arange(step), _few_true(change) + step])
    del change
    if numeric is not None:
        series_id, id_labels = key_codes(factorize, key[start], id, "ids")
    else:
        series_id = key[start].astype(np.intp)
    series_id = np.asarray(series_id).astype(np.intp)
    series_kind = start % step
    if len(start) and np.bincount(series_id * step + series_kind).max() > 1:
        return None  # a series in two pieces: the rows of an id not together
    # each series ends where the next of its kind starts, the last at its kind's last row
    by_kind = np.argsort(series_kind, kind="stable")
    first, kind_of = start[by_kind], series_kind[by_kind]
    end = np.append(first[1:], 0)
    last = np.append(kind_of[1:] != kind_of[:-1], True)
    end[last] = kind_of[last] + (n - 1 - kind_of[last]) // step * step + step
    length = np.empty_like(start)
    length[by_kind] = (end - first) // step
    return Layout(start, length, series_id, series_kind, id_labels, kind_labels, step)


def _few_true(mask: NDArray[np.bool_]) -> NDArray[np.intp]:
    """np.flatnonzero(mask) for a mask mostly false (the rows where an id
    changes), found eight entries at a time."""
    whole = len(mask) // 8 * 8
    words = np.flatnonzero(mask[:whole].view(np.uint64) != 0)  # NumPy finds true bools faster than nonzero words
    if 64 * len(words) > whole:
        return np.flatnonzero(mask)
    near = (words[:, None] * 8 + np.arange(8)).ravel()
    return np.concatenate([near[mask[near]], whole + np.flatnonzero(mask[whole:])])


def _at_a_step(group: NDArray[Any], n_groups: int, sort_key: Any) -> tuple[int, NDArray[np.intp]] | None:
    """(step, first rows) when every series lies at rows first, first + step,
    ... (in order of `sort`): the step of the first series, the first rows in
    table order. Linking each row to the one a step further where both are
    of one series makes chains; one chain per series (no two chains of one
    group) is that layout."""
    n = len(group)
    probe = group[1:min(n, 4097)]
    hits = np.flatnonzero(probe == group[0])
    if n < 4 or not len(hits):
        return None
    step = int(hits[0]) + 1
    if step == 1:
        return None  # runs: found as runs, not here
    head = min(n, CHUNK)  # more chains in the first rows than series in all: a shuffled table
    if head - np.count_nonzero(group[step:head] == group[:head - step]) > n_groups:
        return None
    same = group[step:] == group[:-step]
    if n - np.count_nonzero(same) > n_groups:
        return None
    if sort_key is not None and not bool(((sort_key[step:] > sort_key[:-step]) | ~same).all()):
        return None
    chained = np.zeros(n, bool)
    chained[step:] = same
    first = np.flatnonzero(~chained)
    if len(np.unique(group[first])) != len(first):
        return None
    return step, first


def _first_appearance_by_value(series: NDArray[np.intp], id_labels: Any, n_kinds: int) -> tuple[Any, NDArray[np.intp]]:
    """Ids numbered by value renumbered in order of first appearance, from
    the series in order of their first rows."""
    id_code = series // n_kinds
    unique, first = np.unique(id_code, return_index=True)
    appearance = unique[np.argsort(first, kind="stable")]
    renumber = np.empty(len(id_labels), np.intp)
    renumber[appearance] = np.arange(len(appearance))
    return id_labels[appearance], renumber[id_code] * n_kinds + series % n_kinds


def _small_integers(values: NDArray[Any]) -> tuple[Callable[[slice], NDArray[np.intp]], NDArray[Any]] | None:
    """Integer ids of a range not much wider than their count, numbered by
    value (no hashing): the numbers of any rows, and the values of the range."""
    if values.dtype.kind not in "iub" or len(values) == 0:
        return None
    low, high = int(values.min()), int(values.max())
    width = high - low + 1
    if width > 2 * len(values):
        return None

    def numbers(rows: slice) -> NDArray[np.intp]:
        number: NDArray[np.intp]
        if values.dtype.kind == "u":  # subtracted unsigned, so that nothing wraps
            return cast("NDArray[np.intp]", (values[rows] - values.dtype.type(low)).astype(np.intp))
        number = values[rows].astype(np.intp)
        number -= low
        return number

    if values.dtype.kind == "b":
        return numbers, np.arange(low, high + 1).astype(bool)
    # in the ids' own type (wrapping arithmetic), as a float could not hold them
    return numbers, np.arange(width).astype(values.dtype) + values.dtype.type(low)


def _by_first_appearance(
    first: NDArray[Any], id_code: NDArray[np.intp], values: NDArray[Any],
) -> tuple[NDArray[np.intp], NDArray[Any]]:
    """Ids renumbered in order of first appearance in the table, from the
    first row of each series (the series of one id adjacent), and their
    values."""
    new_id = np.concatenate([[True], id_code[1:] != id_code[:-1]])
    id_start = np.flatnonzero(new_id)
    appearance = np.argsort(np.minimum.reduceat(first, id_start), kind="stable")
    renumber = np.empty(len(id_start), np.intp)
    renumber[appearance] = np.arange(len(id_start))
    return renumber[np.cumsum(new_id) - 1], values[id_code[id_start][appearance]]


class Grid(NamedTuple):
    """Rows in order of (group, key) by place: row r's sample goes to place
    place[r], the rows of group g fill places start[g] : start[g] + counts[g]
    (counts[g] 0: no rows), and first[g] is its first row in the table (n where
    it has none)."""
    place: NDArray[np.intp]
    start: NDArray[np.intp]
    counts: NDArray[np.intp]
    first: NDArray[np.intp]


# A grid is used while it has at most this many slots per row: its mask of
# filled slots is a byte a slot.
GRID_SLOTS_PER_ROW = 4


def _grid_places(group: NDArray[Any], n_groups: int, key: Offsets) -> Grid | None:
    """The rows in order of (group, key) without a sort, when the keys lie on
    a grid (integer offsets at a common step, as times at a fixed interval)
    with no gaps within a group: each row's slot (group * width + key //
    step, the step guessed from a sample) is computed from its key, the rows
    of a group fill a run of slots, and the runs are then moved together.
    Slots in order of (group, key), no two rows in one: the same order as
    radix_order's. None for any other keys (a repeat is left to radix_order,
    which finds where it is)."""
    n = len(group)
    steps = _grid_steps(key, n, GRID_SLOTS_PER_ROW * n // max(n_groups, 1)) if n >= 2 else None
    if steps is None:
        return None
    width, steps_at = steps
    slots = n_groups * width
    place = np.empty(n, np.intp)
    filled = np.zeros(slots, bool)
    for at in range(0, n, CHUNK):
        rows = slice(at, at + CHUNK)
        slot = place[rows]
        slot[...] = group[rows]
        slot *= width
        slot += steps_at(rows)
        filled[slot] = True
    if np.count_nonzero(filled) != n:
        return None  # a (group, key) twice
    rows_filled = filled.reshape(n_groups, width)
    count = np.count_nonzero(rows_filled, axis=1)
    runs = np.count_nonzero(rows_filled[:, 0]) + np.count_nonzero(rows_filled[:, 1:] > rows_filled[:, :-1])
    if runs != np.count_nonzero(count):
        return None  # a gap within a group
    slot_start = np.arange(n_groups) * width + np.argmax(rows_filled, axis=1)
    del filled, rows_filled
    start = np.cumsum(count) - count
    shift = slot_start - start  # the empty slots before each group's run
    if shift.any():
        for at in range(0, n, CHUNK):
            place[at:at + CHUNK] -= shift[group[at:at + CHUNK]]
    return Grid(place, start, count, _first_rows(group, n_groups, count))


def _grid_steps(key: Offsets, n: int, most: int) -> tuple[int, Callable[[Any], NDArray[np.int64]]] | None:
    """(width, steps(rows)): each row's key in steps of the grid from the
    smallest, 0 ... width - 1, the step guessed from an even sample of the
    keys (integers: their greatest common divisor; floats: their smallest
    difference, each key rounded to a step). Any function that never puts a
    larger key at fewer steps keeps the order; a key off the step shares a
    step with another (refused) or keeps its order. None when the grid
    would be wider than `most` steps."""
    sample = np.linspace(0, n - 1, 4096).astype(np.intp)
    if key.linear is not None:
        values = np.unique(key.linear(sample))
        step_f = float(np.diff(values).min()) if len(values) > 1 else 1.0
        span = key.linear_span
        if not (step_f > 0 and np.isfinite(span)) or span / step_f >= most:
            return None
        width = int(np.rint(span / step_f)) + 1
        linear = key.linear

        def float_steps(rows: Any) -> NDArray[np.int64]:
            offset = linear(rows)
            offset /= step_f
            return np.rint(offset, out=offset).astype(np.int64)

        return width, float_steps
    if key.span < 0:
        return None
    step = max(int(np.gcd.reduce(key.at(sample))), 1)
    width = key.span // step + 1
    if width > most:
        return None

    def integer_steps(rows: Any) -> NDArray[np.int64]:
        offset = key.at(rows)
        if step > 1:
            offset //= np.uint64(step)
        return offset.view(np.int64)

    return width, integer_steps


def _first_rows(group: NDArray[Any], n_groups: int, count: NDArray[np.intp]) -> NDArray[np.intp]:
    """The first row of each group (n where it has none), a chunk at a time
    until every group with rows has been seen (in the first chunk, for a
    shuffled table)."""
    n = len(group)
    first = np.full(n_groups, n, np.intp)
    present = np.count_nonzero(count)
    for at in range(0, n, CHUNK):
        np.minimum.at(first, group[at:at + CHUNK], np.arange(at, min(at + CHUNK, n)))
        if np.count_nonzero(first < n) == present:
            break
    return first
