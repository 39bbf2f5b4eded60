"""Where records come from: a named file, perhaps compressed, or a binary file object; and what to
say when reading stops early."""

import bz2
import contextlib
import errno
import gzip
import io
import lzma
import os
import queue
import re
import threading
import warnings
from types import TracebackType
from typing import IO, Any, Final, Literal, Self, cast

from . import _native

type PathArg = str | bytes | os.PathLike[str] | os.PathLike[bytes]
type Source = PathArg | IO[bytes]
type Compression = Literal["infer", "gzip", "bz2", "xz"] | None

_SUFFIXES: Final[dict[str, Compression]] = {".gz": "gzip", ".bz2": "bz2", ".xz": "xz"}

# The first bytes of compressed data, by compression.
_MAGIC: Final = {b"\x1f\x8b": "gzip", b"BZh": "bz2", b"\xfd7zXZ\x00": "xz"}


def open_compressed(target: PathArg | IO[bytes], compression: str) -> IO[bytes]:
    """The decompressed bytes of a file by name, or of a binary file object."""
    opener: Any = {"gzip": gzip.open, "bz2": bz2.open}.get(compression, lzma.open)
    return cast(IO[bytes], opener(target, "rb"))


class Prefetched(io.RawIOBase):
    """A stream read ahead, a block at a time, by a thread of its own.

    The decompressors release the GIL while they work, and so does the scanner: with the next block
    decompressed while this one is scanned, a compressed file reads in about the time that
    decompressing it takes. Closing it stops the thread and closes the stream.
    """

    BLOCK: Final = 1 << 20
    DEPTH: Final = 4  # blocks read ahead at most

    def __init__(self, stream: IO[bytes]) -> None:
        super().__init__()
        self._stream = stream
        self._blocks: queue.Queue[bytes | BaseException] = queue.Queue(self.DEPTH)
        self._pending = memoryview(b"")
        self._ended = False
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._read_ahead, name="brelvan read-ahead", daemon=True)
        self._thread.start()

    def _read_ahead(self) -> None:
        try:
            while not self._stopping.is_set():
                block = self._stream.read(self.BLOCK)
                self._blocks.put(block)
                if not block:
                    return
        except BaseException as error:  # handed to the reader, which raises it
            self._blocks.put(error)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if not self._pending and not self._ended:
            block = self._blocks.get()
            if isinstance(block, BaseException):
                self._ended = True
                raise block
            self._ended = not block
            self._pending = memoryview(block)
        count = min(len(buffer), len(self._pending))
        buffer[:count] = self._pending[:count]
        self._pending = self._pending[count:]
        return count

    def close(self) -> None:
        if not self.closed:
            self._stopping.set()
            while self._thread.is_alive():  # unblock a put, then let the thread see the stop
                with contextlib.suppress(queue.Empty):
                    self._blocks.get(timeout=0.01)
            self._stream.close()
        super().close()


class DataError(ValueError):
    """A line of a data file read strictly is not one record of nine values.

    Its message is ``FILE:LINE:COLUMN: what is wrong`` (no column when the line as a whole is at
    fault); ``filename``, ``line``, ``column`` (None for the whole line) and ``reason`` hold the parts.
    """

    def __init__(self, filename: str, line: int, column: int | None, reason: str) -> None:
        where = f"{filename}:{line}" + (f":{column}" if column else "")
        super().__init__(f"{where}: {reason}")
        self.filename = filename
        self.line = line
        self.column = column
        self.reason = reason


class IgnoredDataWarning(UserWarning):
    """Reading stopped at an incomplete or malformed record before the end of the content."""


def _check_options(strict: object, compression: object, skip_lines: object) -> None:
    if not isinstance(strict, bool):
        raise TypeError(f"strict must be True or False, not {strict!r}")
    if compression not in (None, "infer", "gzip", "bz2", "xz"):
        raise ValueError(f"compression must be 'infer', 'gzip', 'bz2', 'xz' or None, not {compression!r}")
    if not isinstance(skip_lines, int) or isinstance(skip_lines, bool):
        raise TypeError(f"skip_lines must be an int, not {type(skip_lines).__name__}")
    if skip_lines < 0:
        raise ValueError(f"skip_lines must be 0 or more, not {skip_lines}")


def _is_path(source: object) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


def _stream_name(stream: object) -> str:
    name = getattr(stream, "name", None)
    return name if isinstance(name, str) else "<stream>"


