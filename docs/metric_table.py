"""The README's metric table, generated from the module's own catalogue.

    python docs/metric_table.py           # print the table
    python docs/metric_table.py --write   # refresh it in README.md

Names, groups and descriptions come from `_velkaron.list_metrics()`; the
one-line definitions are kept here, one per metric, and a metric without one
is an error, so the table cannot fall behind the catalogue.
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
    "max": "largest sample (a NaN first sample is the result; later NaNs are skipped)",
    "min": "smallest sample (same NaN rule as max)",
    "mean": "sum of the samples, left to right, divided by T",
    "median": "Hyndman–Fan type-5 quantile at p = 0.5",
    "sum": "x_0 + x_1 + … + x_{T−1}, left to right",
    "std": "√(Σ(x_j − mean)² / (T − 1))",
    "skew": "m₃ / m₂^1.5 · √(T(T − 1)) / (T − 2), with m_k = Σ(x_j − mean)^k / T",
    "kurt": "T · Σ(x_j − mean)⁴ / (Σ(x_j − mean)²)², not reduced by 3",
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


def metric_table():
    catalogue = _velkaron.list_metrics()
    missing = [name for name, _, _ in catalogue if name not in DEFINITIONS]
    if missing:
        raise KeyError(f"no definition for metric(s) {missing}: add them to DEFINITIONS")
    stale = sorted(set(DEFINITIONS) - {name for name, _, _ in catalogue})
    if stale:
        raise KeyError(f"definitions of unknown metric(s) {stale}")
    lines = ["| name | group | description | definition |", "|---|---|---|---|"]
    for name, group, description in catalogue:
        lines.append(f"| `{name}` | {group} | {description} | {DEFINITIONS[name]} |")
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
