"""Draw one series and its polar polygon with velkaron.plot_polar.

    python examples/polar_plot.py [output.png]     (default: ./polar.png)

Needs matplotlib (`pip install ".[plot]"`). Sample j of a series of T samples
becomes the vertex at angle 2πj/T and radius |x_j|; plot_polar draws the
polygon with its area centroid, the four quadrant areas shaded, and the ray
of the `angle` metric. The README's picture is this script's output:
`python examples/polar_plot.py docs/polar.png` refreshes it.
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import velkaron  # noqa: E402


def example_series(t=24):
    rng = np.random.default_rng(3)
    j = np.arange(t)
    return 2.0 + 1.2 * np.sin(2 * np.pi * j / t * 2) + 0.6 * rng.standard_normal(t)


def main(path):
    x = example_series()
    fig, (series_ax, polar_ax) = plt.subplots(1, 2, figsize=(11, 6),
                                              gridspec_kw={"width_ratios": [1, 1.1]})
    series_ax.plot(np.arange(x.size), x, marker="o", color="#333")
    series_ax.axhline(0, color="#999", lw=0.8)
    series_ax.set_title(f"a series of T = {x.size} samples")
    series_ax.set_xlabel("j")
    series_ax.set_ylabel("$x_j$")
    velkaron.plot_polar(x, ax=polar_ax)
    fig.tight_layout()
    fig.savefig(path, dpi=110, bbox_inches="tight")
    print(f"wrote {path}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("polar.png"))
