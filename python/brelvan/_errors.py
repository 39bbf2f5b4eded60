"""The package's errors and warnings for what a source holds, and the messages and likely causes
that tell the user where reading stopped and why."""

import contextlib
import errno
import re
import threading
import warnings
from collections.abc import Iterator
from typing import Final

# A date, as an index of times starts a line (2026-01-01, 2026-01-01T00:00, ...).
_DATE: Final = re.compile(rb"\"?\d{4}-\d\d-\d\d(?:[T ]|$)")

# The first bytes of compressed data, by compression.
_MAGIC: Final = {b"\x1f\x8b": "gzip", b"BZh": "bz2", b"\xfd7zXZ\x00": "xz"}

# Where the package's warnings given on a thread are kept instead, while it collects them.
_COLLECTING = threading.local()


def warn(warning: Warning, *, stacklevel: int = 1, skip_file_prefixes: tuple[str, ...] = ()) -> None:
    """Gives one of the package's warnings, as warnings.warn does (stacklevel counted from the
    caller of this), or keeps it when the thread is collecting them (collected)."""
    into: list[tuple[type[Warning], str]] | None = getattr(_COLLECTING, "into", None)
    if into is not None:
        into.append((type(warning), str(warning)))
        return
    warnings.warn(warning, stacklevel=stacklevel + 1, skip_file_prefixes=skip_file_prefixes)


@contextlib.contextmanager
def collected() -> Iterator[list[tuple[type[Warning], str]]]:
    """The package's warnings given on this thread within the block, as (category, text), kept
    rather than given: data that crosses to another process, to be given where the user called.
    This thread's alone: warnings.catch_warnings, on a worker thread, changes the filters and the
    hook of every thread, and undoes them out of turn when several threads use it at once (the
    calling thread's own catch_warnings then records nothing)."""
    before = getattr(_COLLECTING, "into", None)
    into: list[tuple[type[Warning], str]] = []
    _COLLECTING.into = into
    try:
        yield into
    finally:
        _COLLECTING.into = before


def shown_name(name: str) -> str:
    """A file's name as a message shows it: a control character (a line feed that would make a line
    of its own), or a byte the name does not decode, escaped as Python writes it."""
    return "".join(part if part.isprintable() else repr(part)[1:-1] for part in name)


class DataError(ValueError):
    """A line of a data file read by lines is not one record of nine values.

    Its message is ``FILE:LINE:COLUMN: what is wrong`` (no column when the line as a whole is at
    fault); ``filename``, ``line``, ``column`` (None for the whole line) and ``reason`` hold the parts.
    """

    def __init__(self, filename: str, line: int, column: int | None, reason: str) -> None:
        where = f"{shown_name(filename)}:{line}" + (f":{column}" if column else "")
        super().__init__(f"{where}: {reason}")
        self.filename = filename
        self.line = line
        self.column = column
        self.reason = reason

    def __reduce__(self) -> tuple[type["DataError"], tuple[str, int, int | None, str]]:
        # Made again from its parts, so that it keeps its type through pickle (a process pool).
        return type(self), (self.filename, self.line, self.column, self.reason)


class ReadError(OSError):
    """A source could not be read to its end: a read error, or compressed data that is damaged or
    cut short. Nothing read from it is to be trusted as the whole file."""

    def __init__(self, filename: str, reason: str) -> None:
        super().__init__(errno.EIO, reason, filename)

    def __reduce__(self) -> tuple[type["ReadError"], tuple[object, ...]]:
        # Made again from its parts, so that it keeps its type through pickle (a process pool).
        return type(self), (self.filename, self.strerror)


class IgnoredDataWarning(UserWarning):
    """Content was not read: reading as a stream stopped at an incomplete or malformed record before
    the end, or lines that are not one record were skipped."""


