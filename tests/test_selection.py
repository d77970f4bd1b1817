"""The quantiles' order statistics on rows built against the selection's own
steps: rows in order except where the vector lanes hand over to one sample at
a time, rows whose every pivot is near one end of its range, which take the
selection to its fallback after its rounds run out, and rows whose sample
brackets all but one of the wanted ranks."""

import numpy as np
import pytest

import _velkaron
from conftest import assert_same_bits
from reference import reference

pytestmark = pytest.mark.kernels

QUANTILES = ["median", "fqr", "tqr", "iqr"]
# The quartiles (indices into QUARTILE_LEVEL) each member reads.
READS = {"fqr": [0], "median": [1], "tqr": [2], "iqr": [0, 2]}
QUARTILE_LEVEL = [0.25, 0.5, 0.75]
MASK = (1 << 64) - 1


def _assert_quantiles(X, context, together=(QUANTILES, ["median"], ["fqr"], ["tqr"], ["iqr"])):
    expected = {name: reference(name, X) for name in QUANTILES}
    for names in together:
        table = _velkaron.compute(list(names), X)
        for k, name in enumerate(names):
            assert_same_bits(table[:, k], expected[name], f"{name} of {list(names)} {context}")


# --- rows in order but for the samples read one at a time --------------------
# A contiguous row of 512 samples or more is read a group of lanes at a time
# from sample 1, each group compared with the samples one place before; the
# last (T - 1) mod lanes samples are read one by one. A row in order up to
# those is answered where it lies only if they are in order too. (2, 4 or 8
# lanes: the last eight samples cover every level's tail.)
def _rows_out_of_order_at_the_end(t):
    ramp = np.arange(t, dtype=np.float64)
    rows = []
    for j in range(t - 8, t):
        # Below every sample, between the quartiles (in order with sample 0,
        # not with the sample before it), and NaN: each moves every quartile
        # or makes it NaN.
        for value in (-1.0, t / 3 + 0.5, np.nan):
            up = ramp.copy()
            up[j] = value
            down = -ramp
            down[j] = -value
            rows += [up, down]
    # The whole tail one step down from the sample before it.
    for tail in range(1, 8):
        up = ramp.copy()
        up[t - tail:] -= t / 2
        rows += [up, -up]
    return np.stack(rows)


@pytest.mark.parametrize("t", list(range(512, 521)) + [1031, 4100])
def test_rows_in_order_but_for_their_last_samples(level, t):
    X = _rows_out_of_order_at_the_end(t)
    _assert_quantiles(X, f"T={t} at {level}")
    # One row a call too: no other row's reads in between.
    for i in range(0, len(X), 7):
        _assert_quantiles(X[i:i + 1], f"T={t}, row {i} alone at {level}", together=(QUANTILES,))


# --- rows that run the selection out of rounds ----------------------------------
# A row of T samples past the sorting network is read split around the median
# of three samples at places drawn from a generator seeded by T, then each side
# holding a wanted rank is split again the same way, 64 rounds at most before
# the standard library finishes what is left. The places depend only on T and
# on the ranges' sizes, so a row can be built against them, as an adversary
# builds one against a deterministic quicksort: each sample drawn for a pivot
# gets its value when first drawn, just above (or below) every value given so
# far, so that every pivot is near one end of its range; samples never drawn
# get theirs at the end, between the two ends.
class _Positions:
    """The kernel's generator of places (splitmix64)."""

    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        return ((z >> 32) * n) >> 32


class _Adversary:
    """Values for the samples of one row, given as the selection draws them:
    `low` ones from -1e6 up, `high` ones from 1e6 down; `None` for a sample
    not drawn yet."""

    def __init__(self, t, positions):
        self.value = [None] * t
        self.positions = positions
        self.next_low, self.next_high = -1e6, 1e6
        self.rounds = 0  # splits in the deepest chain of rounds
        self.fallbacks = 0

    def key(self, i):
        # A sample not drawn lies between every low value and every high one.
        return self.value[i] if self.value[i] is not None else 0.0

    def pivot(self, src, toward_low):
        drawn = [src[self.positions.below(len(src))] for _ in range(3)]
        for i in drawn:
            if self.value[i] is None:
                if toward_low:
                    self.value[i], self.next_low = self.next_low, self.next_low + 1
                else:
                    self.value[i], self.next_high = self.next_high, self.next_high - 1
        return sorted(self.key(i) for i in drawn)[1]

    def split(self, src, below):
        front = [i for i in src if below(self.key(i))]
        back = [i for i in src if not below(self.key(i))][::-1]
        return front + back, len(front)


