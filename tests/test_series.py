"""compute_series: series of any length, anywhere in one array of samples,
each with the bits of it alone computed paired (row 0 of `compute` of the
series twice), whatever else the call holds."""

import numpy as np
import pytest

import _velkaron
from conftest import NAMES, assert_same_bits
from velkaron._series import compute_series

pytestmark = pytest.mark.package


def alone_paired(samples, start, length, step):
    series = np.asarray(samples)[start + step * np.arange(length, dtype=np.int64)]
    return _velkaron.compute(NAMES, np.stack([series, series]))[0]


def assert_each_alone(samples, starts, lengths, step=1, **kwargs):
    out = compute_series(NAMES, samples, starts, lengths, step, **kwargs)
    assert out.shape == (len(starts), len(NAMES)) and out.dtype == np.float64 and out.flags.c_contiguous
    for i, (start, length) in enumerate(zip(starts, lengths)):
        assert_same_bits(out[i], alone_paired(samples, start, length, step), f"series {i} ({length} samples)")


def packed(rng, lengths, make=None):
    """Series of `lengths` one after another in one array, and their starts."""
    lengths = np.asarray(lengths, dtype=np.int64)
    starts = np.concatenate([[0], np.cumsum(lengths)[:-1]]).astype(np.int64)
    samples = np.cumsum(rng.standard_normal(int(lengths.sum()))) if make is None else make(int(lengths.sum()))
    return samples, starts, lengths


LENGTHS = {
    "0 to 3, odd and even counts": [0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 0, 0],
    "one of a length, many of another": [5] + [64] * 7 + [64] * 6,
    "one series": [9],
    "many lengths once each": list(range(1, 60)),
    "odd counts of long series": [1000] * 3 + [999] * 5 + [4],
}


@pytest.mark.parametrize("lengths", LENGTHS.values(), ids=LENGTHS.keys())
def test_every_series_has_the_bits_of_it_alone_paired(rng, lengths):
    samples, starts, lengths = packed(rng, lengths)
    assert_each_alone(samples, starts, lengths)
    order = rng.permutation(len(starts))  # given out of order
    assert_each_alone(samples, starts[order], lengths[order])


@pytest.mark.parametrize("count, window, gap", [(17, 20, 3), (16, 20, 1), (5, 1, 1), (9, 7, 0),
                                               (1001, 20, 3), (1000, 20, 0)])  # many: chunks of rows
def test_overlapping_windows(rng, count, window, gap):
    samples = np.cumsum(rng.standard_normal(window + gap * count))
    starts = gap * np.arange(count, dtype=np.int64)
    assert_each_alone(samples, starts, np.full(count, window, dtype=np.int64))


@pytest.mark.parametrize("step", [1, 2, 5])
def test_strided_samples_and_a_step(rng, step):
    base = np.cumsum(rng.standard_normal(3000))
    samples = base[::3]  # not contiguous
    lengths = np.array([30, 31, 31, 7, 0, 30, 2], dtype=np.int64)
    starts = np.array([0, 5, 40, 900, 1000, 3, 990], dtype=np.int64)
    assert_each_alone(samples, starts, lengths, step)
    assert_each_alone(samples[::-1], starts, lengths, step)  # a negative stride


@pytest.mark.parametrize("dtype", [np.float32, np.int16, np.uint64, np.int64, bool])
def test_samples_of_other_dtypes_as_the_core_reads_them(rng, dtype):
    samples, starts, lengths = packed(rng, [8, 8, 8, 13, 1, 2, 40], lambda n: rng.integers(0, 50, n).astype(dtype))
    assert_each_alone(samples, starts, lengths)


def test_nan_and_infinite_samples(rng):
    samples, starts, lengths = packed(rng, [6, 6, 6, 3, 11])
    samples[[0, 7, 19, 22]] = [np.nan, np.inf, -np.inf, np.nan]
    assert_each_alone(samples, starts, lengths)


def test_starts_and_lengths_as_sequences_and_none_at_all(rng):
    samples = rng.standard_normal(10)
    assert_each_alone(samples, [0, 3, 3], [3, 7, 2])
    assert compute_series(NAMES, samples, [], []).shape == (0, len(NAMES))


