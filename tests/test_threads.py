"""n_jobs: the rows computed on native threads (velkaron._parallel) give the
bits of one thread for every metric, shape, dtype, layout and kernel level;
Ctrl-C, a failure in one thread and calls from several Python threads at
once behave as on one thread, and no thread outlives a call; bad values of
n_jobs are refused before any work, on every way in."""

import concurrent.futures
import importlib
import inspect
import os
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _velkaron
import velkaron
from conftest import NAMES, RUNNABLE_LEVELS, assert_same_bits, special_array
from velkaron import _parallel, _threads

pytestmark = pytest.mark.xdist_group("threads")  # a few CPUs each: not beside each other


@pytest.fixture(params=RUNNABLE_LEVELS)
def both_levels(request):
    """Both modules at one kernel level (each holds its own), put back after."""
    for module in (_velkaron, _parallel):
        module._use_kernel_level(request.param)
    yield request.param
    for module in (_velkaron, _parallel):
        module._use_kernel_level("")


# Rows just below, at and above multiples of 8 and of a chunk (2^15
# samples, the engine's: 8 rows at T = 2^12, 32 at T = 1000, 320 at T = 100);
# odd counts leave the last row unpaired.
SHAPES = [(1, 5), (2, 7), (7, 2**12), (8, 2**12), (9, 2**12), (15, 2**12), (16, 2**12), (17, 2**12),
          (31, 1000), (32, 1000), (33, 1000), (63, 1000), (65, 1000), (257, 1000), (319, 100), (641, 100),
          (3, 2**15), (11, 2**15)]


def _layouts(X):
    """The same values as C float64, and as inputs that are not: other
    dtypes (converted by NumPy a chunk at a time, also on the workers),
    Fortran order, a stepped view, a broadcast row."""
    wide = np.empty((X.shape[0], 2 * X.shape[1]))
    wide[:, ::2] = X
    with np.errstate(over="ignore", invalid="ignore"):  # infinities and NaN cast as NumPy casts them
        small, whole = X.astype(np.float32), np.clip(X * 100, -3e4, 3e4).astype(np.int16)
    return {
        "c": X,
        "fortran": np.asfortranarray(X),
        "strided": wide[:, ::2],
        "float32": small,
        "int16": whole,
        "broadcast": np.broadcast_to(X[:1], X.shape),
    }


@pytest.mark.parametrize("n, t", SHAPES, ids=[f"{n}x{t}" for n, t in SHAPES])
def test_threads_give_the_bits_of_one_call(n, t, both_levels, rng):
    X = special_array(rng, n, t)
    for name, data in _layouts(X).items():
        expected = _velkaron.compute(NAMES, data)
        for threads in (2, 3, 7):
            assert_same_bits(_parallel.compute(NAMES, data, threads), expected, f"{name} {threads} threads")


def test_random_walks_with_nan_rows_give_the_bits_of_one_call(both_levels, rng):
    X = rng.standard_normal((1001, 600)).cumsum(axis=1)
    X[::97] = np.nan
    X[5, 100:] = np.inf
    expected = _velkaron.compute(NAMES, X)
    for threads in (2, 3, _threads.available_cpus()):
        assert_same_bits(_parallel.compute(NAMES, X, threads), expected, f"{threads} threads")
    # each metric alone and repeated names: a family's pass or its kernel alone
    for names in [[m] for m in NAMES] + [["std", "std", "mean", "skew"]]:
        assert_same_bits(_parallel.compute(names, X, 3), _velkaron.compute(names, X), str(names))


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1", reason="ASan slows every kernel several times")
@pytest.mark.parametrize("n", [1, 8, 9, 17])
def test_long_rows_read_in_pieces_give_the_bits_of_one_call(n, rng):
    # float32 rows longer than a piece: converted a piece of samples at a
    # time, 8 rows per thread's chunk.
    X = (rng.standard_normal((n, 2**18 + 3)).cumsum(axis=1)).astype(np.float32)
    expected = _velkaron.compute(NAMES, X)
    assert_same_bits(_parallel.compute(NAMES, X, 3), expected, f"{n} long rows")


