"""The command line: `velkaron features INPUT -o OUTPUT`, also `python -m velkaron`.

Reads a CSV or Parquet table, computes the metrics of every series with
`velkaron.features` (a wide table, one series per row) or `velkaron.from_long`
(a long table, one sample per row, with --id and --value) and writes them as
CSV or Parquet. `velkaron metrics` lists the metrics, `velkaron --version`
tells the version. A user's mistake is one line on stderr and exit status 2,
as argparse does for its own; only a fault of the package shows a traceback.

The first word is always the command: INPUT comes after `features`, so a file
named like a command (`metrics`, `metrics.csv`) is never taken for one.

OUTPUT is written to a temporary file beside it and renamed over it only when
complete, so an interrupted or killed run leaves the old OUTPUT (or none),
never a part of one. Before anything is read, OUTPUT is refused when it is
INPUT, when it is anything but a regular file or a new name (a named pipe, a
device, a folder: renaming over them would swallow the output and hang a
pipe's reader) and when its folder takes no new file. INPUT is read once: a
named pipe is read into memory whole, then parsed.
"""

from __future__ import annotations

import argparse
import csv
import difflib
import io
import os
import pathlib
import re
import secrets
import signal
import stat
import sys
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any, BinaryIO, NoReturn, cast, get_args

from ._extras import require

if TYPE_CHECKING:
    import pandas as pd

    from ._catalogue import MetricSelection

# The modules that load the native module are imported by the functions
# that use them: this module imports without it, so that the package's
# __init__ can report a native module that does not load (exit_on_import_error).

PROG = "velkaron"
COMMANDS = ("features", "metrics")
FORMATS = {".csv": "CSV", ".parquet": "Parquet", ".pq": "Parquet"}

EXAMPLES = """\
examples:
  velkaron features series.csv -o features.csv
      a wide table: one series per row, every column numeric
  velkaron features samples.parquet -o features.parquet --id sensor --value reading --sort time
      a long table: one sample per row, named by its series' id
  velkaron features series.csv -o polar.csv --metrics polar
  velkaron features series.csv -o some.csv --metrics mean,std,area_ts
  velkaron metrics
      the metric names, their groups and what each computes

The output has one row per series: its id (for a wide table its row labels,
in a column "row" when they have no name) and one float64 column per metric.
Each row of a wide table is a series, whatever its row labels (dates too); in
a CSV, leading columns with an empty header are row labels, not samples:
pandas' to_csv writes an unnamed index so. INPUT may be a named pipe: it is
read once, into memory, then parsed (Parquet needs the whole file). A float64
is written to CSV as the shortest text that reads back as the same bits (NaN
as NaN): pandas 3.1 and later read it so by default, older pandas with
read_csv(..., float_precision="round_trip"). OUTPUT is a regular file or a new
name (through a symbolic link, the file it points to): a named pipe, a device
or a folder is refused before the work. It is written to a temporary file in
its folder and renamed over OUTPUT when complete: a run that is interrupted or
killed leaves the old OUTPUT, or none. Parquet needs pyarrow (pip install
pyarrow).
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
    from ._catalogue import METRICS, Group
    from ._config import VERSION

    top = _Parser(prog=PROG, description="Time-series features of a CSV or Parquet table.",
                  epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    top.add_argument("--version", action="version", version=f"{PROG} {VERSION}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    commands.add_parser(
        "metrics", help="list the metrics: name, group, what it computes",
        description="The metrics, one per line: its name (an OUTPUT column), its group and "
                    "what it computes. --metrics of `velkaron features` takes these names and "
                    "the group names.")
    sub = commands.add_parser(
        "features", help="the metrics of every series of a table",
        description="The metrics of every series of a table: a wide table (one series per "
                    "row) without --id, a long table (one sample per row) with it.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub.add_argument("input", metavar="INPUT",
                     help="a .csv or .parquet file, or a named pipe (read once, into memory); in a "
                          "CSV, leading columns with an empty header are row labels (as pandas' "
                          "to_csv writes an index)")
    sub.add_argument("-o", "--output", metavar="OUTPUT", required=True,
                     help="a .csv or .parquet file to write, not INPUT: a new name or a regular "
                          "file (replaced once complete; through a symbolic link, the file it "
                          "points to), not a named pipe, a device or a folder")
    sub.add_argument("--id", metavar="COL", help="long table: the column naming each sample's series")
    sub.add_argument("--value", metavar="COL", help="long table: the column of the samples")
    sub.add_argument("--sort", metavar="COL", help="long table: the column ordering each series' samples")
    sub.add_argument("--kind", metavar="COL",
                     help="long table: the column naming each sample's variable; "
                          "the result has one column KIND__METRIC per kind and metric")
    groups = ", ".join(f'"{group}"' for group in get_args(Group))
    sub.add_argument("--metrics", metavar="NAMES",
                     help=f"metric names and groups ({groups}) separated by commas "
                          f"(default: all {len(METRICS)}: {', '.join(METRICS)}; "
                          f"`{PROG} metrics` says what each computes)")
    sub.add_argument("--progress", action="store_true", help="show a progress bar (needs tqdm)")
    sub.add_argument("--jobs", metavar="N", type=int,
                     help="native threads that compute the metrics: -1 every CPU this process may run on "
                          "(default: one); the same values whatever N")
    return top


def _print_to_reader(text: str) -> int:
    """`text` on stdout; a reader that stops early (`velkaron metrics | head`)
    ends the output quietly, as the tools of a shell do, not with a
    traceback."""
    try:
        print(text, flush=True)
    except BrokenPipeError:
        # Python flushes stdout again at exit: point it at /dev/null first
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line on `argv` (sys.argv[1:] by default); returns the
    exit status: 0, or 2 after a user's mistake, reported on stderr."""
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] not in COMMANDS and pathlib.Path(argv[0]).suffix.lower() in FORMATS:
        # the old habit of naming the file first: the command is always the first word
        print(f"{PROG}: error: {argv[0]!r} is not a command: the first word is one of "
              f"{', '.join(COMMANDS)}; for its features, {PROG} features {argv[0]} -o OUTPUT",
              file=sys.stderr)
        return 2
    args = parser().parse_args(argv)
    if args.command == "metrics":
        return _print_to_reader(_metric_lines())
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


