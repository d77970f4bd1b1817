"""The command line: `velkaron features INPUT -o OUTPUT`, also `python -m velkaron`.

Reads a CSV or Parquet table, computes the metrics of every series with
`velkaron.features` (a wide table, one series per row) or `velkaron.from_long`
(a long table, one sample per row, with --id and --value) and writes them as
CSV or Parquet. `velkaron metrics` lists the metrics, `velkaron --version`
tells the version. A user's mistake is one line on stderr and exit status 2,
as argparse does for its own; only a fault of the package shows a traceback.

The first word is always the command: INPUT comes after `features`, so a file
named like a command (`metrics`, `metrics.csv`) is never taken for one.

What INPUT and OUTPUT may be, and reading and writing them, is `_cli_files.py`'s work.
"""

from __future__ import annotations

import argparse
import difflib
import os
import pathlib
import signal
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, NoReturn, cast, get_args

from ._cli_files import (
    FORMATS, PROG, Terminated, UserError, folder_takes_files, not_the_input, on_sigterm, read_table, readable_source,
    real_target, regular_or_new, table_format, terminate, write_table,
)
from ._extras import require

if TYPE_CHECKING:
    import pandas as pd

    from ._catalogue import MetricSelection

# The modules that load the native module are imported by the functions
# that use them: this module imports without it, so that the package's
# __init__ can report a native module that does not load (exit_on_import_error).

COMMANDS = ("features", "metrics")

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
    previous = on_sigterm(terminate)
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
        on_sigterm(previous)
    return 0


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
    in_format = table_format(source, "INPUT")
    regular_or_new(real_target(target), target)  # a folder or a device is named so, whatever its name
    out_format = table_format(target, "OUTPUT")
    long_options = {name: getattr(args, name) for name in ("sort", "kind") if getattr(args, name)}
    if (args.id is None) != (args.value is None):
        raise UserError("a long table needs both --id and --value")
    if args.id is None and long_options:
        raise UserError(f"--{next(iter(long_options))} is for a long table: give --id and --value too")
    try:
        metrics = _metrics(args.metrics)
        read_n_jobs(args.jobs)
        not_the_input(source, target)
        folder_takes_files(real_target(target).parent, target)
        is_pipe = readable_source(source)
        if args.id is not None and "kind" not in long_options:
            _label_is_not_a_metric(args.id, metric_names(metrics), "--id")
        pandas = require("pandas", "cli", "the velkaron command line")
        table = read_table(pandas, source, in_format, is_pipe)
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
        write_table(pandas, result.reset_index(), target, out_format)
    except UserError:
        raise
    except KeyError as error:  # its str() is the repr of its argument
        raise UserError(str(error.args[0]) if error.args else "a column is missing") from error
    except (OSError, ValueError, TypeError, ImportError) as error:
        raise UserError(str(error)) from error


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


def _label_is_not_a_metric(label: Any, columns: list[Any], option: str) -> None:
    if label in columns:
        raise UserError(
            f"{option} column {label!r} has the name of a metric's column of the result: OUTPUT "
            f"cannot hold two columns {label!r}; rename the input's column or leave {label!r} "
            "out of --metrics")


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


def _one_line(error: UserError) -> str:
    """The message on one line (pandas' and pyarrow's may hold several)."""
    return " ".join(str(error).split()) or "failed"
