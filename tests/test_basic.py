"""Kernels of the group "basic": worked examples that pin the bits, and every
kernel against its reference on random arrays, layouts and special values."""

import math

import numpy as np
import pytest

import _velkaron
from conftest import RUNNABLE_LEVELS, assert_every_row, assert_same_bits, check_against_reference
from reference import reference

pytestmark = pytest.mark.kernels

BASIC = [n for n, g, _ in _velkaron.list_metrics() if g == "basic"]
INF, NAN = math.inf, math.nan


def run(name, rows_):
    return getattr(_velkaron, "C_ts_" + name)(np.array(rows_, dtype=np.float64).reshape(len(rows_), -1))


# (metric, row, expected): expected values with their exact bits.
EXAMPLES = [
    # running extremes: NaN position and signed zeros
    ("max", [1.0, -2.0, 3.0], 3.0),
    ("min", [1.0, -2.0, 3.0], -2.0),
    ("max", [NAN, 1.0, 3.0], NAN),
    ("max", [1.0, NAN, 3.0], 3.0),
    ("min", [2.0, NAN, 0.0], 0.0),
    ("amplitude", [1.0, NAN, 3.0], 2.0),
    ("max", [-0.0, 0.0], -0.0),
    ("max", [0.0, -0.0], 0.0),
    ("min", [-0.0, 0.0], -0.0),
    ("min", [0.0, -0.0], 0.0),
    ("max", [INF, -INF], INF),
    ("min", [INF, -INF], -INF),
    ("amplitude", [INF, -INF], INF),
    ("amplitude", [INF], NAN),
    ("amplitude", [2.5], 0.0),
    # sums from the first term
    ("sum", [1.0, -2.0, 3.0], 2.0),
    ("mean", [1.0, -2.0, 3.0], 2.0 / 3.0),
    ("abs_sum", [1.0, -2.0, 3.0], 6.0),
    ("mse", [1.0, -2.0, 3.0], 14.0),
    ("mse", [1.0, 2.0, 3.0], 14.0),
    ("sum", [-0.0, -0.0], -0.0),
    ("mean", [-0.0, -0.0], -0.0),
    ("abs_sum", [-0.0, -0.0], 0.0),
    ("mse", [-0.0, -0.0], 0.0),
    ("sum", [INF, -INF], NAN),
    ("mean", [1.0, NAN], NAN),
    ("sum", [1e16, 1.0, 1.0], 1e16),  # left to right: each 1 is lost
    # moments
    ("std", [1.0, 2.0, 3.0, 4.0, 10.0], math.sqrt(12.5)),
    ("kurt", [1.0, 2.0], 1.0),
    ("skew", [1.0, 2.0], NAN),
    ("std", [1.0, 2.0], math.sqrt(0.5)),
    ("skew", [0.1, 0.7], INF),
    ("kurt", [0.1, 0.7], float.fromhex("0x1.0000000000001p+0")),
    ("std", [5.0, 5.0, 5.0], 0.0),
    ("skew", [5.0, 5.0, 5.0], NAN),
    ("skew", [0.1, 0.1, 0.1], -math.sqrt(6.0)),
    ("kurt", [0.1, 0.1, 0.1], 1.0),
    ("std", [7.0], NAN),
    ("skew", [7.0], NAN),
    ("kurt", [7.0], NAN),
    ("std", [1.0, INF, 2.0], NAN),
    # quantiles (Hyndman-Fan 5)
    ("fqr", [5.0, 1.0], 1.0),
    ("median", [5.0, 1.0], 3.0),
    ("tqr", [5.0, 1.0], 5.0),
    ("iqr", [5.0, 1.0], 4.0),
    ("fqr", [1.0, 2.0, 3.0], 1.25),
    ("tqr", [1.0, 2.0, 3.0], 2.75),
    ("iqr", [1.0, 2.0, 3.0], 1.5),
    ("fqr", [1.0, 2.0, 3.0, 4.0], 1.5),
    ("median", [1.0, 2.0, 3.0, 4.0], 2.5),
    ("tqr", [1.0, 2.0, 3.0, 4.0], 3.5),
    ("fqr", [10.0, 20.0, 30.0, 40.0, 50.0], 17.5),
    ("median", [10.0, 20.0, 30.0, 40.0, 50.0], 30.0),
    ("tqr", [10.0, 20.0, 30.0, 40.0, 50.0], 42.5),
    ("fqr", [3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0], 1.5),
    ("median", [3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0], 3.5),
    ("tqr", [3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0], 5.5),
    ("iqr", [3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0], 4.0),
    ("fqr", [0.1, 0.7, 1.7, 2.7, 3.7], 0.55),  # fused: a + 0.75 * (b - a) is 1 ulp lower
    ("median", [4.0], 4.0),
    ("iqr", [INF], NAN),
    ("iqr", [4.0], 0.0),
    ("median", [1.0, INF], INF),
    ("median", [INF, INF], NAN),
    ("median", [-INF, INF], NAN),
    ("median", [INF, INF, INF], INF),
    ("median", [1.0, NAN, 3.0], NAN),
    ("iqr", [NAN, 1.0, 2.0, 3.0], NAN),
    ("median", [0.0, -0.0], 0.0),
    ("median", [-0.0, 0.0, -0.0], -0.0),
    ("fqr", [0.0, -0.0, 0.0, -0.0, 0.0, 1.0], -0.0),
    # first differences
    ("fslope", [5.0, 1.0], 4.0),
    ("amd", [5.0, 1.0], 4.0),
    ("fslope", [1.0, 4.0, 2.0, 8.0], 6.0),
    ("amd", [1.0, 4.0, 2.0, 8.0], 11.0 / 3.0),
    ("amd", [1e16, 0.0, 1.0, 0.0], 1e16 / 3.0),
    ("fslope", [3.0, 3.0, 3.0], 0.0),
    ("amd", [3.0, 3.0, 3.0], 0.0),
    ("fslope", [NAN], 0.0),
    ("amd", [INF], 0.0),
    ("fslope", [1.0, NAN, 3.0], NAN),
    ("fslope", [1.0, 2.0, NAN], 1.0),
    ("fslope", [1.0, 2.0, NAN, 10.0], 1.0),
    ("amd", [1.0, 2.0, NAN, 10.0], NAN),
    ("fslope", [0.0, INF], INF),
    ("fslope", [INF, INF, 0.0], NAN),
    ("fslope", [0.0, INF, INF], INF),
    ("amd", [0.0, INF], INF),
    ("amd", [0.0, INF, INF], NAN),
]


