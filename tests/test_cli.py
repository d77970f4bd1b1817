"""The command line, `velkaron features INPUT -o OUTPUT`, on small CSV and
Parquet files: its output is features / from_long of the same table, bit for
bit, and a user's mistake is one line on stderr with exit status 2."""

import contextlib
import csv
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import sys
import time

import numpy as np
import pytest

import velkaron
from conftest import assert_same_bits
from velkaron._cli import main
from velkaron._cli_files import exact_floats

pd = pytest.importorskip("pandas")

pytestmark = pytest.mark.package


def _wide_table():
    rng = np.random.default_rng(5)
    x = rng.standard_normal((5, 12)).cumsum(axis=1)
    x[1, 4] = np.nan
    x[2] = 0.0
    x[3, 1] = -0.0
    return pd.DataFrame(x, columns=[f"t{j}" for j in range(12)])


def _long_table():
    rng = np.random.default_rng(6)
    ids = np.repeat(["pump", "fan", "valve"], [7, 4, 9])
    times = np.concatenate([rng.permutation(7), rng.permutation(4), rng.permutation(9)])
    values = rng.standard_normal(ids.size) * 1e3
    return pd.DataFrame({"sensor": ids, "time": times, "reading": values, "note": "x"})


def _save(frame, path):
    if path.suffix == ".csv":
        frame.to_csv(path, index=False)
    else:
        frame.to_parquet(path, index=False)


def _load(path):
    if path.suffix != ".csv":
        return pd.read_parquet(path)
    # every bit, as the command line reads it (before pandas 3.1 the default misses the last bit)
    return pd.read_csv(path, **exact_floats(pd))


def _assert_frame_bits(out, expected, label):
    assert list(out.columns) == [label] + list(expected.columns)
    assert list(out[label]) == list(expected.index)
    assert_same_bits(out[list(expected.columns)].to_numpy(), expected.to_numpy())


@pytest.fixture(params=["csv", "parquet"])
def fmt(request):
    if request.param == "parquet":
        pytest.importorskip("pyarrow")
    return request.param


@pytest.mark.parametrize(("option", "selection"), [
    (None, None), ("polar", "polar"), ("csi", "csi"), ("mean,std, area_ts", ["mean", "std", "area_ts"]),
    ("max,polar", ["max"] + velkaron._catalogue.metric_names("polar")),
])
def test_wide_table_gives_features(tmp_path, fmt, option, selection):
    source, target = tmp_path / f"in.{fmt}", tmp_path / f"out.{fmt}"
    _save(_wide_table(), source)
    argv = ["features", str(source), "-o", str(target)] + (["--metrics", option] if option else [])
    assert main(argv) == 0
    _assert_frame_bits(_load(target), velkaron.features(_load(source), selection), "row")


@pytest.mark.parametrize("sort", [None, "time"])
def test_long_table_gives_from_long(tmp_path, fmt, sort):
    source, target = tmp_path / f"in.{fmt}", tmp_path / f"out.{fmt}"
    _save(_long_table(), source)
    argv = ["features", str(source), "-o", str(target), "--id", "sensor", "--value", "reading"]
    assert main(argv + (["--sort", sort] if sort else [])) == 0
    expected = velkaron.from_long(_load(source), id="sensor", value="reading", sort=sort)
    _assert_frame_bits(_load(target), expected, "sensor")


def test_kind_column_gives_from_long_with_kind(tmp_path, fmt):
    table = _long_table()
    table["variable"] = np.where(np.arange(len(table)) % 2, "temp", "flow")
    source, target = tmp_path / f"in.{fmt}", tmp_path / f"out.{fmt}"
    _save(table, source)
    argv = ["features", str(source), "-o", str(target), "--id", "sensor", "--value", "reading",
            "--sort", "time", "--kind", "variable", "--metrics", "mean,csi"]
    assert main(argv) == 0
    expected = velkaron.from_long(_load(source), id="sensor", value="reading", sort="time",
                                  kind="variable", metrics=["mean", "csi"])
    assert "flow__mean" in expected.columns
    _assert_frame_bits(_load(target), expected, "sensor")


def test_progress_bar(tmp_path, capsys):
    pytest.importorskip("tqdm")
    source = tmp_path / "in.csv"
    _save(_long_table(), source)
    argv = ["features", str(source), "-o", str(tmp_path / "out.csv"), "--id", "sensor",
            "--value", "reading", "--progress"]
    assert main(argv) == 0
    assert "3/3" in capsys.readouterr().err


