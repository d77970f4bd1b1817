"""_velkaron._compute_series: series of any length, each a run of samples of
one array, in one call; every series has the bits of its paired row,
compute(names, np.stack([s, s]))[0], at every kernel level, or, asked for
unpaired, those of compute(names, s[None, :])[0]; its refusals
name the series; Ctrl-C ends it, and many short series cost no more than
their result."""

import io
import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits, bits, ctrl_c_during, special_array

pytestmark = pytest.mark.kernels

BASIC = [n for n, g, _ in _velkaron.list_metrics() if g == "basic"]


def paired(names, samples, starts, lengths, step=1, unpaired=None):
    """Each series' row 0 of compute of two copies of it, one call each; of
    compute of it alone where `unpaired` is True."""
    rows = []
    flags = np.zeros(len(starts), bool) if unpaired is None else unpaired
    for start, length, alone in zip(starts, lengths, flags):
        s = np.asarray(samples[start:start + step * length:step], dtype=np.float64)[:length]
        rows.append(_velkaron.compute(names, s[None, :] if alone else np.stack([s, s]))[0])
    return np.array(rows, dtype=np.float64).reshape(len(rows), len(names))


def check(names, samples, starts, lengths, step=1, context="", unpaired=None):
    starts = np.asarray(starts, dtype=np.int64)
    lengths = np.asarray(lengths, dtype=np.int64)
    if unpaired is None:
        out = _velkaron._compute_series(names, samples, starts, lengths, step)
    else:
        out = _velkaron._compute_series(names, samples, starts, lengths, step, unpaired=unpaired)
    assert out.dtype == np.float64 and out.flags.c_contiguous
    assert out.shape == (len(starts), len(names))
    expected = paired(names, np.asarray(samples), starts, lengths, step, unpaired)
    for k, name in enumerate(names):
        assert_same_bits(out[:, k], expected[:, k], f"{context} {name}")


def lists(rng, n):
    """Lists of series over n samples: (lengths, starts), by case."""
    cases = {}
    # Lengths 0 to 3, each once, twice and three times.
    short = np.repeat([0, 1, 2, 3], [3, 2, 1, 3])
    cases["lengths 0-3"] = (short, rng.integers(0, n - 3, short.size))
    # Odd and even counts of a length, and lengths that stay alone, across
    # a chunk (T = 37: chunks of 880 rows) and a block of eight rows.
    counts = {37: 881, 70: 9, 5: 8, 12: 7, 300: 1, 9: 2, 4: 1, 1000: 3}
    lengths = np.concatenate([np.full(c, t) for t, c in counts.items()])
    cases["odd and even counts"] = (lengths, rng.integers(0, n - 1000, lengths.size))
    # Many lengths, each once, given in random order, windows overlapping.
    lengths = rng.permutation(np.arange(1, 400))
    cases["one series a length"] = (lengths, rng.integers(0, n - 400, lengths.size))
    return cases


@pytest.mark.parametrize("special", [False, True], ids=["walk", "special"])
def test_every_series_has_the_bits_of_its_paired_row_at_every_level(level, special, rng):
    n = 5000
    samples = special_array(rng, 1, n, p_special=0.01)[0] if special else rng.standard_normal(n).cumsum()
    for case, (lengths, starts) in lists(rng, n).items():
        check(NAMES, samples, starts, lengths, context=f"{level} {case}")


@pytest.mark.parametrize("names", [["mean"], ["std"], ["kurt", "skew", "kurt"], ["area_ts"], ["angle", "csi"],
                                   ["area_q3"], ["polar_balance", "area_q1"], ["median", "iqr"], BASIC, []],
                         ids=lambda names: ",".join(names) if len(names) < 4 else f"{len(names)} names")
def test_any_names_in_any_order(level, names, rng):
    samples = rng.standard_normal(3000).cumsum()
    lengths = rng.integers(0, 60, 200)
    check(names, samples, rng.integers(0, 2900, 200), lengths, context=level)