@pytest.mark.parametrize("name, row, expected", EXAMPLES)
def test_worked_examples(name, row, expected):
    assert_every_row(getattr(_velkaron, "C_ts_" + name), row, expected, f"{name}{row}")


def test_fused_quartile_differs_from_the_unfused_form():
    a, b = 0.1, 0.7
    assert run("fqr", [[a, b, 1.7, 2.7, 3.7]])[0] == np.nextafter(a + 0.75 * (b - a), np.inf)


def test_moment_sums_pair_rows_and_block_columns():
    # Rows 0 and 1 are summed in blocked order, the unpaired row 2 sequentially.
    X = np.tile([0.1, 0.2, 0.3, 0.4, 0.5, 0.6], (3, 1))
    kurt = _velkaron.C_ts_kurt(X)
    assert kurt[0] == kurt[1]
    assert kurt[2] == np.nextafter(np.nextafter(kurt[0], np.inf), np.inf)
    std = _velkaron.C_ts_std(X)
    assert std[0] == std[1] == std[2]
    # the same row alone is unpaired; in an even batch it is paired
    assert _velkaron.C_ts_kurt(X[:1])[0] == kurt[2]
    assert _velkaron.C_ts_kurt(X[:2])[1] == kurt[0]


SHAPES = [(1, 1), (1, 7), (2, 2), (3, 5), (4, 6), (5, 9), (6, 13), (7, 1), (8, 32), (9, 4), (16, 3),
          (19, 70)]


@pytest.mark.parametrize("name", BASIC)
@pytest.mark.parametrize("special", [False, True], ids=["plain", "special"])
def test_against_reference(name, special, rng):
    check_against_reference(name, SHAPES, rng, special, ties=not special)


@pytest.mark.parametrize("name", ["max", "min", "mean", "sum", "amplitude", "fslope", "abs_sum", "amd", "mse"])
def test_single_pass_kernels_on_tall_batches(name, rng):
    # Enough rows for Fortran-ordered input to be read many blocks at a time,
    # with rows left over, and rows long enough for that path.
    check_against_reference(name, [(1053, 37)], rng, special=True)


@pytest.mark.parametrize("shape", [(2731, 6), (5, 20000), (4099, 4), (6, 16385)])
def test_moments_across_blocks_of_rows(shape, rng):
    # Batches far taller or wider than one block of centred rows: the pairing
    # of rows, and with it the bits, must not depend on where blocks start.
    X = rng.standard_normal(shape) * 10 + 3
    for name in ("std", "skew", "kurt"):
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(X), reference(name, X), name)
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(np.asfortranarray(X)),
                         reference(name, X), name)


