"""velkaron.plot_polar: one series' polygon as the polar metrics see it."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._catalogue import metric_names
from ._compute import compute_rows, read_samples
from ._extras import require
from ._panels import is_array_list, read_array_list
from ._tables import wide_samples

if TYPE_CHECKING:
    from matplotlib.axes import Axes

QUADRANT_COLOURS = ["#4c9be8", "#f2a541", "#5fbf77", "#d9646b"]
TWO_PI = 2.0 * np.pi
# The magnitudes drawn as they are; beyond, in units of a power of two.
UNSCALED = (2.0 ** -100, 2.0 ** 100)
# The vertices are marked up to this many samples.
MARKED_UP_TO = 10_000


def plot_polar(data: ArrayLike, ax: Axes | None = None) -> Axes:
    """Draw the polar polygon of one series, with what the polar metrics measure.

    Sample j of a series of T samples is the vertex at angle 2πj/T and radius
    ``|x_j|``. The plot shows the vertices joined in order and back to the
    first; the polygon's four quadrants shaded, each labelled with its
    ``area_q<n>``; the area centroid, from which ``gyration_radius`` measures
    the mean vertex distance; and the ray of ``angle``, 2πk/(T − 1) for the
    vertex k of the largest magnitude, with its value. The values are those
    ``_velkaron.compute`` gives for the series.

    Parameters
    ----------
    data : array_like
        One series: a 1-D sequence of at least one real number, read as
        `velkaron.features` reads data.
    ax : matplotlib.axes.Axes, optional
        The Axes to draw on; by default a new figure's, laid out
        (``layout="constrained"``) so that its legend, below the Axes, is
        inside the figure and a plain ``savefig`` keeps it. On a figure of
        your own, lay it out so too, or save with ``bbox_inches="tight"``.

    Returns
    -------
    matplotlib.axes.Axes
        The Axes drawn on, with equal aspect and the origin at the centre.

    A series of more than 10 000 samples has its vertices joined, not
    marked (a million samples draw in a few seconds). Magnitudes beyond
    2^±100, which matplotlib's transforms cannot scale,
    are drawn in units of a power of two, named under the Axes.

    Raises
    ------
    TypeError
        If the series does not hold real numbers, as `velkaron.features`
        refuses it: masked arrays, complex, strings, object data.
    ValueError
        If the series is not one-dimensional or has no samples.
    ImportError
        If matplotlib (the "plot" extra) is not installed.

    Examples
    --------
    >>> import matplotlib
    >>> matplotlib.use("Agg")
    >>> import numpy as np
    >>> import velkaron
    >>> ax = velkaron.plot_polar(np.sin(np.linspace(0.0, 6.0, 40)) + 1.5)
    >>> ax.figure.savefig("polar.png")  # the legend inside the figure
    """
    if is_array_list(data):
        read_array_list(data, "data")  # its elements refused as features refuses them
    samples = read_samples(wide_samples(data), "data")  # as features reads data
    if samples.ndim != 1 or samples.size == 0:
        raise ValueError(f"plot_polar draws one series of at least one sample, not shape {samples.shape}")
    x = samples.astype(np.float64, copy=False)
    if ax is None:
        pyplot = require("matplotlib.pyplot", "plot", "velkaron.plot_polar")
        # laid out with its legend (below the Axes), so that a plain savefig keeps it
        ax = pyplot.subplots(layout="constrained")[1]
    patches = require("matplotlib.patches", "plot", "velkaron.plot_polar")
    collections = require("matplotlib.collections", "plot", "velkaron.plot_polar")
    names = metric_names("polar")
    values = dict(zip(names, compute_rows(names, x[None, :])[0]))

    # Drawn in units of a power of two (exact) where the magnitudes are too
    # large or too small for matplotlib's transforms.
    finite = np.abs(x[np.isfinite(x)])
    largest = float(finite.max()) if finite.size else 0.0
    exponent = int(np.frexp(largest)[1]) if largest > 0 and not UNSCALED[0] <= largest <= UNSCALED[1] else 0
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):  # NaN, ±inf samples
        xs, ys = _vertices(np.ldexp(x, -exponent))
        cx, cy = _area_centroid(xs, ys)
    reach = np.ldexp(largest, -exponent) * 1.15 if largest > 0 else 1.0
    _quadrants(ax, patches, collections, xs, ys, reach, values)
    ax.plot(np.append(xs, xs[0]), np.append(ys, ys[0]), color="#222", lw=1.2)
    if x.size <= MARKED_UP_TO:
        ax.plot(xs, ys, "o", color="#222", ms=3, label=f"vertices (T = {x.size})")
    else:  # markers would cover one another; the ring alone is drawn
        ax.lines[-1].set_label(f"vertices joined (T = {x.size}, not marked)")
    if np.isfinite(cx) and np.isfinite(cy):
        ax.plot([cx], [cy], marker="x", color="crimson", ms=10, mew=2, linestyle="none",
                label=f"area centroid (gyration_radius {values['gyration_radius']:.3g})")
    # The largest |x_j| is vertex k, at 2πk/T; `angle` maps the samples onto
    # [0, 2π] instead (step 2π/(T − 1)), a little further round: both rays.
    k = int(np.argmax(np.where(np.isnan(x), -np.inf, np.abs(x))))
    if np.isfinite(xs[k]) and np.isfinite(ys[k]):
        ax.plot([0, xs[k]], [0, ys[k]], color="crimson", lw=1, ls="--",
                label=f"largest |x_j|: vertex k = {k}, at 2πk/T")
    angle = float(values["angle"])
    end = reach * 0.9 * np.cos(angle), reach * 0.9 * np.sin(angle)
    ax.plot([0, end[0]], [0, end[1]], color="purple", lw=1, ls=":", label="angle = 2πk/(T − 1)")
    ax.annotate(f"angle\n{angle:.3f}", end, color="purple", fontsize=8, ha="center", va="center",
                bbox={"boxstyle": "round", "fc": "white", "ec": "none", "alpha": 0.8})
    ax.axhline(0, color="#999", lw=0.8)
    ax.axvline(0, color="#999", lw=0.8)
    ax.set_xlim(-reach, reach)
    ax.set_ylim(-reach, reach)
    ax.set_aspect("equal")
    if exponent:
        unit = f"units of 2^{exponent} ≈ {2.0 ** exponent:.3g}" if exponent < 1024 else \
            f"units of 2^{exponent}"
        ax.set_xlabel(unit, fontsize=8)
    # below the Axes, clear of the quadrant labels; inside the figure when
    # plot_polar made it (its constrained layout makes room)
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.07), fontsize=8, frameon=False)
    ax.set_title(f"area_ts {values['area_ts']:.3g}, csi {values['csi']:.3g}, "
                 f"polar_balance {values['polar_balance']:.3g}", fontsize=9)
    return ax


def _vertices(x: NDArray[np.float64]) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    theta = np.arange(x.size) * TWO_PI / x.size
    r = np.abs(x)
    return np.cos(theta) * r, np.sin(theta) * r


def _area_centroid(xs: NDArray[np.float64], ys: NDArray[np.float64]) -> tuple[float, float]:
    """The polygon's area centroid (NaN for a polygon of no area); drawn
    only, so in NumPy's order, not the module's."""
    xn, yn = np.roll(xs, -1), np.roll(ys, -1)
    c = xs * yn - xn * ys
    d = 3.0 * c.sum()
    return float(((xs + xn) * c).sum() / d), float(((ys + yn) * c).sum() / d)


def _quadrants(ax: Axes, patches: Any, collections: Any, xs: NDArray[np.float64],
               ys: NDArray[np.float64], reach: float, values: dict[str, float]) -> None:
    """The polygon shaded once per quadrant, clipped to it, and labelled.
    Each shade is a collection added without updating the data limits (set
    by the caller): Axes.add_patch walks the path's segments in Python, a
    second per ten thousand vertices."""
    corners = [(0.0, 0.0), (-reach, 0.0), (-reach, -reach), (0.0, -reach)]
    polygon = np.column_stack([xs, ys])
    for q, (x0, y0) in enumerate(corners):
        clip = patches.Rectangle((x0, y0), reach, reach, transform=ax.transData)
        shade = collections.PolyCollection([polygon], closed=True, facecolors=QUADRANT_COLOURS[q],
                                           edgecolors="none", alpha=0.45)
        ax.add_collection(shade, autolim=False)
        shade.set_clip_path(clip)
        right, up = x0 == 0.0, y0 == 0.0
        ax.text(reach * (0.72 if right else -0.72), reach * (0.88 if up else -0.88),
                f"area_q{q + 1}\n{values[f'area_q{q + 1}']:.3g}",
                ha="center", va="center", fontsize=8, color="#222")
