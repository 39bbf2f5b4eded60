"""Where records come from: a named file, perhaps compressed, or a binary file object; and what to
say when reading stops early."""

import bz2
import contextlib
import dataclasses
import errno
import gzip
import io
import lzma
import os
import queue
import re
import stat
import threading
import warnings
import weakref
import zlib
from collections.abc import Callable
from dataclasses import dataclass
from types import TracebackType
from typing import IO, Any, Final, Literal, Self, cast

import numpy as np
import numpy.typing as npt

from . import _native

type PathArg = str | bytes | os.PathLike[str] | os.PathLike[bytes]
type Source = PathArg | IO[bytes]
type Compression = Literal["infer", "gzip", "bz2", "xz"] | None

_SUFFIXES: Final[dict[str, Compression]] = {".gz": "gzip", ".bz2": "bz2", ".xz": "xz"}

# A date, as an index of times starts a line (2026-01-01, 2026-01-01T00:00, ...).
_DATE: Final = re.compile(rb"\"?\d{4}-\d\d-\d\d(?:[T ]|$)")

# The first bytes of compressed data, by compression.
_MAGIC: Final = {b"\x1f\x8b": "gzip", b"BZh": "bz2", b"\xfd7zXZ\x00": "xz"}


def open_compressed(target: PathArg | IO[bytes], compression: str) -> IO[bytes]:
    """The decompressed bytes of a binary file object (or a file by name)."""
    opener: Any = {"gzip": gzip.GzipFile, "bz2": bz2.BZ2File}.get(compression, lzma.LZMAFile)
    if compression == "gzip" and not _is_path(target):
        return cast(IO[bytes], opener(fileobj=target, mode="rb"))
    return cast(IO[bytes], opener(target, mode="rb"))


# What the decompressors raise for damaged or truncated data: the package's read error in its place.
DECOMPRESSION_ERRORS: Final = (zlib.error, lzma.LZMAError, EOFError, gzip.BadGzipFile)

# How often a wait for the read-ahead thread looks up, so that a signal handler (Ctrl-C) runs.
_WAIT_STEP: Final = 0.05


def _read_ahead(
    stream: IO[bytes], blocks: "queue.Queue[bytes | BaseException]", stopping: threading.Event, size: int
) -> None:
    """The read-ahead thread: blocks of stream into blocks, then b"" at the end or the error that ended
    it, until stopping is set. It holds no reference to its Prefetched, so that dropping that stops it."""

    def put(item: bytes | BaseException) -> bool:
        while not stopping.is_set():
            with contextlib.suppress(queue.Full):
                blocks.put(item, timeout=_WAIT_STEP)
                return True
        return False

    try:
        while True:
            block = stream.read(size)
            if not put(block) or not block:
                return
    except BaseException as error:  # handed to the reader, which raises it
        put(error)
    finally:
        if stopping.is_set():
            with contextlib.suppress(Exception):
                stream.close()


