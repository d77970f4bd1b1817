"""Everything the tests, the docs and the benchmark know of each metric:
one entry per metric of the catalogue, in catalogue order (private: shipped
so that bench/ and docs/ import it as `velkaron._metric_table`).

A metric added to the C++ catalogue needs its entry here (and in EDGE_KINDS
below), its reference in velkaron._reference, and its name in the `Metric`
type of velkaron._catalogue: CONTRIBUTING.md's "Adding a metric" lists every
file. The tests compare this table with list_metrics() (names, groups,
descriptions) and check every kernel against its reference;
docs/metric_table.py writes docs/metrics.md's tables from it and bench/run.py
reads its peers.

- reference: the straightforward implementation (velkaron._reference), which
  follows the fixed evaluation order literally and is the judge of every
  bit; it never calls the module.
- definition, nan_rule: docs/metrics.md's one-line definition and what a NaN
  sample does ("|" in a Markdown cell is written "\\|").
- empty_row: the value of a row of no samples (T = 0).
- peer: the benchmark's fastest equivalent in NumPy, SciPy or Shapely (None
  where there is none).
"""

from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

from . import _reference as r
from ._extras import require
from ._reference import per_row

NAN = float("nan")
TWO_PI = 6.283185307179586


@dataclass(frozen=True)
class Peer:
    library: str  # "NumPy", "SciPy" or "Shapely" (which works polygon by polygon)
    fn: Callable[[np.ndarray], np.ndarray]


@dataclass(frozen=True)
class Metric:
    group: str
    description: str
    reference: Callable[[np.ndarray], np.ndarray]
    definition: str
    nan_rule: str
    empty_row: float
    peer: Optional[Peer]


def scipy_stats():
    return require("scipy.stats", "bench", "the benchmark's SciPy peers")


# --- peers of the polar metrics ------------------------------------------------

def _vertices(X):
    t = X.shape[1]
    r = np.abs(X)
    theta = (np.arange(t) * TWO_PI) / t
    return np.cos(theta) * r, np.sin(theta) * r


def numpy_area_ts(X):
    r = np.abs(X)
    return np.sin(TWO_PI / X.shape[1]) * 0.5 * (r * np.roll(r, -1, axis=1)).sum(axis=1)


def numpy_angle(X):
    return np.argmax(np.abs(X), axis=1) * (TWO_PI / (X.shape[1] - 1))


def numpy_gyration_radius(X):
    xs, ys = _vertices(X)
    xn, yn = np.roll(xs, -1, axis=1), np.roll(ys, -1, axis=1)
    c = xs * yn - xn * ys
    d6 = 3.0 * c.sum(axis=1)
    cx = ((xs + xn) * c).sum(axis=1) / d6
    cy = ((ys + yn) * c).sum(axis=1) / d6
    d = np.hypot(xs - cx[:, None], ys - cy[:, None])
    return (d.sum(axis=1) + d[:, 0]) / (X.shape[1] + 1)


def numpy_csi(X):
    xs, ys = _vertices(X)
    p = np.hypot(np.roll(xs, -1, axis=1) - xs, np.roll(ys, -1, axis=1) - ys).sum(axis=1)
    return p * p / (numpy_area_ts(X) * 4 * np.pi)


QUADRANT_BOXES = [(0, 0, 1, 1), (-1, 0, 0, 1), (-1, -1, 0, 0), (0, -1, 1, 0)]


def shapely_quadrant_areas(X, quadrants):
    """Areas of each row's polygon in the given quadrants (Shapely's clip_by_rect)."""
    shapely = require("shapely", "bench", "the benchmark's Shapely peers")
    xs, ys = _vertices(X)
    polygons = shapely.polygons(np.stack([xs, ys], axis=-1))
    big = float(np.abs(X).max()) * 2 + 1
    areas = [shapely.area(shapely.clip_by_rect(polygons, x0 * big, y0 * big, x1 * big, y1 * big))
             for q, (x0, y0, x1, y1) in enumerate(QUADRANT_BOXES) if q in quadrants]
    return np.stack(areas, axis=1)


# --- the table -------------------------------------------------------------------

# x_0 .. x_{T-1} are the samples of one series; r_j = |x_j|; vertex j of the
# polar polygon is (r_j cos θ_j, r_j sin θ_j) with θ_j = 2πj/T.
PROPAGATES = "propagates: the row's result is NaN"
QUADRANT_NAN_RULE = ("depends on where it sits: NaN when a neighbouring vertex lies in the "
                     "quadrant; dropped when both neighbours lie outside it")


