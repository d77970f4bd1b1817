"""Benchmark every metric of _velkaron on four kinds of rows, and against
its NumPy / SciPy / Shapely equivalent, single-threaded, in one process.

    python bench/run.py                 # the default shapes
    python bench/run.py --quick         # a small, fast set
    python bench/run.py --smoke         # tiny shapes, one repeat: that it runs (CI)
    python bench/run.py --shapes 2000x500,50000x32 --repeats 7
    python bench/run.py --write         # also refresh docs/performance.md's tables
    python bench/run.py --metrics median,iqr --shapes 8000x1000   # a few metrics, and compute of them

The kinds of rows (timing.rows_of_kind): white noise, random walks (its
running sums, the autocorrelated rows users have), a mix of trend, seasonal
cycle, noise and rare spikes, and sorted rows. Every time is the median of
several repeats, the kinds (and the peer) alternated. The streaming-read
probe is NumPy's X.sum() over the whole array: a reading of the memory
bandwidth that every time is also given as a multiple of. The machine may be
noisy: only the ratios of one run mean anything.
"""

import argparse
import os
import pathlib
import platform
import sys

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import _velkaron  # noqa: E402

# Each metric's peer (its fastest NumPy, SciPy or Shapely equivalent) comes
# from the table of metrics the tests read too (velkaron._metric_table).
from velkaron._metric_table import TABLE  # noqa: E402
from timing import KINDS, median_times, rows_of_kind  # noqa: E402

DEFAULT_SHAPES = [(10000, 1000), (100000, 100), (1000, 10000), (1000000, 16)]
QUICK_SHAPES = [(2000, 1000), (20000, 100), (100000, 16)]
SMOKE_SHAPES = [(4, 1000), (40, 100), (300, 16)]
PAGE = pathlib.Path(__file__).resolve().parent.parent / "docs" / "performance.md"
START, END = "<!-- bench:start -->", "<!-- bench:end -->"


def version(module):
    try:
        return __import__(module).__version__
    except ImportError:
        return None


def available(peer):
    """The peer's function if its library is installed, else None."""
    module = {"NumPy": "numpy", "SciPy": "scipy", "Shapely": "shapely"}[peer.library]
    try:
        __import__(module)
    except ImportError:
        return None
    return peer.fn


def numpy_basic_pipeline(X):
    """The 16 basic metrics as fast as we know how in NumPy: one percentile
    call for the three quartiles, the centred powers reused, one buffer for
    |x| and |diff|."""
    t = X.shape[1]
    top, bottom, total = X.max(axis=1), X.min(axis=1), X.sum(axis=1)
    q1, median, q3 = np.percentile(X, [25, 50, 75], axis=1, method="hazen")
    d = X - (total / t)[:, None]
    p = d * d
    s2 = p.sum(axis=1)
    s3 = np.multiply(p, d, out=d).sum(axis=1)
    s4 = np.multiply(p, p, out=p).sum(axis=1)
    buffer = np.abs(X, out=p)
    abs_sum = buffer.sum(axis=1)
    steps = np.abs(np.subtract(X[:, 1:], X[:, :-1], out=buffer[:, 1:]), out=buffer[:, 1:])
    return np.column_stack([
        top, bottom, total / t, median, total, np.sqrt(s2 / (t - 1)),
        (s3 / t) / (s2 / t) ** 1.5 * (np.sqrt((t - 1) * t) / (t - 2)), s4 * t / (s2 * s2),
        top - bottom, steps.max(axis=1), abs_sum, steps.mean(axis=1), np.einsum("ij,ij->i", X, X),
        q1, q3, q3 - q1])


