"""The README's metric table, generated from the module's own catalogue.

    python docs/metric_table.py           # print the table
    python docs/metric_table.py --write   # refresh it in README.md

Names, groups and descriptions come from `_velkaron.list_metrics()`; the
one-line definitions and what a NaN sample does are kept here, one entry per
metric, and a metric without one is an error, so the table cannot fall
behind the catalogue.
"""

import pathlib
import sys

import _velkaron

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
START, END = "<!-- metrics:start -->", "<!-- metrics:end -->"

# x_0 .. x_{T-1} are the samples of one series; r_j = |x_j|; vertex j of the
# polar polygon is (r_j cos θ_j, r_j sin θ_j) with θ_j = 2πj/T. A "|" inside a
# Markdown table cell is written "\|".
DEFINITIONS = {
    "max": "largest sample",
    "min": "smallest sample",
    "mean": "sum of the samples, left to right, divided by T",
    "median": "Hyndman–Fan type-5 quantile at p = 0.5",
    "sum": "x_0 + x_1 + … + x_{T−1}, left to right",
    "std": "√(Σ(x_j − mean)² / (T − 1)); rows summed in pairs (see below)",
    "skew": "m₃ / m₂^1.5 · √(T(T − 1)) / (T − 2), with m_k = Σ(x_j − mean)^k / T; rows summed in pairs (see below)",
    "kurt": "T · Σ(x_j − mean)⁴ / (Σ(x_j − mean)²)², not reduced by 3; rows summed in pairs (see below)",
    "amplitude": "max − min",
    "fslope": r"largest \|x_{j+1} − x_j\|",
    "abs_sum": r"Σ\|x_j\|",
    "amd": r"Σ\|x_{j+1} − x_j\| / (T − 1)",
    "mse": "Σx_j², the plain sum of squares (not divided by T)",
    "fqr": "Hyndman–Fan type-5 quantile at p = 0.25",
    "tqr": "Hyndman–Fan type-5 quantile at p = 0.75",
    "iqr": "tqr − fqr",
    "area_ts": "½ sin(2π/T) Σ r_j r_{j+1}: the polygon's area as T triangles at the origin",
    "angle": "2πk / (T − 1) for the first index k of the largest r_j (the last sample maps to 2π)",
    "gyration_radius": "mean distance of the vertices from the polygon's area centroid, vertex 0 counted at both ends of the ring (divisor T + 1)",
    "csi": "perimeter² / (4π · area_ts); 1 for a circle, 4/π for a square",
    "area_q1": "area of the polygon within x ≥ 0, y ≥ 0",
    "area_q2": "area of the polygon within x ≤ 0, y ≥ 0",
    "area_q3": "area of the polygon within x ≤ 0, y ≤ 0",
    "area_q4": "area of the polygon within x ≥ 0, y ≤ 0",
    "polar_balance": "population standard deviation (divisor 4) of the four quadrant areas",
}


# What a NaN sample does to the metric of its row.
PROPAGATES = "propagates: the row's result is NaN"
NAN_RULES = {
    "max": "the result if it is sample 0; skipped anywhere else",
    "min": "the result if it is sample 0; skipped anywhere else",
    "mean": PROPAGATES,
    "median": PROPAGATES,
    "sum": PROPAGATES,
    "std": PROPAGATES,
    "skew": PROPAGATES,
    "kurt": PROPAGATES,
    "amplitude": "NaN if it is sample 0; skipped anywhere else",
    "fslope": "NaN if it is sample 0 or 1 (the first difference); later NaN differences are skipped",
    "abs_sum": PROPAGATES,
    "amd": PROPAGATES + " (T ≥ 2)",
    "mse": PROPAGATES,
    "fqr": PROPAGATES,
    "tqr": PROPAGATES,
    "iqr": PROPAGATES,
    "area_ts": PROPAGATES,
    "angle": "never the maximum; at sample 0 it makes the angle 0",
    "gyration_radius": PROPAGATES,
    "csi": PROPAGATES,
    "polar_balance": "NaN when a quadrant area is NaN",
}
for _q in "1234":
    NAN_RULES["area_q" + _q] = ("depends on where it sits: NaN when a neighbouring vertex lies in the "
                                "quadrant; dropped when both neighbours lie outside it")


def metric_table():
    catalogue = _velkaron.list_metrics()
    names = {name for name, _, _ in catalogue}
    for table, label in ((DEFINITIONS, "DEFINITIONS"), (NAN_RULES, "NAN_RULES")):
        missing = [name for name, _, _ in catalogue if name not in table]
        if missing:
            raise KeyError(f"no entry for metric(s) {missing}: add them to {label}")
        stale = sorted(set(table) - names)
        if stale:
            raise KeyError(f"{label} has entries for unknown metric(s) {stale}")
    lines = ["| name | group | description | definition | a NaN sample |", "|---|---|---|---|---|"]
    for name, group, description in catalogue:
        lines.append(f"| `{name}` | {group} | {description} | {DEFINITIONS[name]} | {NAN_RULES[name]} |")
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
