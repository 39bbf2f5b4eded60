"""What the command's subcommands share: sources by name, errors as one line, progress, and how
power, energy, time and dates are written."""

import contextlib
import datetime as dt
import io
import os
import stat
import sys
import tempfile
import warnings
from collections.abc import Callable
from dataclasses import dataclass
from types import TracebackType
from typing import IO, Any, cast

import numpy as np
import numpy.typing as npt

from ._sources import DataError

# Files larger than this show a progress bar while they are read, when
# standard error is a terminal.
PROGRESS_FROM_BYTES = 64 * 2**20

EPOCH = dt.datetime(1970, 1, 1)


class CommandError(Exception):
    """A problem the command reports as one line on standard error, exiting 1."""


def source_of(path: str) -> str | IO[bytes]:
    """The data file a command names: '-' is standard input, read through a raw file of its own: a
    read-ahead thread may be left waiting on it at exit, and the interpreter, which flushes
    sys.stdin's buffer at exit under a lock, would wait for that thread."""
    if path != "-":
        return path
    try:
        stdin = io.FileIO(sys.stdin.fileno(), "rb", closefd=False)
    except (OSError, ValueError, AttributeError):
        raise CommandError("cannot read <stdin>: standard input is closed") from None
    stdin.name = "<stdin>"
    return stdin


def display_name(path: str) -> str:
    return "<stdin>" if path == "-" else path


# The package's spelling of a hint, and the command's.
COMMAND_SPELLING = (
    ("skip_lines=1", "--skip-lines 1"),
    ("with skip_lines", "with --skip-lines"),
    ("tags_as_reals=True", "--tags-as-reals"),
    ("pass compression=", "pass --compression "),
)


def in_command_spelling(text: str) -> str:
    """A message of the package with its hints as the command's options."""
    for package, command in COMMAND_SPELLING:
        text = text.replace(package, command)
    return (
        text.replace("--compression 'gzip'", "--compression gzip")
        .replace("--compression 'bz2'", "--compression bz2")
        .replace("--compression 'xz'", "--compression xz")
    )


