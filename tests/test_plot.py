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
