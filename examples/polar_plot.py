"""Draw one series' polar plot with the values _velkaron computes for it.

    python examples/polar_plot.py [output.png]     (default: docs/polar.png)

Needs matplotlib (`pip install ".[docs]"`). Sample j of a series of T samples
becomes the vertex at angle 2πj/T and radius |x_j|; the polygon is drawn with
its area centroid, the four quadrant areas shaded, the vertex of the largest
magnitude, the direction the `angle` metric reports, and the polar metrics.
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.patches import Polygon, Rectangle  # noqa: E402

import _velkaron  # noqa: E402

QUADRANT_COLOURS = ["#4c9be8", "#f2a541", "#5fbf77", "#d9646b"]


def example_series(t=24):
    rng = np.random.default_rng(3)
    j = np.arange(t)
    return 2.0 + 1.2 * np.sin(2 * np.pi * j / t * 2) + 0.6 * rng.standard_normal(t)


def vertices(x):
    theta = np.arange(x.size) * 2 * np.pi / x.size
    return np.cos(theta) * np.abs(x), np.sin(theta) * np.abs(x)


def area_centroid(xs, ys):
    xn, yn = np.roll(xs, -1), np.roll(ys, -1)
    c = xs * yn - xn * ys
    d = 3.0 * c.sum()
    return ((xs + xn) * c).sum() / d, ((ys + yn) * c).sum() / d


def main(path):
    x = example_series()
    values = dict(zip([n for n, _, _ in _velkaron.list_metrics()],
                      _velkaron.compute([n for n, _, _ in _velkaron.list_metrics()], x[None, :])[0]))
    xs, ys = vertices(x)
    cx, cy = area_centroid(xs, ys)
    reach = float(np.abs(x).max()) * 1.15

    fig, (series_ax, polar_ax) = plt.subplots(1, 2, figsize=(12.5, 6.2),
                                              gridspec_kw={"width_ratios": [1, 1.1]})
    series_ax.plot(np.arange(x.size), x, marker="o", color="#333")
    series_ax.axhline(0, color="#999", lw=0.8)
    series_ax.set_title(f"a series of T = {x.size} samples")
    series_ax.set_xlabel("j")
    series_ax.set_ylabel("$x_j$")

    boxes = [(0, 0), (-reach, 0), (-reach, -reach), (0, -reach)]
    for q, (x0, y0) in enumerate(boxes):
        clip = Rectangle((x0, y0), reach, reach, transform=polar_ax.transData)
        patch = Polygon(np.column_stack([xs, ys]), closed=True, color=QUADRANT_COLOURS[q], alpha=0.45)
        polar_ax.add_patch(patch)
        patch.set_clip_path(clip)
        lx, ly = (x0 + reach / 2) * 0.95, (y0 + reach / 2) * 0.95
        polar_ax.text(lx + (0.25 if x0 == 0 else -0.25) * reach, ly + (0.3 if y0 == 0 else -0.3) * reach,
                      f"area_q{q + 1}\n{values[f'area_q{q + 1}']:.3f}", ha="center", va="center",
                      fontsize=9, color="#222")
    polar_ax.plot(np.append(xs, xs[0]), np.append(ys, ys[0]), color="#222", lw=1.2)
    polar_ax.plot(xs, ys, "o", color="#222", ms=3)
    polar_ax.plot([cx], [cy], marker="x", color="crimson", ms=10, mew=2, label="area centroid")
    # The largest |x_j| is vertex k, at angle 2πk/T; the `angle` metric maps
    # the samples onto [0, 2π] instead (step 2π/(T − 1)), a slightly larger
    # angle: both rays are drawn.
    k = int(np.argmax(np.abs(x)))
    polar_ax.plot([0, xs[k]], [0, ys[k]], color="crimson", lw=1, ls="--",
                  label=f"largest |x_j|: vertex k = {k}, at 2πk/T")
    ray = reach * 0.98
    polar_ax.plot([0, ray * np.cos(values["angle"])], [0, ray * np.sin(values["angle"])],
                  color="purple", lw=1, ls=":", label="angle metric: 2πk/(T − 1)")
    polar_ax.axhline(0, color="#999", lw=0.8)
    polar_ax.axvline(0, color="#999", lw=0.8)
    polar_ax.set_xlim(-reach, reach)
    polar_ax.set_ylim(-reach, reach)
    polar_ax.set_aspect("equal")
    polar_ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.08), ncol=1, fontsize=8,
                    frameon=False)
    polar_ax.set_title("its polar polygon: vertex j at angle 2πj/T, radius $|x_j|$")
    summary = (f"area_ts = {values['area_ts']:.3f}\n"
               f"gyration_radius = {values['gyration_radius']:.3f}\n"
               f"csi = {values['csi']:.3f}\n"
               f"angle = {values['angle']:.3f} = 2πk/(T − 1)\n"
               f"  (vertex k at 2πk/T = {2 * np.pi * k / x.size:.3f})\n"
               f"polar_balance = {values['polar_balance']:.3f}")
    polar_ax.text(1.04, 0.98, summary, transform=polar_ax.transAxes, va="top", fontsize=9,
                  family="monospace")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    print(f"wrote {path}")


if __name__ == "__main__":
    default = pathlib.Path(__file__).resolve().parent.parent / "docs" / "polar.png"
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default)