def _toward_low(n, first, last):
    # Pivots at the end farther from the wanted ranks: they stay in range.
    return first > n - 1 - last


def _select_pair(adv, src, k):
    for budget in range(64, -1, -1):
        if len(src) <= 16:
            return
        if budget == 0:
            adv.fallbacks += 1
            return
        adv.rounds = max(adv.rounds, 64 - budget + 1)
        pivot = adv.pivot(src, _toward_low(len(src), k, k + 1))
        dst, low = adv.split(src, lambda v: v < pivot)
        if low == 0:
            dst, low = adv.split(src, lambda v: v <= pivot)
            if k < low:
                return
        src, k = (dst[:low], k) if k < low else (dst[low:], k - low)


def _select_ranks(adv, src, ranks, budget=64):
    while ranks:
        if len(ranks) == 1 and ranks[0] in (0, len(src) - 1):
            return
        if len(src) <= 16:
            return
        if budget == 0:
            adv.fallbacks += 1
            return
        budget -= 1
        adv.rounds = max(adv.rounds, 64 - budget)
        pivot = adv.pivot(src, _toward_low(len(src), ranks[0], ranks[-1]))
        dst, low = adv.split(src, lambda v: v < pivot)
        lower = [r for r in ranks if r < low]
        if low == 0:
            dst, low = adv.split(src, lambda v: v <= pivot)
            lower = [r for r in ranks if r < low]
        elif len(lower) == len(ranks):
            src = dst[:low]
            continue
        elif lower:
            _select_ranks(adv, dst[:low], lower, budget)
        src, ranks = dst[low:], [r - low for r in ranks[len(lower):]]


def _select_few(adv, src, ranks):
    if len(ranks) == 1 or (len(ranks) == 2 and ranks[1] == ranks[0] + 1):
        _select_pair(adv, src, ranks[0])
    else:
        _select_ranks(adv, src, ranks)


def _ranks(t, names):
    """The 0-based ranks the quartiles of `names` read from a row of T."""
    ranks = set()
    for q in sorted({q for name in names for q in READS[name]}):
        c = min(max(QUARTILE_LEVEL[q] * t + 0.5, 1.0), float(t))
        k = int(c)
        ranks.add(k - 1)
        if c != k and k < t:
            ranks.add(k)
    return sorted(ranks)


def _row_against_the_selection(t, names, rows, fill):
    """`rows` rows of T samples (T below 512, and past the sorting network:
    above 256, or fewer than T / 2 rows; read one after another in one call,
    the generator going on from row to row) whose selections for the
    quartiles of `names` take 64 rounds and then the fallback; the samples
    never drawn get the values `fill(count)`."""
    positions = _Positions(t)
    out = []
    for _ in range(rows):
        adv = _Adversary(t, positions)
        ranks = _ranks(t, names)
        # The row's read splits it around its first pivot.
        pivot = adv.pivot(list(range(t)), _toward_low(t, ranks[0], ranks[-1]))
        keys, low = adv.split(list(range(t)), lambda v: v < pivot)
        if low == 0:
            _select_few(adv, keys, ranks)
        else:
            lower = [r for r in ranks if r < low]
            if lower:
                _select_few(adv, keys[:low], lower)
            if len(lower) < len(ranks):
                _select_few(adv, keys[low:], [r - low for r in ranks[len(lower):]])
        assert adv.fallbacks > 0, (t, names, adv.rounds)
        free = [i for i in range(t) if adv.value[i] is None]
        row = np.array([adv.key(i) for i in range(t)])
        row[free] = fill(len(free))
        out.append(row)
    return np.stack(out)


FILLS = {
    "noise": lambda rng, count: rng.standard_normal(count),
    "walk": lambda rng, count: np.cumsum(rng.standard_normal(count)),
    "ties and signed zeros": lambda rng, count: rng.choice([-0.0, 0.0, 1.0, -2.0], size=count),
    "constant": lambda rng, count: np.full(count, 0.5),
}