def quadrant_area(q, description, definition):
    """The entry of area_q<q + 1>: the quadrant areas differ only in these."""
    return Metric(
        group="polar", description=description,
        reference=per_row(r._area_q(q)),
        definition=definition,
        nan_rule=QUADRANT_NAN_RULE,
        empty_row=0.0,
        peer=Peer("Shapely", lambda X: shapely_quadrant_areas(X, [q])[:, 0]),
    )


TABLE = {
    "max": Metric(
        group="basic", description="Maximum value",
        reference=per_row(r._max),
        definition="largest sample",
        nan_rule="the result if it is sample 0; skipped anywhere else",
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: X.max(axis=1)),
    ),
    "min": Metric(
        group="basic", description="Minimum value",
        reference=per_row(r._min),
        definition="smallest sample",
        nan_rule="the result if it is sample 0; skipped anywhere else",
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: X.min(axis=1)),
    ),
    "mean": Metric(
        group="basic", description="Arithmetic mean",
        reference=per_row(r._mean),
        definition="sum of the samples, left to right, divided by T",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: X.mean(axis=1)),
    ),
    "median": Metric(
        group="basic", description="Median (second quartile)",
        reference=per_row(r._median),
        definition="Hyndman–Fan type-5 quantile at p = 0.5",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: np.median(X, axis=1)),
    ),
    "sum": Metric(
        group="basic", description="Sum of values",
        reference=per_row(r._sum),
        definition="x_0 + x_1 + … + x_{T−1}, left to right",
        nan_rule=PROPAGATES,
        empty_row=0.0,
        peer=Peer("NumPy", lambda X: X.sum(axis=1)),
    ),
    "std": Metric(
        group="basic", description="Sample standard deviation (ddof=1)",
        reference=r.metric_std,
        definition="√(Σ(x_j − mean)² / (T − 1)); rows summed in pairs (see below)",
        nan_rule=PROPAGATES,
        empty_row=-0.0,
        peer=Peer("NumPy", lambda X: X.std(axis=1, ddof=1)),
    ),
    "skew": Metric(
        group="basic", description="Adjusted Fisher-Pearson skewness",
        reference=r.metric_skew,
        definition="m₃ / m₂^1.5 · √(T(T − 1)) / (T − 2), with m_k = Σ(x_j − mean)^k / T; rows summed in pairs (see below)",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("SciPy", lambda X: scipy_stats().skew(X, axis=1, bias=False)),
    ),
    "kurt": Metric(
        group="basic", description="Kurtosis (Pearson, non-excess)",
        reference=r.metric_kurt,
        definition="T · Σ(x_j − mean)⁴ / (Σ(x_j − mean)²)², not reduced by 3; rows summed in pairs (see below)",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("SciPy", lambda X: scipy_stats().kurtosis(X, axis=1, fisher=False)),
    ),
    "amplitude": Metric(
        group="basic", description="Range (max - min)",
        reference=per_row(r._amplitude),
        definition="max − min",
        nan_rule="NaN if it is sample 0; skipped anywhere else",
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: np.ptp(X, axis=1)),
    ),
    "fslope": Metric(
        group="basic", description="Maximum absolute first difference",
        reference=per_row(r._fslope),
        definition="largest \\|x_{j+1} − x_j\\|",
        nan_rule="NaN if it is sample 0 or 1 (the first difference); later NaN differences are skipped",
        empty_row=0.0,
        peer=Peer("NumPy", lambda X: np.abs(np.diff(X, axis=1)).max(axis=1)),
    ),
    "abs_sum": Metric(
        group="basic", description="Sum of absolute values",
        reference=per_row(r._abs_sum),
        definition="Σ\\|x_j\\|",
        nan_rule=PROPAGATES,
        empty_row=0.0,
        peer=Peer("NumPy", lambda X: np.abs(X).sum(axis=1)),
    ),
    "amd": Metric(
        group="basic", description="Mean absolute first difference",
        reference=per_row(r._amd),
        definition="Σ\\|x_{j+1} − x_j\\| / (T − 1)",
        nan_rule=PROPAGATES + " (T ≥ 2)",
        empty_row=0.0,
        peer=Peer("NumPy", lambda X: np.abs(np.diff(X, axis=1)).mean(axis=1)),
    ),
    "mse": Metric(
        group="basic", description="Mean power spectrum (sum of squares)",
        reference=per_row(r._mse),
        definition="Σx_j², the plain sum of squares (not divided by T)",
        nan_rule=PROPAGATES,
        empty_row=0.0,
        peer=Peer("NumPy", lambda X: (X * X).sum(axis=1)),
    ),
    "fqr": Metric(
        group="basic", description="First quartile (Q1)",
        reference=per_row(r._fqr),
        definition="Hyndman–Fan type-5 quantile at p = 0.25",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: np.percentile(X, 25, axis=1, method='hazen')),
    ),
    "tqr": Metric(
        group="basic", description="Third quartile (Q3)",
        reference=per_row(r._tqr),
        definition="Hyndman–Fan type-5 quantile at p = 0.75",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: np.percentile(X, 75, axis=1, method='hazen')),
    ),
    "iqr": Metric(
        group="basic", description="Interquartile range (Q3 - Q1)",
        reference=per_row(r._iqr),
        definition="tqr − fqr",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", lambda X: np.subtract(*np.percentile(X, [75, 25], axis=1, method='hazen'))),
    ),
    "area_ts": Metric(
        group="polar", description="Area of the polar-plot polygon",
        reference=per_row(r._area_ts),
        definition="½ sin(2π/T) Σ r_j r_{j+1}: the polygon's area as T triangles at the origin",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", numpy_area_ts),
    ),
    "angle": Metric(
        group="polar", description="Phase angle of the maximum",
        reference=per_row(r._angle),
        definition="2πk / (T − 1) for the first index k of the largest r_j (the last sample maps to 2π)",
        nan_rule="never the maximum; at sample 0 it makes the angle 0",
        empty_row=0.0,
        peer=Peer("NumPy", numpy_angle),
    ),
    "gyration_radius": Metric(
        group="polar", description="Mean vertex distance to the centroid",
        reference=per_row(r._gyration_radius),
        definition="mean distance of the vertices from the polygon's area centroid, vertex 0 counted at both ends of the ring (divisor T + 1)",
        nan_rule=PROPAGATES,
        empty_row=0.0,
        peer=Peer("NumPy", numpy_gyration_radius),
    ),
    "csi": Metric(
        group="polar", description="Cell shape index (perimeter^2 / 4*pi*area)",
        reference=per_row(r._csi),
        definition="perimeter² / (4π · area_ts); 1 for a circle, 4/π for a square",
        nan_rule=PROPAGATES,
        empty_row=NAN,
        peer=Peer("NumPy", numpy_csi),
    ),
    "area_q1": quadrant_area(0, "Polygon area in quadrant 1 (upper-right)",
                             "area of the polygon within x ≥ 0, y ≥ 0"),
    "area_q2": quadrant_area(1, "Polygon area in quadrant 2 (upper-left)",
                             "area of the polygon within x ≤ 0, y ≥ 0"),
    "area_q3": quadrant_area(2, "Polygon area in quadrant 3 (lower-left)",
                             "area of the polygon within x ≤ 0, y ≤ 0"),
    "area_q4": quadrant_area(3, "Polygon area in quadrant 4 (lower-right)",
                             "area of the polygon within x ≥ 0, y ≤ 0"),
    "polar_balance": Metric(
        group="polar", description="Std-dev of the four quadrant areas",
        reference=per_row(r._polar_balance),
        definition="population standard deviation (divisor 4) of the four quadrant areas",
        nan_rule="NaN when a quadrant area is NaN",
        empty_row=0.0,
        peer=Peer("Shapely", lambda X: shapely_quadrant_areas(X, range(4)).std(axis=1)),
    ),
}


