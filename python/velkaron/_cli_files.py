"""The files of the command line: what INPUT and OUTPUT may be, reading
INPUT and writing OUTPUT, and SIGTERM while it runs.

OUTPUT is written to a temporary file beside it and renamed over it only when
complete, so an interrupted or killed run leaves the old OUTPUT (or none),
never a part of one. Before anything is read, OUTPUT is refused when it is
INPUT, when it is anything but a regular file or a new name (a named pipe, a
device, a folder: renaming over them would swallow the output and hang a
pipe's reader) and when its folder takes no new file. INPUT is read once: a
named pipe is read into memory whole, then parsed.
"""

from __future__ import annotations

import csv
import io
import os
import pathlib
import re
import secrets
import signal
import stat
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, BinaryIO

from ._extras import require

if TYPE_CHECKING:
    import pandas as pd

PROG = "velkaron"
FORMATS = {".csv": "CSV", ".parquet": "Parquet", ".pq": "Parquet"}


class UserError(Exception):
    """A mistake in the command line or the input: reported in one line."""


class Terminated(BaseException):
    """SIGTERM arrived: raised where Python is, so that the temporary output
    is removed on the way out (a BaseException, like KeyboardInterrupt, so
    that no handler of errors takes it)."""


def terminate(signum: int, frame: object) -> None:
    raise Terminated(signum)


def on_sigterm(handler: Any) -> Any:
    """Set the SIGTERM handler (from the main thread only, where Python can
    have one) and return the one it replaces."""
    if handler is None or not hasattr(signal, "SIGTERM"):
        return None
    try:
        return signal.signal(signal.SIGTERM, handler)
    except ValueError:  # not the main thread: the run is someone's library call
        return None


def table_format(path: pathlib.Path, what: str) -> str:
    fmt = FORMATS.get(path.suffix.lower())
    if fmt is None:
        raise UserError(f"{what} {str(path)!r} is neither .csv nor .parquet")
    return fmt


def not_the_input(source: pathlib.Path, target: pathlib.Path) -> None:
    """Refuse OUTPUT that is INPUT, however spelt (a link too), and OUTPUT in
    a folder that is not there: before anything is read or computed."""
    try:
        same = target.exists() and source.exists() and os.path.samefile(source, target)
    except OSError:
        same = False
    if same:
        raise UserError(f"OUTPUT {str(target)!r} is INPUT {str(source)!r}: writing it would "
                        "replace the input; give another OUTPUT")
    folder = real_target(target).parent
    if not folder.is_dir():
        raise UserError(f"the folder of OUTPUT {str(target)!r}, {str(folder)!r}, does not exist")


def real_target(target: pathlib.Path) -> pathlib.Path:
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


def regular_or_new(real: pathlib.Path, target: pathlib.Path) -> None:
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


def folder_takes_files(folder: pathlib.Path, target: pathlib.Path) -> None:
    """Refuse a folder that takes no new file (read-only by its mode, by an
    immutable attribute or by its file system) now, not after the work.
    Asked of the system, not tried: a file made and removed here would be
    one more left behind by a kill."""
    if not os.access(folder, os.W_OK | os.X_OK):
        raise UserError(f"OUTPUT {str(target)!r} cannot be written: no new file can be made in "
                        f"its folder {str(folder)!r} (it is read-only to this user)")


def readable_source(source: pathlib.Path) -> bool:
    """Whether INPUT is a named pipe (read once, into memory); a folder or a
    device is a UserError. A missing INPUT is left to the reader's message."""
    mode = _existing_kind(source, "INPUT", source)
    if mode is None or stat.S_ISREG(mode):
        return False
    if stat.S_ISFIFO(mode):
        return True
    raise UserError(f"INPUT {str(source)!r} is {_kind(mode)}: give a .csv or .parquet file or a named pipe")


def read_table(pandas: Any, path: pathlib.Path, fmt: str, is_pipe: bool) -> pd.DataFrame:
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


def write_table(pandas: Any, frame: pd.DataFrame, path: pathlib.Path, fmt: str) -> None:
    """`frame` to `path`, through a temporary file in its folder: written,
    flushed to the disk and renamed over `path` only when complete, removed
    when anything (Ctrl-C, SIGTERM) stops it."""
    if fmt == "Parquet":
        require("pyarrow", "cli", "writing Parquet")
    path = real_target(path)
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
        regular_or_new(path, path)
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