def _metric_lines() -> str:
    """`velkaron metrics`: name, group and description of each metric, in
    catalogue order, in aligned columns."""
    from ._catalogue import DESCRIPTIONS, METRICS, Group, metric_names

    group_of = {name: group for group in get_args(Group) for name in metric_names(group)}
    name_width = max(map(len, METRICS))
    group_width = max(map(len, group_of.values()))
    return "\n".join(f"{name:<{name_width}}  {group_of[name]:<{group_width}}  {DESCRIPTIONS[name]}"
                     for name in METRICS)


def run_features(args: argparse.Namespace) -> None:
    """`velkaron features`: read, compute, write."""
    from ._catalogue import metric_names
    from ._long import from_long
    from ._threads import read_n_jobs

    source, target = pathlib.Path(args.input), pathlib.Path(args.output)
    in_format = _format(source, "INPUT")
    _regular_or_new(_real_target(target), target)  # a folder or a device is named so, whatever its name
    out_format = _format(target, "OUTPUT")
    long_options = {name: getattr(args, name) for name in ("sort", "kind") if getattr(args, name)}
    if (args.id is None) != (args.value is None):
        raise UserError("a long table needs both --id and --value")
    if args.id is None and long_options:
        raise UserError(f"--{next(iter(long_options))} is for a long table: give --id and --value too")
    try:
        metrics = _metrics(args.metrics)
        read_n_jobs(args.jobs)
        _not_the_input(source, target)
        _folder_takes_files(_real_target(target).parent, target)
        is_pipe = _readable_source(source)
        if args.id is not None and "kind" not in long_options:
            _label_is_not_a_metric(args.id, metric_names(metrics), "--id")
        pandas = require("pandas", "cli", "the velkaron command line")
        table = _read(pandas, source, in_format, is_pipe)
        if len(table) == 0:
            raise UserError(f"{str(source)!r} has no rows (a header only): there is no series to compute")
        if args.id is None:
            result = _wide(table, metrics, args.progress, args.jobs)
        else:
            table = _labels_as_columns(table)
            _has_columns(table, {"id": args.id, "value": args.value, **long_options}, source)
            # `kind` goes through only when given: from_long of an older
            # package has no such parameter.
            result = from_long(table, id=args.id, value=args.value, metrics=metrics,
                               progress=args.progress, n_jobs=args.jobs, **long_options)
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
    for name in names:  # before the input is read, in the command line's terms
        _known_name(name)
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


def _known_name(name: str) -> None:
    """A UserError for a name that is neither a metric nor a group, naming
    the close ones and `velkaron metrics`."""
    from ._catalogue import METRICS, Group

    groups: tuple[str, ...] = get_args(Group)
    if name in METRICS or name in groups:
        return
    close = difflib.get_close_matches(name, METRICS + groups, n=3, cutoff=0.6)
    hint = f" Did you mean {' or '.join(map(repr, close))}?" if close else ""
    raise UserError(f"Unknown metric: {name}.{hint} `{PROG} metrics` lists the metrics; "
                    f"the groups are {' and '.join(map(repr, groups))}")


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
    try:
        return pathlib.Path(os.path.realpath(target)) if target.is_symlink() else target
    except OSError:  # a name too long: stat() names the fault
        return target


def _kind(mode: int) -> str:
    for test, kind in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a named pipe"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a regular file"


def _existing_kind(path: pathlib.Path, what: str, shown: pathlib.Path) -> int | None:
    """The mode of the file at `path`, None if there is none; a name the
    file system refuses (too long, a loop of links) is a UserError."""
    try:
        return os.stat(path).st_mode
    except FileNotFoundError:
        return None
    except OSError as error:
        raise UserError(f"{what} {str(shown)!r}: {error.strerror or error}") from error