@pytest.mark.parametrize(("args", "message"), [
    (["--metrics", "mena"], "Unknown metric: mena"),
    (["--metrics", ","], "--metrics names no metric"),
    (["--id", "sensor"], "needs both --id and --value"),
    (["--sort", "time"], "--sort is for a long table"),
    (["--kind", "note"], "--kind is for a long table"),
    (["--id", "sensor", "--value", "level"], "--value='level' names no column of "),
    (["--id", "sensor", "--value", "note"], "note"),
    ([], "column 'sensor' is not numeric"),
])
def test_user_errors_are_one_line_and_status_2(tmp_path, capsys, fmt, args, message):
    source, target = tmp_path / f"in.{fmt}", tmp_path / f"out.{fmt}"
    _save(_long_table(), source)
    status = main(["features", str(source), "-o", str(target)] + args)
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("velkaron features: error: "), err
    assert message in err
    assert not target.exists()


@pytest.mark.parametrize(("source", "target", "message"), [
    ("missing.csv", "out.csv", "missing.csv"),
    ("in.txt", "out.csv", "neither .csv nor .parquet"),
    ("in.csv", "out.xlsx", "neither .csv nor .parquet"),
    ("in.csv", "no/such/folder/out.csv", "no/such/folder"),
    ("empty.csv", "out.csv", "No columns"),
])
def test_file_errors_are_one_line_and_status_2(tmp_path, capsys, source, target, message):
    _save(_wide_table(), tmp_path / "in.csv")
    (tmp_path / "empty.csv").write_text("")
    status = main(["features", str(tmp_path / source), "-o", str(tmp_path / target)])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and message in err, err


SCRIPT = pathlib.Path(sys.executable).with_name("velkaron")
COMMANDS = [
    pytest.param([sys.executable, "-m", "velkaron"], id="python -m velkaron"),
    pytest.param([str(SCRIPT)], id="console script",
                 marks=pytest.mark.skipif(not SCRIPT.exists(), reason="no console script beside python")),
]


@pytest.mark.parametrize("command", COMMANDS)
def test_commands_run_help_and_errors(tmp_path, command):
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    _save(_wide_table(), source)
    done = subprocess.run(command + ["features", str(source), "-o", str(target)],
                          capture_output=True, text=True)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    _assert_frame_bits(_load(target), velkaron.features(_load(source)), "row")

    shown = subprocess.run(command + ["features", "--help"], capture_output=True, text=True)
    assert shown.returncode == 0 and "velkaron features series.csv -o features.csv" in shown.stdout

    wrong = subprocess.run(command + ["features", str(source)], capture_output=True, text=True)
    assert wrong.returncode == 2 and wrong.stderr.count("\n") == 1, wrong.stderr
    assert "-o/--output" in wrong.stderr and "Traceback" not in wrong.stderr


# --- the user's files are never lost ------------------------------------------------

@pytest.mark.parametrize("spelling", ["same path", "another spelling", "hard link", "symbolic link"])
def test_output_that_is_the_input_is_refused_before_reading(tmp_path, capsys, fmt, spelling):
    source = tmp_path / f"in.{fmt}"
    _save(_wide_table(), source)
    before = source.read_bytes()
    target = {"same path": source, "another spelling": tmp_path / "." / ".." / tmp_path.name / source.name,
              "hard link": tmp_path / f"link.{fmt}", "symbolic link": tmp_path / f"symlink.{fmt}"}[spelling]
    if spelling == "hard link":
        target.hardlink_to(source)
    elif spelling == "symbolic link":
        target.symlink_to(source)
    assert main(["features", str(source), "-o", str(target)]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "is INPUT" in err, err
    assert source.read_bytes() == before


def test_output_replaces_a_file_keeping_its_permissions(tmp_path):
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    _save(_wide_table(), source)
    target.write_text("old\n")
    target.chmod(0o640)
    assert main(["features", str(source), "-o", str(target), "--metrics", "mean"]) == 0
    assert target.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv", "out.csv"]  # no temporary left
    fresh = tmp_path / "fresh.csv"
    assert main(["features", str(source), "-o", str(fresh), "--metrics", "mean"]) == 0
    umask = os.umask(0)
    os.umask(umask)
    assert fresh.stat().st_mode & 0o777 == 0o666 & ~umask


# A wide table whose features make a CSV of about 10 MB: long enough to
# write that a signal lands in the middle of it.
KILLED_ROWS = 20_000


@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT],
                         ids=["SIGKILL", "SIGTERM", "SIGINT"])
