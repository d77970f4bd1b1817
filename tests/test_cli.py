"""The command line, `velkaron features INPUT -o OUTPUT`, on small CSV and
Parquet files: its output is features / from_long of the same table, bit for
bit, and a user's mistake is one line on stderr with exit status 2."""

import pathlib
import subprocess
import sys

import numpy as np
import pytest

import velkaron
from conftest import assert_same_bits
from velkaron._cli import main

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
    # pandas' default float parser may miss the last bit (2.x, 3.0.6)
    return pd.read_csv(path, float_precision="round_trip")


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
    (["--id", "sensor", "--value", "level"], "no column 'level'"),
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
