"""The command line: `velkaron features INPUT -o OUTPUT`, also `python -m velkaron`.

Reads a CSV or Parquet table, computes the metrics of every series with
`velkaron.features` (a wide table, one series per row) or `velkaron.from_long`
(a long table, one sample per row, with --id and --value) and writes them as
CSV or Parquet. A user's mistake is one line on stderr and exit status 2, as
argparse does for its own; only a fault of the package shows a traceback.

OUTPUT is written to a temporary file beside it and renamed over it only when
complete, so an interrupted or killed run leaves the old OUTPUT (or none),
never a part of one; OUTPUT that is INPUT is refused before anything is read.
"""

from __future__ import annotations

import argparse
import csv
import os
import pathlib
import secrets
import signal
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, NoReturn, cast

from ._extras import require

if TYPE_CHECKING:
    import pandas as pd

    from ._catalogue import MetricSelection

# The modules that load the native module are imported by the functions
# that use them: this module imports without it, so that the package's
# __init__ can report a native module that does not load (exit_on_import_error).

PROG = "velkaron"
FORMATS = {".csv": "CSV", ".parquet": "Parquet", ".pq": "Parquet"}

EXAMPLES = """\
examples:
  velkaron features series.csv -o features.csv
      a wide table: one series per row, every column numeric
  velkaron features samples.parquet -o features.parquet --id sensor --value reading --sort time
      a long table: one sample per row, named by its series' id
  velkaron features series.csv -o polar.csv --metrics polar
  velkaron features series.csv -o some.csv --metrics mean,std,area_ts

The output has one row per series: its id (for a wide table its row label,
in a column "row") and one float64 column per metric. In a CSV, leading
columns with an empty header are row labels, not samples: pandas' to_csv
writes its index so. A float64 is written to CSV as the shortest text that
reads back as the same bits (NaN as NaN); read it so with
pandas.read_csv(..., float_precision="round_trip"). OUTPUT is written to a
temporary file in its folder and renamed over OUTPUT when complete: a run
that is interrupted or killed leaves the old OUTPUT, or none. Parquet needs
pyarrow (pip install ".[cli]").
"""


class UserError(Exception):
    """A mistake in the command line or the input: reported in one line."""