def _regular_or_new(real: pathlib.Path, target: pathlib.Path) -> None:
    """Refuse OUTPUT (`real`: the file it names) that is there and is not a
    regular file: the rename would replace a pipe (its reader left waiting),
    a device (a stand-in for /dev/full, say) or fail on a folder after the
    work."""
    mode = _existing_kind(real, "OUTPUT", target)
    if mode is not None and not stat.S_ISREG(mode):
        shown = repr(str(target)) + (f" (a link to {str(real)!r})" if real != target else "")
        raise UserError(f"OUTPUT {shown} is {_kind(mode)}: {PROG} writes only a regular file, "
                        "which it replaces when complete; give a file name")


def _temporary(folder: pathlib.Path) -> pathlib.Path:
    """A new name in `folder`, short whatever OUTPUT's length (a name of 255
    bytes is the longest most file systems take), hidden, and named after the
    program that leaves it if it is killed."""
    return folder / f".{PROG}-{secrets.token_hex(8)}.part"


def _create(path: pathlib.Path) -> int:
    """A descriptor of a new, owner-only file at `path` (never an existing one)."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    return os.open(path, flags, 0o600)


def _folder_takes_files(folder: pathlib.Path, target: pathlib.Path) -> None:
    """Refuse a folder that takes no new file (read-only by its mode, by an
    immutable attribute or by its file system) now, not after the work.
    Asked of the system, not tried: a file made and removed here would be
    one more left behind by a kill."""
    if not os.access(folder, os.W_OK | os.X_OK):
        raise UserError(f"OUTPUT {str(target)!r} cannot be written: no new file can be made in "
                        f"its folder {str(folder)!r} (it is read-only to this user)")


def _readable_source(source: pathlib.Path) -> bool:
    """Whether INPUT is a named pipe (read once, into memory); a folder or a
    device is a UserError. A missing INPUT is left to the reader's message."""
    mode = _existing_kind(source, "INPUT", source)
    if mode is None or stat.S_ISREG(mode):
        return False
    if stat.S_ISFIFO(mode):
        return True
    raise UserError(f"INPUT {str(source)!r} is {_kind(mode)}: give a .csv or .parquet file or a named pipe")


def _label_is_not_a_metric(label: Any, columns: list[Any], option: str) -> None:
    if label in columns:
        raise UserError(
            f"{option} column {label!r} has the name of a metric's column of the result: OUTPUT "
            f"cannot hold two columns {label!r}; rename the input's column or leave {label!r} "
            "out of --metrics")


def _read(pandas: Any, path: pathlib.Path, fmt: str, is_pipe: bool) -> pd.DataFrame:
    """The table of INPUT. A named pipe is read once, whole: the CSV's header
    is looked at before pandas parses it, and Parquet is read from its end."""
    if fmt == "Parquet":
        require("pyarrow", "cli", "reading Parquet")
    data = path.read_bytes() if is_pipe else None
    if fmt == "Parquet":
        frame: pd.DataFrame = pandas.read_parquet(path if data is None else io.BytesIO(data))
        return frame
    try:
        raw: BinaryIO = open(path, "rb") if data is None else io.BytesIO(data)
        with io.TextIOWrapper(raw, encoding="utf-8-sig", newline="") as text:
            labels = _label_columns(text)
    except OSError:
        labels = None  # read_csv reports it
    read: pd.DataFrame = pandas.read_csv(path if data is None else io.BytesIO(data), index_col=labels,
                                         **exact_floats(pandas))
    return read


def exact_floats(pandas: Any) -> dict[str, str]:
    """read_csv's options that read every bit of a float64's shortest text:
    none from pandas 3.1, whose default parser does it (and which deprecates
    float_precision); before it the default ("high") misses the last bit of
    some values."""
    found = re.match(r"(\d+)\.(\d+)", pandas.__version__)
    version = (int(found[1]), int(found[2])) if found else (0, 0)
    return {} if version >= (3, 1) else {"float_precision": "round_trip"}


def _label_columns(text: Iterable[str]) -> list[int] | None:
    """The positions of the CSV's leading columns with an empty header (as
    pandas' to_csv writes an unnamed index), read as row labels; None for
    none."""
    try:
        header = next(csv.reader(text), [])
    except (UnicodeDecodeError, csv.Error):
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


def _wide(table: pd.DataFrame, metrics: MetricSelection, progress: bool, n_jobs: int | None) -> pd.DataFrame:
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
    # axis=-1: one series per row, also for rows labelled by dates or by two
    # levels, which features would otherwise read as time steps or a panel
    result = features(table, metrics, axis=-1, progress=progress, n_jobs=n_jobs)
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
    temporary = _temporary(path.parent)
    ours = True
    try:
        try:
            descriptor = _create(temporary)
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
        # nor what took OUTPUT's name during the work
        _regular_or_new(path, path)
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