class Reading:
    """One reading of a source: the native reader over it, and the file it opened, if any.

    Used as a context manager, it closes what it opened (never a file object it was given).
    """

    def __init__(self, source: Source, *, strict: bool, compression: Compression, skip_lines: int) -> None:
        _check_options(strict, compression, skip_lines)
        self.reader = _native.RecordReader()
        self.strict = strict
        self._opened: Prefetched | None = None
        self._stream: Any = None
        self._start: int | None = None  # where a seekable stream began
        if _is_path(source):
            self._open_path(source, compression)  # type: ignore[arg-type]
        elif hasattr(source, "readinto") or hasattr(source, "read"):
            self._open_stream(source, compression)  # type: ignore[arg-type]
        else:
            raise TypeError(f"source must be a path or a binary file object, not {type(source).__name__}")
        self.reader.set_strict(strict)
        if skip_lines:
            self.reader.skip_lines(skip_lines)

    def _open_path(self, path: PathArg, compression: Compression) -> None:
        self.path: PathArg | None = path
        self.name = os.fsdecode(path)
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        if compression == "infer":
            compression = _SUFFIXES.get(os.path.splitext(self.name)[1].lower())
        self.compression = compression
        if compression is None:
            error = self.reader.open(encoded)
            if error:
                raise OSError(error, os.strerror(error), self.name)
            return
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.name)
        self._opened = Prefetched(open_compressed(path, compression))
        self._stream = self._opened
        self.reader.open_stream(self._opened, _gzip_size(path) if compression == "gzip" else 0)

    def _open_stream(self, stream: IO[bytes], compression: Compression) -> None:
        if isinstance(stream, io.TextIOBase):
            raise TypeError("source must be a binary file object: open the file with 'rb', or pass its name")
        self.path = None
        self.name = _stream_name(stream)
        self.compression = None if compression == "infer" else compression
        self._stream = stream
        if self.compression is not None:
            self._stream = self._opened = Prefetched(open_compressed(stream, self.compression))
        elif _seekable(stream):
            self._start = stream.tell()
        self.reader.open_stream(self._stream)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    def close(self) -> None:
        if self._opened is not None:
            self._opened.close()
            self._opened = None

    def finish(self, stacklevel: int) -> None:
        """Raises for a read error or, reading strictly, a problem; warns for ignored content.

        stacklevel counts from this method to the user's code that asked for the records.
        """
        end = self.reader.end
        if end == "read error":
            raise OSError(errno.EIO, "could not read the file to its end", self.name)
        problem = self.reader.problem
        if end == "malformed" and problem is not None:
            line, column, reason = problem
            raise DataError(self.name, line, column or None, reason)
        if end == "malformed":
            warnings.warn(IgnoredDataWarning(self._ignored_message()), stacklevel=stacklevel)

    def _ignored_message(self) -> str:
        offset = self.reader.stop_offset
        where = self._line_and_column(offset)
        place = f"{self.name}:{where[0]}:{where[1]}: " if where else f"{self.name}: "
        message = (
            f"{place}read {self.reader.records_read} records, then stopped at byte offset {offset}, "
            "where an incomplete or malformed record begins; the rest was ignored"
        )
        cause = likely_cause(self.reader.stop_text, offset, where[0] if where else None)
        return message + (f" ({cause})" if cause else "")

    def _line_and_column(self, offset: int) -> tuple[int, int] | None:
        """The line and column of a byte offset, found by reading the source again up to it; None when
        the source cannot be read again (a pipe)."""
        try:
            if self.path is not None:
                with (
                    open_compressed(self.path, self.compression)
                    if self.compression
                    else open(self.path, "rb") as again
                ):
                    return _locate(again, offset)
            if self._start is not None and self._stream is not None:
                end = self._stream.tell()
                try:
                    self._stream.seek(self._start)
                    return _locate(self._stream, offset)
                finally:
                    self._stream.seek(end)
        except (OSError, EOFError, ValueError, lzma.LZMAError):
            pass
        return None


def _gzip_size(path: PathArg) -> int:
    """The size a gzip file unpacks to, as its last member records it (modulo 4 GiB): enough to
    reserve room for its records; 0 when it cannot be read."""
    try:
        with open(path, "rb") as packed:
            packed.seek(-4, os.SEEK_END)
            return int.from_bytes(packed.read(4), "little")
    except OSError:
        return 0


def _seekable(stream: Any) -> bool:
    try:
        return bool(stream.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def _locate(stream: IO[bytes], offset: int) -> tuple[int, int]:
    """The 1-based line and column of offset from the stream's position, reading 1 MiB at a time."""
    line, line_start, done = 1, 0, 0
    while done < offset:
        block = stream.read(min(1 << 20, offset - done))
        if not block:
            break
        newlines = block.count(b"\n")
        if newlines:
            line += newlines
            line_start = done + block.rindex(b"\n") + 1
        done += len(block)
    return line, offset - line_start + 1


def likely_cause(text: bytes, offset: int, line: int | None) -> str | None:
    """What the bytes where reading stopped suggest went wrong, when they suggest anything."""
    if offset == 0 and text.startswith(b"\xef\xbb\xbf"):
        return "the file starts with a UTF-8 byte-order mark"
    if offset == 0:
        for magic, compression in _MAGIC.items():
            if text.startswith(magic):
                return f"the data looks {compression}-compressed: pass compression={compression!r}"
    first_line = text.split(b"\n", 1)[0]
    if b"," in first_line or b";" in first_line:
        return "values look separated by commas or semicolons; they must be separated by whitespace"
    at_first_line = line == 1 if line is not None else offset == 0
    if at_first_line and re.search(rb"[A-DF-Za-df-z_]", first_line):
        return "the first line looks like a header: skip it with skip_lines=1"
    return None