@pytest.mark.parametrize("step", [1, 2, 3, 7])
def test_windows_at_a_step(step, rng):
    # Rolling windows: every start, overlapping, read every step-th sample.
    samples = rng.standard_normal(400).cumsum()
    window = 9
    starts = np.arange(0, 400 - step * (window - 1))
    check(NAMES, samples, starts, np.full(starts.size, window), step, context=f"step {step}")


@pytest.mark.parametrize("layout", ["reversed", "strided", "float32", "int16", "uint8", "misaligned", "broadcast",
                                    "fortran column"])
def test_samples_read_as_compute_reads_them(layout, rng):
    base = np.round(rng.standard_normal(1200).cumsum() * 10)
    samples = {
        "reversed": base[::-1],
        "strided": np.repeat(base, 3)[::3],
        "float32": base.astype(np.float32),
        "int16": base.astype(np.int16),
        "uint8": np.abs(base).astype(np.uint8),
        "misaligned": np.frombuffer(b"\0" + base.tobytes(), dtype=np.float64, offset=1),
        "broadcast": np.broadcast_to(np.float64(2.5), (1200,)),
        "fortran column": np.asfortranarray(np.stack([base, base + 1], axis=1))[:, 1],
    }[layout]
    lengths = np.concatenate([np.arange(0, 40), np.full(11, 300), [1200]])
    starts = np.minimum(rng.integers(0, 1200, lengths.size), 1200 - lengths)
    for step in (1, 2):
        fits = starts + step * (lengths - 1) < 1200
        check(NAMES, samples, starts[fits], lengths[fits], step, context=f"{layout} step {step}")


def test_a_long_series_read_in_pieces(rng):
    # Longer than a piece of samples (2^18): converted rows are read a piece
    # at a time; the same bits as the paired row.
    samples = rng.standard_normal(2**18 + 1000).astype(np.float32)
    check(NAMES, samples, [0, 500, 3], [2**18 + 1000, 2**18 + 5, 2**18 + 1], context="long")


def test_each_length_has_its_own_angle_table(rng):
    # Series of neighbouring lengths, interleaved, each of whose polar values
    # would change with another length's angles.
    polar = [n for n, g, _ in _velkaron.list_metrics() if g == "polar"]
    samples = rng.standard_normal(100) + 3
    lengths = np.tile([20, 21, 19, 22], 5)
    check(polar, samples, rng.integers(0, 70, lengths.size), lengths)


# Lengths 0 to 8 (from 5 on, std, skew and kurt of a row alone sum in
# another order than those of a pair), 20 and 1000.
UNPAIRED_LENGTHS = list(range(9)) + [20, 1000]


@pytest.mark.parametrize("special", [False, True], ids=["walk", "special"])
def test_unpaired_series_have_the_bits_of_a_batch_of_one_at_every_level(level, special, rng):
    n = 5000
    samples = special_array(rng, 1, n, p_special=0.01)[0] if special else rng.standard_normal(n).cumsum()
    # Of each length: one series unpaired alone, and odd and even counts of
    # unpaired ones mixed with paired ones of that length.
    lengths = np.repeat(UNPAIRED_LENGTHS, 12)
    flags = np.tile([True, True, False, True, False, False, True, True, True, False, True, True], len(UNPAIRED_LENGTHS))
    alone = np.array(UNPAIRED_LENGTHS[::-1])
    lengths, flags = np.concatenate([lengths, alone]), np.concatenate([flags, np.ones(alone.size, bool)])
    order = rng.permutation(lengths.size)  # given out of order
    starts = rng.integers(0, n - 1000, lengths.size)
    check(NAMES, samples, starts[order], lengths[order], context=level, unpaired=flags[order])