class Terminated(BaseException):
    """SIGTERM arrived: raised where Python is, so that the temporary output
    is removed on the way out (a BaseException, like KeyboardInterrupt, so
    that no handler of errors takes it)."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # argparse prints the usage first; one line is easier to read in a log.
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def parser() -> argparse.ArgumentParser:
    """The command line's parser (its --help is the command's manual)."""
    top = _Parser(prog=PROG, description="Time-series features of a CSV or Parquet table.",
                  epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = top.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    sub = commands.add_parser(
        "features", help="the metrics of every series of a table",
        description="The metrics of every series of a table: a wide table (one series per "
                    "row) without --id, a long table (one sample per row) with it.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub.add_argument("input", metavar="INPUT",
                     help="a .csv or .parquet file; in a CSV, leading columns with an empty "
                          "header are row labels (as pandas' to_csv writes an index)")
    sub.add_argument("-o", "--output", metavar="OUTPUT", required=True,
                     help="a .csv or .parquet file to write, not INPUT (replaced once complete "
                          "if it exists)")
    sub.add_argument("--id", metavar="COL", help="long table: the column naming each sample's series")
    sub.add_argument("--value", metavar="COL", help="long table: the column of the samples")
    sub.add_argument("--sort", metavar="COL", help="long table: the column ordering each series' samples")
    sub.add_argument("--kind", metavar="COL",
                     help="long table: the column naming each sample's variable; "
                          "the result has one column KIND__METRIC per kind and metric")
    sub.add_argument("--metrics", metavar="NAMES",
                     help='metric names and groups ("basic", "polar") separated by commas '
                          '(default: all 25)')
    sub.add_argument("--progress", action="store_true", help="show a progress bar (needs tqdm)")
    return top


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line on `argv` (sys.argv[1:] by default); returns the
    exit status: 0, or 2 after a user's mistake, reported on stderr."""
    args = parser().parse_args(argv)
    previous = _on_sigterm(_terminate)
    try:
        run_features(args)
    except UserError as error:
        print(f"{PROG} {args.command}: error: {_one_line(error)}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
    except Terminated:
        print(f"{PROG} {args.command}: terminated", file=sys.stderr)
        return 128 + signal.SIGTERM
    finally:
        _on_sigterm(previous)
    return 0


def _terminate(signum: int, frame: object) -> None:
    raise Terminated(signum)


def _on_sigterm(handler: Any) -> Any:
    """Set the SIGTERM handler (from the main thread only, where Python can
    have one) and return the one it replaces."""
    if handler is None or not hasattr(signal, "SIGTERM"):
        return None
    try:
        return signal.signal(signal.SIGTERM, handler)
    except ValueError:  # not the main thread: the run is someone's library call
        return None


def exit_on_import_error(error: ImportError) -> None:
    """When the command line is starting (`velkaron ...` or `python -m
    velkaron ...`) and the package cannot import (the native module refuses
    VELKARON_LEVEL, say), report `error` in one line and exit with status 2;
    else return, for the import to fail as usual."""
    argv = list(getattr(sys, "orig_argv", sys.argv))
    by_module = any(argv[i:i + 2] == ["-m", PROG] for i in range(len(argv)))
    main_file = getattr(sys.modules.get("__main__"), "__file__", None) or ""
    by_script = pathlib.Path(main_file).name in (PROG, f"{PROG}-script.py")
    if by_module or by_script:
        print(f"{PROG}: error: {' '.join(str(error).split()) or 'the package cannot import'}",
              file=sys.stderr)
        raise SystemExit(2)


def run_features(args: argparse.Namespace) -> None:
    """`velkaron features`: read, compute, write."""
    from ._catalogue import metric_names
    from ._long import from_long

    source, target = pathlib.Path(args.input), pathlib.Path(args.output)
    in_format, out_format = _format(source, "INPUT"), _format(target, "OUTPUT")
    long_options = {name: getattr(args, name) for name in ("sort", "kind") if getattr(args, name)}
    if (args.id is None) != (args.value is None):
        raise UserError("a long table needs both --id and --value")
    if args.id is None and long_options:
        raise UserError(f"--{next(iter(long_options))} is for a long table: give --id and --value too")
    try:
        metrics = _metrics(args.metrics)
        _not_the_input(source, target)
        if args.id is not None and "kind" not in long_options:
            _label_is_not_a_metric(args.id, metric_names(metrics), "--id")
        pandas = require("pandas", "cli", "the velkaron command line")
        table = _read(pandas, source, in_format)
        if len(table) == 0:
            raise UserError(f"{str(source)!r} has no rows (a header only): there is no series to compute")
        if args.id is None:
            result = _wide(table, metrics, args.progress)
        else:
            table = _labels_as_columns(table)
            _has_columns(table, {"id": args.id, "value": args.value, **long_options}, source)
            # `kind` goes through only when given: from_long of an older
            # package has no such parameter.
            result = from_long(table, id=args.id, value=args.value, metrics=metrics,
                               progress=args.progress, **long_options)
            _label_is_not_a_metric(args.id, list(result.columns), "--id")
        _write(pandas, result.reset_index(), target, out_format)
    except UserError:
        raise
    except KeyError as error:  # its str() is the repr of its argument
        raise UserError(str(error.args[0]) if error.args else "a column is missing") from error
    except (OSError, ValueError, TypeError, ImportError) as error:
        raise UserError(str(error)) from error


def _format(path: pathlib.Path, what: str) -> str:
    fmt = FORMATS.get(path.suffix.lower())
    if fmt is None:
        raise UserError(f"{what} {str(path)!r} is neither .csv nor .parquet")
    return fmt


def _metrics(option: str | None) -> MetricSelection:
    from ._catalogue import metric_names

    if option is None:
        return None
    names = [name.strip() for name in option.split(",") if name.strip()]
    if not names:
        raise UserError("--metrics names no metric")
    if len(names) == 1:  # a group or one name
        selection = cast("MetricSelection", names[0])
        metric_names(selection)  # an unknown name fails here, before the input is read
        return selection
    expanded: list[str] = []  # a group among names stands for its members
    for name in names:
        expanded += metric_names(cast("MetricSelection", name))
    repeated = sorted({name for name in expanded if expanded.count(name) > 1}, key=expanded.index)
    if repeated:  # the output would have two columns of one name
        listed = ", ".join(map(repr, repeated[:4])) + (", ..." if len(repeated) > 4 else "")
        raise UserError(f"--metrics names {listed} more than once "
                        f"({option!r}): each metric is one column of OUTPUT")
    return cast("MetricSelection", expanded)


def _not_the_input(source: pathlib.Path, target: pathlib.Path) -> None:
    """Refuse OUTPUT that is INPUT, however spelt (a link too), and OUTPUT in
    a folder that is not there: before anything is read or computed."""
    try:
        same = target.exists() and source.exists() and os.path.samefile(source, target)
    except OSError:
        same = False
    if same:
        raise UserError(f"OUTPUT {str(target)!r} is INPUT {str(source)!r}: writing it would "
                        "replace the input; give another OUTPUT")
    folder = _real_target(target).parent
    if not folder.is_dir():
        raise UserError(f"the folder of OUTPUT {str(target)!r}, {str(folder)!r}, does not exist")


def _real_target(target: pathlib.Path) -> pathlib.Path:
    """The file OUTPUT names: a symbolic link's target, which the rename
    then replaces (not the link)."""
    return pathlib.Path(os.path.realpath(target)) if target.is_symlink() else target


def _label_is_not_a_metric(label: Any, columns: list[Any], option: str) -> None:
    if label in columns:
        raise UserError(
            f"{option} column {label!r} has the name of a metric's column of the result: OUTPUT "
            f"cannot hold two columns {label!r}; rename the input's column or leave {label!r} "
            "out of --metrics")


def _read(pandas: Any, path: pathlib.Path, fmt: str) -> pd.DataFrame:
    if fmt == "Parquet":
        require("pyarrow", "cli", "reading Parquet")
        frame: pd.DataFrame = pandas.read_parquet(path)
    else:
        # Every bit of a float64's text: pandas' default parser ("high")
        # misses the last bit of some values.
        frame = pandas.read_csv(path, float_precision="round_trip", index_col=_label_columns(path))
    return frame


def _label_columns(path: pathlib.Path) -> list[int] | None:
    """The positions of the CSV's leading columns with an empty header (as
    pandas' to_csv writes an unnamed index), read as row labels; None for
    none."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as handle:
            header = next(csv.reader(handle), [])
    except (OSError, UnicodeDecodeError, csv.Error):
        return None  # read_csv reports it
    count = 0
    while count < len(header) - 1 and header[count].strip() == "":
        count += 1
    return list(range(count)) or None


def _labels_as_columns(table: pd.DataFrame) -> pd.DataFrame:
    """A long table with its named index levels (which a Parquet file written
    by pandas restores) as columns, so --id and --sort may name them; a
    column of a level's name comes first, as in from_long (the level is
    dropped)."""
    named = [name for name in table.index.names if name is not None]
    if not named:
        return table
    kept = [name for name in named if name not in table.columns]
    dropped = [name for name in named if name in table.columns]
    if len(kept) == table.index.nlevels:
        return table.reset_index()
    if dropped:
        table = table.reset_index(level=dropped, drop=True)
    return table.reset_index(level=kept) if kept else table


def _wide(table: pd.DataFrame, metrics: MetricSelection, progress: bool) -> pd.DataFrame:
    from ._catalogue import metric_names
    from ._features import features

    labels = [name for name in table.index.names if name is not None] or ["row"]
    for label in labels:
        _label_is_not_a_metric(label, metric_names(metrics), "the row labels'")
    for column, dtype in table.dtypes.items():
        if dtype.kind not in "biuf":
            raise UserError(
                f"column {column!r} is not numeric ({dtype}): a wide table holds one series per row "
                "in numeric columns; for a long table give --id and --value")
    result = features(table, metrics, progress=progress)
    if result.index.names == [None]:  # labelled by row number
        result.index.name = "row"
    return result


def _has_columns(table: pd.DataFrame, columns: dict[str, str], source: pathlib.Path) -> None:
    from ._tables import missing_column

    for option, column in columns.items():
        if column not in table.columns:
            raise UserError(missing_column(f"--{option}", column, table, source=repr(str(source))))


def _write(pandas: Any, frame: pd.DataFrame, path: pathlib.Path, fmt: str) -> None:
    """`frame` to `path`, through a temporary file in its folder: written,
    flushed to the disk and renamed over `path` only when complete, removed
    when anything (Ctrl-C, SIGTERM) stops it."""
    if fmt == "Parquet":
        require("pyarrow", "cli", "writing Parquet")
    path = _real_target(path)
    mode = _mode_for(path)
    # The temporary's name is chosen before the file is made, so that the
    # clean-up covers the moment it comes into being: a stop (Ctrl-C,
    # SIGTERM) is handled between any two steps of the main thread, and no
    # signal mask holds it off (another thread of the process takes it).
    temporary = path.parent / f".{path.name}.{secrets.token_hex(8)}.part"
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    ours = True
    try:
        try:
            descriptor = os.open(temporary, flags, 0o600)
        except FileExistsError:
            ours = False  # another file of that name: never removed here
            raise
        if fmt == "Parquet":
            with os.fdopen(descriptor, "wb") as binary:
                frame.to_parquet(binary, index=False)
                binary.flush()
                os.fsync(binary.fileno())
        else:
            with os.fdopen(descriptor, "w", encoding="utf-8", newline="") as text:
                # Python's repr of a float64 is the shortest text that reads
                # back as the same bits; pandas writes it so without a
                # float_format.
                frame.to_csv(text, index=False, na_rep="NaN")
                text.flush()
                os.fsync(text.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        if ours:
            temporary.unlink(missing_ok=True)
        raise
    _sync_folder(path.parent)


def _mode_for(path: pathlib.Path) -> int:
    """The permissions OUTPUT gets: those of the file it replaces, else those
    a new file gets (the temporary is made owner-only)."""
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def _sync_folder(folder: pathlib.Path) -> None:
    """The rename on the disk too (POSIX; Windows has no folder to sync)."""
    try:
        handle = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(handle)
    except OSError:
        pass
    finally:
        os.close(handle)


def _one_line(error: UserError) -> str:
    """The message on one line (pandas' and pyarrow's may hold several)."""
    return " ".join(str(error).split()) or "failed"