class Prefetched(io.RawIOBase):
    """A stream read ahead, a block at a time, by a thread of its own.

    The decompressors release the GIL while they work, and so does the scanner: with the next block
    decompressed while this one is scanned, a compressed file reads in about the time that
    decompressing it takes. Closing it (or dropping it) stops the thread and closes the stream; when
    no thread can be started, the stream is read on the caller's thread.
    """

    BLOCK: Final = 1 << 20
    DEPTH: Final = 4  # blocks read ahead at most

    def __init__(self, stream: IO[bytes], underneath: IO[bytes] | None = None) -> None:
        super().__init__()
        self._stream = stream
        self._underneath = underneath  # the compressed file, when this one opened it
        self._blocks: queue.Queue[bytes | BaseException] = queue.Queue(self.DEPTH)
        self._pending = memoryview(b"")
        self._ended = False
        self._stopping = threading.Event()
        self._thread: threading.Thread | None = threading.Thread(
            target=_read_ahead,
            args=(stream, self._blocks, self._stopping, self.BLOCK),
            name="brelvan read-ahead",
            daemon=True,
        )
        try:
            self._thread.start()
        except RuntimeError:  # no thread to be had: read on this one
            self._thread = None

    def readable(self) -> bool:
        return True

    def _next_block(self) -> bytes:
        if self._stopping.is_set():
            raise ValueError("I/O operation on closed reader")
        if self._thread is None:
            return self._stream.read(self.BLOCK)
        while True:
            try:
                block = self._blocks.get(timeout=_WAIT_STEP)
            except queue.Empty:
                if self._stopping.is_set():  # closed from another thread meanwhile
                    raise ValueError("I/O operation on closed reader") from None
                continue
            if isinstance(block, BaseException):
                raise block
            return block

    def readinto(self, buffer: Any) -> int:
        if not self._pending and not self._ended:
            try:
                block = self._next_block()
            except BaseException:
                self._ended = True
                raise
            self._ended = not block
            self._pending = memoryview(block)
        count = min(len(buffer), len(self._pending))
        buffer[:count] = self._pending[:count]
        self._pending = self._pending[count:]
        return count

    def drain(self) -> None:
        """Reads the rest of the stream and drops it, so that its end is checked: a compressed
        stream's checksum and length. Raises what reading it raises."""
        self._pending = memoryview(b"")
        while not self._ended:
            try:
                self._ended = not self._next_block()
            except BaseException:
                self._ended = True
                raise

    def forsake(self) -> None:
        """In a child made by fork(): the read-ahead thread is the parent's alone, and the streams it
        was reading may stay locked by it for ever. They are let go of, never closed nor freed (at
        exit, a locked stream's finalizer would abort the interpreter)."""
        self._stopping.set()
        self._thread = None
        _native.keep_for_good(self._stream)
        if self._underneath is not None:
            _native.keep_for_good(self._underneath)
        self._forsaken = True

    def close(self) -> None:
        if getattr(self, "_forsaken", False):
            super().close()
            return
        if not self.closed:
            self._stopping.set()
            if self._thread is not None:
                with contextlib.suppress(queue.Empty):  # room for a put the thread is waiting on
                    self._blocks.get_nowait()
                self._thread.join(timeout=_WAIT_STEP)
            if self._thread is None or not self._thread.is_alive():
                self._stream.close()  # else the thread closes it when its read returns
                if self._underneath is not None:
                    self._underneath.close()
        super().close()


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


type Layout = Literal["lines", "stream"]
type BadLines = Literal["error", "warn", "skip"]


@dataclass(frozen=True)
class ReadOptions:
    """How a source is read: by lines (one record a line) or as a stream of values; what is done
    with a line that is not one record; whether a tag may be written as a real; the compression;
    and the header lines to skip."""

    layout: Layout = "lines"
    on_bad_lines: BadLines = "error"
    tags_as_reals: bool = False
    compression: Compression = "infer"
    skip_lines: int = 0
    threads: int | None = None

    def __post_init__(self) -> None:
        if self.layout not in ("lines", "stream"):
            raise ValueError(f"layout must be 'lines' or 'stream', not {self.layout!r}")
        if self.on_bad_lines not in ("error", "warn", "skip"):
            raise ValueError(f"on_bad_lines must be 'error', 'warn' or 'skip', not {self.on_bad_lines!r}")
        if not isinstance(self.tags_as_reals, bool):
            raise TypeError(f"tags_as_reals must be True or False, not {self.tags_as_reals!r}")
        if self.compression not in (None, "infer", "gzip", "bz2", "xz"):
            raise ValueError(
                f"compression must be 'infer', 'gzip', 'bz2', 'xz' or None, not {self.compression!r}"
            )
        if not isinstance(self.skip_lines, int) or isinstance(self.skip_lines, bool):
            raise TypeError(f"skip_lines must be an int, not {type(self.skip_lines).__name__}")
        if self.skip_lines < 0:
            raise ValueError(f"skip_lines must be 0 or more, not {self.skip_lines}")
        if self.threads is not None and (not isinstance(self.threads, int) or isinstance(self.threads, bool)):
            raise TypeError(f"threads must be an int or None, not {type(self.threads).__name__}")
        if self.threads is not None and not 1 <= self.threads <= MAX_THREADS:
            raise ValueError(f"threads must be from 1 to {MAX_THREADS}, not {self.threads}")

    def arguments(self) -> dict[str, Any]:
        """These options as the keyword arguments of read, iter_read and summarize."""
        return dataclasses.asdict(self)

    def thread_count(self) -> int:
        """The threads a reading with these options uses: threads when given, else the
        BRELVAN_THREADS setting (ValueError when it is not a count), else the CPUs this process may
        run on. More than MAX_THREADS is a ValueError."""
        return thread_count(self.threads)