def test_unpaired_differs_from_paired_where_the_orders_differ(rng):
    # Random walks of 20 and 1000 samples: a row alone sums std, skew and kurt
    # in its own order, and at least one of them lands on other bits; every
    # other metric, and every series of 4 samples or fewer, has the bits of
    # its paired row.
    samples = rng.standard_normal(3000).cumsum()
    starts = rng.integers(0, 1900, 40)
    lengths = np.repeat([3, 4, 20, 1000], 10)
    both = [_velkaron._compute_series(NAMES, samples, starts, lengths, unpaired=np.full(40, flag))
            for flag in (False, True)]
    moments = [NAMES.index(name) for name in ("std", "skew", "kurt")]
    others = [k for k in range(len(NAMES)) if k not in moments]
    assert_same_bits(both[1][:, others].ravel(), both[0][:, others].ravel())
    assert_same_bits(both[1][:20].ravel(), both[0][:20].ravel())
    assert (bits(both[1][20:, moments]) != bits(both[0][20:, moments])).any()
    assert_same_bits(both[0], _velkaron._compute_series(NAMES, samples, starts, lengths))


@pytest.mark.parametrize("names", [["mean"], ["std"], ["kurt", "skew", "kurt"], ["skew", "max", "std"], BASIC, []],
                         ids=lambda names: ",".join(names) if len(names) < 4 else f"{len(names)} names")
def test_unpaired_series_of_any_names(level, names, rng):
    samples = rng.standard_normal(3000).cumsum()
    lengths = rng.integers(0, 60, 200)
    check(names, samples, rng.integers(0, 2900, 200), lengths, context=level, unpaired=rng.random(200) < 0.5)


@pytest.mark.parametrize("layout", ["strided", "float32", "int16"])
@pytest.mark.parametrize("step", [1, 3])
def test_unpaired_series_read_as_compute_reads_them(layout, step, rng):
    base = np.round(rng.standard_normal(1200).cumsum() * 10)
    samples = {"strided": np.repeat(base, 3)[::3], "float32": base.astype(np.float32),
               "int16": base.astype(np.int16)}[layout]
    windows = np.arange(0, 1200 - step * 19, 7)
    check(NAMES, samples, windows, np.full(windows.size, 20), step, context=layout,
          unpaired=np.arange(windows.size) % 3 == 0)


def test_a_long_unpaired_series_read_in_pieces(rng):
    samples = rng.standard_normal(2**18 + 1000).astype(np.float32)
    check(NAMES, samples, [0, 500, 3], [2**18 + 1000, 2**18 + 5, 2**18 + 1], context="long",
          unpaired=np.array([True, False, True]))