@pytest.mark.parametrize("t, names", [
    (200, ["median"]),
    (257, ["median"]), (257, ["fqr"]), (257, QUANTILES),
    (300, ["tqr"]), (300, QUANTILES),
    (400, ["iqr"]), (400, QUANTILES),
    (511, ["median"]), (511, ["fqr"]), (511, ["tqr"]), (511, ["iqr"]), (511, QUANTILES),
])
@pytest.mark.parametrize("fill", list(FILLS))
def test_selections_that_run_out_of_rounds(level, t, names, fill, rng):
    # Three rows in one call: the generator goes on from row to row.
    X = _row_against_the_selection(t, names, 3, lambda count: FILLS[fill](rng, count))
    _assert_quantiles(X, f"T={t} {fill} at {level}", together=(names,))


# --- brackets that miss the wanted ranks by one ---------------------------------
# From 512 samples a row is first narrowed to the keys between two keys of a
# sample (s = 2^floor(2 log2(T) / 3) samples at places drawn from the
# generator seeded by T), placed about each wanted rank; a bracket that holds
# every wanted rank is selected in, one that does not sends the row to a whole
# selection. Rows whose sample puts an end of a bracket one key inside the
# wanted ranks (its lowest wanted rank just below the bracket, or its highest
# just above) must take the whole selection.
def _brackets(t, ranks):
    """The places in the sorted sample of each bracket's two ends, and the
    wanted ranks each bracket is meant to hold, as the kernel places them."""
    lg = 0
    while lg < 30 and (2 << lg) <= t:
        lg += 1
    s = 1 << (2 * lg // 3)
    margin = 1
    while margin * margin < s * 25 // 16:
        margin += 1
    brackets = []  # [lo place, hi place, first rank, last rank]
    for r in ranks:
        lo, hi = r * s // t - margin, r * s // t + margin
        if brackets and lo <= brackets[-1][1]:
            brackets[-1][1], brackets[-1][3] = hi, r
        else:
            brackets.append([lo, hi, r, r])
    return s, brackets


def _row_whose_bracket_misses_by_one(t, names, bracket, edge, rng):
    """A row of the values 0 .. T-1 (value v of rank v), alone in its call,
    whose sample puts the `edge` end of bracket `bracket` at the value one
    inside the bracket's wanted ranks."""
    s, brackets = _brackets(t, _ranks(t, names))
    lo_place, hi_place, first, last = brackets[bracket]
    place, target = (lo_place, first + 1) if edge == "low" else (hi_place, last - 1)
    assert 0 <= place < s
    positions = _Positions(t)
    draws = [positions.below(t) for _ in range(s)]
    # Places of the sample in the order first drawn, each with its count:
    # those before the one that covers `place` take values below the target.
    order = list(dict.fromkeys(draws))
    counts = {i: draws.count(i) for i in order}
    below, covered = [], 0
    for i in order:
        if covered + counts[i] > place:
            at = i
            break
        below.append(i)
        covered += counts[i]
    above = [i for i in order if i not in below and i != at]
    row = np.full(t, np.nan)
    row[below] = rng.permutation(target)[:len(below)]
    row[at] = target
    row[above] = target + 1 + rng.permutation(t - 1 - target)[:len(above)]
    free = np.isnan(row)
    row[free] = rng.permutation(np.setdiff1d(np.arange(t, dtype=np.float64), row[~free]))
    return row[None, :]


@pytest.mark.parametrize("t, names, bracket", [
    (512, ["median"], 0), (600, ["median"], 0), (1000, ["fqr"], 0), (4100, ["tqr"], 0),
    (2048, ["iqr"], 0), (2048, ["iqr"], 1), (5000, QUANTILES, 0), (5000, QUANTILES, 2),
])
@pytest.mark.parametrize("edge", ["low", "high"])
def test_brackets_that_miss_by_one_rank(level, t, names, bracket, edge, rng):
    X = _row_whose_bracket_misses_by_one(t, names, bracket, edge, rng)
    _assert_quantiles(X, f"T={t} {edge} end of bracket {bracket} at {level}", together=(names,))