# --- short, flat and spiky rows --------------------------------------------------

# The rows a model meets when its data is short or degenerate, and the kind of
# value each metric gives on them (with T = 0, the empty row of `empty_row`).
# docs/metric_table.py prints this as docs/metrics.md's second table; the tests
# check it against the module. Kinds: "0", "−0", "number", "+inf", "−inf",
# "NaN", "tiny" (a rounding residue, |v| < 1e-12, whose sign only says which
# way the rounding went) and "huge" (|v| > 1e12, one over such a residue).
EDGE_ROWS = {
    "T = 1": [2.0],
    "T = 2": [1.0, 3.0],
    "constant": [3.0] * 8,
    "zeros": [0.0] * 8,
    "spike": [0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0],
}

_SUM = ("number", "number", "number", "0", "number")
_QUARTILE = ("number", "number", "number", "0", "0")  # the spike is one sample in eight
_QUADRANT = ("0", "0", "number", "0", "0")

# One tuple per metric, in the order of EDGE_ROWS.
EDGE_KINDS = {
    "max": _SUM, "min": _QUARTILE, "mean": _SUM, "median": _QUARTILE,
    "sum": _SUM,
    "std": ("NaN", "number", "0", "0", "number"),
    "skew": ("NaN", "NaN", "NaN", "NaN", "number"),
    "kurt": ("NaN", "number", "NaN", "NaN", "number"),
    "amplitude": ("0", "number", "0", "0", "number"),
    "fslope": ("0", "number", "0", "0", "number"),
    "abs_sum": _SUM,
    "amd": ("0", "number", "0", "0", "number"),
    "mse": _SUM,
    "fqr": _QUARTILE, "tqr": _QUARTILE,
    "iqr": ("0", "number", "0", "0", "0"),
    "area_ts": ("tiny", "tiny", "number", "0", "0"),
    "angle": ("0", "number", "0", "0", "number"),
    "gyration_radius": ("NaN", "+inf", "number", "NaN", "NaN"),
    "csi": ("−0", "huge", "number", "NaN", "+inf"),
    "area_q1": _QUADRANT, "area_q2": _QUADRANT, "area_q3": _QUADRANT, "area_q4": _QUADRANT,
    "polar_balance": ("0", "0", "tiny", "0", "0"),
}