def test_a_subset_of_the_metrics_in_their_order(rng):
    samples, starts, lengths = packed(rng, [10, 10, 10, 4])
    names = ["kurt", "mean", "std"]
    out = compute_series(names, samples, starts, lengths)
    full = compute_series(NAMES, samples, starts, lengths)
    assert_same_bits(out, full[:, [NAMES.index(name) for name in names]])


def test_a_progress_bar_counts_series(rng, monkeypatch):
    tqdm = pytest.importorskip("tqdm")
    import velkaron._series as series_module
    monkeypatch.setattr(series_module, "CHUNK_SAMPLES", 16)  # many calls
    samples, starts, lengths = packed(rng, [5, 5, 5, 7, 30, 1, 1])
    with tqdm.tqdm(total=len(starts), disable=False) as bar:
        assert_each_alone(samples, starts, lengths, bar=bar)
        assert bar.n == len(starts)


@pytest.mark.parametrize("starts, lengths, step, message", [
    ([0, 4], [3, -1], 1, "series 1"),         # a negative length
    ([0, -1], [3, 1], 1, "series 1"),         # a negative start
    ([0, 8], [3, 3], 1, "series 1"),          # past the end
    ([0, 2, 10], [3, 3, 0], 1, "series 2"),   # an empty series past the end
    ([0, 1], [3, 5], 2, "series 1"),          # past the end at the step
    ([0, 1], [3], 1, "starts"),               # arrays of different sizes
])
def test_series_outside_the_samples_are_refused(starts, lengths, step, message):
    with pytest.raises(ValueError, match=message):
        compute_series(NAMES, np.arange(9.0), np.asarray(starts, dtype=np.int64),
                       np.asarray(lengths, dtype=np.int64), step)


@pytest.mark.parametrize("gather", [7, 64, 1 << 20])  # a batch of part of a series, of a few, of all
def test_a_table_read_through_its_order_in_batches(rng, monkeypatch, gather):
    pd = pytest.importorskip("pandas")
    import velkaron
    import velkaron._long_features as long_features
    monkeypatch.setattr(long_features, "GATHER_SAMPLES", gather)
    lengths = [5, 5, 5, 7, 1, 30, 30, 2, 0, 12, 12, 12]
    series = [np.cumsum(rng.standard_normal(n)) for n in lengths if n]
    table = pd.DataFrame({"id": np.repeat(np.arange(len(series)), [len(s) for s in series]),
                          "time": np.concatenate([np.arange(len(s)) for s in series]),
                          "value": np.concatenate(series)}).sample(frac=1.0, random_state=1)
    out = velkaron.from_long(table, id="id", value="value", sort="time")
    for i, s in enumerate(series):
        assert_same_bits(out.loc[i].to_numpy(), alone_paired(s, 0, len(s), 1), f"id {i}")


def test_progress_counts_series_everywhere(rng, capsys):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("tqdm")
    import velkaron
    series = [rng.standard_normal(n) for n in (5, 5, 5, 7)]
    velkaron.features(series, progress=True)
    assert "| 4/4 [" in capsys.readouterr().err
    table = pd.DataFrame({"id": np.repeat(np.arange(4), [len(s) for s in series]), "value": np.concatenate(series)})
    velkaron.from_long(table, id="id", value="value", progress=True)
    assert "| 4/4 [" in capsys.readouterr().err


@pytest.mark.parametrize("batch", [5, 40, 1 << 20])  # an instance a batch, a few, all
def test_a_list_of_instances_in_batches(rng, monkeypatch, batch):
    import velkaron
    import velkaron._collection as collection
    monkeypatch.setattr(collection, "BATCH_SAMPLES", batch)
    shapes = [(3, 5), (3, 5), (3, 5), (3, 7), (3, 1), (3, 12), (3, 12), (3, 2)]
    instances = [np.cumsum(rng.standard_normal(shape), axis=1) for shape in shapes]
    instances[2] = (instances[2] * 100).astype(np.int32)  # another dtype among them
    instances[5] = np.asfortranarray(instances[5])
    out = velkaron.features(instances)
    assert out.shape == (len(shapes), 3, len(NAMES))
    for i, x in enumerate(instances):
        for k in range(3):
            assert_same_bits(out[i, k], alone_paired(x[k], 0, x.shape[1], 1), f"instance {i}, channel {k}")