def test_more_threads_than_rows_and_empty_batches():
    X = np.arange(15.0).reshape(3, 5)
    assert_same_bits(_parallel.compute(NAMES, X, 64), _velkaron.compute(NAMES, X))
    for shape in [(0, 5), (4, 0), (0, 0)]:
        empty = np.zeros(shape)
        assert_same_bits(_parallel.compute(NAMES, empty, 4), _velkaron.compute(NAMES, empty), str(shape))
    assert _parallel.compute([], X, 4).shape == (3, 0)


def test_an_unknown_metric_is_refused_as_one_thread_refuses_it():
    with pytest.raises(ValueError, match="^Unknown metric: nope$"):
        _parallel.compute(["mean", "nope"], np.ones((100, 10)), 4)


def threads_left(before):
    """Threads of this process beyond `before`. A thread that has been joined
    may stay listed in /proc/self/task for a moment (its joiner is woken as
    it exits, before it is gone; often seen under emulation); a thread left
    running stays listed for good."""
    for _ in range(200):
        left = len(os.listdir("/proc/self/task")) - before
        if left <= 0:
            return left
        time.sleep(0.01)
    return left


# threads_left for the children these tests start
THREADS_LEFT = inspect.getsource(threads_left)


def _task_count():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_no_thread_outlives_a_call(rng):
    X = rng.standard_normal((2000, 500))
    before = _task_count()
    for threads in (2, 5, 16):
        _parallel.compute(NAMES, X, threads)
        assert threads_left(before) == 0


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1", reason="ASan slows every kernel several times")
def test_a_timer_signal_stops_threads_within_half_a_second():
    # 2 x 10^8 samples of zeros (the zero page: no memory) on 4 threads, a
    # second of work or more; the timer's handler raises KeyboardInterrupt
    # in the calling thread while the workers run.
    code = "import os, time\n" + THREADS_LEFT + textwrap.dedent(f"""
        import os, signal, time, numpy as np
        from velkaron import _parallel
        NAMES = {NAMES!r}
        X = np.zeros((2 * 10**5, 1000))
        tasks = len(os.listdir("/proc/self/task"))
        fired = []
        def handler(signum, frame):
            fired.append(time.monotonic())
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        try:
            _parallel.compute(NAMES, X, 4)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - fired[0], threads_left(tasks))
        print(_parallel.compute(["sum"], np.ones((2, 3)), 4).tolist())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    outcome, after = out.stdout.splitlines()
    word, waited, left = outcome.split()
    assert word == "interrupted" and float(waited) < 0.5 and int(left) == 0, outcome
    assert after == "[[3.0], [3.0]]"


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer reserves its own memory")
def test_a_memory_error_in_the_threads_reaches_the_caller_once():
    # The median of a row of 2^24 samples copies the row (128 MiB): beyond
    # the address space left, in every thread. The caller gets the
    # MemoryError of one thread's call, the threads are gone, and the next
    # call works.
    code = "import os, time\n" + THREADS_LEFT + textwrap.dedent("""
        import os, resource, time, numpy as np, _velkaron
        from velkaron import _parallel
        X = np.zeros((4, 2**24))
        tasks = len(os.listdir("/proc/self/task"))
        used = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (used + (100 << 20), hard))
        try:
            np.empty((200 << 20) // 8)  # twice the headroom
        except MemoryError:
            pass
        else:
            print("the limit has no effect here")  # an emulator reserves memory up front
            raise SystemExit
        for call in (lambda: _velkaron.compute(["median", "mean"], X), lambda: _parallel.compute(["median", "mean"], X, 4)):
            try:
                call()
                print("finished")
            except MemoryError as error:
                print(type(error).__name__, threads_left(tasks))
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        print(_parallel.compute(["median"], np.ones((9, 3)), 4).sum())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    if out.stdout.strip() == "the limit has no effect here":
        pytest.skip("an address-space limit has no effect on this machine (emulated?)")
    assert out.stdout.splitlines() == ["MemoryError 0", "MemoryError 0", "9.0"], out.stdout


@pytest.mark.package
def test_concurrent_calls_from_python_threads_give_the_bits_of_one_thread(rng):
    batches = [rng.standard_normal((700 + 13 * i, 400)).cumsum(axis=1) for i in range(6)]
    expected = [_velkaron.compute(NAMES, X) for X in batches]
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        for _ in range(3):
            got = list(pool.map(lambda X: velkaron.features(X, n_jobs=3), batches))
            for g, e in zip(got, expected):
                assert_same_bits(g, e)


@pytest.mark.package
@pytest.mark.parametrize("n_jobs", [None, 1, 2, 3, -1])
def test_every_way_in_gives_the_bits_of_one_thread(n_jobs, rng):
    pd = pytest.importorskip("pandas")
    X = rng.standard_normal((1203, 300)).cumsum(axis=1)
    X[7] = np.nan
    expected = _velkaron.compute(NAMES, X)
    assert_same_bits(velkaron.features(X, n_jobs=n_jobs), expected, "features")
    assert_same_bits(velkaron.features(X.astype(np.float32), n_jobs=n_jobs),
                     _velkaron.compute(NAMES, X.astype(np.float32)), "features float32")
    assert_same_bits(velkaron.features(X, progress=False, output="numpy", n_jobs=n_jobs), expected, "numpy")
    panel = X[:1200].reshape(400, 3, 300)
    assert_same_bits(velkaron.features(list(panel), n_jobs=n_jobs), velkaron.features(list(panel)), "array list")
    long = pd.DataFrame({"id": np.repeat(np.arange(len(X)), X.shape[1]), "value": X.ravel()})
    assert_same_bits(velkaron.from_long(long, id="id", value="value", n_jobs=n_jobs).to_numpy(),
                     velkaron.from_long(long, id="id", value="value").to_numpy(), "from_long")
    assert_same_bits(velkaron.rolling(X, 150, step=7, n_jobs=n_jobs), velkaron.rolling(X, 150, step=7), "rolling")


@pytest.mark.package
def test_the_feature_extractor_takes_n_jobs(rng):
    pytest.importorskip("sklearn")
    from sklearn.base import clone

    X = rng.standard_normal((999, 400))
    extractor = velkaron.FeatureExtractor(n_jobs=-1)
    assert clone(extractor).get_params()["n_jobs"] == -1
    assert_same_bits(extractor.fit_transform(X), _velkaron.compute(NAMES, X))
    with pytest.raises(ValueError, match="n_jobs"):
        velkaron.FeatureExtractor(n_jobs=0).fit(X)


BAD_N_JOBS = [(0, ValueError), (-2, ValueError), (-16, ValueError), (1.0, TypeError), (2.5, TypeError),
              (True, TypeError), (False, TypeError), ("4", TypeError), (np.float64(2), TypeError)]


@pytest.mark.package
@pytest.mark.parametrize("n_jobs, error", BAD_N_JOBS, ids=[repr(v) for v, _ in BAD_N_JOBS])
def test_bad_n_jobs_is_refused_before_any_work(n_jobs, error):
    pd = pytest.importorskip("pandas")

    class Unread:  # reading it would be work: n_jobs is refused first
        def __array__(self, *args, **kwargs):
            raise AssertionError("read before n_jobs was checked")

    takes = "None, -1 (every CPU this process may run on) or a positive int (that many threads)"
    long = pd.DataFrame({"id": [0, 0], "value": [1.0, 2.0]})
    for call in (lambda: velkaron.features(Unread(), n_jobs=n_jobs),
                 lambda: velkaron.rolling(Unread(), 2, n_jobs=n_jobs),
                 lambda: velkaron.from_long(long, id="id", value="value", n_jobs=n_jobs)):
        with pytest.raises(error, match=f"^n_jobs must be {takes.replace('(', '[(]').replace(')', '[)]')}, not"):
            call()


@pytest.mark.package
def test_numpy_integers_are_thread_counts():
    assert _threads.read_n_jobs(np.int64(3)) == 3
    assert _threads.read_n_jobs(None) == _threads.read_n_jobs(1) == 1


@pytest.mark.package
def test_the_command_line_takes_jobs(tmp_path, capsys):
    pd = pytest.importorskip("pandas")
    from velkaron._cli import main

    source = tmp_path / "in.csv"
    pd.DataFrame(np.arange(40.0).reshape(4, 10)).to_csv(source, index=False)
    assert main(["features", str(source), "-o", str(tmp_path / "one.csv")]) == 0
    assert main(["features", str(source), "-o", str(tmp_path / "four.csv"), "--jobs", "-1"]) == 0
    assert (tmp_path / "one.csv").read_bytes() == (tmp_path / "four.csv").read_bytes()
    capsys.readouterr()
    assert main(["features", str(source), "-o", str(tmp_path / "bad.csv"), "--jobs", "0"]) == 2
    assert "n_jobs must be None, -1" in capsys.readouterr().err
    assert not (tmp_path / "bad.csv").exists()


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity")
def test_minus_one_means_the_cpus_this_process_may_run_on():
    code = textwrap.dedent("""
        import os, velkaron
        from velkaron import _threads
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:1])
        print(_threads.read_n_jobs(-1), velkaron.show_config(as_dict=True)["n_jobs=-1 threads"])
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["1", "1"]
    assert velkaron.show_config(as_dict=True)["n_jobs=-1 threads"] == str(len(os.sched_getaffinity(0)))


def test_small_calls_stay_on_the_calling_thread():
    # below the threshold, the calling thread's _velkaron.compute; above,
    # as many threads as pay for themselves
    with _threads.jobs(8):
        assert _threads.threads_for(_threads.THREAD_MIN_SAMPLES - 1) == 1
        assert _threads.threads_for(_threads.THREAD_MIN_SAMPLES) > 1
        assert _threads.threads_for(10**8) == 8
    assert velkaron.features(np.ones((4, 10)), n_jobs=-1).shape == (4, 25)
    assert _threads.threads_for(10**8) == 1


def _series_list(rng, count, longest, size):
    lengths = rng.integers(0, longest, count)
    lengths[::7] = lengths[0]  # groups of one length, odd and even in size
    starts = rng.integers(0, size - longest, count)
    return starts.astype(np.int64), lengths.astype(np.int64)


# Lists of one run (2^18 samples) and of several, the lengths in groups.
@pytest.mark.parametrize("count, longest", [(1, 50), (2, 3), (999, 200), (5001, 400), (301, 5000), (7, 2**17)])
def test_series_on_threads_give_the_bits_of_one_call(count, longest, both_levels, rng):
    size = 2 * longest + 10**5
    samples = special_array(rng, 1, size)[0]
    starts, lengths = _series_list(rng, count, longest, size)
    with np.errstate(over="ignore"):
        small = samples.astype(np.float32)
    for name, data in {"float64": samples, "float32": small, "strided": np.repeat(samples, 2)[::2]}.items():
        for step in (1, 2):
            expected = _velkaron._compute_series(NAMES, data, starts, lengths // step, step)
            for threads in (2, 3, 7):
                assert_same_bits(_parallel.compute_series(NAMES, data, starts, lengths // step, step, threads),
                                 expected, f"{name} step {step}, {threads} threads")


@pytest.mark.parametrize("starts, lengths, step", [
    ([0, 5, -1], [2, 2, 2], 1), ([0, 5], [2, -3], 1), ([0, 5], [2, 10**6], 1), ([0, 1], [2, 2], 0), ([0], [1, 2], 1),
])
def test_series_on_threads_are_refused_as_one_thread_refuses_them(starts, lengths, step):
    samples = np.arange(100.0)
    starts, lengths = np.array(starts), np.array(lengths)
    with pytest.raises(ValueError) as one:
        _velkaron._compute_series(NAMES, samples, starts, lengths, step)
    with pytest.raises(ValueError) as threaded:
        _parallel.compute_series(NAMES, samples, starts, lengths, step, 4)
    assert str(threaded.value) == str(one.value)


def _alone(names, samples, start, length, step):
    s = np.asarray(samples[start:start + step * length:step], dtype=np.float64)[:length]
    return _velkaron.compute(names, s[None, :])[0]


# Unpaired series among paired ones of the same lengths, in one run and in
# several: each run takes the flags of its own series.
@pytest.mark.parametrize("count, longest", [(1, 50), (2, 8), (999, 200), (5001, 400), (301, 5000)])
def test_unpaired_series_on_threads_give_the_bits_of_one_call(count, longest, both_levels, rng):
    size = 2 * longest + 10**5
    samples = special_array(rng, 1, size)[0]
    starts, lengths = _series_list(rng, count, longest, size)
    unpaired = rng.random(count) < 0.4
    unpaired[0] = True
    walk = rng.standard_normal(size).cumsum()  # no special value: std, skew and kurt show the order
    for name, data in {"float64": samples, "strided": np.repeat(samples, 2)[::2], "walk": walk}.items():
        for step in (1, 2):
            expected = _velkaron._compute_series(NAMES, data, starts, lengths // step, step, unpaired=unpaired)
            for i in np.flatnonzero(unpaired)[:20]:
                assert_same_bits(expected[i], _alone(NAMES, data, starts[i], lengths[i] // step, step), f"series {i}")
            for threads in (1, 2, 3):
                assert_same_bits(_parallel.compute_series(NAMES, data, starts, lengths // step, step, threads,
                                                          unpaired=unpaired),
                                 expected, f"{name} step {step}, {threads} threads")


def test_unpaired_on_threads_is_refused_as_one_thread_refuses_it():
    samples, starts, lengths = np.arange(100.0), np.array([0, 5]), np.array([20, 20])
    with pytest.raises(ValueError) as one:
        _velkaron._compute_series(NAMES, samples, starts, lengths, 1, unpaired=np.ones(3, bool))
    with pytest.raises(ValueError) as threaded:
        _parallel.compute_series(NAMES, samples, starts, lengths, 1, 4, unpaired=np.ones(3, bool))
    assert str(threaded.value) == str(one.value) == "unpaired and starts differ in size: 3 and 2"
    with pytest.raises(TypeError):
        _parallel.compute_series(NAMES, samples, starts, lengths, 1, 4, unpaired=np.ones(2, np.int8))


@pytest.mark.package
def test_the_series_entry_follows_n_jobs(rng):
    samples = rng.standard_normal(10**6).cumsum()
    starts, lengths = _series_list(rng, 3001, 600, len(samples))
    expected = _velkaron._compute_series(NAMES, samples, starts, lengths, 1)
    for n_jobs in (None, 2, -1):
        with _threads.jobs(n_jobs):
            assert_same_bits(_threads.compute_series(NAMES, samples, starts, lengths), expected, str(n_jobs))
    unpaired = np.arange(len(starts)) % 3 == 0
    expected = _velkaron._compute_series(NAMES, samples, starts, lengths, 1, unpaired=unpaired)
    for n_jobs in (None, 2, 3):
        with _threads.jobs(n_jobs):
            assert_same_bits(_threads.compute_series(NAMES, samples, starts, lengths, unpaired=unpaired), expected,
                             f"unpaired, {n_jobs}")


@pytest.mark.skipif(os.environ.get("VELKARON_SANITIZED") == "1",
                    reason="AddressSanitizer's allocator keeps freed memory aside")
@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux's getrusage units")
def test_threads_need_at_most_their_count_of_one_threads_memory():
    # Long float32 rows, converted a piece at a time, each row's order
    # statistics and polygon on a converted copy: each thread's scratch is a
    # row's. Peak resident memory beyond the input and the interpreter.
    def peak(threads):
        code = textwrap.dedent(f"""
            import resource, numpy as np, _velkaron
            from velkaron import _parallel
            NAMES = {NAMES!r}
            X = np.ones((32, 5 * 10**5), np.float32)
            _velkaron.compute(NAMES, X[:, :1000])  # code loaded on first use is not the call's
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            _parallel.compute(NAMES, X, {threads}) if {threads} > 1 else _velkaron.compute(NAMES, X)
            print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
        """)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr
        return int(out.stdout) * 1024

    one, four = peak(1), peak(4)
    assert four <= 4 * one + (16 << 20), (one, four)


@pytest.mark.package
@pytest.mark.collections
@pytest.mark.parametrize("library", ["sktime", "aeon"])
def test_the_sktime_and_aeon_transformers_take_n_jobs(library, rng):
    pytest.importorskip(library, reason=f"{library} is not installed (pip install '.[{library}]')")
    module = importlib.import_module(f"velkaron.{library}")
    X = rng.standard_normal((300, 2, 400)).cumsum(axis=2)
    one = np.asarray(module.FeatureExtractor(["mean", "std", "csi"]).fit_transform(X))
    for n_jobs in (2, -1):
        extractor = module.FeatureExtractor(["mean", "std", "csi"], n_jobs=n_jobs)
        assert extractor.get_params()["n_jobs"] == n_jobs
        assert_same_bits(np.asarray(extractor.fit_transform(X)), one, f"{library} n_jobs={n_jobs}")
    with pytest.raises(ValueError, match="^n_jobs must be None, -1"):
        module.FeatureExtractor(n_jobs=-2).fit(X)
