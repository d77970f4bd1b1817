"""Benchmark every metric of _velkaron against its NumPy / SciPy / Shapely
equivalent on the same array, single-threaded, in one process.

    python bench/run.py                 # the default shapes
    python bench/run.py --quick         # a small, fast set
    python bench/run.py --shapes 2000x500,50000x32 --repeats 7
    python bench/run.py --write-readme  # also refresh the README's table

Every time is the median of several repeats, the two sides alternated. The
streaming-read probe is NumPy's X.sum() over the whole array: a reading of
the memory bandwidth that every time is also given as a multiple of. The
machine may be noisy: only the ratios of one run mean anything.
"""

import argparse
import os
import pathlib
import platform
import statistics
import sys
import time

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import _velkaron  # noqa: E402

try:
    import scipy
    import scipy.stats as sps
except ImportError:  # pragma: no cover
    sps = None
try:
    import shapely
except ImportError:  # pragma: no cover
    shapely = None

TWO_PI = 6.283185307179586
DEFAULT_SHAPES = [(10000, 1000), (100000, 100), (1000, 10000), (1000000, 16)]
QUICK_SHAPES = [(2000, 1000), (20000, 100), (100000, 16)]
README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
START, END = "<!-- bench:start -->", "<!-- bench:end -->"


# --- NumPy / SciPy equivalents ----------------------------------------------

def _polar(X):
    n, t = X.shape
    r = np.abs(X)
    theta = (np.arange(t) * TWO_PI) / t
    return r, np.cos(theta) * r, np.sin(theta) * r


def np_area_ts(X):
    r = np.abs(X)
    return np.sin(TWO_PI / X.shape[1]) * 0.5 * (r * np.roll(r, -1, axis=1)).sum(axis=1)


def np_angle(X):
    return np.argmax(np.abs(X), axis=1) * (TWO_PI / (X.shape[1] - 1))


def np_gyration_radius(X):
    _, xs, ys = _polar(X)
    xn, yn = np.roll(xs, -1, axis=1), np.roll(ys, -1, axis=1)
    c = xs * yn - xn * ys
    d6 = 3.0 * c.sum(axis=1)
    cx = ((xs + xn) * c).sum(axis=1) / d6
    cy = ((ys + yn) * c).sum(axis=1) / d6
    d = np.hypot(xs - cx[:, None], ys - cy[:, None])
    return (d.sum(axis=1) + d[:, 0]) / (X.shape[1] + 1)


def np_csi(X):
    _, xs, ys = _polar(X)
    p = np.hypot(np.roll(xs, -1, axis=1) - xs, np.roll(ys, -1, axis=1) - ys).sum(axis=1)
    return p * p / (np_area_ts(X) * 4 * np.pi)


NUMPY = {
    "max": lambda X: X.max(axis=1),
    "min": lambda X: X.min(axis=1),
    "mean": lambda X: X.mean(axis=1),
    "median": lambda X: np.median(X, axis=1),
    "sum": lambda X: X.sum(axis=1),
    "std": lambda X: X.std(axis=1, ddof=1),
    "skew": (lambda X: sps.skew(X, axis=1, bias=False)) if sps else None,
    "kurt": (lambda X: sps.kurtosis(X, axis=1, fisher=False)) if sps else None,
    "amplitude": lambda X: np.ptp(X, axis=1),
    "fslope": lambda X: np.abs(np.diff(X, axis=1)).max(axis=1),
    "abs_sum": lambda X: np.abs(X).sum(axis=1),
    "amd": lambda X: np.abs(np.diff(X, axis=1)).mean(axis=1),
    "mse": lambda X: (X * X).sum(axis=1),
    "fqr": lambda X: np.percentile(X, 25, axis=1, method="hazen"),
    "tqr": lambda X: np.percentile(X, 75, axis=1, method="hazen"),
    "iqr": lambda X: np.subtract(*np.percentile(X, [75, 25], axis=1, method="hazen")),
    "area_ts": np_area_ts,
    "angle": np_angle,
    "gyration_radius": np_gyration_radius,
    "csi": np_csi,
}
QUADRANTS = ["area_q1", "area_q2", "area_q3", "area_q4", "polar_balance"]
BOXES = [(0, 0, 1, 1), (-1, 0, 0, 1), (-1, -1, 0, 0), (0, -1, 1, 0)]


def shapely_areas(X, quadrants):
    """Quadrant areas of each row's polygon through Shapely's clip_by_rect."""
    _, xs, ys = _polar(X)
    polygons = shapely.polygons(np.stack([xs, ys], axis=-1))
    big = float(np.abs(X).max()) * 2 + 1
    out = [shapely.area(shapely.clip_by_rect(polygons, x0 * big, y0 * big, x1 * big, y1 * big))
           for q, (x0, y0, x1, y1) in enumerate(BOXES) if q in quadrants]
    return np.stack(out, axis=1)


