"""Kernels of the group "polar": worked examples, every kernel against its
reference, and the geometric properties a second polygon library confirms."""

import math

import numpy as np
import pytest

import _velkaron
import reference as ref
from conftest import assert_every_row, assert_same_bits, check_against_reference
from reference import reference

pytestmark = pytest.mark.kernels

POLAR = [n for n, g, _ in _velkaron.list_metrics() if g == "polar"]
NAN, INF = math.nan, math.inf
TWO_PI = 6.283185307179586


def metric(name, X):
    return getattr(_velkaron, "C_ts_" + name)(np.asarray(X, dtype=np.float64))


def test_worked_example_1234():
    X = np.array([[1.0, 2.0, 3.0, 4.0], [-1.0, 2.0, -3.0, 4.0]])
    out = {name: metric(name, X) for name in POLAR}
    for name in POLAR:  # only magnitudes matter
        assert_same_bits(out[name][1:], out[name][:1], name)
    assert out["area_ts"][0] == 12.0
    assert out["angle"][0] == TWO_PI
    assert out["gyration_radius"][0] == pytest.approx(2.433, abs=1e-3)
    perimeter = math.sqrt(5) + math.sqrt(13) + 5 + math.sqrt(17)
    assert out["csi"][0] == pytest.approx(perimeter**2 / (12 * 4 * math.pi), rel=1e-15)
    areas = [out[f"area_q{q}"][0] for q in (1, 2, 3, 4)]
    assert areas == pytest.approx([1.0, 3.0, 6.0, 2.0], rel=1e-14)
    assert sum(areas) == pytest.approx(12.0, rel=1e-14)
    assert out["polar_balance"][0] == pytest.approx(math.sqrt(3.5), rel=1e-14)
    # quadrant 4 repeats the vertex (1, 0): once as a vertex, once as the t = 0 crossing
    assert [len(w) for w in ref.clipped_polygons([1.0, 2.0, 3.0, 4.0])] == [5, 4, 4, 4]


@pytest.mark.parametrize("row, expected", [
    ([], {"area_ts": NAN, "angle": 0.0, "gyration_radius": 0.0, "csi": NAN, "area_q1": 0.0,
          "area_q2": 0.0, "area_q3": 0.0, "area_q4": 0.0, "polar_balance": 0.0}),
    ([1.0], {"area_ts": (math.sin(TWO_PI) * 0.5) * 1.0, "angle": 0.0, "gyration_radius": NAN,
             "csi": -0.0, "area_q1": 0.0, "polar_balance": 0.0}),
    ([0.0], {"csi": NAN, "gyration_radius": NAN}),
    ([1.0, 2.0], {"angle": TWO_PI, "gyration_radius": INF, "area_q1": 0.0, "area_q3": 0.0,
                  "area_q4": 0.0}),
    ([2.0, 1.0], {"angle": 0.0}),
    ([0.0, 0.0, 0.0, 0.0], {"area_ts": 0.0, "angle": 0.0, "gyration_radius": NAN, "csi": NAN,
                            "area_q1": 0.0, "area_q2": 0.0, "polar_balance": 0.0}),
    ([4.0, 1.0, 4.0, 1.0], {"angle": 0.0}),
    ([1.0, 4.0, 1.0, 4.0], {"angle": TWO_PI / 3.0}),
    ([3.0, 3.0, 3.0, 3.0], {"area_ts": 18.0, "gyration_radius": 3.0}),
    ([NAN, 1.0, 5.0], {"angle": 0.0, "area_ts": NAN, "csi": NAN, "gyration_radius": NAN}),
    ([1.0, NAN, 5.0], {"angle": TWO_PI}),
])
def test_edge_cases(row, expected):
    for name, value in expected.items():
        assert_every_row(getattr(_velkaron, "C_ts_" + name), row, value, f"{name}{row}")


def test_tiny_residues_of_near_axis_vertices():
    X = np.array([[1.0, 2.0]])
    assert 0 < metric("area_ts", X)[0] < 1e-15
    assert 1e16 < metric("csi", X)[0] < 1.3e16
    assert 0 < metric("area_q2", X)[0] < 1e-31
    assert -2e-16 < metric("area_ts", [[1.0]])[0] < 0
    const = np.full((1, 4), 3.0)
    assert metric("csi", const)[0] == pytest.approx(4 / math.pi, rel=1e-15)
    for q in (1, 2, 3, 4):
        assert metric(f"area_q{q}", const)[0] == pytest.approx(4.5, rel=1e-15)
    assert 0 < metric("polar_balance", const)[0] < 1e-14


SHAPES = [(1, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 8), (6, 12), (3, 17), (2, 64), (11, 7), (17, 70),
          (3, 300)]


@pytest.mark.parametrize("name", POLAR)
@pytest.mark.parametrize("special", [False, True], ids=["plain", "special"])
def test_against_reference(name, special, rng):
    check_against_reference(name, SHAPES, rng, special)


@pytest.mark.parametrize("name", ["area_ts", "angle"])
def test_single_pass_kernels_on_tall_batches(name, rng):
    # Enough rows for Fortran-ordered input to be read many blocks at a time,
    # with rows left over, and rows long enough for that path.
    check_against_reference(name, [(1053, 37)], rng, special=True)


@pytest.mark.parametrize("t", [3, 4, 5, 7, 8, 16, 33, 100])
def test_quadrant_areas_add_up_and_agree_with_shapely(t, rng):
    shapely = pytest.importorskip("shapely")
    X = rng.standard_normal((12, t)) * rng.choice([1e-3, 1.0, 1e3], size=(12, 1))
    X[0] = np.abs(X[0]) + 1.0  # one row that is star-shaped and simple for sure
    areas = np.stack([metric(f"area_q{q}", X) for q in (1, 2, 3, 4)], axis=1)
    total = metric("area_ts", X)
    assert np.all(areas >= 0)
    scale = np.max(X * X, axis=1)
    assert np.all(np.abs(areas.sum(axis=1) - total) <= 1e-12 * scale * t)
    boxes = [(0, 0, 1, 1), (-1, 0, 0, 1), (-1, -1, 0, 0), (0, -1, 1, 0)]
    for i, row in enumerate(X):
        xs, ys = ref.vertices([float(v) for v in row])
        polygon = shapely.Polygon(list(zip(xs, ys)))
        big = float(np.max(np.abs(row))) * 2 + 1
        for q, (x0, y0, x1, y1) in enumerate(boxes):
            clipped = shapely.clip_by_rect(polygon, x0 * big, y0 * big, x1 * big, y1 * big).area
            assert abs(areas[i, q] - clipped) <= 1e-12 * scale[i], (i, q)


@pytest.mark.parametrize("t", [63, 64, 65, 1000])
def test_angle_of_long_rows(t, rng):
    X = np.round(rng.standard_normal((12, t)), 1)  # many tied magnitudes
    X[1, 0] = np.nan  # NaN first: index 0
    X[2, 5] = np.nan  # later NaN: skipped
    X[3] = 2.0  # all tied: the first
    X[4, -1] = 100.0  # maximum last: 2pi
    X[5, :] = -0.0
    X[6, 10] = -50.0  # the sign does not matter
    X[6, 20] = 50.0
    assert_same_bits(metric("angle", X), reference("angle", X))
    assert metric("angle", X)[4] == TWO_PI
