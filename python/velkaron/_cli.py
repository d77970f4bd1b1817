"""The command line: `velkaron features INPUT -o OUTPUT`, also `python -m velkaron`.

Reads a CSV or Parquet table, computes the metrics of every series with
`velkaron.features` (a wide table, one series per row) or `velkaron.from_long`
(a long table, one sample per row, with --id and --value) and writes them as
CSV or Parquet. A user's mistake is one line on stderr and exit status 2, as
argparse does for its own; only a fault of the package shows a traceback.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, NoReturn, cast

from ._catalogue import MetricSelection, metric_names
from ._extras import require
from ._features import features
from ._long import from_long

if TYPE_CHECKING:
    import pandas as pd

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

The output has one row per series: its id (the row number, "row", for a wide
table) and one float64 column per metric. A float64 is written to CSV as the
shortest text that reads back as the same bits (NaN as NaN); pandas reads
it so with read_csv(..., float_precision="round_trip").
Parquet needs pyarrow (pip install ".[cli]").
"""


class UserError(Exception):
    """A mistake in the command line or the input: reported in one line."""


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
    sub.add_argument("input", metavar="INPUT", help="a .csv or .parquet file")
    sub.add_argument("-o", "--output", metavar="OUTPUT", required=True,
                     help="a .csv or .parquet file to write (replaced if it exists)")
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
    try:
        run_features(args)
    except UserError as error:
        print(f"{PROG} {args.command}: error: {_one_line(error)}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 130
    return 0


def run_features(args: argparse.Namespace) -> None:
    """`velkaron features`: read, compute, write."""
    source, target = pathlib.Path(args.input), pathlib.Path(args.output)
    in_format, out_format = _format(source, "INPUT"), _format(target, "OUTPUT")
    long_options = {name: getattr(args, name) for name in ("sort", "kind") if getattr(args, name)}
    if (args.id is None) != (args.value is None):
        raise UserError("a long table needs both --id and --value")
    if args.id is None and long_options:
        raise UserError(f"--{next(iter(long_options))} is for a long table: give --id and --value too")
    try:
        metrics = _metrics(args.metrics)
        pandas = require("pandas", "cli", "the velkaron command line")
        table = _read(pandas, source, in_format)
        if args.id is None:
            result = _wide(table, metrics, args.progress)
        else:
            table = _labels_as_columns(table)
            _has_columns(table, [args.id, args.value, *long_options.values()], source)
            # `kind` goes through only when given: from_long of an older
            # package has no such parameter.
            result = from_long(table, id=args.id, value=args.value, metrics=metrics,
                               progress=args.progress, **long_options)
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
    if option is None:
        return None
    names = [name.strip() for name in option.split(",") if name.strip()]
    if not names:
        raise UserError("--metrics names no metric")
    if len(names) == 1:  # a group or one name
        selection = cast(MetricSelection, names[0])
        metric_names(selection)  # an unknown name fails here, before the input is read
        return selection
    expanded: list[str] = []  # a group among names stands for its members
    for name in names:
        expanded += metric_names(cast(MetricSelection, name))
    return cast(MetricSelection, expanded)


def _read(pandas: Any, path: pathlib.Path, fmt: str) -> pd.DataFrame:
    if fmt == "Parquet":
        require("pyarrow", "cli", "reading Parquet")
        frame: pd.DataFrame = pandas.read_parquet(path)
    else:
        # Every bit of a float64's text needs "round_trip": the default
        # parser of pandas 2, and of pandas 3.0.6, may miss the last bit.
        frame = pandas.read_csv(path, float_precision="round_trip")
    return frame


def _labels_as_columns(table: pd.DataFrame) -> pd.DataFrame:
    """A long table with its named index levels (which a Parquet file written
    by pandas restores) as columns, so --id and --sort may name them."""
    named = [name for name in table.index.names if name is not None]
    return table.reset_index(level=named) if named else table


def _wide(table: pd.DataFrame, metrics: MetricSelection, progress: bool) -> pd.DataFrame:
    for column, dtype in table.dtypes.items():
        if dtype.kind not in "biuf":
            raise UserError(
                f"column {column!r} is not numeric ({dtype}): a wide table holds one series per row "
                "in numeric columns; for a long table give --id and --value")
    result = features(table, metrics, progress=progress)
    if result.index.names == [None]:  # labelled by row number
        result.index.name = "row"
    return result


def _has_columns(table: pd.DataFrame, columns: list[str], source: pathlib.Path) -> None:
    for column in columns:
        if column not in table.columns:
            raise UserError(f"{str(source)!r} has no column {column!r}; its columns are "
                            + ", ".join(repr(str(c)) for c in table.columns))


def _write(pandas: Any, frame: pd.DataFrame, path: pathlib.Path, fmt: str) -> None:
    if fmt == "Parquet":
        require("pyarrow", "cli", "writing Parquet")
        frame.to_parquet(path, index=False)
    else:
        # Python's repr of a float64 is the shortest text that reads back as
        # the same bits; pandas writes it so without a float_format.
        frame.to_csv(path, index=False, na_rep="NaN")


def _one_line(error: UserError) -> str:
    """The message on one line (pandas' and pyarrow's may hold several)."""
    return " ".join(str(error).split()) or "failed"