def read_options(
    *,
    layout: Layout,
    on_bad_lines: BadLines,
    tags_as_reals: bool,
    compression: Compression,
    skip_lines: int,
    threads: int | None = None,
    strict: bool | None,
    stacklevel: int,
) -> ReadOptions:
    """The options of a reading function, with the deprecated strict= turned into layout and
    on_bad_lines. stacklevel counts from here to the user's call."""
    if strict is not None:
        if not isinstance(strict, bool):
            raise TypeError(f"strict must be True or False, not {strict!r}")
        warnings.warn(
            "strict= is deprecated: reading by lines is the default (strict=True is layout='lines', "
            "on_bad_lines='error'; strict=False is layout='stream')",
            DeprecationWarning,
            stacklevel=stacklevel,
        )
        layout, on_bad_lines = ("lines", "error") if strict else ("stream", on_bad_lines)
    return ReadOptions(layout, on_bad_lines, tags_as_reals, compression, skip_lines, threads)


def keyword_read_options(reading_options: dict[str, Any], *, stacklevel: int) -> ReadOptions:
    """The reading options given by keyword to a function that passes the rest on (periods, the
    Dask functions), the others at their defaults; strict= as read_options takes it."""
    strict = reading_options.pop("strict", None)
    return read_options(
        **{**ReadOptions().arguments(), **reading_options}, strict=strict, stacklevel=stacklevel + 1
    )


# The most threads that read one file (the core's bound): more than a
# machine's memory could feed, and a bound on the memory a mistyped count
# could ask for.
MAX_THREADS: Final = _native.MOST_THREADS


def thread_count(threads: int | None) -> int:
    """The threads a reading uses: threads when given, else BRELVAN_THREADS, else the CPUs this
    process may run on (at most MAX_THREADS)."""
    if threads is not None:
        return threads  # checked by ReadOptions
    setting = os.environ.get("BRELVAN_THREADS", "").strip()
    if setting:
        if not (setting.isascii() and setting.isdigit()) or not 1 <= int(setting) <= MAX_THREADS:
            raise ValueError(
                f"BRELVAN_THREADS must be a whole number of threads from 1 to {MAX_THREADS}, not {setting!r}"
            )
        return int(setting)
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    return max(1, min(cpus, MAX_THREADS))  # a machine of more CPUs reads with the most threads


def each_source(sources: object) -> list[Any]:
    """A list (or tuple) of sources as given; one source (a name or a file object) as a list of it."""
    if isinstance(sources, (list, tuple)):
        return list(sources)
    return [sources]


def _is_path(source: object) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


# Records read a step as their tags and powers (read_powers) for work in Python, placing them in
# time or in periods: few enough that each step is worked out while the reading threads parse the
# next (docs/performance.md).
POWERS_STEP: Final = 1 << 15


def compression_of(name: str, options: ReadOptions) -> Compression:
    """How a file by this name is compressed, as the options say or, with "infer", its suffix."""
    if options.compression == "infer":
        return _SUFFIXES.get(os.path.splitext(name)[1].lower())
    return options.compression


