"""velkaron.plot_polar with matplotlib's Agg backend: it draws one series'
polygon with the module's values, returns the Axes, and saves."""

import pathlib
import subprocess
import sys

import numpy as np
import pytest

import _velkaron
import velkaron

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

pytestmark = pytest.mark.package


@pytest.fixture
def figures():
    yield
    plt.close("all")


@pytest.mark.parametrize("series", [
    np.sin(np.arange(24) / 3.0) + 2.0,
    [0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0],   # no area: no centroid drawn
    [2.0],
    np.zeros(8),
    [1.0, np.nan, 3.0, np.inf],
])
def test_draws_and_saves(figures, tmp_path, series):
    ax = velkaron.plot_polar(series)
    assert isinstance(ax, matplotlib.axes.Axes)
    path = tmp_path / "polar.png"
    ax.figure.savefig(path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("series", [np.sin(np.arange(24) / 3.0) + 2.0, np.arange(20_000.0)])
def test_a_plain_savefig_keeps_the_legend(figures, tmp_path, series):
    ax = velkaron.plot_polar(series)
    ax.figure.savefig(tmp_path / "polar.png")  # no bbox_inches: the figure as laid out
    legend = ax.get_legend().get_window_extent()
    figure = ax.figure.bbox
    assert figure.x0 <= legend.x0 and legend.x1 <= figure.x1, (legend, figure)
    assert figure.y0 <= legend.y0 and legend.y1 <= figure.y1, (legend, figure)
    saved = plt.imread(tmp_path / "polar.png")
    assert saved.shape[:2] == (round(figure.height), round(figure.width))


def test_draws_on_the_given_axes_with_the_module_values(figures):
    x = np.array([3.0, -1.0, 2.0, 0.5, -2.5, 1.0])
    fig, (left, right) = plt.subplots(1, 2)
    assert velkaron.plot_polar(x, ax=right) is right
    assert not left.has_data()
    texts = " ".join(t.get_text() for t in right.texts) + right.get_title()
    texts += " ".join(t.get_text() for t in right.get_legend().get_texts())
    values = dict(zip(["area_q1", "area_q3", "angle"],
                      _velkaron.compute(["area_q1", "area_q3", "angle"], x[None])[0]))
    for name, fmt in [("area_q1", ".3g"), ("area_q3", ".3g"), ("angle", ".3f")]:
        assert f"{values[name]:{fmt}}" in texts, name
    vertices = right.lines[0].get_xydata()  # the ring, closed
    assert vertices.shape == (x.size + 1, 2) and np.array_equal(vertices[0], vertices[-1])
    assert np.allclose(np.hypot(*vertices[:-1].T), np.abs(x))


@pytest.mark.parametrize("series", [[], [[1.0, 2.0]], 3.0])
def test_refuses_what_is_not_one_series(series):
    with pytest.raises(ValueError, match="one series of at least one sample"):
        velkaron.plot_polar(series)


@pytest.mark.parametrize("series", [
    np.ma.masked_array([1.0, 2.0, 3.0], mask=[0, 1, 0]),
    [np.ma.masked_array([1.0, 2.0])],
    np.array([1.0 + 2.0j, 3.0]),
    ["1.5", "2"],
    np.array([1.0, None], dtype=object),
    np.array([1.0, 2.0], dtype=object),
], ids=["masked", "masked inside a list", "complex", "strings", "None in objects", "objects"])
def test_refuses_what_features_refuses_with_its_message(figures, series):
    with pytest.raises(TypeError) as refused:
        velkaron.features(series)
    message = str(refused.value)
    with pytest.raises(TypeError) as caught:
        velkaron.plot_polar(series)
    assert str(caught.value) == message


def test_reads_what_features_reads(figures, pd):
    nullable = pd.Series(pd.array([3, None, 1, 2], dtype="Int64"))
    ax = velkaron.plot_polar(nullable)
    ring = ax.lines[0].get_xydata()
    assert np.isnan(ring[1]).all() and np.allclose(np.hypot(*ring[[0, 2, 3]].T), [3, 1, 2])


@pytest.mark.parametrize("series, unit", [
    ([1.7e308, 1.0, 2.0], "units of 2^1024"),
    ([-1.7e308, np.inf, 1.7e308, 0.0], "units of 2^1024"),
    ([1e-310, 3e-310, 2e-310], "units of 2^-1028"),
    ([1e35, -2e35, 5e34], "units of 2^118"),
])
def test_magnitudes_beyond_the_transforms_range_draw_in_units(figures, tmp_path, series, unit):
    ax = velkaron.plot_polar(series)
    ax.figure.savefig(tmp_path / "polar.png")
    assert ax.get_xlabel().startswith(unit)
    x = np.abs(np.asarray(series, dtype=float))
    ring = ax.lines[0].get_xydata()[:-1]
    exponent = int(unit.rsplit("^", 1)[1])
    finite = np.isfinite(x)
    assert np.allclose(np.hypot(*ring[finite].T), np.ldexp(x[finite], -exponent))


def test_a_long_series_is_one_path_per_shape(figures, tmp_path):
    x = np.random.default_rng(4).standard_normal(200_000).cumsum()
    ax = velkaron.plot_polar(x)
    ax.figure.savefig(tmp_path / "polar.png")
    assert len(ax.collections) == 4 and len(ax.patches) == 0  # the four shaded quadrants
    assert len(ax.lines) <= 6  # the ring (its vertices not marked), rays and the centroid
    assert ax.lines[0].get_xydata().shape == (x.size + 1, 2)
    assert "not marked" in " ".join(t.get_text() for t in ax.get_legend().get_texts())


def test_import_and_features_do_not_import_matplotlib():
    code = ("import sys, numpy, velkaron; velkaron.features(numpy.ones((2, 3)));"
            "print([m for m in ('matplotlib', 'pyarrow') if m in sys.modules])")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


def test_example_writes_to_the_current_folder(tmp_path):
    root = pathlib.Path(__file__).resolve().parent.parent
    picture = root / "docs" / "polar.png"
    before = picture.read_bytes()
    subprocess.run([sys.executable, str(root / "examples" / "polar_plot.py")],
                   cwd=tmp_path, check=True, capture_output=True)
    assert (tmp_path / "polar.png").read_bytes()[:4] == b"\x89PNG"
    assert picture.read_bytes() == before