def reading[T](command: str, path: str, attempt: Callable[[], T]) -> T:
    """attempt's result, with its warnings shown as one line each on standard error; CommandError
    when the file cannot be read or is not as it must be."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            return attempt()
        except DataError as error:
            raise CommandError(in_command_spelling(str(error))) from None
        except BrokenPipeError:
            raise  # the output's reader went away: not a problem of the input
        except (OSError, ValueError, EOFError) as error:
            raise CommandError(f"cannot read {display_name(path)}: {reason(error)}") from None
        finally:
            for warning in caught:
                message = in_command_spelling(str(warning.message))
                print(f"brelvan {command}: warning: {message}", file=sys.stderr)


def reason(error: BaseException) -> str:
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


class OutputError(CommandError):
    """An output could not be written: reported once, and the command stops."""


class StandardOutput(io.RawIOBase):
    """Standard output for the command's text: a write error (a full device) is an OutputError that
    names it, never an OSError that could pass for a problem of an input. Once the command has
    reported how its output ended, writes are dropped, so that nothing more fails at exit."""

    def __init__(self, descriptor: int) -> None:
        super().__init__()
        self.descriptor = descriptor
        self.dropping = False

    def writable(self) -> bool:
        return True

    def fileno(self) -> int:
        return self.descriptor

    def write(self, data: Any) -> int:
        if self.dropping:
            return len(data)
        try:
            return os.write(self.descriptor, data)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(f"cannot write standard output: {reason(error)}") from None


def guard_standard_output() -> StandardOutput | None:
    """Puts StandardOutput under sys.stdout, when that is the process's own standard output; an
    OutputError when standard output is closed; None when something else (a test's capture) stands
    in for it."""
    stdout = sys.stdout
    if stdout is None:
        raise OutputError("cannot write standard output: it is closed")
    if stdout is not sys.__stdout__:
        return None
    stdout = cast(io.TextIOWrapper, stdout)
    try:
        descriptor = stdout.fileno()
        os.fstat(descriptor)
    except (OSError, ValueError) as error:
        raise OutputError(f"cannot write standard output: {reason(error)}") from None
    stdout.flush()
    raw = StandardOutput(descriptor)
    sys.stdout = io.TextIOWrapper(
        io.BufferedWriter(raw),
        encoding=stdout.encoding,
        errors=stdout.errors,
        line_buffering=stdout.line_buffering,
    )
    return raw


class Output:
    """A file the command writes, opened before any work is done, so that a name that cannot be
    written is told at once.

    A regular file (or a missing one) is written beside its final target, through links, and put in
    its place only by done(), keeping its mode and, as root, its owner: a failed run leaves it as it
    was, and discard() removes what was written. A file whose owner may not write it is refused. '-'
    (standard output) and every other kind of target (a FIFO, a device, /dev/fd/N) are written in
    place, as they stand: a failed run may leave part of its output there."""

    def __init__(self, name: str, suffix: str = "") -> None:
        self.name = name
        self.temporary: str | None = None
        self.target = name
        if name == "-":
            sys.stdout.flush()
            self.file: IO[bytes] = sys.stdout.buffer
            return
        try:
            status: os.stat_result | None = os.stat(name)
        except FileNotFoundError:
            status = None
        except OSError as error:
            raise OutputError(f"cannot write {name}: {reason(error)}") from None
        if status is not None and not stat.S_ISREG(status.st_mode):
            self.file = self._open_in_place()
            return
        if status is not None and not status.st_mode & stat.S_IWUSR:
            raise OutputError(f"cannot write {name}: it is read-only (its owner may not write it)")
        self.target = os.path.realpath(name)  # a link stays, its final target is replaced
        folder, base = os.path.split(self.target)
        try:
            handle, self.temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=suffix, dir=folder)
        except OSError as error:
            raise OutputError(f"cannot write {name}: {reason(error)}") from None
        keep_mode_and_owner(self.temporary, status)
        self.file = os.fdopen(handle, "wb")

    def _open_in_place(self) -> IO[bytes]:
        try:
            return open(self.name, "wb")
        except OSError as error:
            raise OutputError(f"cannot write {self.name}: {reason(error)}") from None

    def write(self, data: bytes) -> None:
        try:
            self.file.write(data)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(f"cannot write {self.name}: {reason(error)}") from None

    def done(self) -> None:
        """Puts the file in its place (or flushes what is written in place)."""
        try:
            self.file.flush()
            if self.file is not sys.stdout.buffer:
                self.file.close()
            if self.temporary is not None:
                os.replace(self.temporary, self.target)
                self.temporary = None
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(f"cannot write {self.name}: {reason(error)}") from None

    def discard(self) -> None:
        """Drops what was written to a temporary file, when the run failed."""
        if self.file is not sys.stdout.buffer:
            with contextlib.suppress(OSError):
                self.file.close()
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.remove(self.temporary)
            self.temporary = None


def keep_mode_and_owner(path: str, status: os.stat_result | None) -> None:
    """The new file's mode as the old one's (or as open() would give a new one) and, where it may,
    the old one's owner and group."""
    with contextlib.suppress(OSError):
        os.chmod(path, stat.S_IMODE(status.st_mode) if status is not None else new_file_mode())
    if status is not None and hasattr(os, "chown"):
        with contextlib.suppress(OSError):
            os.chown(path, status.st_uid, status.st_gid)


def new_file_mode() -> int:
    """What the umask leaves of rw-rw-rw-, as open() gives a new file."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


class ProgressBar:
    """A callback that draws a bar of the bytes read, when standard error is a terminal and the file
    is large; None otherwise. The bar is cleared at the end."""

    def __init__(self, path: str) -> None:
        self.total = 0
        try:
            if path != "-" and sys.stderr.isatty():
                size = os.path.getsize(path)
                self.total = size if size > PROGRESS_FROM_BYTES else 0
        except OSError:
            pass  # reading will say why

    def __enter__(self) -> Callable[[int], None] | None:
        return self.draw if self.total else None

    def draw(self, done: int) -> None:
        width = 40
        filled = min(width, width * done // max(self.total, 1))
        bar = "#" * filled + "." * (width - filled)
        sys.stderr.write(f"\rreading [{bar}] {done / 1e6:.0f} of {self.total / 1e6:.0f} MB")
        sys.stderr.flush()

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        if self.total:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


@dataclass(frozen=True)
class Timing:
    """What the records stand for in time: hours each, from a start, counted per period, against a
    rated power. Each is None when not given."""

    hours_per_record: float | None = None
    start: dt.datetime | None = None
    per: str | None = None
    rated_power: float | None = None

    def seconds_at(self, slots: npt.NDArray[np.int64]) -> npt.NDArray[np.int64]:
        """The times of the records at these slots, in whole seconds since 1970 on the start's own
        clock (its offset from UTC, when given, applies to all of them)."""
        assert self.start is not None and self.hours_per_record is not None
        base = (self.start.replace(tzinfo=None) - EPOCH).total_seconds()
        return np.round(base + slots * (self.hours_per_record * 3600.0)).astype(np.int64)

    def time_at(self, slot: int) -> dt.datetime:
        assert self.start is not None and self.hours_per_record is not None
        try:
            return self.start + dt.timedelta(hours=slot * self.hours_per_record)
        except OverflowError:
            raise CommandError(
                "the records' times run past the year 9999: check --start and --hours-per-record"
            ) from None

    @property
    def zone(self) -> str:
        """The start's offset from UTC as ISO 8601 writes it after a time (+01:00), or nothing."""
        offset = self.start.utcoffset() if self.start is not None else None
        if offset is None:
            return ""
        minutes = int(offset.total_seconds()) // 60
        return f"{'-' if minutes < 0 else '+'}{abs(minutes) // 60:02}:{abs(minutes) % 60:02}"


def power_unit(watts: float) -> tuple[float, str]:
    """The scale and unit to show power of this size in: kW, or MW from a megawatt on."""
    return (1e6, "MW") if abs(watts) >= 1e6 else (1e3, "kW")


def in_watts(value: float) -> str:
    scale, unit = power_unit(value)
    return f"{value:f} W ({value / scale:.3f} {unit})"


def power_text(watts: float) -> str:
    """A power in the unit that keeps it between 1 and 1000: 800 kW, 2.5 MW."""
    for scale, unit in ((1e9, "GW"), (1e6, "MW"), (1e3, "kW")):
        if abs(watts) >= scale:
            return f"{watts / scale:g} {unit}"
    return f"{watts:g} W"


def energy_text(watt_hours: float) -> str:
    """An energy with three decimals in kWh, MWh or GWh, whichever keeps it below a thousand."""
    for scale, unit in ((1e9, "GWh"), (1e6, "MWh")):
        if abs(watt_hours) >= scale:
            return f"{watt_hours / scale:,.3f} {unit}"
    return f"{watt_hours / 1e3:,.3f} kWh"


def hours_text(hours: float) -> str:
    """Hours written plainly: 24 h, 5,000,000 h, 0.25 h."""
    if hours == int(hours):
        return f"{int(hours):,} h"
    return f"{hours:,.6f}".rstrip("0").rstrip(".") + " h"


def time_text(moment: dt.datetime) -> str:
    return moment.isoformat(sep=" ", timespec="minutes" if moment.second == 0 else "seconds")