def test_a_run_killed_while_writing_leaves_the_old_output(tmp_path, signum):
    rng = np.random.default_rng(8)
    table = pd.DataFrame(rng.standard_normal((KILLED_ROWS, 6)).cumsum(axis=1),
                         columns=[f"t{j}" for j in range(6)])
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    _save(table, source)
    old = b"row,mean\n0,1.5\n"
    target.write_bytes(old)
    names = {p.name for p in tmp_path.iterdir()}
    old_stat = target.stat()
    run = subprocess.Popen([sys.executable, "-m", "velkaron", "features", str(source), "-o", str(target)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # the signal as soon as anything is written: a new file beside OUTPUT
    # (its temporary) or OUTPUT itself changed
    deadline = time.monotonic() + 60
    while run.poll() is None and time.monotonic() < deadline:
        now = target.stat() if target.exists() else None
        if {p.name for p in tmp_path.iterdir()} != names or now is None \
                or (now.st_size, now.st_mtime_ns) != (old_stat.st_size, old_stat.st_mtime_ns):
            break
        time.sleep(0.0005)
    run.send_signal(signum)
    run.communicate(timeout=60)
    if target.read_bytes() != old:  # the rename came first: then it is complete
        _assert_frame_bits(_load(target), velkaron.features(_load(source)), "row")
    elif signum != signal.SIGKILL:  # stopped in the write: the status says so
        assert run.returncode == 128 + signum, run.returncode
    if signum != signal.SIGKILL:  # the temporary is removed on the way out
        assert {p.name for p in tmp_path.iterdir()} == names


# --- what the input holds -------------------------------------------------------------

def test_a_pandas_index_column_is_the_row_labels(tmp_path, capsys):
    frame = _wide_table()
    frame.index = [f"s{i}" for i in range(len(frame))]
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    frame.to_csv(source)  # pandas' default: the index first, its header empty
    assert source.read_text().startswith(",t0,")
    assert main(["features", str(source), "-o", str(target), "--metrics", "min,fslope"]) == 0
    _assert_frame_bits(_load(target), velkaron.features(frame, ["min", "fslope"]), "row")
    assert "empty header" in subprocess.run([sys.executable, "-m", "velkaron", "features", "--help"],
                                            capture_output=True, text=True).stdout


def test_an_index_level_named_like_a_column_gives_way_to_it(tmp_path):
    pytest.importorskip("pyarrow")
    table = _long_table()
    table.index = pd.Index(np.arange(len(table)) % 2, name="sensor")  # not the sensors
    source, target = tmp_path / "in.parquet", tmp_path / "out.parquet"
    table.to_parquet(source)
    assert main(["features", str(source), "-o", str(target), "--id", "sensor", "--value", "reading"]) == 0
    expected = velkaron.from_long(_long_table(), id="sensor", value="reading")
    _assert_frame_bits(_load(target), expected, "sensor")


def _parquet_indexed_by_mean(path):
    frame = _wide_table()
    frame.index = pd.Index(range(len(frame)), name="mean")
    frame.to_parquet(path)


@pytest.mark.parametrize(("write", "args", "message"), [
    (lambda p: _long_table().rename(columns={"sensor": "mean"}).to_csv(p, index=False),
     ["--id", "mean", "--value", "reading", "--metrics", "mean"], "--id column 'mean' has the name of a metric"),
    (lambda p: _long_table().rename(columns={"sensor": "a__mean"}).assign(kind="a").to_csv(p, index=False),
     ["--id", "a__mean", "--value", "reading", "--kind", "kind", "--metrics", "mean"],
     "--id column 'a__mean' has the name of a metric"),
    (_parquet_indexed_by_mean, ["--metrics", "basic"], "row labels' column 'mean' has the name of a metric"),
    (lambda p: p.write_text("a,b\n"), [], "has no rows (a header only)"),
    (lambda p: _wide_table().to_csv(p, index=False), ["--metrics", "basic,basic"],
     "--metrics names 'max', 'min', 'mean', 'median', ... more than once"),
    (lambda p: _wide_table().to_csv(p, index=False), ["--metrics", "csi,polar"], "names 'csi' more than once"),
])
def test_clashing_names_and_empty_tables_are_named(tmp_path, capsys, write, args, message):
    source, target = tmp_path / "in.parquet", tmp_path / "out.csv"
    if "parquet" not in getattr(write, "__name__", ""):
        source = tmp_path / "in.csv"
    else:
        pytest.importorskip("pyarrow")
    write(source)
    assert main(["features", str(source), "-o", str(target)] + args) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and message in err, err
    assert not target.exists()


@pytest.mark.parametrize("command", COMMANDS)
def test_a_package_that_cannot_import_is_one_line_and_status_2(tmp_path, command):
    env = {**os.environ, "VELKARON_LEVEL": "no-such-level"}
    done = subprocess.run(command + ["features", "in.csv", "-o", "out.csv"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith("velkaron: error: ") and "VELKARON_LEVEL" in done.stderr
    # imported by a program, the package fails as usual
    imported = subprocess.run([sys.executable, "-c", "import velkaron"], env=env, capture_output=True, text=True)
    assert imported.returncode == 1 and "ImportError" in imported.stderr


# --- what OUTPUT and INPUT may be ------------------------------------------------------
# Each run is a subprocess with a timeout: a pipe mishandled hangs, a device or a
# folder mishandled is replaced.

def _velkaron(*args, timeout=60, **kwargs):
    return subprocess.run([sys.executable, "-m", "velkaron", *map(str, args)], capture_output=True,
                          text=True, timeout=timeout, **kwargs)


def _char_device(path):
    """A character device at `path`: a double of /dev/null where mknod is
    allowed (root), else a link to /dev/null itself."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        path.symlink_to("/dev/null")


@contextlib.contextmanager
def _read_only(folder):
    """`folder` read-only for this process: its mode, and for root (whom the
    mode does not stop) the immutable attribute where the file system has it."""
    folder.chmod(0o555)
    immutable = False
    try:
        probe = folder / "probe"
        try:
            probe.touch()
        except PermissionError:
            pass
        else:
            probe.unlink()
            immutable = subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode == 0 \
                if shutil.which("chattr") else False
            if not immutable:
                pytest.skip("the folder's mode does not stop this user and chattr +i is not available")
        yield folder
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", str(folder)], check=True)
        folder.chmod(0o755)


def _target_regular(tmp_path):
    target = tmp_path / "out.csv"
    target.write_text("old\n")
    return target, target


def _target_link_to_file(tmp_path):
    (tmp_path / "real").mkdir()
    real = tmp_path / "real" / "out.csv"
    real.write_text("old\n")
    (tmp_path / "link.csv").symlink_to(real)
    return tmp_path / "link.csv", real


def _target_dangling_link(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "link.csv").symlink_to(tmp_path / "real" / "new.csv")
    return tmp_path / "link.csv", tmp_path / "real" / "new.csv"


def _target_longest_name(tmp_path):
    target = tmp_path / ("n" * (255 - len(".csv")) + ".csv")
    return target, target


@pytest.mark.parametrize("make", [_target_regular, _target_link_to_file, _target_dangling_link,
                                  _target_longest_name], ids=lambda f: f.__name__[len("_target_"):])
def test_output_targets_written_atomically(tmp_path, make):
    source = tmp_path / "in.csv"
    _save(_wide_table(), source)
    target, written = make(tmp_path)
    link = os.readlink(target) if target.is_symlink() else None
    names = {p.name for p in tmp_path.iterdir()} | {written.name} if written.parent == tmp_path else None
    done = _velkaron("features", source, "-o", target)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    _assert_frame_bits(_load(written), velkaron.features(_load(source)), "row")
    if link is not None:  # the link stays, pointing where it did
        assert target.is_symlink() and os.readlink(target) == link
    for folder in {tmp_path, written.parent}:  # no temporary left
        assert not [p.name for p in folder.iterdir() if p.name.endswith(".part")]
    if names is not None:
        assert {p.name for p in tmp_path.iterdir()} == names


def _refused_pipe(tmp_path):
    os.mkfifo(tmp_path / "out.csv")
    return tmp_path / "out.csv", "is a named pipe", stat.S_ISFIFO


def _refused_device(tmp_path):
    _char_device(tmp_path / "out.csv")
    return tmp_path / "out.csv", "is a character device", stat.S_ISCHR


def _refused_folder(tmp_path):
    (tmp_path / "results").mkdir()
    return tmp_path / "results", "is a folder", stat.S_ISDIR


def _refused_folder_named_like_a_file(tmp_path):
    (tmp_path / "d.csv").mkdir()
    return tmp_path / "d.csv", "is a folder", stat.S_ISDIR


def _refused_link_to_a_pipe(tmp_path):
    os.mkfifo(tmp_path / "pipe")
    (tmp_path / "out.parquet").symlink_to(tmp_path / "pipe")
    return tmp_path / "out.parquet", "is a named pipe", stat.S_ISFIFO


def _refused_name_too_long(tmp_path):
    return tmp_path / ("n" * 256 + ".csv"), "too long", None


@pytest.mark.parametrize("make", [_refused_pipe, _refused_device, _refused_folder,
                                  _refused_folder_named_like_a_file, _refused_link_to_a_pipe,
                                  _refused_name_too_long], ids=lambda f: f.__name__[len("_refused_"):])
def test_output_that_is_not_a_regular_file_is_refused_before_the_work(tmp_path, make):
    # INPUT is a long table given as a wide one: the work would fail with
    # its own message, so the message about OUTPUT shows it came first
    source = tmp_path / "in.csv"
    _save(_long_table(), source)
    target, message, kind = make(tmp_path)
    before = {p.name for p in tmp_path.iterdir()}
    done = _velkaron("features", source, "-o", target)
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith(f"velkaron features: error: OUTPUT {str(target)!r}"), done.stderr
    assert message in done.stderr and ".part" not in done.stderr, done.stderr
    if kind is not None:  # left as it was
        assert kind(os.stat(target).st_mode)
    assert {p.name for p in tmp_path.iterdir()} == before
    if kind is stat.S_ISDIR:
        assert not list(target.iterdir())


def test_output_in_a_read_only_folder_is_refused_before_the_work(tmp_path):
    source = tmp_path / "in.csv"
    _save(_long_table(), source)  # the work would fail: see above
    folder = tmp_path / "locked"
    folder.mkdir()
    with _read_only(folder):
        done = _velkaron("features", source, "-o", folder / "out.csv")
        assert not list(folder.iterdir())
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert f"OUTPUT {str(folder / 'out.csv')!r} cannot be written" in done.stderr, done.stderr
    assert str(folder) in done.stderr


@pytest.mark.parametrize("fmt_in", ["csv", "parquet"])
def test_input_named_pipe_is_read_once(tmp_path, fmt_in):
    if fmt_in == "parquet":
        pytest.importorskip("pyarrow")
    table = _wide_table()
    table.index = [f"s{i}" for i in range(len(table))]
    data = tmp_path / f"data.{fmt_in}"
    table.to_csv(data) if fmt_in == "csv" else table.to_parquet(data)
    pipe = tmp_path / f"in.{fmt_in}"
    os.mkfifo(pipe)
    # the writer gives the pipe its bytes once, as a program piping its output would
    writer = subprocess.Popen([sys.executable, "-c", "import shutil, sys; "
                               "shutil.copyfileobj(open(sys.argv[1], 'rb'), open(sys.argv[2], 'wb'))",
                               str(data), str(pipe)], stderr=subprocess.PIPE)
    try:
        done = _velkaron("features", pipe, "-o", tmp_path / "out.csv", timeout=60)
        assert writer.wait(timeout=60) == 0, writer.stderr.read()
    finally:
        writer.kill()
        writer.wait()
    assert done.returncode == 0 and done.stderr == "", done.stderr
    _assert_frame_bits(_load(tmp_path / "out.csv"), velkaron.features(table), "row")


def _open_for_writing(pipe, run, deadline=60):
    """A write end of `pipe` once `run` opens it to read (None if `run` ends first)."""
    end = time.monotonic() + deadline
    while run.poll() is None and time.monotonic() < end:
        try:
            return os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: no reader yet
            time.sleep(0.001)
    return None


def test_a_pipe_made_at_output_during_the_work_is_not_replaced(tmp_path):
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    os.mkfifo(source)
    run = subprocess.Popen([sys.executable, "-m", "velkaron", "features", str(source), "-o", str(target)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        # INPUT is opened after OUTPUT's checks: the pipe at OUTPUT comes during the work
        writer = _open_for_writing(source, run)
        assert writer is not None, run.communicate(timeout=60)
        os.mkfifo(target)
        with os.fdopen(writer, "wb") as handle:
            handle.write(_wide_table().to_csv(index=False).encode())
        _, err = run.communicate(timeout=60)
    finally:
        run.kill()
        run.wait()
    assert run.returncode == 2 and err.count("\n") == 1, err
    assert f"OUTPUT {str(target)!r} is a named pipe" in err
    assert stat.S_ISFIFO(os.stat(target).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv", "out.csv"]


def _source_folder(tmp_path):
    (tmp_path / "in.csv").mkdir()
    return tmp_path / "in.csv", "is a folder"


def _source_device(tmp_path):
    _char_device(tmp_path / "in.csv")  # /dev/zero would be read for ever
    return tmp_path / "in.csv", "is a character device"


@pytest.mark.parametrize("make", [_source_folder, _source_device], ids=["folder", "character device"])
def test_input_that_is_not_a_file_or_a_pipe_is_refused(tmp_path, make):
    source, message = make(tmp_path)
    done = _velkaron("features", source, "-o", tmp_path / "out.csv")
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert f"INPUT {str(source)!r} {message}" in done.stderr, done.stderr
    assert not (tmp_path / "out.csv").exists()


# --- a wide table is one series per row, whatever its row labels -----------------------

def _by_dates(frame):
    frame.index = pd.date_range("2026-01-01", periods=len(frame), freq="D")
    return frame


def _by_site_and_sensor(frame):
    frame.index = pd.MultiIndex.from_product([["north", "south", "east", "west", "up"], [7]],
                                             names=["site", "sensor"])
    return frame


def _by_two_unnamed_levels(frame):
    frame.index = pd.MultiIndex.from_arrays([list("aabbc"), [1, 2, 1, 2, 1]])
    return frame


@pytest.mark.parametrize(("index", "labels", "fmt"), [
    (_by_dates, ["row"], "csv"), (_by_dates, ["row"], "parquet"),
    (_by_site_and_sensor, ["site", "sensor"], "parquet"),
    (_by_two_unnamed_levels, None, "csv"), (_by_two_unnamed_levels, None, "parquet"),
], ids=["dates-csv", "dates-parquet", "site and sensor-parquet", "two unnamed levels-csv",
        "two unnamed levels-parquet"])
def test_indexed_wide_table_is_one_series_per_row(tmp_path, index, labels, fmt):
    frame = index(_wide_table())
    source, target = tmp_path / f"in.{fmt}", tmp_path / f"out.{fmt}"
    if fmt == "csv":
        frame.to_csv(source)  # the index first, its header empty
    else:
        pytest.importorskip("pyarrow")
        frame.to_parquet(source)
    done = _velkaron("features", source, "-o", target, "--metrics", "mean,angle")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    out = _load(target)
    expected = velkaron.features(frame.to_numpy(), ["mean", "angle"])
    assert len(out) == len(frame)
    assert_same_bits(out[["mean", "angle"]].to_numpy(), expected)
    names = labels or [c for c in out.columns if c not in ("mean", "angle")]
    assert list(out.columns) == names + ["mean", "angle"] and len(names) == frame.index.nlevels


# --- CSV floats, every bit ---------------------------------------------------------------

def _awkward_floats():
    rng = np.random.default_rng(11)
    drawn = rng.integers(0, 2**64 - 1, 3000, dtype=np.uint64, endpoint=True).view(np.float64)
    named = [5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
             0.1, 0.30000000000000004, 1 / 3, 9007199254740993.0, 1.0000000000000002, 0.9999999999999999,
             123456789012345680.0, 4.35e-311, -0.0, 0.0, np.inf, -np.inf, np.nan, 1e23, 8.41e21]
    return np.concatenate([named, drawn[np.isfinite(drawn)]])


def test_csv_floats_keep_every_bit(tmp_path):
    values = _awkward_floats()
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    # INPUT as any program writes floats: Python's repr, one sample per row
    source.write_text("t0\n" + "".join(f"{v!r}\n" for v in values.tolist()))
    done = _velkaron("features", source, "-o", target, "--metrics", "max,min")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    with open(target, newline="") as handle:
        rows = list(csv.DictReader(handle))
    for metric in ("max", "min"):  # the max of one sample is the sample
        assert_same_bits(np.array([float(row[metric]) for row in rows]), values)
    # and pandas reads the output back so, with the options the help gives
    assert_same_bits(_load(target)["max"].to_numpy(), values)


def test_no_deprecated_read_options(tmp_path):
    source = tmp_path / "in.csv"
    _save(_wide_table(), source)
    done = subprocess.run([sys.executable, "-W", "error", "-m", "velkaron", "features", str(source),
                           "-o", str(tmp_path / "out.csv")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stderr == "", done.stderr


# --- the other commands ---------------------------------------------------------------------

def test_version():
    done = _velkaron("--version")
    assert done.returncode == 0 and done.stdout == f"velkaron {velkaron.__version__}\n", done


def test_metrics_lists_names_groups_and_descriptions():
    done = _velkaron("metrics")
    assert done.returncode == 0 and done.stderr == ""
    lines = done.stdout.splitlines()
    assert [line.split()[0] for line in lines] == list(velkaron.METRICS)
    groups = {name: group for group in ("basic", "polar") for name in velkaron._catalogue.metric_names(group)}
    assert [line.split()[1] for line in lines] == [groups[name] for name in velkaron.METRICS]
    assert "Arithmetic mean" in lines[velkaron.METRICS.index("mean")]
    # aligned: the groups and the descriptions start at one column on every line
    for word in (1, 2):
        starts = {line.index(line.split()[word], len(line.split()[0])) for line in lines}
        assert len(starts) == 1, starts


def test_metrics_to_a_reader_that_has_gone():
    # `velkaron metrics | head -n 1` once head has exited: the pipe has no reader
    read, write = os.pipe()
    os.close(read)
    try:
        done = subprocess.run([sys.executable, "-m", "velkaron", "metrics"], stdout=write,
                              stderr=subprocess.PIPE, text=True, timeout=60)
    finally:
        os.close(write)
    assert done.returncode == 0 and done.stderr == "", done.stderr


def test_help_names_the_metrics():
    features_help = _velkaron("features", "--help").stdout
    assert all(name in features_help for name in velkaron.METRICS)
    assert "velkaron metrics" in features_help and "velkaron metrics" in _velkaron("--help").stdout


@pytest.mark.parametrize(("option", "close"), [("mena", "'mean'"), ("mean,stdd", "'std'"), ("polr", "'polar'"),
                                                ("zzz", None)])
def test_a_misspelt_metric_is_answered_in_command_line_terms(tmp_path, option, close):
    source = tmp_path / "in.csv"
    _save(_wide_table(), source)
    done = _velkaron("features", source, "-o", tmp_path / "out.csv", "--metrics", option)
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert "`velkaron metrics` lists the metrics" in done.stderr and "velkaron.METRICS" not in done.stderr
    assert (close is None) == ("Did you mean" not in done.stderr) and (close or "") in done.stderr, done.stderr


def test_a_file_named_like_a_command_is_never_one(tmp_path):
    # The first word is the command: INPUT comes after `features`.
    for name in ("metrics", "metrics.csv", "features.csv"):
        _save(_wide_table(), tmp_path / name) if name.endswith(".csv") else (tmp_path / name).write_text("x\n")
    listed = _velkaron("metrics", cwd=tmp_path)
    assert listed.returncode == 0 and listed.stdout.split()[0] == velkaron.METRICS[0]
    done = _velkaron("features", "metrics.csv", "-o", "out.csv", "--metrics", "mean", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    _assert_frame_bits(_load(tmp_path / "out.csv"), velkaron.features(_wide_table(), "mean"), "row")
    for first in ("metrics.csv", "features.csv"):  # a file first is a mistake, answered with the form
        wrong = _velkaron(first, "-o", "other.csv", cwd=tmp_path)
        assert wrong.returncode == 2 and wrong.stderr.count("\n") == 1, wrong.stderr
        assert f"velkaron features {first} -o OUTPUT" in wrong.stderr
    assert not (tmp_path / "other.csv").exists()
    unknown = _velkaron("metric", cwd=tmp_path)
    assert unknown.returncode == 2 and "invalid choice" in unknown.stderr and unknown.stderr.count("\n") == 1