@pytest.mark.package
def test_unpaired_series_behind_a_progress_bar_keep_their_flags(rng):
    # The package cuts a list behind a bar into calls of about 2^20 samples:
    # each call takes the flags of its own series.
    tqdm = pytest.importorskip("tqdm", reason="tqdm is not installed (pip install '.[progress]')")
    from velkaron._series import CHUNK_SAMPLES, compute_series
    samples = rng.standard_normal(10_000).cumsum()
    lengths = rng.integers(5, 1000, 3 * CHUNK_SAMPLES // 500)
    starts = rng.integers(0, 9000, lengths.size)
    unpaired = rng.random(lengths.size) < 0.5
    expected = _velkaron._compute_series(NAMES, samples, starts, lengths, unpaired=unpaired)
    with tqdm.tqdm(total=lengths.size, file=io.StringIO()) as bar:
        assert_same_bits(compute_series(NAMES, samples, starts, lengths, bar=bar, unpaired=unpaired), expected)
        assert bar.n == lengths.size


def test_unpaired_of_another_size_is_refused_naming_both_sizes():
    with pytest.raises(ValueError, match="^unpaired and starts differ in size: 3 and 2$"):
        _velkaron._compute_series(["std"], SAMPLES, np.array([0, 1]), np.array([3, 3]),
                                  unpaired=np.array([True, False, True]))


@pytest.mark.parametrize("unpaired", [np.array([1, 0]), np.array([1.0, 0.0]), [True, False],
                                      np.array([[True, False]]), True],
                         ids=["int", "float", "list", "2-d", "scalar"])
def test_unpaired_not_a_bool_array_is_refused(unpaired):
    with pytest.raises(TypeError, match=r"^_compute_series\(\): incompatible function arguments"):
        _velkaron._compute_series(["std"], SAMPLES, np.array([0, 1]), np.array([3, 3]), unpaired=unpaired)


def test_the_same_series_twice_and_no_series(rng):
    samples = rng.standard_normal(50)
    out = _velkaron._compute_series(NAMES, samples, np.array([3, 3]), np.array([20, 20]))
    assert_same_bits(out[0], out[1])
    empty = _velkaron._compute_series(NAMES, samples, np.array([], np.int64), np.array([], np.int64))
    assert empty.shape == (0, len(NAMES)) and empty.dtype == np.float64
    assert _velkaron._compute_series(NAMES, np.zeros(0), np.array([0]), np.array([0])).shape == (1, len(NAMES))


def test_inputs_are_left_as_they_were(rng):
    samples = rng.standard_normal(100)
    starts, lengths = np.array([5, 0, 60]), np.array([30, 2, 40])
    copies = [a.copy() for a in (samples, starts, lengths)]
    _velkaron._compute_series(NAMES, samples, starts, lengths)
    for before, after in zip(copies, (samples, starts, lengths)):
        assert np.array_equal(before, after)


@pytest.mark.parametrize("dtype", [np.int8, np.int32, np.uint16, np.uint64, np.int64])
def test_starts_and_lengths_of_any_integer_type(dtype, rng):
    samples = rng.standard_normal(100)
    starts = np.array([5, 0, 60], dtype=dtype)[::-1]  # strided too
    lengths = np.array([30, 2, 40], dtype=dtype)[::-1]
    check(NAMES, samples, starts, lengths)


SAMPLES = np.arange(10.0)


@pytest.mark.parametrize("starts, lengths, step, message", [
    ([0, 1], [3], 1, "starts and lengths differ in size: 2 and 1"),
    ([0, -1], [3, 1], 1, "series 1: start -1 is negative"),
    ([0, 2, 0], [3, 1, -2], 1, "series 2: length -2 is negative"),
    ([0, 8], [3, 3], 1, "series 1: start 8, length 3 at step 1 reads past the 10 samples"),
    ([0, 10], [3, 1], 1, "series 1: start 10, length 1 at step 1 reads past the 10 samples"),
    ([11], [0], 1, "series 0: start 11, length 0 at step 1 reads past the 10 samples"),
    ([0, 1, 2], [1, 5, 5], 2, "series 2: start 2, length 5 at step 2 reads past the 10 samples"),
    ([0], [2**62], 4, f"series 0: start 0, length {2**62} at step 4 reads past the 10 samples"),
    ([0], [2], 2**70, f"series 0: start 0, length 2 at step {2**63 - 1} reads past the 10 samples"),
    (np.array([0, 2**64 - 1], np.uint64), [1, 1], 1,
     f"series 1: start {2**63 - 1}, length 1 at step 1 reads past the 10 samples"),
    ([0], [1], 0, "step must be at least 1, not 0"),
    ([0], [1], -3, "step must be at least 1, not -3"),
])
def test_series_outside_the_samples_are_refused_by_index(starts, lengths, step, message):
    with pytest.raises(ValueError) as caught:
        _velkaron._compute_series(NAMES, SAMPLES, np.asarray(starts), np.asarray(lengths), step)
    assert str(caught.value) == message


def test_a_series_at_the_end_of_the_samples_is_accepted():
    out = _velkaron._compute_series(["sum"], SAMPLES, np.array([10, 9, 0]), np.array([0, 1, 10]))
    assert out[:, 0].tolist() == [0.0, 9.0, 45.0]


def test_names_are_refused_as_compute_refuses_them():
    with pytest.raises(ValueError, match="^Unknown metric: stdev$"):
        _velkaron._compute_series(["mean", "stdev"], SAMPLES, np.array([0]), np.array([3]))
    # Before the series are looked at.
    with pytest.raises(ValueError, match="^Unknown metric: stdev$"):
        _velkaron._compute_series(["stdev"], SAMPLES, np.array([0]), np.array([30]), 0)


@pytest.mark.parametrize("args", [
    ("mean", SAMPLES, np.array([0]), np.array([3])),
    (["mean"], SAMPLES[None, :], np.array([0]), np.array([3])),
    (["mean"], [1.0, 2.0], np.array([0]), np.array([3])),
    (["mean"], SAMPLES.astype(complex), np.array([0]), np.array([3])),
    (["mean"], SAMPLES, np.array([0.0]), np.array([3])),
    (["mean"], SAMPLES, np.array([0]), np.array([True])),
    (["mean"], SAMPLES, [0], np.array([3])),
    (["mean"], SAMPLES, np.array([[0]]), np.array([[3]])),
    (["mean"], SAMPLES, np.array([0]), np.array([3]), 1.0),
], ids=["names-str", "samples-2d", "samples-list", "samples-complex", "starts-float", "lengths-bool",
        "starts-list", "starts-2d", "step-float"])
def test_arguments_of_the_wrong_type_are_refused(args):
    with pytest.raises(TypeError, match=r"^_compute_series\(\): incompatible function arguments"):
        _velkaron._compute_series(*args)


def test_masked_samples_are_refused_as_compute_refuses_them():
    masked = np.ma.masked_array(SAMPLES, mask=SAMPLES > 5)
    with pytest.raises(TypeError, match="masked arrays are not accepted"):
        _velkaron._compute_series(["mean"], masked, np.array([0]), np.array([3]))


def test_the_signature_and_docstring():
    doc = _velkaron._compute_series.__doc__
    assert doc.startswith("_compute_series(names: collections.abc.Sequence[str], samples: ")
    assert ("step: int = 1, unpaired: numpy.ndarray[dtype=bool, shape=(*)] | None = None) -> "
            "numpy.ndarray[dtype=float64, shape=(*, *), order='C']") in doc
    assert "compute(names, numpy.stack([s, s]))" in doc
    assert "compute(names, s[None, :])" in doc


# Many short series of many lengths: 2 * 10^6 series, a call of a few
# seconds, heard between chunks of a length.
MANY = ("x = np.random.default_rng(0).standard_normal(10**6)\n"
        "lengths = np.random.default_rng(1).integers(0, 200, 2 * 10**6)\n"
        "starts = np.zeros(lengths.size, np.int64)\n"
        f"NAMES = {NAMES!r}")


def test_ctrl_c_ends_a_call_of_many_series():
    outcome, waited = ctrl_c_during(MANY, "_velkaron._compute_series(NAMES, x, starts, lengths)", delay=0.5)
    assert outcome == "interrupted"
    assert waited < 0.5, f"went on for {waited:.2f} s after Ctrl-C"


def test_ctrl_c_by_a_timer_signal():
    # A SIGALRM whose handler raises KeyboardInterrupt, from the process
    # itself, while it computes.
    code = textwrap.dedent(f"""
        import signal, numpy as np, _velkaron
        {textwrap.indent(MANY, ' ' * 8).strip()}
        def stop(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, stop)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            _velkaron._compute_series(NAMES, x, starts, lengths)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", _velkaron._compute_series(["sum"], x[:4], np.array([0]), np.array([2])).shape)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["interrupted", "(1,", "1)"]


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer's allocator keeps freed memory aside")
@pytest.mark.skipif(not hasattr(resource, "getrusage"), reason="needs getrusage")
def test_a_million_short_series_need_little_beyond_their_result():
    # No crash, the values of a few series checked, and the peak resident
    # memory beyond input and result: the order of the series (24 bytes
    # each) and a chunk of rows.
    code = textwrap.dedent(f"""
        import resource, numpy as np, _velkaron
        NAMES = {NAMES!r}
        rng = np.random.default_rng(0)
        x = rng.standard_normal(10**5)
        lengths = rng.integers(0, 8, 10**6)
        starts = rng.integers(0, 10**5 - 8, 10**6)
        _velkaron._compute_series(NAMES, x, starts[:100], lengths[:100])
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        out = _velkaron._compute_series(NAMES, x, starts, lengths)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        for i in (0, 1, 999_999):
            s = x[starts[i]:starts[i] + lengths[i]]
            assert np.array_equal(out[i], _velkaron.compute(NAMES, np.stack([s, s]))[0], equal_nan=True)
        print((peak - before - out.nbytes) / lengths.size)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    beyond = float(proc.stdout)
    assert beyond <= 48, f"{beyond:.1f} bytes a series beyond input and result"


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer's allocator keeps freed memory aside")
@pytest.mark.skipif(not hasattr(resource, "getrusage"), reason="needs getrusage")
@pytest.mark.parametrize("which, bound", [("BASIC", 1.1), ("NAMES", 3.05)])
def test_one_long_series_needs_a_copy_and_its_angle_table_beyond_it(which, bound):
    # A long series is read into a buffer: a copy of it for the kernels that
    # take it whole (order statistics, polar), pieces for the one-pass
    # families, and for the polar metrics its vertex-angle table, 16 bytes a
    # sample.
    code = textwrap.dedent(f"""
        import resource, numpy as np, _velkaron
        NAMES = {NAMES!r}
        BASIC = {BASIC!r}
        x = np.random.default_rng(0).standard_normal(10**7)
        _velkaron._compute_series({which}, x, np.array([0]), np.array([1000]))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        out = _velkaron._compute_series({which}, x, np.array([0]), np.array([10**7]))
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print((peak - before) / x.nbytes)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    beyond = float(proc.stdout)
    assert beyond <= bound, f"{which}: {beyond:.2f} times the series beyond it"


QUIET_NAN = 0x7FF8000000000000


def test_every_nan_is_the_quiet_nan_but_a_first_sample_passed_on(level, rng):
    # NaNs of other signs and payloads, infinities whose sums and products
    # make NaNs: a metric gives the quiet NaN, min and max the NaN first
    # sample as it is, in a series alone, in a pair and in blocks of lanes.
    words = [0xFFF8000000000000, 0x7FF80000DEADBEEF, 0xFFF00000000000A1]
    odd_nans = np.array(words, np.uint64).view(np.float64)
    samples = rng.standard_normal(600).cumsum()
    samples[rng.integers(0, 600, 60)] = np.inf
    samples[rng.integers(0, 600, 60)] = -np.inf
    starts = rng.integers(0, 500, 120)
    samples[starts[:40]] = np.resize(odd_nans, 40)
    lengths = np.concatenate([np.full(40, 7), rng.integers(1, 100, 80)])
    check(NAMES, samples, starts, lengths, context=level)
    out = _velkaron._compute_series(NAMES, samples, starts, lengths)
    first = samples[starts].view(np.uint64)
    for k, name in enumerate(NAMES):
        at = np.isnan(out[:, k])
        want = first if name in ("min", "max") else np.full(len(starts), QUIET_NAN, np.uint64)
        wrong = np.flatnonzero(at & (out[:, k].view(np.uint64) != want))
        assert wrong.size == 0, f"{name}: series {wrong[0]} gives {int(out[wrong[0], k].view(np.uint64)):#018x}"
    assert np.isnan(out[:40, NAMES.index("min")]).all()


# Series of neighbouring lengths (fewer than eight of each) go through the
# vector lanes eight at a time, each lane its own series to its own end, with
# its own angle table: the same bits as each alone.
SIDE_BY_SIDE_NAMES = [BASIC, ["std"], ["skew"], ["kurt"], ["std", "kurt"], ["mean"], ["max", "min"], ["amplitude"],
                      ["mse", "abs_sum"], ["fslope"], ["amd"], ["sum", "std", "fqr", "area_ts", "amd", "sum"],
                      ["area_ts"], ["gyration_radius"], ["csi"], ["csi", "area_ts", "area_q2"], ["angle"], NAMES]


@pytest.mark.parametrize("names", SIDE_BY_SIDE_NAMES,
                         ids=lambda names: ",".join(names) if len(names) < 7 else f"{len(names)} names")
def test_series_of_many_lengths_side_by_side(level, names, rng):
    # Lengths about the lanes, the groups of four of the power sums and the
    # bounds of the lanes across lengths (8 and 2^13), each once or a few
    # times, with short series and whole and partial blocks of eight.
    n = 20000
    samples = rng.standard_normal(n).cumsum()
    lengths = np.concatenate([np.arange(0, 40), np.arange(40, 400, 7), [8191, 8192, 8192, 8193, 8200],
                              np.repeat([9, 13, 64], [8, 9, 17])])
    lengths = rng.permutation(lengths)
    starts = rng.integers(0, n - lengths.max(), lengths.size)
    check(names, samples, starts, lengths, context=level)


@pytest.mark.parametrize("count", [8, 9, 15, 16, 17, 23])
def test_whole_and_partial_blocks_of_series(level, count, rng):
    samples = rng.standard_normal(3000).cumsum()
    lengths = rng.integers(8, 2000, count)
    check(NAMES, samples, rng.integers(0, 1000, count), lengths, context=f"{level} {count}")


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf, "negative nan", 1e308, -0.0])
@pytest.mark.parametrize("where", ["first", "second", "common", "tail", "last"])
def test_a_special_value_in_one_lane_only(level, value, where):
    # Eight series of lengths 100 .. 107 side by side; series 3 (length 103)
    # holds the value: at its first or second sample, among the columns all
    # eight have, or in the columns it runs alone, or at its end.
    rng = np.random.default_rng(5)
    if value == "negative nan":
        value = float(np.array([0xFFF8000000000000], np.uint64).view(np.float64)[0])
    lengths = np.arange(100, 108)
    starts = np.arange(8) * 120
    samples = rng.standard_normal(1000).cumsum()
    at = {"first": 0, "second": 1, "common": 50, "tail": 101, "last": 102}[where]
    samples[starts[3] + at] = value
    check(NAMES, samples, starts, lengths, context=f"{level} {value} {where}")
    out = _velkaron._compute_series(NAMES, samples, starts, lengths)
    others = np.delete(np.arange(8), 3)
    assert np.isfinite(out[others][:, [NAMES.index(m) for m in BASIC]]).all()


def test_polar_series_side_by_side_with_the_math_library_hypot(tmp_path):
    # Distances by the library's hypot (VELKARON_HYPOT=libm): series of
    # neighbouring lengths side by side, huge and tiny values among them,
    # against each series' paired row in the same process.
    code = textwrap.dedent("""
        import numpy as np, _velkaron
        assert dict(_velkaron._build_config())["hypot"] == "math library"
        names = ["area_ts", "gyration_radius", "csi", "polar_balance"]
        rng = np.random.default_rng(9)
        x = rng.standard_normal(6000).cumsum()
        x[rng.integers(0, 6000, 40)] *= 1e300
        x[rng.integers(0, 6000, 40)] *= 1e-300
        lengths = rng.integers(8, 300, 64)
        starts = rng.integers(0, 5600, 64)
        out = _velkaron._compute_series(names, x, starts, lengths)
        for i, (s, t) in enumerate(zip(starts, lengths)):
            row = _velkaron.compute(names, np.stack([x[s:s + t]] * 2))[0]
            assert np.array_equal(out[i].view(np.uint64), row.view(np.uint64)), (i, out[i], row)
        print("same")
        """)
    env = dict(os.environ, VELKARON_HYPOT="libm")
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["same"]