@dataclass(frozen=True)
class EdgeNote:
    metrics: tuple[str, ...]
    rows: tuple[str, ...]  # "T = 0" or keys of EDGE_ROWS
    text: str


# One sentence per surprising entry; every NaN, infinity, −0, tiny or huge
# value of a row with samples needs one (a test says which are missing).
EDGE_NOTES = [
    EdgeNote(("max", "min", "mean", "median", "amplitude", "fqr", "tqr", "iqr"), ("T = 0",),
             "An empty row has no extreme, mean or quantile: NaN, while its sums are 0."),
    EdgeNote(("std",), ("T = 0",),
             "The empty sum of squares, 0, divided by T − 1 = −1 is −0, and √−0 is −0."),
    EdgeNote(("skew", "kurt"), ("T = 0", "T = 1"),
             "No sample, or one, has no spread: the moments are 0 / 0."),
    EdgeNote(("std",), ("T = 1",),
             "One sample: a sum of squares of 0 over T − 1 = 0."),
    EdgeNote(("area_ts", "csi"), ("T = 0",),
             "The angle step 2π/T is +∞ and its sine NaN."),
    EdgeNote(("skew",), ("T = 2",),
             "The factor 1 / (T − 2) is +∞ and the third moment of two samples is 0: 0 · ∞."),
    EdgeNote(("kurt",), ("T = 2",),
             "Any two distinct samples have kurt exactly 1."),
    EdgeNote(("skew", "kurt"), ("constant", "zeros"),
             "A flat row has no spread: skew and kurt are 0 / 0."),
    EdgeNote(("area_ts",), ("T = 1", "T = 2"),
             "sin(2π/T) is sin(2π) ≈ −2.4e−16 for T = 1 and sin(π) ≈ 1.2e−16 for T = 2, "
             "not 0: one sample gives a tiny negative area, two a tiny positive one."),
    EdgeNote(("angle",), ("T = 2",),
             "The larger of two samples is the last, which maps to 2π."),
    EdgeNote(("gyration_radius",), ("T = 1", "zeros", "spike"),
             "The polygon has no area, so its centroid is 0 / 0."),
    EdgeNote(("gyration_radius",), ("T = 2",),
             "The two vertices' signed triangle areas cancel to exactly 0 while the centroid's "
             "weighted sums do not: the centroid, and the mean distance from it, are infinite."),
    EdgeNote(("csi",), ("T = 1",),
             "A perimeter of 0 over the tiny negative area_ts."),
    EdgeNote(("csi",), ("T = 2",),
             "The squared perimeter over the tiny area_ts: about 1e16."),
    EdgeNote(("csi",), ("zeros",),
             "Perimeter and area are both 0: 0 / 0."),
    EdgeNote(("csi",), ("spike",),
             "One vertex away from the origin makes a perimeter but no area: +∞."),
    EdgeNote(("polar_balance",), ("constant",),
             "The four quadrant areas of a regular polygon agree up to rounding only, so their "
             "standard deviation is a tiny residue, not 0."),
]


def reference(name, X):
    """Metric `name` of every row of X, by its reference in TABLE; every
    NaN the one quiet NaN but for min and max, which pass a sample on."""
    X = np.asarray(X, dtype=np.float64)
    out = np.array(TABLE[name].reference(X), dtype=np.float64).reshape(X.shape[0])
    if name not in ("min", "max"):
        out[np.isnan(out)] = np.nan
    return out
