"""The command line, `velkaron features INPUT -o OUTPUT`, on small CSV and
Parquet files: its output is features / from_long of the same table, bit for
bit, and a user's mistake is one line on stderr with exit status 2."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import velkaron
from conftest import assert_same_bits
from velkaron._cli import exact_floats, main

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
    ("max,polar", ["max"] + list(velkaron.METRICS[16:])),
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