def skipped_message(name: str, skipped: int, first: list[tuple[int, int, str]]) -> str:
    """The warning for lines skipped: how many, the lines of the first few, the first's problem."""
    lines = ", ".join(str(line) for line, _, _ in first) + (", ..." if skipped > len(first) else "")
    line, column, reason = first[0]
    where = f"{line}:{column}" if column else f"{line}"
    plural = "line that is not one record" if skipped == 1 else "lines that are not one record each"
    return f"{shown_name(name)}: skipped {skipped:,} {plural}, at lines {lines} (line {where}: {reason})"


def with_likely_cause(reason: str, text: bytes, offset: int, line: int) -> str:
    """A line's problem with what the file's bytes suggest went wrong, in place of the problem's own
    guess: a file-wide cause (compressed data, UTF-16, a header) says more than a count of values."""
    cause = likely_cause(text, offset, line)
    # the problem's own guess is its first parenthesis but a long token's length in bytes
    return f"{re.sub(r' \((?!\d+ bytes\)).*', '', reason)} ({cause})" if cause else reason


def file_wide_cause(text: bytes, offset: int) -> str | None:
    """What the bytes where reading stopped say about the whole file, when they say anything: data
    compressed, a byte-order mark, UTF-16, NUL bytes (at its start), or lines ended by CR alone.
    Every line of such a file would be at fault for the same cause."""
    if offset == 0 and text.startswith(b"\xef\xbb\xbf"):
        return "the file starts with a UTF-8 byte-order mark"
    if offset == 0:
        for magic, compression in _MAGIC.items():
            if text.startswith(magic):
                return f"the data looks {compression}-compressed: pass compression={compression!r}"
    if offset == 0 and (text.startswith((b"\xff\xfe", b"\xfe\xff")) or _looks_utf16(text[:64])):
        return "the file looks UTF-16 encoded: save it as UTF-8 or ASCII"
    if offset == 0 and b"\0" in text[:64]:
        return "the file holds NUL bytes: it is not text (binary data, or space never written)"
    first_line = text.split(b"\n", 1)[0]
    if b"\r" in first_line.rstrip(b"\r") and b"\n" not in text:
        return "lines look ended by CR alone (old Mac style): convert them to LF or CRLF"
    return None


def _looks_utf16(head: bytes) -> bool:
    """Text of ASCII characters written as UTF-16 without a byte-order mark: a NUL at every other
    byte, and printable bytes between."""
    for nuls, chars in ((head[0::2], head[1::2]), (head[1::2], head[0::2])):
        if (
            len(head) >= 4
            and not nuls.strip(b"\0")
            and chars
            and all(32 <= c < 127 or c in b"\t\r\n" for c in chars)
        ):
            return True
    return False


def likely_cause(text: bytes, offset: int, line: int | None) -> str | None:
    """What the bytes where reading stopped suggest went wrong, when they suggest anything."""
    cause = file_wide_cause(text, offset)
    if cause is not None:
        return cause
    first_line = text.split(b"\n", 1)[0]
    if first_line.lstrip().startswith(b"#"):
        return (
            "the line looks like a comment, which data files do not hold: remove it, or skip it with "
            "skip_lines"
        )
    if b"," in first_line or b";" in first_line:
        return "values look separated by commas or semicolons; they must be separated by whitespace"
    values = first_line.split()
    # (its columns perhaps followed by read_frame's power, and a time perhaps quoted and spaced; a
    # row number from 0 counts the lines, after a header line or not)
    row_number = values[0].isdigit() and line is not None and int(values[0]) in (line - 2, line - 1)
    if len(values) in (10, 11, 12) and (row_number or _DATE.match(values[0])):
        return (
            "the line holds a value before the record's nine, a row number or a time: an index written "
            "with the records, as pandas' to_csv writes one; write them with index=False"
        )
    at_first_line = line == 1 if line is not None else offset == 0
    words = [token for token in first_line.split() if re.search(rb"[A-DF-Za-df-z_]", token)]
    if at_first_line and words and len(words) * 2 >= len(first_line.split()):
        return "the first line looks like a header: skip it with skip_lines=1"
    return None
