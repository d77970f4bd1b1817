"""The metric tables of docs/metrics.md, generated from the module's own catalogue.

    python docs/metric_table.py           # print the tables
    python docs/metric_table.py --write   # refresh them in docs/metrics.md

Names, groups and descriptions come from `_velkaron.list_metrics()`; the
one-line definitions, what a NaN sample does and the kinds of value on
short, flat and spiky rows come from the metrics' table, velkaron._metric_table,
and a metric without an entry there is an error, so the page cannot fall
behind the catalogue.
"""

import math
import pathlib
import sys

import _velkaron

from velkaron._metric_table import EDGE_KINDS, EDGE_NOTES, EDGE_ROWS, TABLE

# the page that holds both tables, between their markers
PAGE = pathlib.Path(__file__).resolve().parent / "metrics.md"
START, END = "<!-- metrics:start -->", "<!-- metrics:end -->"
EDGE_START, EDGE_END = "<!-- edges:start -->", "<!-- edges:end -->"
EDGE_COLUMNS = ["T = 0"] + list(EDGE_ROWS)


def _checked_names(table):
    """The catalogue's names, which must be the table's keys in the same order."""
    names = [name for name, _, _ in _velkaron.list_metrics()]
    if names != list(table):
        missing = [n for n in names if n not in table]
        stale = [n for n in table if n not in names]
        raise KeyError(f"velkaron._metric_table does not match the catalogue: add {missing}, remove {stale}, "
                       "in catalogue order")
    return names


def metric_table():
    catalogue = _velkaron.list_metrics()
    _checked_names(TABLE)
    lines = ["| name | group | description | definition | a NaN sample |", "|---|---|---|---|---|"]
    for name, group, description in catalogue:
        m = TABLE[name]
        lines.append(f"| `{name}` | {group} | {description} | {m.definition} | {m.nan_rule} |")
    return "\n".join(lines)


def value_kind(v):
    """The kind of a value as the edge table shows it."""
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "+inf" if v > 0 else "−inf"
    if v == 0:
        return "−0" if math.copysign(1.0, v) < 0 else "0"
    if abs(v) < 1e-12:
        return "tiny"
    if abs(v) > 1e12:
        return "huge"
    return "number"


def edge_kinds():
    """{name: kinds on T = 0 and each of EDGE_ROWS}, as the table in
    velkaron._metric_table states them."""
    names = _checked_names(EDGE_KINDS)
    return {n: (value_kind(TABLE[n].empty_row),) + tuple(EDGE_KINDS[n]) for n in names}


def edge_table():
    kinds = edge_kinds()
    marks = {}  # (metric, column) -> note numbers
    for number, note in enumerate(EDGE_NOTES, 1):
        for name in note.metrics:
            for column in note.rows:
                marks.setdefault((name, column), []).append(str(number))
    lines = ["| name | " + " | ".join(EDGE_COLUMNS) + " |", "|---|" + "---|" * len(EDGE_COLUMNS)]
    for name, row in kinds.items():
        cells = []
        for column, kind in zip(EDGE_COLUMNS, row):
            numbers = marks.get((name, column))
            cells.append(f"{kind} ({', '.join(numbers)})" if numbers else kind)
        lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    lines.append("")
    lines += [f"{number}. {', '.join(f'`{n}`' for n in note.metrics)} ({', '.join(note.rows)}): {note.text}"
              for number, note in enumerate(EDGE_NOTES, 1)]
    return "\n".join(lines)


def page_table(text, start=START, end=END):
    """A table as it stands in the page's text (None if the markers are missing)."""
    if start not in text or end not in text:
        return None
    return text.split(start, 1)[1].split(end, 1)[0].strip()


def _replace(text, start, end, table):
    if page_table(text, start, end) is None:
        sys.exit(f"{PAGE} has no {start} ... {end} section")
    head, rest = text.split(start, 1)
    return head + start + "\n" + table + "\n" + end + rest.split(end, 1)[1]


def main(argv):
    tables = [(START, END, metric_table()), (EDGE_START, EDGE_END, edge_table())]
    if "--write" in argv:
        text = PAGE.read_text()
        for start, end, table in tables:
            text = _replace(text, start, end, table)
        PAGE.write_text(text)
    else:
        print("\n\n".join(table for _, _, table in tables))


if __name__ == "__main__":
    main(sys.argv[1:])