def shapely_equivalent(name):
    if shapely is None:
        return None
    if name == "polar_balance":
        return lambda X: shapely_areas(X, range(4)).std(axis=1)
    q = QUADRANTS.index(name)
    return lambda X: shapely_areas(X, [q])[:, 0]


# --- timing -------------------------------------------------------------------

def median_times(fns, repeats):
    """Median wall time of each function, the functions alternated."""
    samples = [[] for _ in fns]
    for fn in fns:
        fn()  # warm-up
    for _ in range(repeats):
        for k, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            samples[k].append(time.perf_counter() - t0)
    return [statistics.median(s) for s in samples]


def bench_shape(shape, repeats, shapely_rows):
    n, t = shape
    X = np.random.default_rng(0).standard_normal(shape)
    elements = n * t
    (probe,) = median_times([X.sum], repeats)
    rows = []
    names = [name for name, _, _ in _velkaron.list_metrics()]
    subset = X[:min(n, shapely_rows)]
    for name in names:
        ours = getattr(_velkaron, "C_ts_" + name)
        if name in QUADRANTS:
            # Shapely goes polygon by polygon: compare time per polygon on a subset.
            other = shapely_equivalent(name)
            if other is None:
                mine, = median_times([lambda: ours(X)], repeats)
                theirs = float("nan")
            else:
                mine, theirs_sub = median_times([lambda: ours(X), lambda: other(subset)], repeats)
                theirs = theirs_sub * n / subset.shape[0]
            rows.append((name, mine, theirs, "Shapely"))
            continue
        other = NUMPY[name]
        if other is None:
            (mine,) = median_times([lambda: ours(X)], repeats)
            rows.append((name, mine, float("nan"), "SciPy"))
            continue
        mine, theirs = median_times([lambda: ours(X), lambda: other(X)], repeats)
        rows.append((name, mine, theirs, "SciPy" if name in ("skew", "kurt") else "NumPy"))

    def pipeline():
        for name in names:
            if name not in QUADRANTS and NUMPY[name] is not None:
                NUMPY[name](X)

    mine, theirs = median_times([lambda: _velkaron.compute(names, X), pipeline], max(3, repeats // 2))
    if shapely is not None:
        (clip_sub,) = median_times([lambda: shapely_areas(subset, range(4)).std(axis=1)], repeats)
        theirs += clip_sub * n / subset.shape[0]
    rows.append(("compute (all 25)", mine, theirs, "pipeline"))
    return probe, elements, rows


def format_table(shape, probe, elements, rows):
    n, t = shape
    lines = [
        f"#### N = {n}, T = {t}",
        "",
        f"Streaming-read probe (`X.sum()`): {probe * 1e3:.2f} ms, "
        f"{probe / elements * 1e9:.3f} ns per element.",
        "",
        "| metric | velkaron ms | ns/elem | × probe | other | other ms | velkaron / other |",
        "|---|---:|---:|---:|---|---:|---:|",
    ]
    for name, mine, theirs, who in rows:
        ratio = mine / theirs if theirs == theirs else float("nan")
        lines.append(
            f"| {name} | {mine * 1e3:.2f} | {mine / elements * 1e9:.3f} | {mine / probe:.2f} "
            f"| {who} | {theirs * 1e3:.2f} | {ratio:.3f} |")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shapes", help="comma-separated NxT shapes")
    parser.add_argument("--quick", action="store_true", help="a small, fast set of shapes")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--shapely-rows", type=int, default=2000,
                        help="rows timed with Shapely (per-polygon time is extrapolated)")
    parser.add_argument("--write-readme", action="store_true",
                        help="write the tables into README.md between the bench markers")
    args = parser.parse_args(argv)
    if args.shapes:
        shapes = [tuple(int(v) for v in s.lower().split("x")) for s in args.shapes.split(",")]
    else:
        shapes = QUICK_SHAPES if args.quick else DEFAULT_SHAPES

    header = (f"Python {platform.python_version()}, NumPy {np.__version__}"
              + (f", SciPy {scipy.__version__}" if sps else "")
              + (f", Shapely {shapely.__version__}" if shapely else "")
              + f", {platform.machine()}, median of {args.repeats} repeats.")
    tables = [header]
    print(header, flush=True)
    for shape in shapes:
        probe, elements, rows = bench_shape(shape, args.repeats, args.shapely_rows)
        table = format_table(shape, probe, elements, rows)
        print("\n" + table, flush=True)
        tables.append(table)

    if args.write_readme:
        text = README.read_text()
        if START not in text or END not in text:
            sys.exit(f"{README} has no {START} ... {END} section")
        head, rest = text.split(START, 1)
        _, tail = rest.split(END, 1)
        README.write_text(head + START + "\n" + "\n\n".join(tables) + "\n" + END + tail)


if __name__ == "__main__":
    main()