def _patterns(rng, t):
    ramp = np.arange(t, dtype=np.float64)
    return {
        "random": rng.standard_normal(t),
        "sorted": ramp,
        "reversed": ramp[::-1].copy(),
        "constant": np.full(t, 2.5),
        "two-values": rng.choice([-1.0, 1.0], size=t),
        "signed-zeros": rng.choice([0.0, -0.0, 1.0], size=t),
        "few-distinct": rng.integers(0, 4, size=t).astype(np.float64),
        "organ-pipe": np.concatenate([ramp[: t // 2], ramp[: t - t // 2][::-1]]),
        "infinities": np.where(rng.random(t) < 0.3, np.inf, rng.standard_normal(t)) * rng.choice([-1, 1], size=t),
    }


@pytest.mark.parametrize("t", [33, 34, 35, 100, 257, 1001, 4096])
def test_quantiles_of_long_rows(t, rng):
    # Long rows go through selection instead of counting; orders and ties
    # that trouble a selection algorithm must still give the sorted answer.
    patterns = _patterns(rng, t)
    X = np.stack(list(patterns.values()))
    names = ["median", "fqr", "tqr", "iqr"]
    for name in names:
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(X), reference(name, X),
                         f"{name} T={t} rows={list(patterns)}")
    # Alone, a quartile has a selection of its own; together, the quartiles
    # share one selection of all the order statistics they read.
    for together in (names, ["median", "tqr"], ["fqr", "median"]):
        table = _velkaron.compute(together, X)
        for k, name in enumerate(together):
            assert_same_bits(table[:, k], reference(name, X), f"{name} of {together} T={t}")


# The order statistics of the quantiles: rows up to 256 samples go through a
# sorting network several rows at a time (above 32 samples, when a call has
# at least T / 2 rows), one row per vector lane (a block
# whose rows are all in order either way, or hold a NaN, is read where it
# lies); other rows go one by one through a selection: ranges of up to 16
# keys are ranked by counting, longer ones split around pseudo-random pivots;
# from 512 samples a sample of the row brackets the wanted ranks first (its
# size steps at powers of two), and a bracket that misses (a few rows in a
# hundred) sends the row back to a whole selection; rows already in order in
# either direction are read where they lie. Samples are read a piece of 2^20
# at a time.
QUANTILES = ["median", "fqr", "tqr", "iqr"]
TOGETHER = [["median"], ["fqr"], ["tqr"], ["iqr"], QUANTILES, ["median", "tqr"], ["fqr", "median"],
            ["iqr", "median"], ["tqr", "fqr"]]
def _rows_that_trouble_a_selection(rng, t):
    """Rows of one length whose orders, ties and values reach every path of
    the selection: in order, nearly in order, walks, ramps, plateaus,
    repeated values, infinities, signed zeros and NaN."""
    ramp = np.arange(t, dtype=np.float64)
    walk = np.cumsum(rng.standard_normal(t))
    rows = dict(_patterns(rng, t))
    rows.update({
        "walk": walk,
        "walk-reversed": walk[::-1].copy(),
        "sorted-walk": np.sort(walk),
        "sorted-then-one-swap": np.concatenate([ramp[1:2], ramp[:1], ramp[2:]]) if t > 1 else ramp,
        "sorted-but-last": np.concatenate([ramp[:-1], [-1.0]]),
        "sawtooth": ramp % 17,
        "up-and-down": np.abs((ramp % 64) - 32.0),
        "hump": np.sin(np.pi * (ramp + 0.5) / t),
        "plateau": np.minimum(ramp, t // 3),
        "constant-with-one": np.where(ramp == t // 2, 1.0, 0.0),
        "ties-around-middle": np.round(rng.standard_normal(t) * 0.3),
        "sorted-with-infinities": np.concatenate([[-np.inf], ramp[1:-1], [np.inf]]) if t > 2 else ramp,
        "nan-last": np.concatenate([ramp[:-1], [np.nan]]),
        "nan-in-walk": np.where(ramp == t // 3, np.nan, walk),
        "decreasing-zeros": np.concatenate([np.full(t - t // 2, 0.0), np.full(t // 2, -0.0)]),
    })
    return rows


def _assert_quantiles_equal_reference(X, context):
    expected = {name: reference(name, X) for name in QUANTILES}
    for together in TOGETHER:
        table = _velkaron.compute(together, X)
        for k, name in enumerate(together):
            assert_same_bits(table[:, k], expected[name], f"{name} of {together} {context}")
    for name in QUANTILES:
        assert_same_bits(getattr(_velkaron, "C_ts_" + name)(np.asfortranarray(X)), expected[name],
                         f"{name} fortran {context}")


@pytest.mark.parametrize("t", [1, 2, 3, 15, 16, 17, 31, 32, 33, 48, 64, 65, 100, 128, 255, 256, 257, 511, 512, 513,
                               1023, 1024, 2047, 2048, 4100])
def test_quantile_selection_on_troublesome_rows_at_every_level(level, t, rng):
    rows = _rows_that_trouble_a_selection(rng, t)
    X = np.stack(list(rows.values()))
    _assert_quantiles_equal_reference(X, f"T={t} at {level} rows={list(rows)}")


@pytest.mark.parametrize("t", [2, 7, 16, 32, 33, 64, 100, 200, 256])
def test_quantiles_of_short_rows_whatever_their_lane_mates(level, t, rng):
    # Short rows are read a block at a time (above 32 samples, when there
    # are at least T / 2 of them): a row's values must not depend on the rows
    # beside it (a NaN row, rows in order that let a block skip the network,
    # a last block filled up with copies), nor on where a block starts, nor
    # on how many rows the call has.
    rows = _rows_that_trouble_a_selection(rng, t)
    kinds = list(rows)
    in_order = [rows[k] for k in ("sorted", "reversed", "constant", "sorted-walk", "nan-last",
                                  "decreasing-zeros", "sorted-with-infinities") if k in rows]

    def at_least_t_rows(block):
        return np.stack(block * -(-(t + 9) // len(block)))

    blocks = [
        np.stack([rows[kinds[k]] for k in rng.integers(0, len(kinds), t + 61)]),  # lane-mates of every kind
        at_least_t_rows(in_order),  # blocks of rows in order only
        at_least_t_rows([rows["reversed"]]),  # decreasing rows only
        np.concatenate([at_least_t_rows([rows["nan-in-walk"]] * 8), rows["walk"][None]]),  # NaN blocks, one row over
        np.stack([np.full(t, np.nan)] * 3 + [rows["random"]] * 2),  # few rows
    ]
    for X in blocks:
        _assert_quantiles_equal_reference(X, f"T={t} at {level}")
        for start in (1, 3, 5):  # blocks shifted against the rows
            _assert_quantiles_equal_reference(X[start:], f"T={t} from row {start} at {level}")
    X = blocks[0]
    for count in (1, t // 2 - 1, t // 2):  # about the fewest rows that go through the network
        _assert_quantiles_equal_reference(X[:max(count, 1)], f"T={t}, {count} rows at {level}")


@pytest.mark.parametrize("t", [600, 4099])
def test_quantiles_of_rows_in_order_but_one_place(level, t):
    # A long row is read a few samples at a time, each compared with the one
    # before: one step down, or one NaN, at any place (the first and last
    # included, and every place within a group of samples read together)
    # makes the row one to select, not one to read where it lies.
    ramp = np.arange(t, dtype=np.float64)
    places = sorted(set(range(1, 10)) | set(range(t - 9, t)) | {t // 2, t // 2 + 1, t // 2 + 2, t // 2 + 3})
    rows = []
    for j in places:
        down = ramp.copy()
        down[j - 1], down[j] = down[j], down[j - 1]  # one step down, between j - 1 and j
        rows += [down, -down, np.where(ramp == j, np.nan, ramp), np.where(ramp == j, np.nan, -ramp)]
    X = np.stack(rows + [np.where(ramp == 0, np.nan, ramp), np.concatenate([[t], ramp[1:]])])
    _assert_quantiles_equal_reference(X, f"T={t} at {level}")


@pytest.mark.parametrize("kind", ["white noise", "walks", "ties"])
def test_quantile_brackets_that_miss_fall_back_to_a_whole_selection(level, kind, rng):
    # Many rows at and above the bracket cut-off: a sample now and then
    # brackets the wrong keys, and those rows are selected again in full.
    X = rng.standard_normal((400, 600))
    if kind == "walks":
        X = np.cumsum(X, axis=1)
    elif kind == "ties":
        X = np.round(X * 2)
    _assert_quantiles_equal_reference(X, f"{kind} at {level}")


def test_quantiles_of_a_row_longer_than_a_piece(rng):
    # 2^20 samples between interrupt checks: the loading, the brackets' pass
    # and the splits each cross a piece boundary. (The reference sorts each
    # row once per quartile, seconds a row at this length: the reversed walk
    # holds the walk's samples, so its quartiles are the walk's; iqr's is
    # its tqr minus its fqr.)
    t = (1 << 20) + 37
    walk = np.cumsum(rng.standard_normal(t))
    X = np.stack([walk, np.round(walk), walk[::-1].copy()])
    expected = {name: reference(name, X[:2])[[0, 1, 0]] for name in ["median", "fqr", "tqr"]}
    expected["iqr"] = expected["tqr"] - expected["fqr"]
    for level in RUNNABLE_LEVELS:
        _velkaron._use_kernel_level(level)
        try:
            for together in TOGETHER:
                table = _velkaron.compute(together, X)
                for k, name in enumerate(together):
                    assert_same_bits(table[:, k], expected[name], f"{name} of {together} at {level}")
        finally:
            _velkaron._use_kernel_level("")
