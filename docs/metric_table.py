"""The README's metric table, generated from the module's own catalogue.

    python docs/metric_table.py           # print the table
    python docs/metric_table.py --write   # refresh it in README.md

Names, groups and descriptions come from `_velkaron.list_metrics()`; the
one-line definitions and what a NaN sample does come from the metrics'
table, tests/metrics.py, and a metric without an entry there is an error,
so the README cannot fall behind the catalogue.
"""

import pathlib
import sys

import _velkaron

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from metrics import TABLE  # noqa: E402

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
START, END = "<!-- metrics:start -->", "<!-- metrics:end -->"

def metric_table():
    catalogue = _velkaron.list_metrics()
    names = [name for name, _, _ in catalogue]
    if names != list(TABLE):
        missing = [n for n in names if n not in TABLE]
        stale = [n for n in TABLE if n not in names]
        raise KeyError(f"tests/metrics.py does not match the catalogue: add {missing}, remove {stale}, "
                       "in catalogue order")
    lines = ["| name | group | description | definition | a NaN sample |", "|---|---|---|---|---|"]
    for name, group, description in catalogue:
        m = TABLE[name]
        lines.append(f"| `{name}` | {group} | {description} | {m.definition} | {m.nan_rule} |")
    return "\n".join(lines)


def readme_table(text):
    """The table as it stands in the README text (None if the markers are missing)."""
    if START not in text or END not in text:
        return None
    return text.split(START, 1)[1].split(END, 1)[0].strip()


def main(argv):
    table = metric_table()
    if "--write" in argv:
        text = README.read_text()
        if readme_table(text) is None:
            sys.exit(f"{README} has no {START} ... {END} section")
        head, rest = text.split(START, 1)
        README.write_text(head + START + "\n" + table + "\n" + END + rest.split(END, 1)[1])
    else:
        print(table)


if __name__ == "__main__":
    main(sys.argv[1:])