def bench_shape(shape, repeats, shapely_rows, only=None):
    """Times of every metric and of compute on each kind of rows (seconds),
    and of each metric's peer on the white noise; with `only` (a list of
    names), those metrics and compute of them together, without peers."""
    n, t = shape
    data = {kind: rows_of_kind(kind, shape) for kind in KINDS}
    X = data["white noise"]
    probes = dict(zip(KINDS, median_times([data[k].sum for k in KINDS], repeats)))
    rows = []  # (name, {kind: seconds}, peer seconds, peer's label)
    names = [name for name, _, _ in _velkaron.list_metrics()]
    subset = X[:min(n, shapely_rows)]
    pipeline_parts = []  # (name, function, input, scale to N)

    def on_every_kind(fn, extra=(), times=repeats):
        measured = median_times([lambda k=k: fn(data[k]) for k in KINDS] + list(extra), times)
        return dict(zip(KINDS, measured)), measured[len(KINDS):]

    if only is not None:
        for name in only:
            mine, _ = on_every_kind(getattr(_velkaron, "C_ts_" + name))
            rows.append((name, mine, float("nan"), "none"))
        mine, _ = on_every_kind(lambda A: _velkaron.compute(only, A))
        rows.append((f"compute ({len(only)} named)", mine, float("nan"), "none"))
        return probes, n * t, rows

    for name in names:
        ours = getattr(_velkaron, "C_ts_" + name)
        peer = TABLE[name].peer
        other = available(peer) if peer else None
        if other is None:
            mine, _ = on_every_kind(ours)
            rows.append((name, mine, float("nan"), peer.library if peer else "none"))
            continue
        # Shapely goes polygon by polygon: its time is measured on a subset.
        sample = subset if peer.library == "Shapely" else X
        scale = n / sample.shape[0]
        mine, (theirs,) = on_every_kind(ours, [lambda: other(sample)])
        rows.append((name, mine, theirs * scale, peer.library))
        # In the pipeline one clip of all four quadrants (polar_balance's
        # peer) answers the four quadrant areas too.
        if peer.library != "Shapely" or name == "polar_balance":
            pipeline_parts.append((name, other, sample, scale))

    # The 16 basic metrics in one call, against the fastest NumPy pipeline.
    few = max(1, min(3, repeats), repeats // 2)
    basic = [name for name, group, _ in _velkaron.list_metrics() if group == "basic"]
    mine, (theirs,) = on_every_kind(lambda A: _velkaron.compute(basic, A), [lambda: numpy_basic_pipeline(X)], few)
    rows.append((f"compute (basic {len(basic)})", mine, theirs, "NumPy pipeline"))
    numpy_basic = theirs

    # All of them, against that pipeline plus the polar peers (one Shapely
    # clip for the quadrants).
    mine, _ = on_every_kind(lambda A: _velkaron.compute(names, A), (), few)
    theirs = numpy_basic + sum(median_times([lambda f=f, a=a: f(a)], few)[0] * scale
                               for name, f, a, scale in pipeline_parts if name not in basic)
    rows.append((f"compute (all {len(names)})", mine, theirs, "pipeline"))
    return probes, n * t, rows


def format_table(shape, probes, elements, rows):
    n, t = shape
    noise, walk = KINDS[0], KINDS[1]
    lines = [
        f"## N = {n}, T = {t}",
        "",
        f"Streaming-read probe (`X.sum()`): {probes[noise] * 1e3:.2f} ms, "
        f"{probes[noise] / elements * 1e9:.3f} ns per element. Peers run on the white noise.",
        "",
        "| metric | " + " | ".join(f"{noise} ms | × probe" if k == noise else f"{k} ms | × probe" if k == walk
                                   else f"{k} × probe" for k in KINDS)
        + " | other | other ms | velkaron / other |",
        "|---|" + "---:|" * (2 * 2 + len(KINDS) - 2) + "---|---:|---:|",
    ]
    for name, mine, theirs, who in rows:
        ratio = mine[noise] / theirs if theirs == theirs else float("nan")
        cells = []
        for k in KINDS:
            if k in (noise, walk):
                cells.append(f"{mine[k] * 1e3:.2f}")
            cells.append(f"{mine[k] / probes[k]:.2f}")
        lines.append(f"| {name} | " + " | ".join(cells) + f" | {who} | {theirs * 1e3:.2f} | {ratio:.3f} |")
    return "\n".join(lines)


def format_summary(results):
    """compute of every metric and of the basic group, one line per shape:
    × probe on each kind of rows, and against the peers on white noise."""
    lines = [
        "| N × T | compute (all) " + " | ".join(f"× probe, {k}" for k in KINDS)
        + " | / pipeline | compute (basic) × probe, white noise | random walk | / NumPy pipeline |",
        "|---|" + "---:|" * (len(KINDS) + 4),
    ]
    for (n, t), probes, rows in results:
        ours = {who: (mine, theirs) for name, mine, theirs, who in rows if name.startswith("compute")}
        (all_mine, all_theirs), (basic_mine, basic_theirs) = ours["pipeline"], ours["NumPy pipeline"]
        noise, walk = KINDS[0], KINDS[1]
        lines.append(
            f"| {n} × {t} | " + " | ".join(f"{all_mine[k] / probes[k]:.1f}" for k in KINDS)
            + f" | {all_mine[noise] / all_theirs:.3f} | {basic_mine[noise] / probes[noise]:.1f} "
            f"| {basic_mine[walk] / probes[walk]:.1f} | {basic_mine[noise] / basic_theirs:.3f} |")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shapes", help="comma-separated NxT shapes")
    parser.add_argument("--quick", action="store_true", help="a small, fast set of shapes")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny shapes, one repeat, no page written: that every path runs (CI)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--shapely-rows", type=int, default=2000,
                        help="rows timed with Shapely (per-polygon time is extrapolated)")
    parser.add_argument("--metrics", help="comma-separated metric names: time only these (no peers, no summary)")
    parser.add_argument("--write", action="store_true",
                        help="write the tables into docs/performance.md between the bench markers")
    args = parser.parse_args(argv)
    if args.smoke:
        if args.write:
            parser.error("--smoke times too little to write the page's tables")
        args.repeats, args.shapely_rows = 1, 10
    only = args.metrics.split(",") if args.metrics else None
    if only is not None:
        known = [name for name, _, _ in _velkaron.list_metrics()]
        if unknown := [name for name in only if name not in known]:
            parser.error(f"no metric named {', '.join(unknown)}")
        if args.write:
            parser.error("--metrics times a part: the page's tables need every metric")
    if args.shapes:
        shapes = [tuple(int(v) for v in s.lower().split("x")) for s in args.shapes.split(",")]
    else:
        shapes = SMOKE_SHAPES if args.smoke else QUICK_SHAPES if args.quick else DEFAULT_SHAPES

    header = (f"Python {platform.python_version()}, NumPy {np.__version__}"
              + "".join(f", {label} {version(module)}" for label, module in (("SciPy", "scipy"), ("Shapely", "shapely"))
                        if version(module))
              + f", {platform.machine()}, median of {args.repeats} repeats.")
    tables = []
    results = []
    print(header, flush=True)
    for shape in shapes:
        probes, elements, rows = bench_shape(shape, args.repeats, args.shapely_rows, only)
        table = format_table(shape, probes, elements, rows)
        print("\n" + table, flush=True)
        tables.append(table)
        results.append((shape, probes, rows))
    if only is not None:
        return
    summary = format_summary(results)
    print("\n" + summary, flush=True)
    tables = [header, summary] + tables

    if args.write:
        text = PAGE.read_text()
        if START not in text or END not in text:
            sys.exit(f"{PAGE} has no {START} ... {END} section")
        head, rest = text.split(START, 1)
        _, tail = rest.split(END, 1)
        PAGE.write_text(head + START + "\n" + "\n\n".join(tables) + "\n" + END + tail)


if __name__ == "__main__":
    main()