# Longer bytes than any file name a system takes are data passed by mistake.
_LONGEST_NAME: Final = 4096


def _type_name(value: object) -> str:
    return type(value).__name__


def _stream_name(stream: object) -> str:
    name = getattr(stream, "name", None)
    return name if isinstance(name, str) else "<stream>"


# Every reading not yet dropped, so that a child process made by fork()
# can let go of their worker threads, which exist in the parent alone:
# waiting for them to end would wait for ever.
_READINGS: "weakref.WeakSet[Reading]" = weakref.WeakSet()


def _forget_threads_in_child() -> None:
    for reading in list(_READINGS):
        reading.forsake()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_threads_in_child)


class Reading:
    """One reading of a source: the native reader over it, and the file it opened, if any.

    Used as a context manager, it closes what it opened (never a file object it was given); so does
    dropping it. Its reads turn a decompressor's errors into ReadError, and refuse to run in a
    process other than the one that opened it (after a fork, its thread and buffers are not there).
    """

    def __init__(
        self,
        source: Source,
        options: ReadOptions,
        *,
        chunk_bytes: int | None = None,
        least_parallel_bytes: int | None = None,
        long_line_bytes: int | None = None,
        part: tuple[int, int] | None = None,
        size: int | None = None,
    ) -> None:
        """chunk_bytes, least_parallel_bytes and long_line_bytes: the size of the chunks that threads
        read, the least a file must hold for more than one thread to read it, and the longest line
        they read (a longer one is read by one thread); None leaves each to the core (256 KiB, 8 MiB,
        the larger of 4 chunks and 1 MiB). part (first, end), of an uncompressed file by name: the
        lines that start at or after first and before end, the last to its end; their lines are
        counted from the first of them. size: the file's size when the part was cut, by which the file is
        known to have changed if it has another when reading begins."""
        self.reader = _native.Session()
        _READINGS.add(self)
        self.options = options
        self._pid = os.getpid()
        self._opened: Prefetched | None = None
        self._packed: IO[bytes] | None = None  # a compressed file opened by name
        self._state: _FileState | None = None  # a regular file's, when its reading began
        self._cut_size = size
        self._native_options: dict[str, object] = {
            "layout": options.layout,
            "on_bad_lines": options.on_bad_lines,
            "tags_as_reals": options.tags_as_reals,
            "skip_lines": options.skip_lines,
            "threads": thread_count(options.threads),
        }
        sizes = {
            "chunk_bytes": chunk_bytes,
            "least_parallel_bytes": least_parallel_bytes,
            "long_line_bytes": long_line_bytes,
        }
        self._native_options.update((name, size) for name, size in sizes.items() if size is not None)
        if part is not None:
            self._native_options.update(first_offset=part[0], end_offset=part[1])
        if _is_path(source):
            self._open_path(source)  # type: ignore[arg-type]
        elif hasattr(source, "readinto") or hasattr(source, "read"):
            self._open_stream(source)  # type: ignore[arg-type]
        else:
            raise TypeError(f"source must be a path or a binary file object, not {_type_name(source)}")

    def _open_path(self, path: PathArg) -> None:
        if isinstance(path, bytes) and (b"\n" in path or len(path) > _LONGEST_NAME):
            shown = repr(path[:60]) + ("..." if len(path) > 60 else "")
            raise TypeError(
                f"source looks like data, not a file name ({shown}): pass io.BytesIO(data) to read bytes"
            )
        self.name = os.fsdecode(path)
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        compression = self.compression = compression_of(self.name, self.options)
        self._path, self._state = path, _file_state(path)
        if compression is None:
            error = self.reader.open(encoded, self._native_options)
            if error:
                raise OSError(error, os.strerror(error), self.name)
            return
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.name)
        packed = self._packed = open(path, "rb")  # noqa: SIM115 - closed with the read-ahead
        try:
            self._opened = Prefetched(open_compressed(packed, compression), packed)
        except BaseException:
            packed.close()
            raise
        # A whole file the package opened: worker threads may read ahead of it.
        self.reader.open_stream(
            self._opened, self._native_options, _gzip_size(path) if compression == "gzip" else 0, True
        )

    def _open_stream(self, stream: IO[bytes]) -> None:
        if isinstance(stream, io.TextIOBase):
            raise TypeError("source must be a binary file object: open the file with 'rb', or pass its name")
        self.name = _stream_name(stream)
        compression = self.options.compression
        self.compression = None if compression == "infer" else compression
        if self.compression is not None and not hasattr(stream, "read"):
            raise TypeError(
                f"compression={self.compression!r} needs a file object with read(), which "
                f"{_type_name(stream)} has not"
            )
        if self.compression is not None:
            self._opened = Prefetched(open_compressed(stream, self.compression))
        self.reader.open_stream(self._opened if self._opened is not None else stream, self._native_options)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Stops reading, from any thread: a read under way in another thread ends with
        ValueError("I/O operation on closed reader"), as every read after it does; the read-ahead
        thread ends and what was opened is closed; nothing more is read, so a compressed source's
        end is not checked."""
        reader = getattr(self, "reader", None)
        if reader is not None:
            reader.request_close()
        opened, self._opened = getattr(self, "_opened", None), None
        if opened is not None:
            opened.close()
        if reader is not None:
            reader.close()

    def forsake(self) -> None:
        """In a child made by fork(): lets go of the worker threads and the read-ahead thread, which
        exist in the parent alone, and of what they may hold locked; reading raises RuntimeError, and
        closing or dropping this reading waits for none of them."""
        self.reader.forget_threads()
        opened = getattr(self, "_opened", None)
        if opened is not None:
            opened.forsake()
        if self._packed is not None:
            _native.keep_for_good(self._packed)
            self._packed = None

    def _check_process(self) -> None:
        if os.getpid() != self._pid:
            raise RuntimeError(
                f"{self.name} was opened for reading in another process (before a fork): open it again "
                "in this one"
            )

    def _call[**P, T](self, call: Callable[P, T], *args: P.args, **kwargs: P.kwargs) -> T:
        self._check_process()
        try:
            return call(*args, **kwargs)
        except ReadError:
            raise
        except DECOMPRESSION_ERRORS as error:
            raise ReadError(self.name, f"damaged or incomplete {self.compression} data: {error}") from error
        except OSError as error:
            if self._opened is None:
                raise  # the file object's own error, as it raised it
            if error.errno is not None:  # the file's own read error, under the decompressor
                raise ReadError(self.name, error.strerror or str(error)) from error
            # bz2 says "Invalid data stream" as an OSError with no errno
            raise ReadError(self.name, f"damaged or incomplete {self.compression} data: {error}") from error

    @property
    def end(self) -> str:
        self._check_process()
        return self.reader.end

    @property
    def position(self) -> int:
        """Bytes of the source read so far: of the compressed file, when one was opened by name
        (so that it compares with the file's size), else of the text."""
        self._check_process()
        if self._packed is not None and not self._packed.closed:
            with contextlib.suppress(OSError, ValueError):
                return self._packed.tell()
        return self.reader.position

    def read(self, max_records: int) -> "npt.NDArray[np.void]":
        return self._call(self.reader.read, max_records)

    def read_with_lines(self, max_records: int) -> "tuple[npt.NDArray[np.void], npt.NDArray[np.uint64]]":
        return self._call(self.reader.read_with_lines, max_records)

    def read_powers(self, max_records: int) -> "tuple[npt.NDArray[np.int32], npt.NDArray[np.float64]]":
        return self._call(self.reader.read_powers, max_records)

    def summarize(self, summary: Any, max_records: int) -> None:
        self._call(self.reader.summarize, summary, max_records)

    def skip_rest_of_line(self) -> None:
        self._call(self.reader.skip_rest_of_line)

    def check_to_end(self) -> None:
        """Reads a compressed source to its end, when reading stopped before it, so that damage
        anywhere in it is a ReadError rather than a prefix passed off as the file."""
        if self._opened is not None:
            self._call(self._opened.drain)

    def check_unchanged(self) -> None:
        """Raises ReadError when the file read by name has changed since its reading began (or since
        its part was cut): its records would be of no one version of it, perhaps ending in half a
        line still being written. Files with no size to compare (pipes, devices, /proc) are exempt."""
        began = self._state
        if began is None:
            return
        cut = self._cut_size is not None and began.size != self._cut_size
        if cut or _file_state(self._path) != began:
            raise ReadError(self.name, "changed while it was read")

    def check_whole(self) -> None:
        """Raises ReadError when what was read may not be the whole source as it stands: a read
        error met by the threads reading ahead, damage anywhere in a compressed source (read to its
        end first), or a file by name that changed while it was read."""
        self._call(self.reader.raise_source_error)
        self.check_to_end()
        self.check_unchanged()

    def finish(self, stacklevel: int) -> None:
        """Raises for a read error or, reading by lines, a line that is not one record; warns for
        content ignored or lines skipped. A compressed source is first checked to its end, so that
        its damage outranks a problem met before it.

        stacklevel counts from this method to the user's code that asked for the records.
        """
        self.check_whole()
        end = self.reader.end
        if end == "read error":
            raise ReadError(self.name, "could not read the file to its end")
        problem = self.reader.problem
        if end == "bad line" and problem is not None:
            line, column, reason = problem
            reason = with_likely_cause(reason, self.reader.stop_text, self.reader.stop_offset, line)
            raise DataError(self.name, line, column or None, reason)
        if end == "malformed record":
            warnings.warn(IgnoredDataWarning(self._ignored_message()), stacklevel=stacklevel)
        skipped, first = self.reader.skipped_lines
        if skipped and self.options.on_bad_lines == "warn":
            warnings.warn(
                IgnoredDataWarning(skipped_message(self.name, skipped, first)), stacklevel=stacklevel
            )

    def _ignored_message(self) -> str:
        offset = self.reader.stop_offset
        line, column = self.reader.stop_place
        place = f"{self.name}:{line}" + (f":{column}" if column else "") if line else self.name
        message = (
            f"{place}: read {self.reader.records_read} records, then stopped at byte "
            f"offset {offset}, where an incomplete or malformed record begins; the rest was ignored"
        )
        cause = likely_cause(self.reader.stop_text, offset, line or None)
        return message + (f" ({cause})" if cause else "")


@dataclass(frozen=True)
class _FileState:
    """What tells that a file has changed: its size and its last modification."""

    size: int
    modified: int


def _file_state(path: PathArg) -> _FileState | None:
    """A regular file's size and modification time, None for what gives no size to compare (a
    pipe, a device, an empty or /proc file) or cannot be asked."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None  # opening it will say why
    if not stat.S_ISREG(status.st_mode) or status.st_size == 0:
        return None
    return _FileState(status.st_size, status.st_mtime_ns)


def skipped_message(name: str, skipped: int, first: list[tuple[int, int, str]]) -> str:
    """The warning for lines skipped: how many, the lines of the first few, the first's problem."""
    lines = ", ".join(str(line) for line, _, _ in first) + (", ..." if skipped > len(first) else "")
    line, column, reason = first[0]
    where = f"{line}:{column}" if column else f"{line}"
    plural = "line that is not one record" if skipped == 1 else "lines that are not one record each"
    return f"{shown_name(name)}: skipped {skipped:,} {plural}, at lines {lines} (line {where}: {reason})"


def _gzip_size(path: PathArg) -> int:
    """The size a gzip file unpacks to, as its last member records it (modulo 4 GiB): enough to
    reserve room for its records; 0 when it cannot be read."""
    try:
        with open(path, "rb") as packed:
            packed.seek(-4, os.SEEK_END)
            return int.from_bytes(packed.read(4), "little")
    except OSError:
        return 0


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
